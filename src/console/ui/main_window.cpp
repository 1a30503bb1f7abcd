/*
 * Runs the console's main window, which lists each service plus the web gateway with port and
 * state, starts, stops, restarts or checks them, and opens the logs and administration dialogs. A
 * control run goes to one TCtrlSvcThread at a time. Its step signals use blocking queued
 * connections, so the worker waits while this thread redraws the row. Between runs a timer probes
 * every row on a BackgroundRunner, and run_generation_ drops poll results that started before a
 * later run. tmProgress_ sweeps the status bar while a step or a send to the main service is
 * pending. closing_ makes late callbacks skip their UI work during shutdown.
 */
#include "console/ui/main_window.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "console/core/background_runner.h"
#include "console/core/console_configs.h"
#include "console/core/console_log.h"
#include "console/core/ctrl_svc_thread.h"
#include "console/core/notices.h"
#include "console/core/options_model.h"
#include "console/core/srvc_manager.h"
#include "console/core/text_codec.h"
#include "console/ui/about_box.h"
#include "console/ui/contact_request_dialog.h"
#include "console/ui/favourites_dialog.h"
#include "console/ui/import_dialog.h"
#include "console/ui/monitor_dialog.h"
#include "console/ui/options_dialog.h"
#include "console/ui/people_common.h"
#include "console/ui/qt_child.h"
#include "console/ui/send_message_dialog.h"
#include "console/ui/servers_dialog.h"
#include "console/ui/status_icons.h"
#include "console/ui/task_class_dialog.h"
#include "console/ui/update_dialog.h"
#include "console/ui/users_dialog.h"
#include "net/installation_status.h"
#include "shared/fileutil.h"
#include "shared/log.h"

