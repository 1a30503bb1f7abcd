/*
 * TfrmNameInfo builds a form with one name field and, in kNewUser mode only, two password fields,
 * a Generate button and a hidden label for the generated password. The OK click runs BtnOkClick,
 * which calls accept() only when every check passes, so a caller that sees the dialog accepted can
 * read Name() and Password(). In kName mode the password widgets stay null, which Password()
 * checks.
 */
#include "console/ui/name_info_dialog.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "console/core/password.h"
#include "console/core/text_codec.h"
#include "console/core/users_model.h"
#include "console/ui/main_window.h"
#include "console/ui/people_common.h"
#include "console/ui/qt_child.h"

namespace ksl {

TfrmNameInfo::TfrmNameInfo(const QString& caption, const QString& name, Mode mode, QWidget* parent)
    : QDialog(parent), mode_(mode) {
  setObjectName(QStringLiteral("frmNameInfo"));
  setWindowTitle(caption);
  auto* layout = QtChild<QVBoxLayout>(this);
  auto* form = QtChild<QFormLayout>();
  edtName_ = QtChild<QLineEdit>(name, this);
  edtName_->setObjectName(QStringLiteral("edtName"));
  // This caps the characters typed. The stored byte length can still be larger, so BtnOkClick
  // checks the bytes again.
  edtName_->setMaxLength(static_cast<int>(kShortTextMax));
  form->addRow(mode == Mode::kNewUser ? QStringLiteral("ID : ") : QStringLiteral("Name :"), edtName_);
  if (mode == Mode::kNewUser) {
    edtPassword_ = QtChild<QLineEdit>(this);
    edtPassword_->setObjectName(QStringLiteral("edtPassword"));
    edtPassword2_ = QtChild<QLineEdit>(this);
    edtPassword2_->setObjectName(QStringLiteral("edtPassword2"));
    for (QLineEdit* edit : {edtPassword_, edtPassword2_}) {
      edit->setEchoMode(QLineEdit::Password);
      edit->setMaxLength(kPasswordMaxLength);
    }
    auto* password_row = QtChild<QHBoxLayout>();
    password_row->addWidget(edtPassword_, 1);
    btnGenerate_ = QtChild<QPushButton>(QStringLiteral("Generate"), this);
    btnGenerate_->setObjectName(QStringLiteral("btnGenerate"));
    password_row->addWidget(btnGenerate_);
    form->addRow(QStringLiteral("Password :"), password_row);
    form->addRow(QStringLiteral("Confirm :"), edtPassword2_);
    lblGenerated_ = QtChild<QLabel>(this);
    lblGenerated_->setObjectName(QStringLiteral("lblGenerated"));
    lblGenerated_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lblGenerated_->setWordWrap(true);
    lblGenerated_->hide();
    form->addRow(lblGenerated_);
    connect(btnGenerate_, &QPushButton::clicked, this, &TfrmNameInfo::GenerateClick);
  }
  layout->addLayout(form);

  // OK goes to BtnOkClick instead of accepting directly, so the checks run before the dialog
  // closes.
  QPushButton* ok = AddOkCancel(this, layout);
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &TfrmNameInfo::BtnOkClick);
  setMinimumWidth(320);
}

std::string TfrmNameInfo::Name(const std::string& original) const {
  // Leading and trailing spaces are trimmed. The original is passed to StoreText so that an
  // unchanged name keeps its stored bytes.
  return StoreText(edtName_->text().trimmed(), original);
}

std::string TfrmNameInfo::Password() const {
  return edtPassword_ != nullptr ? edtPassword_->text().toStdString() : std::string();
}

// Both fields get the same text, so the confirmation check in BtnOkClick passes.
void TfrmNameInfo::GenerateClick() {
  const QString password = QString::fromStdString(GeneratePassword());
  edtPassword_->setText(password);
  edtPassword2_->setText(password);
  // Shown here and nowhere else: the password is not stored in a readable form.
  lblGenerated_->setText(QStringLiteral("Generated password: ") + password +
                         QStringLiteral("\nNote it now; it is not shown again."));
  lblGenerated_->show();
}

// Each failure shows an error, puts the focus on the offending field and keeps the dialog open.
// The checks run in order: empty name, then ID rules, then a password mismatch, then password
// rules. In kName mode only the stored byte length is checked.
void TfrmNameInfo::BtnOkClick() {
  const auto fail = [this](QLineEdit* edit, const std::string& message) {
    ShowMessage(this, QStringLiteral("Error"), ShowText(message), QMessageBox::Critical);
    edit->setFocus();
  };
  if (edtName_->text().trimmed().isEmpty()) {
    fail(edtName_, mode_ == Mode::kNewUser ? "Please Insert ID" : "Please Insert Name");
    return;
  }
  if (mode_ == Mode::kNewUser) {
    // An empty string from LoginIdProblem means the ID is acceptable; otherwise its text is shown
    // as the error.
    if (const std::string problem = LoginIdProblem(Name()); !problem.empty()) {
      fail(edtName_, problem);
      return;
    }
    if (edtPassword_->text() != edtPassword2_->text()) {
      fail(edtPassword2_, "Check Password, There are not same");
      return;
    }
    if (const std::string problem = PasswordProblem(Password(), true); !problem.empty()) {
      fail(edtPassword_, problem);
      return;
    }
  } else if (Name().size() > kShortTextMax) {
    fail(edtName_, "The name is too long (at most 255 bytes)");
    return;
  }
  accept();
}

}  // namespace ksl
