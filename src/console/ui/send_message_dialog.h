// "Send Messages": composes the message the main window broadcasts through
// the main service, with ten reusable templates kept as text files in the
// configuration folder. UI thread only.
#pragma once

#include <QDialog>
#include <string>

class QComboBox;
class QPlainTextEdit;

namespace ksl {

class TfrmSendMessage final : public QDialog {
  Q_OBJECT

 public:
  // `config_dir`: the configuration folder whose "SVRMSG/" holds the
  // templates.
  explicit TfrmSendMessage(std::string config_dir, QWidget* parent = nullptr);

  // The message to send (CR LF line breaks), once accepted.
  std::string MessageBytes() const;

 private:
  void LoadEntries();
  void TemplateChosen(int slot);
  void SaveClick();
  void SendClick();

  std::string config_dir_;
  std::string loaded_;  // bytes of the template last loaded into the memo
  QComboBox* cmbTemplate_ = nullptr;
  QPlainTextEdit* mmMsg_ = nullptr;
};

}  // namespace ksl
