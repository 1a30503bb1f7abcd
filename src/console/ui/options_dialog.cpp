/*
 * TfrmOption shows the OptionValues it is given on four tabs (General, Database, Due Date
 * Notification, Messenger). The constructor builds every page, then Fill loads in_ into the
 * controls with filling_ set, so those loads do not count as edits. Change signals of the ports,
 * paths, database fields, pool sizes, chat folder and contact approval call SetModified.
 * ChkMainSvcClick and ChkStoreChatClick enable the controls that depend on the Main, Messenger and
 * store-chat checks. BtnOkClick commits spin text still being typed, builds Values(), checks it
 * against configs_, and warns about restarting only when modified_ is set. After acceptance the
 * caller reads Values().
 */
#include "console/ui/options_dialog.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>
#include <limits>

#include "console/core/text_codec.h"
#include "console/ui/main_window.h"
#include "console/ui/number_spin_box.h"
#include "console/ui/qt_child.h"
#include "shared/fileutil.h"

namespace ksl {

namespace {

// Every spin box here is a NumberSpinBox, so an out-of-range number can be typed and is brought
// into range when the field is left or interpreted.
QSpinBox* NewSpin(QWidget* parent, const char* name, int min, int max) {
  auto* spin = QtChild<NumberSpinBox>(parent);
  spin->setObjectName(QString::fromLatin1(name));
  spin->setRange(min, max);
  return spin;
}

QLineEdit* NewEdit(QWidget* parent, const char* name) {
  auto* edit = QtChild<QLineEdit>(parent);
  edit->setObjectName(QString::fromLatin1(name));
  return edit;
}

QCheckBox* NewCheck(QWidget* parent, const char* name, const QString& text) {
  auto* check = QtChild<QCheckBox>(text, parent);
  check->setObjectName(QString::fromLatin1(name));
  return check;
}

}  // namespace

TfrmOption::TfrmOption(const OptionValues& values, const ConsoleConfigs& configs, QWidget* parent)
    : QDialog(parent), in_(values), configs_(configs) {
  setObjectName(QStringLiteral("frmOption"));
  setWindowTitle(QStringLiteral("Option"));

  auto* layout = QtChild<QVBoxLayout>(this);
  pcOption_ = QtChild<QTabWidget>(this);
  pcOption_->setObjectName(QStringLiteral("pcOption"));
  pcOption_->setUsesScrollButtons(false);
  const auto add_page = [this](const char* name, const QString& caption) {
    auto* page = QtChild<QWidget>(pcOption_);
    page->setObjectName(QString::fromLatin1(name));
    pcOption_->addTab(page, caption);
    return page;
  };
  // All four pages are built before Fill runs, because Fill and ChkMainSvcClick touch widgets on
  // the General, Notification and Messenger pages.
  BuildGeneralPage(add_page("tsGeneral", QStringLiteral("General")));
  BuildDatabasePage(add_page("tsDatabase", QStringLiteral("Database")));
  BuildNotifyPage(add_page("tsNotify", QStringLiteral("Due Date Notification")));
  BuildMessengerPage(add_page("tsMessenger", QStringLiteral("Messenger")));
  pcOption_->setCurrentIndex(0);
  layout->addWidget(pcOption_);

  auto* buttons = QtChild<QHBoxLayout>();
  buttons->addStretch(1);
  auto* ok = QtChild<QPushButton>(QStringLiteral("OK"), this);
  ok->setObjectName(QStringLiteral("btnOK"));
  ok->setDefault(true);
  auto* cancel = QtChild<QPushButton>(QStringLiteral("&Cancel"), this);
  cancel->setObjectName(QStringLiteral("btnCancel"));
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);
  connect(ok, &QPushButton::clicked, this, &TfrmOption::BtnOkClick);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

  // Runs last, once every control it sets exists.
  Fill();
}

