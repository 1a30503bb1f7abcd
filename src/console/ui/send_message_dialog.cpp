/*
 * Builds the "Send Messages" dialog: a template combo with a Save button, a memo, and Send and
 * Cancel buttons. The combo gets one caption per template slot from the configuration folder when
 * the dialog is made. Choosing an entry loads that slot's bytes into loaded_ and the memo. Save
 * writes the memo back to the current slot and renames its entry. Send accepts only when the memo
 * holds more than blank space. MessageBytes turns the memo text into bytes through StoreMemoText,
 * passing loaded_ along with it.
 */
#include "console/ui/send_message_dialog.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "console/core/message_templates.h"
#include "console/core/text_codec.h"
#include "console/ui/main_window.h"
#include "console/ui/qt_child.h"

namespace ksl {

TfrmSendMessage::TfrmSendMessage(std::string config_dir, QWidget* parent)
    : QDialog(parent), config_dir_(std::move(config_dir)) {
  setObjectName(QStringLiteral("frmSendMessage"));
  setWindowTitle(QStringLiteral("Send Messages"));
  auto* layout = QtChild<QVBoxLayout>(this);

  auto* template_row = QtChild<QHBoxLayout>();
  template_row->addWidget(QtChild<QLabel>(QStringLiteral("Template :"), this));
  cmbTemplate_ = QtChild<QComboBox>(this);
  cmbTemplate_->setObjectName(QStringLiteral("cmbTemplate"));
  template_row->addWidget(cmbTemplate_, 1);
  auto* save = QtChild<QPushButton>(QStringLiteral("Save"), this);
  save->setObjectName(QStringLiteral("btnSave"));
  template_row->addWidget(save);
  layout->addLayout(template_row);

  mmMsg_ = QtChild<QPlainTextEdit>(this);
  mmMsg_->setObjectName(QStringLiteral("mmMsg"));
  layout->addWidget(mmMsg_, 1);

  auto* buttons = QtChild<QHBoxLayout>();
  buttons->addStretch(1);
  auto* send = QtChild<QPushButton>(QStringLiteral("Send"), this);
  send->setObjectName(QStringLiteral("btnSend"));
  auto* cancel = QtChild<QPushButton>(QStringLiteral("Cancel"), this);
  cancel->setObjectName(QStringLiteral("btnCancel"));
  buttons->addWidget(send);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);

  mmMsg_->clear();
  LoadEntries();
  connect(cmbTemplate_, &QComboBox::activated, this, &TfrmSendMessage::TemplateChosen);
  connect(save, &QPushButton::clicked, this, &TfrmSendMessage::SaveClick);
  connect(send, &QPushButton::clicked, this, &TfrmSendMessage::SendClick);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  resize(420, 300);
}

void TfrmSendMessage::LoadEntries() {
  cmbTemplate_->clear();
  // There is one entry per slot even when a slot has no template file, so an entry's index is its
  // slot number; TemplateChosen and SaveClick both rely on this.
  for (int slot = 0; slot < kTemplateSlots; ++slot) {
    cmbTemplate_->addItem(TemplateCaption(LoadTemplate(config_dir_, slot)));
  }
  // No entry is current at first, so Save does nothing until a template has been chosen.
  cmbTemplate_->setCurrentIndex(-1);
}

void TfrmSendMessage::TemplateChosen(int slot) {
  const std::optional<std::string> bytes = LoadTemplate(config_dir_, slot);
  // A slot with no readable template gives empty bytes, so loaded_ never keeps bytes from an
  // earlier choice.
  loaded_ = bytes.value_or(std::string());
  mmMsg_->setPlainText(ShowMemoText(loaded_));
}

void TfrmSendMessage::SaveClick() {
  const int slot = cmbTemplate_->currentIndex();
  if (slot < 0) return;
  const std::string bytes = MessageBytes();
  if (!SaveTemplate(config_dir_, slot, bytes)) {
    ShowMessage(this, QStringLiteral("Error"),
                QStringLiteral("Cannot save\n") + ShowText(TemplateFile(config_dir_, slot)),
                QMessageBox::Critical);
    return;
  }
  // loaded_ now follows the saved bytes, so a later MessageBytes uses them as its reference.
  loaded_ = bytes;
  cmbTemplate_->setItemText(slot, TemplateCaption(bytes));
}

void TfrmSendMessage::SendClick() {
  // Text of spaces and line breaks alone counts as empty.
  if (mmMsg_->toPlainText().trimmed().isEmpty()) {
    ShowMessage(this, QStringLiteral("Error"), QStringLiteral("Please insert Message."),
                QMessageBox::Critical);
    return;
  }
  accept();
}

std::string TfrmSendMessage::MessageBytes() const { return StoreMemoText(mmMsg_->toPlainText(), loaded_); }

}  // namespace ksl
