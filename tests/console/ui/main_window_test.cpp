// The console's main window driven through its real widgets, with the
// process backend controlling the real service executables of this build in
// temporary program folders.
#include "console/ui/main_window.h"

#include <QAction>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <csignal>
#include <mutex>

#include "console/core/ctrl_svc_thread.h"
#include "console/core/process_backend.h"
#include "console/ui/about_box.h"
#include "console/ui/import_dialog.h"
#include "console/ui/send_message_dialog.h"
#include "net/installation_status.h"
#include "net/sock_server.h"
#include "net/socket.h"
#include "ui_test_util.h"

namespace ksl {

namespace {

// Default limit in milliseconds for one control run to end.
constexpr int kRunWaitMs = 30000;

// Stops whatever a test started in its program folder, even when it failed
// half way.
class ServiceCleanup {
 public:
  // Declared before the window in each test, so it is destroyed after the window and stops
  // services started either from the window or directly through Manager().
  ServiceCleanup(std::string bin_dir, std::string home) : manager_(std::move(bin_dir), std::move(home)) {
    manager_.ConnectManager();
  }
  // Stops each service with a non-empty executable name, then the web gateway, which kServiceTexts
  // does not cover.
  ~ServiceCleanup() {
    for (const auto& service : kServiceTexts) {
      if (!service.executable.empty()) manager_.StopAndWait(std::string(service.service_name));
    }
    manager_.StopAndWait(std::string(kGatewayTexts.service_name));
  }
  ProcessSrvcManager& Manager() { return manager_; }

 private:
  ProcessSrvcManager manager_;
};

std::unique_ptr<TfrmMain> OpenConsole(const std::string& home, const std::string& bin,
                                      CtrlLimits limits = {}) {
  // The window gets its own ProcessSrvcManager on the same folders, separate from the one in
  // ServiceCleanup. CtrlLimits defaults unless a test shortens the probing.
  auto window = std::make_unique<TfrmMain>(home, std::make_unique<ProcessSrvcManager>(bin, home), limits);
  window->show();
  return window;
}

QTreeWidget* List(TfrmMain& window) { return window.findChild<QTreeWidget*>("lvSrvcStatus"); }

// Column 0 holds the caption, column 1 the port, and column 2 the state text read here.
QString Status(TfrmMain& window, int row) { return List(window)->topLevelItem(row)->text(2); }

// Waits for the control run going on (or about to end) to finish.
bool WaitForRun(TfrmMain& window, int timeout_ms = kRunWaitMs) {
  // No run means nothing to wait for. If the spy times out, the result is still true when the run
  // has ended anyway, which covers a run that finished before the spy was made.
  if (!window.ControlRunning()) return true;
  QSignalSpy finished(&window, &TfrmMain::ControlRunFinished);
  return finished.wait(timeout_ms) || !window.ControlRunning();
}

void SelectOnly(TfrmMain& window, std::initializer_list<int> rows) {
  QTreeWidget* list = List(window);
  // The selection is cleared first, so only the given rows end up selected.
  list->clearSelection();
  for (int row : rows) list->topLevelItem(row)->setSelected(true);
}

void Click(TfrmMain& window, const char* button) {
  QTest::mouseClick(window.findChild<QToolButton*>(button), Qt::LeftButton);
}

bool RowIsSilver(TfrmMain& window, int row) {
  // Rows in silver (0xC0C0C0) are services not installed in the program folder or disabled in the
  // console's configuration.
  return List(window)->topLevelItem(row)->foreground(0).color() == QColor(0xC0, 0xC0, 0xC0);
}

bool NeedExecutables(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    // Tests QSKIP when any required executable is missing from this build.
    if (!test::HaveExecutable(name)) return false;
  }
  return true;
}

}  // namespace

class MainWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void ListsServicesAndChecksThem();
  void StartAndStopRealService();
  void ControlsTheWebGateway();
  void StatesFollowTheServicesBetweenRuns();
  void RunningServiceWithClosedPortIsStartPending();
  void StartTimeOutEndsTheRun();
  void ProjectServiceWaitingForItsDatabase();
  void StartAllUpgradeFirstStopAllMainFirst();
  void DisabledServiceIsNotStarted();
  void StartWithoutSelection();
  void ClosingDuringARun();
  void MenusFollowInstalledServices();
  void LogsAndFolders();
  void BroadcastMessage();
  void WindowKeepsRunningWhileASendWaits();
  void AboutBox();
};