void TfrmOption::BuildGeneralPage(QWidget* page) {
  auto* layout = QtChild<QVBoxLayout>(page);
  auto* services = QtChild<QGroupBox>(QStringLiteral("Services"), page);
  auto* grid = QtChild<QGridLayout>(services);
  static constexpr std::array<const char*, kServiceCount> kChecks = {"chkMainSvc", "chkProjSvc", "chkRepoSvc",
                                                                     "chkMesgSvc", "chkUpgdSvc"};
  static constexpr std::array<const char*, kServiceCount> kPorts = {"seMainPort", "seProjPort", "seRepoPort",
                                                                    "seMesgPort", "seUpgdPort"};
  static constexpr std::array<const char*, kServiceCount> kLabels = {"Main", "Project", "Repository",
                                                                     "Messenger", "Upgrade"};
  static constexpr std::array<const char*, kServiceCount> kHints = {
      "Main Service Port", "Project Service Port", "Repository Service Port", "Message Service Port",
      "Upgrade Service Port"};
  for (int row = 0; row < kServiceCount; ++row) {
    chkSvc_[row] = NewCheck(services, kChecks[row], QString::fromLatin1(kLabels[row]));
    // Each service check carries its 1-based service number in its "tag" property.
    chkSvc_[row]->setProperty("tag", row + 1);
    lblPort_[row] = QtChild<QLabel>(QStringLiteral("Port"), services);
    lblPort_[row]->setObjectName(QStringLiteral("lblPort%1").arg(row));
    sePort_[row] = NewSpin(services, kPorts[row], kPortMin, kPortMax);
    sePort_[row]->setToolTip(QString::fromLatin1(kHints[row]));
    grid->addWidget(chkSvc_[row], row, 0);
    grid->addWidget(lblPort_[row], row, 1, Qt::AlignRight);
    grid->addWidget(sePort_[row], row, 2);
    // Every service check leads to ChkMainSvcClick, which reads only the Main and Messenger
    // checks, so toggling any of them also marks the options modified.
    connect(chkSvc_[row], &QCheckBox::toggled, this, &TfrmOption::ChkMainSvcClick);
    connect(sePort_[row], &QSpinBox::valueChanged, this, &TfrmOption::SetModified);
  }
  grid->setColumnStretch(0, 1);
  layout->addWidget(services);

  auto* paths = QtChild<QGroupBox>(QStringLiteral("Directories"), page);
  auto* form = QtChild<QGridLayout>(paths);
  // Each directory line is a label, an edit and a "..." button. The button opens the folder
  // chooser at the edit's current text (from_current is true).
  const auto add_path = [this, paths, form](int line, const QString& caption, const char* edit_name,
                                            const char* button_name, const QString& title) {
    auto* label = QtChild<QLabel>(caption, paths);
    QLineEdit* edit = NewEdit(paths, edit_name);
    auto* button = QtChild<QPushButton>(QStringLiteral("..."), paths);
    button->setObjectName(QString::fromLatin1(button_name));
    button->setFixedWidth(32);
    form->addWidget(label, line, 0);
    form->addWidget(edit, line, 1);
    form->addWidget(button, line, 2);
    connect(edit, &QLineEdit::textChanged, this, &TfrmOption::SetModified);
    connect(button, &QPushButton::clicked, this, [this, edit, title] { BrowseFolder(edit, title, true); });
    return edit;
  };
  etLogPath_ = add_path(0, QStringLiteral("Logs :"), "etLogPath", "btnLogs",
                        QStringLiteral("Please select server log directory."));
  etDataPath_ = add_path(1, QStringLiteral("Data :"), "etDataPath", "btnData",
                         QStringLiteral("Please select server data directory."));
  etTempPath_ = add_path(2, QStringLiteral("Temp :"), "etTempPath", "btnTemp",
                         QStringLiteral("Please select server temp directory."));
  auto* temp_note = QtChild<QLabel>(
      QStringLiteral("Temp directory is used to receive files,\nplease set same hard drive to "
                     "Data directory for performance"),
      paths);
  temp_note->setObjectName(QStringLiteral("lblTempNote"));
  temp_note->setStyleSheet(QStringLiteral("color: red;"));
  form->addWidget(temp_note, 3, 1, 1, 2);
  layout->addWidget(paths);
  layout->addStretch(1);
}

