// The small name dialog ("Discipline", "Group", "User", "Preset", ...):
// one name, "OK" and "Cancel"; "Please Insert Name" keeps it open while the
// name is empty. For a new user it asks the ID ("ID : ") and the password
// twice, and can fill in a generated password, which it shows once.
// UI thread only.
#pragma once

#include <QDialog>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

namespace ksl {

class TfrmNameInfo final : public QDialog {
  Q_OBJECT

 public:
  enum class Mode { kName, kNewUser };

  TfrmNameInfo(const QString& caption, const QString& name = {}, Mode mode = Mode::kName,
               QWidget* parent = nullptr);

  // The name (or ID) as stored: the edited text, or the original bytes when
  // it was not changed.
  std::string Name(const std::string& original = {}) const;
  // The password typed or generated (kNewUser only).
  std::string Password() const;

 private:
  void BtnOkClick();
  void GenerateClick();

  Mode mode_;
  QLineEdit* edtName_ = nullptr;
  QLineEdit* edtPassword_ = nullptr;
  QLineEdit* edtPassword2_ = nullptr;
  QPushButton* btnGenerate_ = nullptr;
  QLabel* lblGenerated_ = nullptr;
};

}  // namespace ksl