void MainWindowTest::ListsServicesAndChecksThem() {
  test::TempHome home;
  // Only KestrUpgdSvr is copied into the program folder, so the upgrade row is the only installed
  // one.
  test::PartialBinDir bin({"KestrUpgdSvr"});
  {
    auto window = OpenConsole(home.Path(), bin.Path());
    QCOMPARE(window->windowTitle(), QStringLiteral("Kestrelune Server Console"));
    QCOMPARE(window->findChild<QLabel*>("lblVersion")->text(), QStringLiteral("v0.9.49c (p148)"));
    QTreeWidget* list = List(*window);
    // Five services plus the web gateway.
    QCOMPARE(list->topLevelItemCount(), 6);
    const QStringList captions = {"Kestrelune Main",      "Kestrelune Project", "Kestrelune Repository",
                                  "Kestrelune Messenger", "Kestrelune Upgrade", "Kestrelune Web"};
    for (int row = 0; row < 6; ++row) QCOMPARE(list->topLevelItem(row)->text(0), captions[row]);
    // The five service ports come from the temporary home's configurations, one per row.
    for (int row = 0; row < 5; ++row)
      QCOMPARE(list->topLevelItem(row)->text(1), QString::number(home.Port(row)));
    QCOMPARE(list->topLevelItem(5)->text(1), QStringLiteral("10180"));  // the gateway's default
    QVERIFY(RowIsSilver(*window, 5));                                   // not installed here
    // The check run started on opening must end before the states are read.
    QVERIFY(WaitForRun(*window));
    QCOMPARE(Status(*window, kSvrUpgrade), QStringLiteral("STOPPED"));
    // A service not installed shows UNKNOWN; an installed one that is not running shows STOPPED.
    QCOMPARE(Status(*window, kSvrRepository), QStringLiteral("UNKNOWN"));
    QCOMPARE(Status(*window, kSvrMain), QStringLiteral("UNKNOWN"));
    // Only the installed service is drawn in black.
    QVERIFY(!RowIsSilver(*window, kSvrUpgrade));
    for (int row : {kSvrMain, kSvrProject, kSvrRepository, kSvrMessenger}) QVERIFY(RowIsSilver(*window, row));
    QVERIFY(window->findChild<QToolButton*>("btnStart")->isEnabled());
  }
  // Read after the window's scope ends, so the exit line has been written. The log must start with
  // "[HIG] ".
  const std::string log = home.ConsoleLogText();
  QVERIFY2(log.find("[HIG] ") == 0 && log.find("Start Server Console Application.") != std::string::npos,
           log.c_str());
  QVERIFY(log.find("Check Service's Status.") != std::string::npos);
  QVERIFY(log.find("Exit Server Console Application") != std::string::npos);
  // Saved on exit: a service that is not installed is stored as disabled.
  ConsoleConfigs saved(home.Path());
  // ConsoleConfigs reads the configuration the window saved into the home folder.
  QVERIFY(!saved.Repository().enabled);
  QVERIFY(saved.Upgrade().enabled);
}

void MainWindowTest::StartAndStopRealService() {
  if (!NeedExecutables({"KestrUpgdSvr"})) QSKIP("KestrUpgdSvr is not built");
  test::TempHome home;
  test::PartialBinDir bin({"KestrUpgdSvr"});
  // Stops the service even when a check below ends the test early.
  ServiceCleanup cleanup(bin.Path(), home.Path());
  auto window = OpenConsole(home.Path(), bin.Path());
  QVERIFY(WaitForRun(*window));

  SelectOnly(*window, {kSvrUpgrade});
  Click(*window, "btnStart");
  // The click has started the run by the time it returns, so the disabled buttons below can be
  // checked at once.
  QVERIFY(window->ControlRunning());
  // Every control that starts a run waits for this one.
  QVERIFY(!window->findChild<QToolButton*>("btnStop")->isEnabled());
  QVERIFY(!window->findChild<QAction*>("popStartAll")->isEnabled());
  QVERIFY(WaitForRun(*window));
  QCOMPARE(Status(*window, kSvrUpgrade), QStringLiteral("RUNNING"));
  QVERIFY(PortAnswers(home.Port(kSvrUpgrade), 1000));
  // The manager looks up the process by its service name, KestreluneUpgdSrv, not the executable's
  // name.
  QVERIFY(cleanup.Manager().RunningPid("KestreluneUpgdSrv") > 0);
  QVERIFY(window->findChild<QToolButton*>("btnStop")->isEnabled());

  Click(*window, "btnStop");
  QVERIFY(WaitForRun(*window));
  QCOMPARE(Status(*window, kSvrUpgrade), QStringLiteral("STOPPED"));
  QVERIFY(!PortAnswers(home.Port(kSvrUpgrade), 1000));
  // A pid of 0 means no such process is running.
  QCOMPARE(cleanup.Manager().RunningPid("KestreluneUpgdSrv"), 0L);

  // Restart brings it back.
  Click(*window, "btnRestart");
  QVERIFY(WaitForRun(*window));
  QCOMPARE(Status(*window, kSvrUpgrade), QStringLiteral("RUNNING"));

  const std::string log = home.ConsoleLogText();
  QVERIFY(log.find("[HIG] ") != std::string::npos);
  QVERIFY(log.find("Services started...") != std::string::npos);
  QVERIFY(log.find("Services Stopped.") != std::string::npos);
}