void TfrmOption::BuildDatabasePage(QWidget* page) {
  auto* layout = QtChild<QVBoxLayout>(page);
  auto* account = QtChild<QGroupBox>(QStringLiteral("Database"), page);
  auto* form = QtChild<QFormLayout>(account);
  etDBServer_ = NewEdit(account, "etDBServer");
  etDBDatabase_ = NewEdit(account, "etDBDatabase");
  etDBUser_ = NewEdit(account, "etDBUser");
  etDBPassword_ = NewEdit(account, "etDBPassword");
  etDBPassword_->setEchoMode(QLineEdit::Password);
  form->addRow(QStringLiteral("Server :"), etDBServer_);
  form->addRow(QStringLiteral("Database :"), etDBDatabase_);
  form->addRow(QStringLiteral("User :"), etDBUser_);
  form->addRow(QStringLiteral("Password :"), etDBPassword_);
  for (QLineEdit* edit : {etDBServer_, etDBDatabase_, etDBUser_, etDBPassword_}) {
    connect(edit, &QLineEdit::textChanged, this, &TfrmOption::SetModified);
  }
  layout->addWidget(account);

  // Pool sizes cover four services; there is none for Upgrade.
  auto* pools = QtChild<QGroupBox>(QStringLiteral("Pool Size"), page);
  auto* pool_form = QtChild<QFormLayout>(pools);
  seMainPoolSize_ = NewSpin(pools, "seMainPoolSize", kPoolSizeMin, kPoolSizeMax);
  seProjPoolSize_ = NewSpin(pools, "seProjPoolSize", kPoolSizeMin, kPoolSizeMax);
  seMesgPoolSize_ = NewSpin(pools, "seMesgPoolSize", kPoolSizeMin, kPoolSizeMax);
  seRepoPoolSize_ = NewSpin(pools, "seRepoPoolSize", kPoolSizeMin, kPoolSizeMax);
  pool_form->addRow(QStringLiteral("Main :"), seMainPoolSize_);
  pool_form->addRow(QStringLiteral("Project :"), seProjPoolSize_);
  pool_form->addRow(QStringLiteral("Messenger :"), seMesgPoolSize_);
  pool_form->addRow(QStringLiteral("Repository :"), seRepoPoolSize_);
  for (QSpinBox* spin : {seMainPoolSize_, seProjPoolSize_, seMesgPoolSize_, seRepoPoolSize_}) {
    spin->setMaximumWidth(80);
    connect(spin, &QSpinBox::valueChanged, this, &TfrmOption::SetModified);
  }
  layout->addWidget(pools);
  layout->addStretch(1);
}

void TfrmOption::BuildNotifyPage(QWidget* page) {
  auto* layout = QtChild<QVBoxLayout>(page);
  lblNotifyTypes_ =
      QtChild<QLabel>(QStringLiteral("Please select Container types to notify due date of them."), page);
  layout->addWidget(lblNotifyTypes_);
  auto* grid = QtChild<QGridLayout>();
  // check and spin are references, so each call sets the member pointers passed in. lblNotifyDays_
  // is indexed by the same line number.
  const auto add_line = [this, page, grid](int line, const char* check_name, const QString& text,
                                           const char* spin_name, QCheckBox*& check, QSpinBox*& spin) {
    check = NewCheck(page, check_name, text);
    spin = NewSpin(page, spin_name, kDueDaysMin, kDueDaysMax);
    lblNotifyDays_[line] = QtChild<QLabel>(QStringLiteral("day(s) before due date"), page);
    grid->addWidget(check, line, 0);
    grid->addWidget(spin, line, 1);
    grid->addWidget(lblNotifyDays_[line], line, 2);
  };
  add_line(0, "chkNotifyTaskPeriod", QStringLiteral("Notify Period Containers"), "seNotifyTaskPeriod",
           chkNotifyTaskPeriod_, seNotifyTaskPeriod_);
  add_line(1, "chkNotifyTaskPoint", QStringLiteral("Notify Point Containers "), "seNotifyTaskPoint",
           chkNotifyTaskPoint_, seNotifyTaskPoint_);
  add_line(2, "chkNotifyTaskBlock", QStringLiteral("Notify Period Block Containers "), "seNotifyTaskBlock",
           chkNotifyTaskBlock_, seNotifyTaskBlock_);
  grid->setColumnStretch(3, 1);
  layout->addLayout(grid);

  lblNotifyMsgHint_ = QtChild<QLabel>(
      QStringLiteral("Please input notification message. - ${count} : count of containers"), page);
  layout->addWidget(lblNotifyMsgHint_);
  auto* message_row = QtChild<QHBoxLayout>();
  memNotifyTaskMsg_ = QtChild<QPlainTextEdit>(page);
  memNotifyTaskMsg_->setObjectName(QStringLiteral("memNotifyTaskMsg"));
  message_row->addWidget(memNotifyTaskMsg_, 1);

  // The preview: the text as a user's notification window shows it.
  imgNotifyBG_ = QtChild<QFrame>(page);
  imgNotifyBG_->setObjectName(QStringLiteral("imgNotifyBG"));
  imgNotifyBG_->setFixedSize(220, 150);
  imgNotifyBG_->setStyleSheet(
      QStringLiteral("#imgNotifyBG { border: 1px solid #7a8ca5; border-radius: 6px;"
                     " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #3b6ea8, stop:0.13 #3b6ea8,"
                     " stop:0.131 #f4f7fb, stop:1 #dde6f2); }"));
  lblNotifyMsg_ = QtChild<QLabel>(imgNotifyBG_);
  lblNotifyMsg_->setObjectName(QStringLiteral("lblNotifyMsg"));
  lblNotifyMsg_->setAttribute(Qt::WA_TranslucentBackground);
  lblNotifyMsg_->setAlignment(Qt::AlignCenter);
  lblNotifyMsg_->setWordWrap(true);
  const QRect client = imgNotifyBG_->contentsRect();
  // The frame has a fixed 220 x 150 size, so with a contents rect of 220 x 150 the label is 215 x
  // 105, starting at (5, 22).
  lblNotifyMsg_->setGeometry(5, 22, client.width() - 5, client.height() - 45);
  // "Test" is replaced as soon as Fill calls MemNotifyTaskMsgChange.
  lblNotifyMsg_->setText(QStringLiteral("Test"));
  message_row->addWidget(imgNotifyBG_, 0, Qt::AlignTop);
  layout->addLayout(message_row, 1);
  // The preview follows every edit of the message.
  connect(memNotifyTaskMsg_, &QPlainTextEdit::textChanged, this, &TfrmOption::MemNotifyTaskMsgChange);
}

