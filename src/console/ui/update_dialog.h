// "Update Client": publishes a new client version for the upgrade service:
// its archive (shown with size and checksum; placed from a chosen file or
// by hand in the version's folder) and its description, then the new
// "CLI_VER" in the upgrade configuration. The archive is read and copied
// off the window's thread (UpdateController), the copy with a progress bar.
// UI thread only.
#pragma once

#include <QDialog>
#include <QUrl>
#include <functional>
#include <string>

#include "console/core/update_controller.h"
#include "console/ui/people_common.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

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
  // Shows the archive of the version typed: its size and checksum once read.
  void ShowArchive();
  bool Copying() const { return controller_.Copying(); }

 private:
  // The trimmed new version, or nothing after the "Error" box.
  std::optional<std::string> ValidVersion();
  // While a chosen archive is copied: its progress shown, the version and
  // the buttons that need the archive held.
  void SetCopying(bool copying);
  void ShowProgress(ArchiveProgress progress);

  TSvrUpgradeConfig& config_;
  FilePicker pick_file_;
  std::function<bool(const QUrl&)> open_url_;
  std::string applied_;
  UpdateController controller_;
  QLabel* lblCurrentVersion_ = nullptr;
  QLineEdit* edtNewVersion_ = nullptr;
  QPlainTextEdit* mmDescription_ = nullptr;
  QLabel* lblArchive_ = nullptr;
  QProgressBar* pgbArchive_ = nullptr;
  QPushButton* btnShowFiles_ = nullptr;
  QPushButton* btnChooseArchive_ = nullptr;
  QPushButton* btnApply_ = nullptr;
};

}  // namespace ksl