// The web gateway is a row of its own: started and stopped like the
// services, and KestrMonitor's view of the installation says the same.
void MainWindowTest::ControlsTheWebGateway() {
  if (!NeedExecutables({"KestrWeb"})) QSKIP("KestrWeb is not built");
  test::TempHome home;
  const int port = test::FreePort();
  // Runs the gateway executable once with a PORT setting for this home. It must exit with 0, and
  // its row then shows that port.
  QCOMPARE(QProcess::execute(QString::fromStdString(test::BinDir() + "KestrWeb"),
                             {"--home", QString::fromStdString(home.Path()), "-CONFIG",
                              QStringLiteral("PORT=%1").arg(port)}),
           0);
  test::PartialBinDir bin({"KestrWeb"});
  ServiceCleanup cleanup(bin.Path(), home.Path());
  auto window = OpenConsole(home.Path(), bin.Path());
  QVERIFY(WaitForRun(*window));
  constexpr int kGatewayRow = 5;
  QCOMPARE(List(*window)->topLevelItem(kGatewayRow)->text(1), QString::number(port));
  QVERIFY(!RowIsSilver(*window, kGatewayRow));
  QCOMPARE(Status(*window, kGatewayRow), QStringLiteral("STOPPED"));
  // True only if ProbeInstallation reports a part named "web gateway" as up; false when no such
  // part is listed.
  const auto monitor_says_up = [&home] {
    for (const PartStatus& part : ProbeInstallation(home.Path(), 2000)) {
      if (part.part == "web gateway") return part.up;
    }
    return false;
  };

  SelectOnly(*window, {kGatewayRow});
  Click(*window, "btnStart");
  QVERIFY(WaitForRun(*window));
  QCOMPARE(Status(*window, kGatewayRow), QStringLiteral("RUNNING"));
  QVERIFY(monitor_says_up());
  Click(*window, "btnStop");
  QVERIFY(WaitForRun(*window));
  QCOMPARE(Status(*window, kGatewayRow), QStringLiteral("STOPPED"));
  QVERIFY(!monitor_says_up());
}

void MainWindowTest::StatesFollowTheServicesBetweenRuns() {
  if (!NeedExecutables({"KestrUpgdSvr"})) QSKIP("KestrUpgdSvr is not built");
  test::TempHome home;
  test::PartialBinDir bin({"KestrUpgdSvr"});
  ServiceCleanup cleanup(bin.Path(), home.Path());
  auto window = OpenConsole(home.Path(), bin.Path());
  QVERIFY(WaitForRun(*window));
  QCOMPARE(Status(*window, kSvrUpgrade), QStringLiteral("STOPPED"));

  // Started from elsewhere (a script), then killed: the window follows
  // within 5 s without a Reload.
  QCOMPARE(cleanup.Manager().StartAndWait("KestreluneUpgdSrv"), int{kStateRunning});
  QTRY_COMPARE_WITH_TIMEOUT(Status(*window, kSvrUpgrade), QStringLiteral("RUNNING"), 5000);
  const long pid = cleanup.Manager().RunningPid("KestreluneUpgdSrv");
  QVERIFY(pid > 0);
  ::kill(static_cast<pid_t>(pid), SIGKILL);
  // SIGKILL ends the process with no shutdown of its own, so only the window's own polling can
  // show the change.
  QTRY_COMPARE_WITH_TIMEOUT(Status(*window, kSvrUpgrade), QStringLiteral("STOPPED"), 5000);
  // Both state changes came while no control run was going on.
  QVERIFY(!window->ControlRunning());
}