void TfrmOption::BuildMessengerPage(QWidget* page) {
  auto* layout = QtChild<QVBoxLayout>(page);
  chkAuthContact_ =
      NewCheck(page, "chkAuthContact", QStringLiteral("Approve Adding New Contact Request by Administrator"));
  chkAlertNewContact_ =
      NewCheck(page, "chkAlertNewContact",
               QStringLiteral("Display Alerts to Administrator for Adding New Contact Request"));
  chkStoreChat_ = NewCheck(page, "chkStoreChat", QStringLiteral("Store a User Conversation"));
  layout->addWidget(chkAuthContact_);
  layout->addWidget(chkAlertNewContact_);
  layout->addSpacing(8);
  layout->addWidget(chkStoreChat_);
  auto* folder_row = QtChild<QHBoxLayout>();
  lblStoreChatPath_ = QtChild<QLabel>(QStringLiteral("Folder :"), page);
  lblStoreChatPath_->setObjectName(QStringLiteral("lblStoreChatPath"));
  edtStoreChatPath_ = NewEdit(page, "edtStoreChatPath");
  btnStoreChatPath_ = QtChild<QPushButton>(QStringLiteral("Browse..."), page);
  btnStoreChatPath_->setObjectName(QStringLiteral("btnStoreChatPath"));
  folder_row->addSpacing(20);
  folder_row->addWidget(lblStoreChatPath_);
  folder_row->addWidget(edtStoreChatPath_, 1);
  folder_row->addWidget(btnStoreChatPath_);
  layout->addLayout(folder_row);
  layout->addStretch(1);
  // The contact-approval check only marks a change. The store-chat check also switches the folder
  // row on or off through ChkStoreChatClick.
  connect(chkAuthContact_, &QCheckBox::toggled, this, &TfrmOption::SetModified);
  connect(chkStoreChat_, &QCheckBox::toggled, this, &TfrmOption::ChkStoreChatClick);
  connect(edtStoreChatPath_, &QLineEdit::textChanged, this, &TfrmOption::SetModified);
  // Unlike the directory buttons, the chat folder chooser does not start at the field's current
  // text.
  connect(btnStoreChatPath_, &QPushButton::clicked, this, [this] {
    BrowseFolder(edtStoreChatPath_, QStringLiteral("Please select server log directory."), false);
  });
}