namespace ksl {

namespace {

// Column indices of lvSrvcStatus_. Each item's row id is stored as UserRole data in kColService,
// so rows are found by that id rather than by position.
constexpr int kColService = 0;
constexpr int kColPort = 1;
constexpr int kColStatus = 2;
// Foreground of every column of a row whose service is disabled (see ShowRowLook).
const QColor kSilver(0xC0, 0xC0, 0xC0);
// A local port that refuses answers at once; one that hangs is not a
// running service either.
constexpr int kImportPortCheckMs = 500;

// Passes the view's size explicitly, so the view need not end in a null.
QString Q(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The administration dialogs that come with later versions of the console:
// their menu entries follow their enabling rules but stay disabled while the
// dialog is not part of the program.

}  // namespace

// Blocks in exec until closed. When reached from a slot on a blocking connection, the worker
// thread stays blocked for as long as the box is open.
void ShowMessage(QWidget* parent, const QString& caption, const QString& text, QMessageBox::Icon icon) {
  QMessageBox box(icon, caption, text, QMessageBox::Ok, parent);
  box.setObjectName(QStringLiteral("msgConsole"));
  box.exec();
}

// Order matters: menus use the actions, lblVersion_ exists only after CreateWidgets, and the list
// needs configs_ and the manager. The first check run sets ctrl_thread_, so the polls that
// tmStates_ starts return early until that run ends.
TfrmMain::TfrmMain(const std::string& program_dir, std::unique_ptr<TSrvcManager> manager, CtrlLimits limits,
                   QWidget* parent)
    : QMainWindow(parent),
      manager_(std::move(manager)),
      limits_(limits),
      sender_(std::make_unique<BackgroundRunner>()),
      poller_(std::make_unique<BackgroundRunner>()),
      open_url_([](const QUrl& url) { return QDesktopServices::openUrl(url); }) {
  setObjectName(QStringLiteral("frmMain"));
  setWindowTitle(Q(kConsoleTitle));
  CreateActions();
  CreateWidgets();
  CreateMenus();
  lblVersion_->setText(QStringLiteral("v0.9.49c (p") + QString::number(148) + QStringLiteral(")"));

  // The data, temp and config folders are created if missing before the console log is opened.
  configs_ = std::make_unique<ConsoleConfigs>(program_dir);
  TSvrMainConfig& main = configs_->Main();
  ForceFolder(main.data_dir);
  ForceFolder(main.temp_dir);
  ForceFolder(main.ConfigDir());

  OpenConsoleLog(main.logs_dir, main.log_keep_days);
  WriteLogNoThrow("Start Server Console Application.", kLogHigh);

  // A failed connection is only reported; the list is still built and the first check run still
  // starts.
  if (!manager_->ConnectManager()) {
    ShowMessage(this, QStringLiteral("Error"),
                QStringLiteral("Cannot connect Service Manager,\nYou must have Administrator "
                               "rights to control Services"),
                QMessageBox::Critical);
  }
  BuildServiceList();
  StartControlRun(TCtrlSvcMode::kCheck, true);
  tmStates_->start();
}

TfrmMain::~TfrmMain() {
  // Set first, so slots reached while waiting below (timeout, run end, poll and send callbacks)
  // skip their message boxes and redraws. OnControlRunEnded then does nothing, which is why the
  // thread is reset here.
  closing_ = true;
  tmProgress_->stop();
  tmStates_->stop();
  if (ctrl_thread_) {
    // Asks the run to stop; the loop below ends only when the thread has actually finished.
    ctrl_thread_->requestInterruption();
    // The run may be blocked handing a step to this thread: keep serving
    // those until it has ended.
    while (!ctrl_thread_->wait(20)) {
      // Serves the blocking queued slot calls the worker may be stuck in, so it can finish. User
      // input is excluded, so no new clicks run during shutdown.
      QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    ctrl_thread_.reset();
  }
  // A non-empty result names what could not be saved; it is only logged, since the window is going
  // away.
  const std::string failed = configs_->SaveAllConfigs();
  if (!failed.empty()) WriteLogNoThrow("Cannot save configuration files : " + failed, kLogError);
  WriteLogNoThrow("Exit Server Console Application", kLogHigh);
}

QAction* TfrmMain::NewAction(const char* object_name, const QString& text) {
  auto* action = QtChild<QAction>(text, this);
  action->setObjectName(QString::fromLatin1(object_name));
  return action;
}

void TfrmMain::CreateActions() {
  actStart_ = NewAction("popStart", QStringLiteral("Start"));
  actStop_ = NewAction("popStop", QStringLiteral("Stop"));
  actRestart_ = NewAction("popRestart", QStringLiteral("Restart"));
  actStartAll_ = NewAction("popStartAll", QStringLiteral("Start All"));
  actStopAll_ = NewAction("popStopAll", QStringLiteral("Stop All"));
  actRestartAll_ = NewAction("popRestartAll", QStringLiteral("Restart All"));
  actReload_ = NewAction("popReload", QStringLiteral("Reload"));
  // The single-row actions work on the selected rows, the All actions on every row, and Reload is
  // a check of every row.
  connect(actStart_, &QAction::triggered, this, [this] { StartControlRun(TCtrlSvcMode::kStart, false); });
  connect(actStop_, &QAction::triggered, this, [this] { StartControlRun(TCtrlSvcMode::kStop, false); });
  connect(actRestart_, &QAction::triggered, this, [this] { StartControlRun(TCtrlSvcMode::kRestart, false); });
  connect(actStartAll_, &QAction::triggered, this, [this] { StartControlRun(TCtrlSvcMode::kStart, true); });
  connect(actStopAll_, &QAction::triggered, this, [this] { StartControlRun(TCtrlSvcMode::kStop, true); });
  connect(actRestartAll_, &QAction::triggered, this,
          [this] { StartControlRun(TCtrlSvcMode::kRestart, true); });
  connect(actReload_, &QAction::triggered, this, [this] { StartControlRun(TCtrlSvcMode::kCheck, true); });

  actConnections_ = NewAction("mnuConnections", QStringLiteral("&Connections..."));
  actDbPool_ = NewAction("mnuDBPool", QStringLiteral("&Database Pool..."));
  actSendMessages_ = NewAction("mnuSendMessages", QStringLiteral("&Send Messages..."));
  actExit_ = NewAction("mnuExit", QStringLiteral("&Exit"));
  actExit_->setShortcut(QKeySequence(Qt::ALT | Qt::Key_F4));
  connect(actConnections_, &QAction::triggered, this, &TfrmMain::ShowConnections);
  connect(actDbPool_, &QAction::triggered, this, &TfrmMain::ShowDbPool);
  connect(actSendMessages_, &QAction::triggered, this, &TfrmMain::ShowSendMessage);
  connect(actExit_, &QAction::triggered, this, &QWidget::close);

  // One object name per service log, then the console's own log last; the count must match
  // actLogs_.
  static constexpr std::array<const char*, kServiceCount + 1> kLogNames = {
      "mnuMainLog", "mnuProjLog", "mnuRepoLog", "mnuMesgLog", "mnuUpgdLog", "mnuConsoleLog"};
  for (int i = 0; i <= kServiceCount; ++i) {
    // Tag -1 asks OpenLog for the console's own log; the other tags are service rows.
    const int tag = i < kServiceCount ? i : -1;
    const QString caption = i < kServiceCount ? Q(kLogItemCaptions[i]) : QStringLiteral("Console Log");
    actLogs_[i] = NewAction(kLogNames[i], caption);
    actLogs_[i]->setData(tag);
    // tag is captured by value per pass, so each action opens its own log.
    connect(actLogs_[i], &QAction::triggered, this, [this, tag] { OpenLog(tag); });
  }
  actLogDir_ = NewAction("mnuLogDir", QStringLiteral("Log Directory"));
  actChatLogDir_ = NewAction("mnuChatLogDir", QStringLiteral("Conversaion Log Directory"));
  connect(actLogDir_, &QAction::triggered, this, [this] { OpenFolder(configs_->Main().logs_dir); });
  connect(actChatLogDir_, &QAction::triggered, this,
          [this] { OpenFolder(configs_->Messenger().chat_logs_dir); });

  actUsers_ = NewAction("mnuUsers", QStringLiteral("&User Accounts..."));
  actServers_ = NewAction("mnuServers", QStringLiteral("Servers..."));
  actContactRequest_ = NewAction("mnuContactRequest", QStringLiteral("Contact Request..."));
  actUpgrade_ = NewAction("mnuUpgrade", QStringLiteral("Upgrade..."));
  actTaskClassId_ = NewAction("mnuTaskClassID", QStringLiteral("Project Container Types..."));
  actPublicFavourite_ = NewAction("mnuPublicFavourite", QStringLiteral("Public Favourites Preset..."));
  actImport_ = NewAction("mnuImport", QStringLiteral("Import Project Containers..."));
  actOptions_ = NewAction("mnuOptions", QStringLiteral("&Options..."));
  actAbout_ = NewAction("mnuAbout", QStringLiteral("&About..."));
  connect(actUsers_, &QAction::triggered, this, &TfrmMain::ShowUsers);
  connect(actContactRequest_, &QAction::triggered, this, &TfrmMain::ShowContactRequest);
  connect(actPublicFavourite_, &QAction::triggered, this, &TfrmMain::ShowPublicFavourites);
  connect(actTaskClassId_, &QAction::triggered, this, &TfrmMain::ShowTaskClassId);
  connect(actServers_, &QAction::triggered, this, &TfrmMain::ShowServers);
  connect(actUpgrade_, &QAction::triggered, this, &TfrmMain::ShowUpgrade);
  connect(actImport_, &QAction::triggered, this, &TfrmMain::ShowImport);
  connect(actOptions_, &QAction::triggered, this, &TfrmMain::ShowOptions);
  connect(actAbout_, &QAction::triggered, this, &TfrmMain::ShowAbout);
}

void TfrmMain::CreateMenus() {
  QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
  file->setObjectName(QStringLiteral("mnuFile"));
  file->addAction(actConnections_);
  file->addAction(actDbPool_);
  file->addSeparator();
  file->addAction(actSendMessages_);
  file->addSeparator();
  file->addAction(actExit_);

  QMenu* logs = menuBar()->addMenu(QStringLiteral("&Logs"));
  logs->setObjectName(QStringLiteral("mnuLogs"));
  for (QAction* action : actLogs_) {
    logs->addAction(action);
    // A separator goes after the last service log, before the console log; the one after the loop
    // splits log files from the folder entries.
    if (action == actLogs_[kServiceCount - 1]) logs->addSeparator();
  }
  logs->addSeparator();
  logs->addAction(actLogDir_);
  logs->addAction(actChatLogDir_);

  QMenu* admin = menuBar()->addMenu(QStringLiteral("&Administration"));
  admin->setObjectName(QStringLiteral("mnuAdministration"));
  admin->addAction(actUsers_);
  admin->addAction(actServers_);
  admin->addAction(actContactRequest_);
  admin->addSeparator();
  admin->addAction(actTaskClassId_);
  admin->addAction(actPublicFavourite_);
  admin->addSeparator();
  admin->addAction(actUpgrade_);
  admin->addAction(actImport_);

  QMenu* tools = menuBar()->addMenu(QStringLiteral("&Tools"));
  tools->setObjectName(QStringLiteral("mnuTools"));
  tools->addAction(actOptions_);

  QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
  help->setObjectName(QStringLiteral("mnuHelp"));
  help->addAction(actAbout_);

  // Context menu of the list, built from the same actions as the buttons, so SetControlsEnabled
  // covers both.
  popSvc_ = QtChild<QMenu>(this);
  popSvc_->setObjectName(QStringLiteral("popSvc"));
  popSvc_->addAction(actStart_);
  popSvc_->addAction(actStop_);
  popSvc_->addAction(actRestart_);
  popSvc_->addSeparator();
  popSvc_->addAction(actStartAll_);
  popSvc_->addAction(actStopAll_);
  popSvc_->addAction(actRestartAll_);
  popSvc_->addSeparator();
  popSvc_->addAction(actReload_);
}

void TfrmMain::CreateWidgets() {
  auto* central = QtChild<QWidget>(this);
  auto* layout = QtChild<QVBoxLayout>(central);
  layout->setContentsMargins(6, 6, 6, 6);

  // make_button appends to this row, so the buttons appear in the order of the calls below.
  auto* buttons = QtChild<QHBoxLayout>();
  const auto make_button = [this, buttons](const char* name, const QString& text,
                                           QStyle::StandardPixmap pixmap) {
    auto* button = QtChild<QToolButton>(this);
    button->setObjectName(QString::fromLatin1(name));
    button->setText(text);
    button->setIcon(style()->standardIcon(pixmap));
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setAutoRaise(true);
    button->setMinimumWidth(64);
    buttons->addWidget(button);
    return button;
  };
  btnStart_ = make_button("btnStart", QStringLiteral("Start"), QStyle::SP_MediaPlay);
  btnStop_ = make_button("btnStop", QStringLiteral("Stop"), QStyle::SP_MediaStop);
  btnRestart_ = make_button("btnRestart", QStringLiteral("Restart"), QStyle::SP_MediaSeekForward);
  btnReload_ = make_button("btnReload", QStringLiteral("Reload"), QStyle::SP_BrowserReload);
  buttons->addStretch(1);
  lblVersion_ = QtChild<QLabel>(this);
  lblVersion_->setObjectName(QStringLiteral("lblVersion"));
  lblVersion_->setAlignment(Qt::AlignRight | Qt::AlignBottom);
  buttons->addWidget(lblVersion_);
  layout->addLayout(buttons);
  connect(btnStart_, &QToolButton::clicked, this, [this] { StartControlRun(TCtrlSvcMode::kStart, false); });
  connect(btnStop_, &QToolButton::clicked, this, [this] { StartControlRun(TCtrlSvcMode::kStop, false); });
  connect(btnRestart_, &QToolButton::clicked, this,
          [this] { StartControlRun(TCtrlSvcMode::kRestart, false); });
  connect(btnReload_, &QToolButton::clicked, this, [this] { StartControlRun(TCtrlSvcMode::kCheck, true); });

  lvSrvcStatus_ = QtChild<QTreeWidget>(this);
  lvSrvcStatus_->setObjectName(QStringLiteral("lvSrvcStatus"));
  lvSrvcStatus_->setColumnCount(3);
  lvSrvcStatus_->setHeaderLabels(
      {QStringLiteral("Service"), QStringLiteral("Port"), QStringLiteral("Status")});
  lvSrvcStatus_->headerItem()->setTextAlignment(kColPort, Qt::AlignCenter);
  lvSrvcStatus_->headerItem()->setTextAlignment(kColStatus, Qt::AlignCenter);
  lvSrvcStatus_->setColumnWidth(kColService, 160);
  lvSrvcStatus_->setColumnWidth(kColPort, 60);
  lvSrvcStatus_->setColumnWidth(kColStatus, 120);
  lvSrvcStatus_->header()->setSectionsClickable(false);
  lvSrvcStatus_->header()->setStretchLastSection(false);
  lvSrvcStatus_->setRootIsDecorated(false);
  lvSrvcStatus_->setItemsExpandable(false);
  // Several rows can be selected, and a single-row action then runs on each of them in one run.
  lvSrvcStatus_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  lvSrvcStatus_->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvSrvcStatus_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lvSrvcStatus_->setIconSize(QSize(16, 16));
  lvSrvcStatus_->setContextMenuPolicy(Qt::CustomContextMenu);
  // The signal's point is in viewport coordinates, so it is mapped from the viewport, not the
  // tree.
  connect(lvSrvcStatus_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { popSvc_->popup(lvSrvcStatus_->viewport()->mapToGlobal(at)); });
  layout->addWidget(lvSrvcStatus_, 1);
  setCentralWidget(central);

  pgbStatus_ = QtChild<QProgressBar>(this);
  pgbStatus_->setObjectName(QStringLiteral("pgbStatus"));
  pgbStatus_->setRange(0, 100);
  pgbStatus_->setValue(0);
  pgbStatus_->setTextVisible(false);
  pgbStatus_->setMaximumHeight(14);
  statusBar()->addWidget(pgbStatus_, 1);
  statusBar()->setSizeGripEnabled(false);

  // Ticks only while UpdateProgressTimer keeps it active; see OnProgressTick for the pace.
  tmProgress_ = QtChild<QTimer>(this);
  tmProgress_->setObjectName(QStringLiteral("tmProgress"));
  tmProgress_->setInterval(900);
  connect(tmProgress_, &QTimer::timeout, this, &TfrmMain::OnProgressTick);

  // A service that stops or dies between runs shows within a few seconds.
  tmStates_ = QtChild<QTimer>(this);
  tmStates_->setObjectName(QStringLiteral("tmStates"));
  // The interval comes from the limits passed in. tmStates_ is started by the constructor and
  // again after each run.
  tmStates_->setInterval(limits_.state_poll_ms);
  connect(tmStates_, &QTimer::timeout, this, &TfrmMain::PollStates);

  resize(440, 270);
}

// Linear search on the stored row id; returns null when no item carries it, which callers check.
QTreeWidgetItem* TfrmMain::ItemOfRow(int row) const {
  for (int i = 0; i < lvSrvcStatus_->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = lvSrvcStatus_->topLevelItem(i);
    if (item->data(kColService, Qt::UserRole).toInt() == row) return item;
  }
  return nullptr;
}

namespace {

// The list's rows: the five services, then the web gateway.
constexpr int kGatewayRow = kServiceCount;
// Row ids 0 to kServiceCount-1 index kServiceTexts and configs_->Config; the gateway takes the
// last id.
constexpr int kListRows = kServiceCount + 1;

const ServiceTexts& RowTexts(int row) { return row == kGatewayRow ? kGatewayTexts : kServiceTexts[row]; }

}  // namespace

// The gateway counts as enabled only when its own file says so and its service was found installed
// in BuildServiceList. A service row uses its config flag, which BuildServiceList clears for
// services that are not installed.
CtrlItem TfrmMain::RowItem(int row) const {
  if (row == kGatewayRow) {
    const GatewayPlace gateway = GatewayOf(configs_->ProgramDir());
    return {row, std::string(kGatewayTexts.service_name), gateway.port,
            gateway.enabled && gateway_installed_};
  }
  const TServerConfig& config = configs_->Config(row);
  return {row, std::string(kServiceTexts[row].service_name), config.port, config.enabled};
}

void TfrmMain::ShowRowLook(int row) {
  QTreeWidgetItem* item = ItemOfRow(row);
  if (item == nullptr) return;
  const CtrlItem look = RowItem(row);
  item->setText(kColPort, QString::number(look.port));
  const QBrush brush(look.enabled ? QColor(Qt::black) : kSilver);
  for (int col = 0; col < 3; ++col) item->setForeground(col, brush);
}

void TfrmMain::BuildServiceList() {
  lvSrvcStatus_->clear();
  for (int row = 0; row < kListRows; ++row) {
    // Each item carries its row id; the status shows "-" with the stopped icon until a check or
    // poll reports.
    auto* item = QtChild<QTreeWidgetItem>(lvSrvcStatus_);
    item->setData(kColService, Qt::UserRole, row);
    item->setText(kColService, Q(RowTexts(row).display_name));
    item->setText(kColStatus, QStringLiteral("-"));
    item->setTextAlignment(kColPort, Qt::AlignCenter);
    item->setTextAlignment(kColStatus, Qt::AlignCenter);
    item->setIcon(kColService, StatusIcon(StateImageIndex(kStateStopped)));
  }
  for (int row = 0; row < kServiceCount; ++row) {
    // A service that is not installed cannot be enabled.
    if (!manager_->OpenServiceHandle(std::string(kServiceTexts[row].service_name))) {
      configs_->Config(row).enabled = false;
    }
  }
  // The gateway's own file says whether it is enabled; a gateway that is not
  // installed shows as disabled all the same.
  gateway_installed_ = manager_->OpenServiceHandle(std::string(kGatewayTexts.service_name));
  // Drawn only after the loops above have set the enabled flags and gateway_installed_.
  for (int row = 0; row < kListRows; ++row) ShowRowLook(row);
  // 160 wide, or as wide as the longest caption in the font of this desktop.
  int widest = 0;
  for (int row = 0; row < kListRows; ++row) {
    widest = std::max(widest, lvSrvcStatus_->fontMetrics().horizontalAdvance(Q(RowTexts(row).display_name)));
  }
  const int icon_and_margins = lvSrvcStatus_->iconSize().width() + 24;
  lvSrvcStatus_->setColumnWidth(kColService, std::max(160, widest + icon_and_margins));
  // The menus follow the enabled flags just settled above.
  UpdateMenus();
}

void TfrmMain::UpdateMenus() {
  // The administration entries follow the main service's flag, Upgrade follows the upgrade
  // service, and Import follows the project service.
  const bool main_on = configs_->Main().enabled;
  actSendMessages_->setEnabled(main_on);
  actUsers_->setEnabled(main_on);
  actServers_->setEnabled(main_on);
  actContactRequest_->setEnabled(main_on);
  actTaskClassId_->setEnabled(main_on);
  actPublicFavourite_->setEnabled(main_on);
  actUpgrade_->setEnabled(configs_->Upgrade().enabled);
  actImport_->setEnabled(configs_->Project().enabled);
}

void TfrmMain::SetControlsEnabled(bool enabled) {
  for (QToolButton* button : {btnStart_, btnStop_, btnRestart_, btnReload_}) button->setEnabled(enabled);
  for (QAction* action :
       {actStartAll_, actStart_, actStopAll_, actStop_, actRestartAll_, actRestart_, actReload_}) {
    action->setEnabled(enabled);
  }
  // The bar is reset to its minimum both when a run starts and when it ends.
  lvSrvcStatus_->setCursor(enabled ? Qt::ArrowCursor : Qt::WaitCursor);
  pgbStatus_->setValue(pgbStatus_->minimum());
}

void TfrmMain::StartControlRun(TCtrlSvcMode mode, bool all) {
  // Only one run at a time; a request during a run is dropped without a message.
  if (ctrl_thread_) return;
  // A check always looks at every service.
  if (mode == TCtrlSvcMode::kCheck) all = true;
  std::vector<CtrlItem> items;
  for (int i = 0; i < lvSrvcStatus_->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = lvSrvcStatus_->topLevelItem(i);
    // The single-row modes take only the selected rows. With none selected the error box shows and
    // no thread starts.
    if (!all && !item->isSelected()) continue;
    items.push_back(RowItem(item->data(kColService, Qt::UserRole).toInt()));
  }
  if (items.empty()) {
    ShowMessage(this, QStringLiteral("Error"), QStringLiteral("Please select a Service"),
                QMessageBox::Critical);
    return;
  }
  // Makes any poll started before this run discard its results, even if they arrive after the run
  // has ended.
  ++run_generation_;
  ctrl_thread_ = std::make_unique<TCtrlSvcThread>(*manager_, mode, std::move(items), limits_);
  // Blocking: the worker waits until each slot returns. Code on this thread must never wait for
  // the thread without processing events, as the destructor's loop shows. finished is queued, so
  // OnControlRunEnded runs after the thread signals its end.
  connect(ctrl_thread_.get(), &TCtrlSvcThread::BeginStep, this, &TfrmMain::OnBeginStep,
          Qt::BlockingQueuedConnection);
  connect(ctrl_thread_.get(), &TCtrlSvcThread::ShowState, this, &TfrmMain::OnShowState,
          Qt::BlockingQueuedConnection);
  connect(ctrl_thread_.get(), &TCtrlSvcThread::StartTimeOut, this, &TfrmMain::OnStartTimeOut,
          Qt::BlockingQueuedConnection);
  connect(ctrl_thread_.get(), &QThread::finished, this, &TfrmMain::OnControlRunEnded, Qt::QueuedConnection);
  SetControlsEnabled(false);
  ctrl_thread_->start();
}

// Each step restarts the bar from empty and animates it until OnShowState fills it or the step
// times out.
void TfrmMain::OnBeginStep(int /*row*/) {
  pgbStatus_->setValue(pgbStatus_->minimum());
  step_running_ = true;
  UpdateProgressTimer();
}

void TfrmMain::ShowRowState(int row, int state) {
  if (QTreeWidgetItem* item = ItemOfRow(row)) {
    item->setIcon(kColService, StatusIcon(StateImageIndex(state)));
    item->setText(kColStatus, QString::fromStdString(StateText(state)));
  }
}

// The full bar marks the step as done. The timer stops unless a send is still pending, so the bar
// stays full.
void TfrmMain::OnShowState(int row, int state) {
  ShowRowState(row, state);
  pgbStatus_->setValue(pgbStatus_->maximum());
  step_running_ = false;
  UpdateProgressTimer();
}

void TfrmMain::OnStartTimeOut(int /*row*/) {
  step_running_ = false;
  UpdateProgressTimer();
  WriteLogNoThrow("Start up time out", kLogError);
  // The log line is still written during shutdown; only the box is skipped.
  if (closing_) return;
  ShowMessage(this, QStringLiteral("Error"), QStringLiteral("Start up time out"), QMessageBox::Critical);
}

void TfrmMain::OnControlRunEnded() {
  // During shutdown the destructor waits for and resets the thread itself. The null check drops a
  // repeated call.
  if (closing_ || !ctrl_thread_) return;
  // finished is emitted before the thread's function fully returns; the wait makes sure it has
  // ended before it is deleted.
  ctrl_thread_->wait();
  ctrl_thread_.reset();
  step_running_ = false;
  UpdateProgressTimer();
  SetControlsEnabled(true);
  emit ControlRunFinished();
  // What a start or stop left behind (a service that died right after its
  // start) shows at once, then at the usual pace.
  tmStates_->start();
  PollStates();
}

void TfrmMain::PollStates() {
  // The console's old log files go on a day it writes nothing, too.
  ApplyLogRetention();
  // A run owns the status column, and at most one poll is in flight at a time.
  if (closing_ || ctrl_thread_ || poll_running_) return;
  std::vector<CtrlItem> items;
  items.reserve(kListRows);
  for (int row = 0; row < kListRows; ++row) items.push_back(RowItem(row));
  poll_running_ = true;
  TSrvcManager& manager = *manager_;
  const int timeout_ms = limits_.port_timeout_ms;
  using States = std::vector<std::pair<int, int>>;
  poller_->Run<States>(
      [&manager, items = std::move(items), timeout_ms] {
        States states;
        for (const CtrlItem& item : items)
          states.emplace_back(item.row, ProbeState(manager, item, timeout_ms));
        return states;
      },
      [this, generation = run_generation_](const States& states) {
        // Cleared before the checks below, so a dropped result still lets the next poll start.
        poll_running_ = false;
        if (closing_ || ctrl_thread_ || generation != run_generation_) return;
        for (const auto& [row, state] : states) ShowRowState(row, state);
      });
}

void TfrmMain::UpdateProgressTimer() {
  // The bar animates while a control step or any send is pending, and stops once both are done.
  if (step_running_ || sends_running_ > 0) {
    if (!tmProgress_->isActive()) tmProgress_->start();
  } else {
    tmProgress_->stop();
  }
}

void TfrmMain::OnProgressTick() {
  // Example: from 0, each 900 ms tick adds 3, so 99 is reached after 33 ticks, the 34th tick
  // clamps to 100, and the 35th tick wraps to 0.
  if (pgbStatus_->value() < pgbStatus_->maximum()) {
    pgbStatus_->setValue(std::min(pgbStatus_->maximum(), pgbStatus_->value() + 3));
  } else {
    pgbStatus_->setValue(pgbStatus_->minimum());
  }
}

void TfrmMain::OpenLog(int tag) {
  // The file name is built for today's date. A day the log has not been written yet gives the Not
  // Found box.
  const std::string path = LogFilePathFor(configs_->Main().logs_dir, LogSuffixForTag(tag), DateTime::Now());
  if (!FileExists(path)) {
    ShowMessage(this, QStringLiteral("Error"), QStringLiteral("Not Found\n") + ShowText(path),
                QMessageBox::Critical);
    return;
  }
  open_url_(QUrl::fromLocalFile(ShowText(path)));
}

void TfrmMain::OpenFolder(const std::string& folder) {
  if (folder.empty() || !FolderExists(folder)) {
    ShowMessage(this, QStringLiteral("Error"), QStringLiteral("Not Found\n") + ShowText(folder),
                QMessageBox::Critical);
    return;
  }
  open_url_(QUrl::fromLocalFile(ShowText(folder)));
}

// Ports of the services only, in row order; the gateway is not included.
std::array<int, kServiceCount> TfrmMain::Ports() const {
  std::array<int, kServiceCount> ports{};
  for (int row = 0; row < kServiceCount; ++row) ports[row] = configs_->Config(row).port;
  return ports;
}

void TfrmMain::ShowOptions() {
  // Installed flags come from service handles, so the options dialog gets them fresh each time.
  std::array<bool, kServiceCount> installed{};
  for (int row = 0; row < kServiceCount; ++row) {
    installed[row] = manager_->OpenServiceHandle(std::string(kServiceTexts[row].service_name));
  }
  TfrmOption dialog(LoadOptionValues(*configs_, installed), *configs_, this);
  if (dialog.exec() != QDialog::Accepted) return;

  const std::string old_logs = configs_->Main().logs_dir;
  // The old logs folder was kept above, so a change can be detected after the new values are
  // stored.
  StoreOptionValues(dialog.Values(), *configs_);
  // The console's own log follows the new folder at once.
  if (configs_->Main().logs_dir != old_logs)
    OpenConsoleLog(configs_->Main().logs_dir, configs_->Main().log_keep_days);
  const std::string failed = configs_->SaveAllConfigs();
  if (!failed.empty()) {
    ShowMessage(this, QStringLiteral("Error"),
                QStringLiteral("Cannot save the configuration files:\n") + ShowText(failed),
                QMessageBox::Critical);
  }
  // The service rows are redrawn for their new ports and enabled flags; the gateway row is left as
  // drawn.
  for (int row = 0; row < kServiceCount; ++row) ShowRowLook(row);
  UpdateMenus();
}

void TfrmMain::SendToMainService(TCmdPacket packet) {
  const int port = configs_->Main().port;
  // The packet is held by a shared pointer, so the worker lambda can be copied without copying it.
  // The counter keeps the bar animating until every send has answered.
  auto shared = std::make_shared<TCmdPacket>(std::move(packet));
  ++sends_running_;
  UpdateProgressTimer();
  sender_->Run<bool>([shared, port] { return SendPacket("127.0.0.1", port, *shared); },
                     [this, port](bool sent) {
                       --sends_running_;
                       UpdateProgressTimer();
                       // A failed send is reported unless the window is closing; success shows
                       // nothing.
                       if (sent || closing_) return;
                       ShowMessage(this, QStringLiteral("Error"),
                                   ShowText(CannotConnectText("127.0.0.1", port)), QMessageBox::Critical);
                     });
}

void TfrmMain::ShowSendMessage() {
  TfrmSendMessage dialog(configs_->Main().ConfigDir(), this);
  if (dialog.exec() != QDialog::Accepted) return;
  SendToMainService(MakeBroadcastPacket(dialog.MessageBytes(), DateTime::Now()));
}

void TfrmMain::ShowUsers() {
  TfrmUsers dialog(configs_->Main(), this);
  dialog.exec();
}

void TfrmMain::ShowContactRequest() {
  TfrmContactRequest dialog(configs_->Main(), this);
  dialog.exec();
}

void TfrmMain::ShowPublicFavourites() {
  TfrmPublicFavouritePreset dialog(configs_->Main(), this);
  dialog.exec();
}

void TfrmMain::ShowTaskClassId() {
  TfrmPrjTaskClassID dialog(configs_->Main(), this);
  dialog.exec();
}

void TfrmMain::ShowServers() {
  TfrmServers dialog(
      configs_->Main(), Ports(), ServiceLogStoreRoot(configs_->Project()),
      [this](TCmdPacket packet) { SendToMainService(std::move(packet)); }, this);
  dialog.exec();
}

void TfrmMain::ShowUpgrade() {
  TfrmUpdate dialog(configs_->Upgrade(), this);
  dialog.SetUrlOpener(open_url_);
  if (dialog.exec() != QDialog::Accepted) return;
  // The upgrade service reads the version when it starts.
  if (AskQuestion(
          this, QStringLiteral("Question"),
          QStringLiteral("The upgrade service offers version %1 only after a restart.\nRestart %2 now?")
              .arg(ShowText(dialog.AppliedVersion()), Q(kServiceTexts[kSvrUpgrade].display_name))) !=
      QMessageBox::Yes) {
    return;
  }
  // Only the upgrade row is selected, so the single-row restart acts on that row alone. During
  // another run StartControlRun drops it silently.
  lvSrvcStatus_->clearSelection();
  if (QTreeWidgetItem* item = ItemOfRow(kSvrUpgrade)) item->setSelected(true);
  StartControlRun(TCtrlSvcMode::kRestart, false);
}

void TfrmMain::ShowImport() {
  const std::string service(kServiceTexts[kSvrProject].service_name);
  // The import needs the project service stopped; any other state, including an unknown one, gives
  // the warning.
  if (manager_->QueryState(service) != kStateStopped) {
    ShowMessage(this, QStringLiteral("Warning"), QStringLiteral("Please Stop Project Service"),
                QMessageBox::Warning);
    return;
  }
  // Asked again before each step of the import, from its worker thread: a
  // service that answers on its port has been started meanwhile.
  const int port = configs_->Project().port;
  TfrmMigrantPrj dialog(
      configs_->Project(), [port] { return !PortAnswers(port, kImportPortCheckMs); }, this);
  dialog.exec();
}

void TfrmMain::ShowConnections() {
  TfrmConn dialog(Ports(), this);
  dialog.exec();
}

void TfrmMain::ShowDbPool() {
  TfrmDBPool dialog(Ports(), this);
  dialog.exec();
}

void TfrmMain::ShowAbout() {
  TfrmAboutBox dialog(this);
  dialog.exec();
}

void TfrmMain::RaiseWindow() {
  // A minimized window is restored first, or raising and activating it would not bring it into
  // view.
  if (isMinimized()) showNormal();
  show();
  raise();
  activateWindow();
}

}  // namespace ksl