void MainWindowTest::RunningServiceWithClosedPortIsStartPending() {
  if (!NeedExecutables({"KestrUpgdSvr"})) QSKIP("KestrUpgdSvr is not built");
  test::TempHome home;
  test::PartialBinDir bin({"KestrUpgdSvr"});
  ServiceCleanup cleanup(bin.Path(), home.Path());
  // Started before the console opens, so the console first sees it already running.
  QCOMPARE(cleanup.Manager().StartAndWait("KestreluneUpgdSrv"), int{kStateRunning});
  // The service listens on the port it read at its start; the console now
  // looks for it on another one, where nothing answers.
  home.EditConfig(kSvrUpgrade, [](TServerConfig& config) { config.port = test::FreePort(); });
  auto window = OpenConsole(home.Path(), bin.Path());
  QVERIFY(WaitForRun(*window));
  // A running process whose configured port does not answer is shown as START/PENDING rather than
  // RUNNING.
  QCOMPARE(Status(*window, kSvrUpgrade), QStringLiteral("START/PENDING"));
  QVERIFY(cleanup.Manager().RunningPid("KestreluneUpgdSrv") > 0);
}

void MainWindowTest::StartTimeOutEndsTheRun() {
  if (!NeedExecutables({"KestrUpgdSvr", "KestrMainSvr"})) QSKIP("service executables are not built");
  test::TempHome home;
  test::PartialBinDir bin({"KestrUpgdSvr", "KestrMainSvr"});
  ServiceCleanup cleanup(bin.Path(), home.Path());
  QCOMPARE(cleanup.Manager().StartAndWait("KestreluneUpgdSrv"), int{kStateRunning});
  // The upgrade service keeps listening on its old port, so the console's probes on the new port
  // never succeed.
  home.EditConfig(kSvrUpgrade, [](TServerConfig& config) { config.port = test::FreePort(); });

  // A short probe limit stands in for the 301 probes of a second each.
  CtrlLimits limits;
  // Three probes 100 ms apart give up after about 300 ms per start instead of 301 seconds.
  limits.max_probes = 3;
  limits.probe_interval_ms = 100;
  auto window = OpenConsole(home.Path(), bin.Path(), limits);
  QVERIFY(WaitForRun(*window));
  QCOMPARE(Status(*window, kSvrMain), QStringLiteral("STOPPED"));

  test::MessageBoxCatcher boxes;
  // The upgrade service is started before the main service, so its time-out ends the run before
  // the main service is tried.
  SelectOnly(*window, {kSvrMain, kSvrUpgrade});
  Click(*window, "btnStart");
  QVERIFY(WaitForRun(*window));
  QVERIFY(boxes.Saw("Error", "Start up time out"));
  // The upgrade service came first and timed out; the main service after it
  // was never started.
  QCOMPARE(Status(*window, kSvrMain), QStringLiteral("STOPPED"));
  QCOMPARE(cleanup.Manager().RunningPid("KestreluneMainSrv"), 0L);
  const std::string log = home.ConsoleLogText();
  QVERIFY2(log.find("[ERR] ") != std::string::npos && log.find("Start up time out") != std::string::npos,
           log.c_str());
  // A run that timed out never logs the success line.
  QVERIFY(log.find("Services started...") == std::string::npos);
}