// While filling_ is set, every setChecked, setText and setValue below, and ChkMainSvcClick's own
// SetModified call, leave modified_ untouched. modified_ is cleared at both ends.
void TfrmOption::Fill() {
  // Loading the controls is not a change by the administrator.
  filling_ = true;
  modified_ = false;
  chkAuthContact_->setChecked(in_.auth_buddy);
  chkAlertNewContact_->setChecked(in_.alert_buddy);
  chkStoreChat_->setChecked(in_.store_chat);
  edtStoreChatPath_->setText(ShowText(in_.chat_logs_dir));
  chkNotifyTaskPeriod_->setChecked(in_.task_noti.period_active);
  seNotifyTaskPeriod_->setValue(in_.task_noti.period_days);
  chkNotifyTaskPoint_->setChecked(in_.task_noti.point_active);
  seNotifyTaskPoint_->setValue(in_.task_noti.point_days);
  chkNotifyTaskBlock_->setChecked(in_.task_noti.block_active);
  seNotifyTaskBlock_->setValue(in_.task_noti.block_days);
  memNotifyTaskMsg_->setPlainText(ShowMemoText(in_.task_noti.message));

  for (int row = 0; row < kServiceCount; ++row) {
    // A service that is not installed is disabled and shown unchecked whatever its enabled flag
    // says; its port is still loaded.
    chkSvc_[row]->setEnabled(in_.installed[row]);
    sePort_[row]->setEnabled(in_.installed[row]);
    lblPort_[row]->setEnabled(in_.installed[row]);
    chkSvc_[row]->setChecked(in_.enabled[row] && in_.installed[row]);
    sePort_[row]->setValue(in_.ports[row]);
  }
  etDBServer_->setText(ShowText(in_.db_host));
  etDBDatabase_->setText(ShowText(in_.db_name));
  etDBUser_->setText(ShowText(in_.db_user));
  etDBPassword_->setText(ShowText(in_.db_password));
  seMainPoolSize_->setValue(in_.main_pool);
  seProjPoolSize_->setValue(in_.project_pool);
  seMesgPoolSize_->setValue(in_.messenger_pool);
  seRepoPoolSize_->setValue(in_.repository_pool);
  etLogPath_->setText(ShowText(in_.logs_dir));
  etDataPath_->setText(ShowText(in_.data_dir));
  etTempPath_->setText(ShowText(in_.temp_dir));
  // Called directly because a toggled or textChanged signal is not emitted when a value is set to
  // the state it already has, and the dependent controls and the preview must still match the
  // loaded values.
  ChkMainSvcClick();
  MemNotifyTaskMsgChange();
  filling_ = false;
  modified_ = false;
}

void TfrmOption::SetModified() {
  if (!filling_) modified_ = true;
}

// The Main check controls the contact options and the whole notification page; the Messenger check
// controls store-chat. ChkStoreChatClick is chained so the folder row follows when store-chat
// becomes disabled.
void TfrmOption::ChkMainSvcClick() {
  const bool main_on = chkSvc_[kSvrMain]->isChecked();
  chkAuthContact_->setEnabled(main_on);
  chkAlertNewContact_->setEnabled(main_on);
  chkStoreChat_->setEnabled(chkSvc_[kSvrMessenger]->isChecked());
  ChkStoreChatClick();
  for (QWidget* widget : std::initializer_list<QWidget*>{
           chkNotifyTaskPeriod_, chkNotifyTaskPoint_, chkNotifyTaskBlock_, seNotifyTaskPeriod_,
           seNotifyTaskPoint_, seNotifyTaskBlock_, lblNotifyDays_[0], lblNotifyDays_[1], lblNotifyDays_[2],
           lblNotifyTypes_, lblNotifyMsgHint_, memNotifyTaskMsg_}) {
    widget->setEnabled(main_on);
  }
  SetModified();
}

void TfrmOption::ChkStoreChatClick() {
  // The folder row needs store-chat to be both enabled and checked, so a checked store-chat under
  // an unchecked Messenger still greys the folder row.
  const bool on = chkStoreChat_->isEnabled() && chkStoreChat_->isChecked();
  lblStoreChatPath_->setEnabled(on);
  edtStoreChatPath_->setEnabled(on);
  btnStoreChatPath_->setEnabled(on);
  // A disabled line edit is given the Button colour as its background so it looks greyed, and gets
  // the normal Base colour back when enabled.
  QPalette palette = edtStoreChatPath_->palette();
  palette.setColor(QPalette::Base,
                   on ? this->palette().color(QPalette::Base) : this->palette().color(QPalette::Button));
  edtStoreChatPath_->setPalette(palette);
}

