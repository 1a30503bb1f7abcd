// "Update Client": publishes a new client version for the upgrade service:
// its archive (shown with size and checksum; placed from a chosen file or
// by hand in the version's folder) and its description, then the new
// "CLI_VER" in the upgrade configuration. UI thread only.
#pragma once

#include <QDialog>
#include <QUrl>
#include <functional>
#include <string>

#include "console/ui/people_common.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;

namespace ksl {

class TSvrUpgradeConfig;

class TfrmUpdate final : public QDialog {
  Q_OBJECT

 public:
  // Changes and saves `config` on "&Apply".
  TfrmUpdate(TSvrUpgradeConfig& config, QWidget* parent = nullptr);

  void SetFilePicker(FilePicker picker) { pick_file_ = std::move(picker); }
  void SetUrlOpener(std::function<bool(const QUrl&)> opener) { open_url_ = std::move(opener); }

  // The version applied (set once "&Apply" succeeded).
  const std::string& AppliedVersion() const { return applied_; }

  void ShowFilesClick();
  void ChooseArchiveClick();
  void ApplyClick();
  // Shows the archive of the version typed: its size and checksum.
  void ShowArchive();

 private:
  // The trimmed new version, or nothing after the "Error" box.
  std::optional<std::string> ValidVersion();

  TSvrUpgradeConfig& config_;
  FilePicker pick_file_;
  std::function<bool(const QUrl&)> open_url_;
  std::string applied_;
  QLabel* lblCurrentVersion_ = nullptr;
  QLineEdit* edtNewVersion_ = nullptr;
  QPlainTextEdit* mmDescription_ = nullptr;
  QLabel* lblArchive_ = nullptr;
};

}  // namespace ksl