void MainWindowTest::ProjectServiceWaitingForItsDatabase() {
  if (!NeedExecutables({"KestrProjSvr"})) QSKIP("KestrProjSvr is not built");
  test::TempHome home;
  // No database answers there: the service runs, retrying, and does not
  // listen yet.
  home.EditConfig(kSvrProject, [](TServerConfig& config) { config.db_host = "127.0.0.1:1"; });
  test::PartialBinDir bin({"KestrProjSvr"});
  ServiceCleanup cleanup(bin.Path(), home.Path());
  CtrlLimits limits;
  limits.max_probes = 3;
  limits.probe_interval_ms = 100;
  auto window = OpenConsole(home.Path(), bin.Path(), limits);
  QVERIFY(WaitForRun(*window));
  QCOMPARE(Status(*window, kSvrProject), QStringLiteral("STOPPED"));

  test::MessageBoxCatcher boxes;
  SelectOnly(*window, {kSvrProject});
  Click(*window, "btnStart");
  QVERIFY(WaitForRun(*window));
  QVERIFY(boxes.Saw("Error", "Start up time out"));
  // The time-out does not end the process; it is still running and retrying.
  QVERIFY(cleanup.Manager().RunningPid("KestreluneProjSrv") > 0);
  // Reload runs a fresh check, which sees the process running but not listening.
  Click(*window, "btnReload");
  QVERIFY(WaitForRun(*window));
  QCOMPARE(Status(*window, kSvrProject), QStringLiteral("START/PENDING"));
  // The import works on the service's store: not while it runs or starts.
  window->findChild<QAction*>("mnuImport")->trigger();
  QVERIFY(boxes.Saw("Warning", "Please Stop Project Service"));

  Click(*window, "btnStop");
  QVERIFY(WaitForRun(*window));
  QCOMPARE(Status(*window, kSvrProject), QStringLiteral("STOPPED"));
  QCOMPARE(cleanup.Manager().RunningPid("KestreluneProjSrv"), 0L);
  bool opened = false;
  // The handler runs when the import dialog shows; rejecting it lets the triggered action return,
  // and opened records that it appeared.
  test::WhenDialogShows<TfrmMigrantPrj>([&opened](TfrmMigrantPrj* dialog) {
    opened = true;
    dialog->reject();
  });
  window->findChild<QAction*>("mnuImport")->trigger();
  QVERIFY(opened);
}