void TfrmOption::MemNotifyTaskMsgChange() {
  // The preview is built from the text in its stored form, so it shows what would be saved rather
  // than the raw editor text.
  const std::string text = StoreMemoText(memNotifyTaskMsg_->toPlainText());
  lblNotifyMsg_->setText(ShowMemoText(NotifyPreviewText(text)));
}

void TfrmOption::BrowseFolder(QLineEdit* edit, const QString& title, bool from_current) {
  const QString start = from_current ? edit->text() : QString();
  const QString folder = QFileDialog::getExistingDirectory(this, title, start, QFileDialog::ShowDirsOnly);
  // A cancelled chooser returns an empty string, and the field is left unchanged.
  if (folder.isEmpty()) return;
  // AddBackslash ends the chosen path with a separator before it goes into the field.
  edit->setText(QString::fromStdString(AddBackslash(folder.toStdString())));
}

OptionValues TfrmOption::Values() const {
  // Starting from in_ keeps every field the dialog does not show. Each text field goes through
  // StoreText with its original, so an unedited field keeps its original bytes.
  OptionValues out = in_;
  for (int row = 0; row < kServiceCount; ++row) {
    // A service that is not installed can never come out enabled, even if its check somehow became
    // checked.
    out.enabled[row] = chkSvc_[row]->isChecked() && in_.installed[row];
    out.ports[row] = sePort_[row]->value();
  }
  out.logs_dir = StoreText(etLogPath_->text(), in_.logs_dir);
  out.data_dir = StoreText(etDataPath_->text(), in_.data_dir);
  out.temp_dir = StoreText(etTempPath_->text(), in_.temp_dir);
  out.db_host = StoreText(etDBServer_->text(), in_.db_host);
  out.db_name = StoreText(etDBDatabase_->text(), in_.db_name);
  out.db_user = StoreText(etDBUser_->text(), in_.db_user);
  out.db_password = StoreText(etDBPassword_->text(), in_.db_password);
  out.main_pool = seMainPoolSize_->value();
  out.project_pool = seProjPoolSize_->value();
  out.messenger_pool = seMesgPoolSize_->value();
  out.repository_pool = seRepoPoolSize_->value();
  out.task_noti.period_active = chkNotifyTaskPeriod_->isChecked();
  out.task_noti.period_days = seNotifyTaskPeriod_->value();
  out.task_noti.point_active = chkNotifyTaskPoint_->isChecked();
  out.task_noti.point_days = seNotifyTaskPoint_->value();
  out.task_noti.block_active = chkNotifyTaskBlock_->isChecked();
  out.task_noti.block_days = seNotifyTaskBlock_->value();
  out.task_noti.message = StoreMemoText(memNotifyTaskMsg_->toPlainText(), in_.task_noti.message);
  out.auth_buddy = chkAuthContact_->isChecked();
  out.alert_buddy = chkAlertNewContact_->isChecked();
  // Taken from the check state alone, even while the check is disabled because Messenger is off.
  out.store_chat = chkStoreChat_->isChecked();
  out.chat_logs_dir = StoreText(edtStoreChatPath_->text(), in_.chat_logs_dir);
  // ClampedOptionValues is the last step, so the caller and OptionValuesProblem both see the
  // clamped values.
  return ClampedOptionValues(out);
}

void TfrmOption::BtnOkClick() {
  // A number still being typed counts as entered.
  for (QSpinBox* spin : findChildren<QSpinBox*>()) spin->interpretText();
  const OptionValues values = Values();
  const std::string problem = OptionValuesProblem(values, configs_);
  // A non-empty problem shows an error and keeps the dialog open with its edits.
  if (!problem.empty()) {
    ShowMessage(this, QStringLiteral("Error"), ShowText(problem), QMessageBox::Critical);
    return;
  }
  // The restart warning is shown only for a change by the administrator, and the dialog is
  // accepted after it either way.
  if (modified_) {
    ShowMessage(this, QStringLiteral("Warning"),
                QStringLiteral("You have to restart Services to apply settings."), QMessageBox::Warning);
  }
  accept();
}

}  // namespace ksl