void MainWindowTest::StartAllUpgradeFirstStopAllMainFirst() {
  if (!NeedExecutables({"KestrUpgdSvr", "KestrMainSvr"})) QSKIP("service executables are not built");
  test::TempHome home;
  test::PartialBinDir bin({"KestrUpgdSvr", "KestrMainSvr"});
  ServiceCleanup cleanup(bin.Path(), home.Path());
  auto window = OpenConsole(home.Path(), bin.Path());
  QVERIFY(WaitForRun(*window));

  // The order in which rows first show a new state.
  std::vector<int> order;
  // Records each row the first time any of its data changes; later changes to the same row are
  // ignored.
  QObject::connect(List(*window)->model(), &QAbstractItemModel::dataChanged,
                   [&](const QModelIndex& top_left, const QModelIndex&) {
                     const int row = top_left.row();
                     if (std::find(order.begin(), order.end(), row) == order.end()) order.push_back(row);
                   });
  // The selection is cleared to show that Start All does not depend on it.
  List(*window)->clearSelection();  // "Start All" ignores the selection
  window->findChild<QAction*>("popStartAll")->trigger();
  QVERIFY(WaitForRun(*window));
  // Rows go from 5 to 0: gateway, upgrade, messenger, repository, project, main. Rows that are not
  // installed are still visited.
  QCOMPARE(order, (std::vector<int>{5, 4, 3, 2, 1, 0}));
  QCOMPARE(Status(*window, kSvrMain), QStringLiteral("RUNNING"));
  QCOMPARE(Status(*window, kSvrUpgrade), QStringLiteral("RUNNING"));
  // The project service is not in this program folder, so it stays UNKNOWN.
  QCOMPARE(Status(*window, kSvrProject), QStringLiteral("UNKNOWN"));

  order.clear();
  window->findChild<QAction*>("popStopAll")->trigger();
  QVERIFY(WaitForRun(*window));
  // Stop All visits the rows in the reverse order, main first.
  QCOMPARE(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  QCOMPARE(Status(*window, kSvrMain), QStringLiteral("STOPPED"));
  QCOMPARE(Status(*window, kSvrUpgrade), QStringLiteral("STOPPED"));
}

void MainWindowTest::DisabledServiceIsNotStarted() {
  if (!NeedExecutables({"KestrUpgdSvr"})) QSKIP("KestrUpgdSvr is not built");
  test::TempHome home;
  test::PartialBinDir bin({"KestrUpgdSvr"});
  ServiceCleanup cleanup(bin.Path(), home.Path());
  auto window = OpenConsole(home.Path(), bin.Path());
  QVERIFY(WaitForRun(*window));
  QVERIFY(!RowIsSilver(*window, kSvrUpgrade));
  // Disabled in the console's configuration (the service's own file still
  // lets it run, so a start would succeed).
  window->Configs().Upgrade().enabled = false;
  // Only the console's in-memory configuration changes; BuildServiceList redraws the rows from it,
  // turning the row silver.
  window->BuildServiceList();
  QVERIFY(RowIsSilver(*window, kSvrUpgrade));
  SelectOnly(*window, {kSvrUpgrade});
  Click(*window, "btnStart");
  QVERIFY(WaitForRun(*window));
  // The run skips the disabled service: no process exists afterwards.
  QCOMPARE(Status(*window, kSvrUpgrade), QStringLiteral("STOPPED"));
  QCOMPARE(cleanup.Manager().RunningPid("KestreluneUpgdSrv"), 0L);
}

void MainWindowTest::StartWithoutSelection() {
  test::TempHome home;
  test::PartialBinDir bin({});
  auto window = OpenConsole(home.Path(), bin.Path());
  QVERIFY(WaitForRun(*window));
  List(*window)->clearSelection();
  test::MessageBoxCatcher boxes;
  Click(*window, "btnStart");
  // Polls until a message box has been caught, then checks its caption, text and icon.
  QTRY_VERIFY(!boxes.All().empty());
  QCOMPARE(boxes.All().front().caption, QStringLiteral("Error"));
  QCOMPARE(boxes.All().front().text, QStringLiteral("Please select a Service"));
  QCOMPARE(boxes.All().front().icon, QMessageBox::Critical);
  // Refusing for lack of a selection starts no run.
  QVERIFY(!window->ControlRunning());
}

void MainWindowTest::ClosingDuringARun() {
  if (!NeedExecutables({"KestrUpgdSvr"})) QSKIP("KestrUpgdSvr is not built");
  test::TempHome home;
  test::PartialBinDir bin({"KestrUpgdSvr"});
  ServiceCleanup cleanup(bin.Path(), home.Path());
  auto window = OpenConsole(home.Path(), bin.Path());
  QVERIFY(WaitForRun(*window));
  SelectOnly(*window, {kSvrUpgrade});
  Click(*window, "btnStart");
  QVERIFY(window->ControlRunning());
  // The window ends the run (which may be waiting to show a step) before
  // it goes, and still saves and logs its exit.
  QElapsedTimer timer;
  timer.start();
  // Destroying the window during a start must end the run well within 10 s, a third of kRunWaitMs.
  window.reset();
  QVERIFY(timer.elapsed() < 10000);
  QVERIFY(home.ConsoleLogText().find("Exit Server Console Application") != std::string::npos);
}

void MainWindowTest::MenusFollowInstalledServices() {
  // These follow the main service; "Upgrade..." and "Import Project
  // Containers..." follow their own services.
  const QStringList people = {"mnuSendMessages",    "mnuUsers",   "mnuContactRequest",
                              "mnuPublicFavourite", "mnuServers", "mnuTaskClassID"};
  {
    test::TempHome home;
    test::PartialBinDir bin({"KestrUpgdSvr"});
    auto window = OpenConsole(home.Path(), bin.Path());
    for (const QString& name : people)
      QVERIFY2(!window->findChild<QAction*>(name)->isEnabled(), qPrintable(name));
    QVERIFY(window->findChild<QAction*>("mnuUpgrade")->isEnabled());
    QVERIFY(!window->findChild<QAction*>("mnuImport")->isEnabled());
    QVERIFY(window->findChild<QAction*>("mnuOptions")->isEnabled());
    QVERIFY(window->findChild<QAction*>("mnuConnections")->isEnabled());
    // Lets the opening run end before the window is destroyed at the end of the scope.
    QVERIFY(WaitForRun(*window));
  }
  {
    test::TempHome home;
    test::PartialBinDir bin({"KestrMainSvr"});
    auto window = OpenConsole(home.Path(), bin.Path());
    for (const QString& name : people)
      QVERIFY2(window->findChild<QAction*>(name)->isEnabled(), qPrintable(name));
    for (const char* name : {"mnuUpgrade", "mnuImport"})
      QVERIFY2(!window->findChild<QAction*>(name)->isEnabled(), name);
    QVERIFY(WaitForRun(*window));
  }
}

void MainWindowTest::LogsAndFolders() {
  test::TempHome home;
  test::PartialBinDir bin({});
  auto window = OpenConsole(home.Path(), bin.Path());
  QVERIFY(WaitForRun(*window));
  std::vector<QUrl> opened;
  // URLs are recorded instead of opened, and the opener reports success.
  window->SetUrlOpener([&](const QUrl& url) {
    opened.push_back(url);
    return true;
  });
  test::MessageBoxCatcher boxes;

  window->findChild<QAction*>("mnuConsoleLog")->trigger();
  // Today's console log path under the logs folder, with suffix "_Console"; the console has
  // written it since it started.
  const std::string console_log = LogFilePathFor(home.LogsDir(), "_Console", DateTime::Now());
  QCOMPARE(opened.size(), size_t{1});
  QCOMPARE(opened[0], QUrl::fromLocalFile(QString::fromStdString(console_log)));

  window->findChild<QAction*>("mnuUpgdLog")->trigger();
  const std::string upgrade_log = LogFilePathFor(home.LogsDir(), "_Upgd", DateTime::Now());
  // The upgrade log of today does not exist yet, so an error box names its path and no URL is
  // opened.
  QTRY_VERIFY(boxes.Saw("Error", "Not Found\n" + QString::fromStdString(upgrade_log)));

  // Once the service has written its log of the day, it opens.
  std::ofstream(upgrade_log) << "[HIG] line\r\n";
  // The file now exists after the single line written above, so the same action opens it.
  window->findChild<QAction*>("mnuUpgdLog")->trigger();
  QCOMPARE(opened.back(), QUrl::fromLocalFile(QString::fromStdString(upgrade_log)));

  window->findChild<QAction*>("mnuLogDir")->trigger();
  QCOMPARE(opened.back(), QUrl::fromLocalFile(QString::fromStdString(home.LogsDir())));

  window->findChild<QAction*>("mnuChatLogDir")->trigger();
  QTRY_VERIFY(boxes.Saw("Error", "Not Found\n" + QString::fromStdString(home.Path() + "ChatLogs/")));
  // Three URLs were opened (console log, upgrade log, logs folder); the missing chat log folder
  // added none.
  QCOMPARE(opened.size(), size_t{3});
}

void MainWindowTest::BroadcastMessage() {
  test::TempHome home;
  test::PartialBinDir bin({"KestrMainSvr"});
  // The main service as far as the console sees it: something on its port
  // that takes the packet.
  std::mutex lock;
  // The request handler runs on the server's own threads, so the list is shared with the test
  // thread.
  std::vector<TCmdPacket> received;  // guarded by lock
  TSockServer main;
  main.SetOnRequest([&](const std::string&, Connection&, TCmdPacket& request) {
    std::lock_guard<std::mutex> guard(lock);
    received.emplace_back(request, true);
  });
  // Listens on the main service's configured port, so the console sends there.
  main.Start(home.Port(kSvrMain));

  auto window = OpenConsole(home.Path(), bin.Path());
  QVERIFY(WaitForRun(*window));
  test::MessageBoxCatcher boxes;

  // An empty message is refused by the dialog.
  test::WhenDialogShows<TfrmSendMessage>([](TfrmSendMessage* dialog) {
    // A message of spaces is refused with an error box and the dialog stays open; a timer on the
    // dialog then sends a real message 200 ms later.
    dialog->findChild<QPlainTextEdit*>("mmMsg")->setPlainText("   ");
    QTest::mouseClick(dialog->findChild<QPushButton*>("btnSend"), Qt::LeftButton);
    QTimer::singleShot(200, dialog, [dialog] {
      dialog->findChild<QPlainTextEdit*>("mmMsg")->setPlainText(
          QStringLiteral("Maintenance at 6\nSave your work"));
      QTest::mouseClick(dialog->findChild<QPushButton*>("btnSend"), Qt::LeftButton);
    });
  });
  // Lower bound, one second early, for the DATE the packet carries.
  const DateTime before = DateTime::Now().AddMillis(-1000);
  window->findChild<QAction*>("mnuSendMessages")->trigger();
  QVERIFY(boxes.Saw("Error", "Please insert Message."));
  // Polls for up to 5 s until the server thread has stored a request.
  QTRY_VERIFY_WITH_TIMEOUT(([&] {
                             std::lock_guard<std::mutex> guard(lock);
                             return !received.empty();
                           }()),
                           5000);
  {
    std::lock_guard<std::mutex> guard(lock);
    TCmdPacket& packet = received.front();
    QCOMPARE(packet.Command, CMD_SERVER);
    QCOMPARE(packet.SubCommand, SUB_SVR_BROADCAST_MSG);
    packet.Params().Rewind();
    // The line break typed as \n is sent as \r\n.
    QCOMPARE(packet.Params().ReadShortString("MSG"), std::string("Maintenance at 6\r\nSave your work"));
    const DateTime sent = packet.Params().ReadDateTime("DATE");
    QVERIFY(sent >= before && sent <= DateTime::Now());
  }

  // With the main service gone the console says where it could not connect.
  main.Stop();
  // With the server stopped, sending fails, and the error box names the host and the main
  // service's port.
  test::WhenDialogShows<TfrmSendMessage>([](TfrmSendMessage* dialog) {
    dialog->findChild<QPlainTextEdit*>("mmMsg")->setPlainText(QStringLiteral("hello"));
    QTest::mouseClick(dialog->findChild<QPushButton*>("btnSend"), Qt::LeftButton);
  });
  window->findChild<QAction*>("mnuSendMessages")->trigger();
  QTRY_VERIFY(
      boxes.Saw("Error", QStringLiteral("Cannot connect Server (127.0.0.1:%1)").arg(home.Port(kSvrMain))));
}

// A listening socket on loopback whose queue of connections waiting to be
// accepted is full: a further connect waits until the connecting side gives
// up, or is refused once the socket is closed.
class FullListener {
 public:
  explicit FullListener(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    const int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // listening_ is true only if both bind and listen, with a backlog of 0, succeed. The filler
    // connection below takes the single queue place.
    listening_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd_, 0) == 0;
    // Takes the one place in the queue.
    filler_ = SocketConnection::Connect("127.0.0.1", port, 2000);
  }
  ~FullListener() { Close(); }
  // Full needs both the listening socket and the filler's connection; a test should check it
  // before relying on a waiting connect.
  bool Full() const { return listening_ && filler_ != nullptr; }
  // Repeat calls do nothing since fd_ becomes -1; the destructor calls it, and a test may call it
  // early so the waiting connect is refused.
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
  bool listening_ = false;
  std::unique_ptr<SocketConnection> filler_;
};

void MainWindowTest::WindowKeepsRunningWhileASendWaits() {
  test::TempHome home;
  test::PartialBinDir bin({"KestrMainSvr"});
  FullListener main(home.Port(kSvrMain));
  QVERIFY(main.Full());
  auto window = OpenConsole(home.Path(), bin.Path());
  QVERIFY(WaitForRun(*window));
  test::MessageBoxCatcher boxes;
  // Each value change shows the event loop still running; two or more while the send waits mean
  // the window did not block.
  QSignalSpy moved(window->findChild<QProgressBar*>("pgbStatus"), &QProgressBar::valueChanged);
  test::WhenDialogShows<TfrmSendMessage>([](TfrmSendMessage* dialog) {
    dialog->findChild<QPlainTextEdit*>("mmMsg")->setPlainText(QStringLiteral("hello"));
    QTest::mouseClick(dialog->findChild<QPushButton*>("btnSend"), Qt::LeftButton);
  });
  window->findChild<QAction*>("mnuSendMessages")->trigger();

  // The send waits for its connection; the window goes on, its progress bar
  // moving.
  QTRY_VERIFY_WITH_TIMEOUT(moved.count() >= 2, 10000);
  // No error box while the connection is still waiting.
  QVERIFY(boxes.All().empty());
  // Refused at last, the console says where it could not connect.
  main.Close();
  // After the listener closes, the connect is refused and the console names host and port, within
  // 20 s.
  QTRY_VERIFY_WITH_TIMEOUT(
      boxes.Saw("Error", QStringLiteral("Cannot connect Server (127.0.0.1:%1)").arg(home.Port(kSvrMain))),
      20000);
}

void MainWindowTest::AboutBox() {
  test::TempHome home;
  test::PartialBinDir bin({});
  auto window = OpenConsole(home.Path(), bin.Path());
  QVERIFY(WaitForRun(*window));
  QStringList texts;
  test::WhenDialogShows<TfrmAboutBox>([&texts](TfrmAboutBox* box) {
    for (const char* name : {"lblProductName", "lblVersion", "lblBuild"}) {
      texts << box->findChild<QLabel*>(name)->text();
    }
    // Accepting the box lets the triggered action return; texts holds the three labels in the
    // order read.
    box->accept();
  });
  window->findChild<QAction*>("mnuAbout")->trigger();
  QCOMPARE(texts, (QStringList{"Kestrelune", "Version : v0.9.49c (p148)", "Build : EF10-1211"}));
}

}  // namespace ksl

QTEST_MAIN(ksl::MainWindowTest)
#include "main_window_test.moc"
