// The connection and database pool monitors against services on this
// machine: a service front end with a real client session and a real
// database pool, and the real service executables of this build.
#include "console/ui/monitor_dialog.h"

#include <QAction>
#include <QLabel>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTabBar>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include "console/core/process_backend.h"
#include "console/ui/main_window.h"
#include "monitored_service.h"
#include "ui_test_util.h"

namespace ksl {

namespace {

using test::MonitoredService;
using test::SignIn;

std::array<int, kServiceCount> Ports(const test::TempHome& home) {
  std::array<int, kServiceCount> ports{};
  for (int row = 0; row < kServiceCount; ++row) ports[row] = home.Port(row);
  return ports;
}

QString Total(QWidget* monitor) { return monitor->findChild<QLabel*>("lblTotalConn")->text(); }

// Shows the monitor and waits for its first refresh.
bool ShowAndWait(MonitorDialog& monitor) {
  // The spy is made before `show()` so that a refresh emitted while the dialog is being shown is
  // still counted; `wait` returns false if none comes within 10 s.
  QSignalSpy refreshed(&monitor, &MonitorDialog::Refreshed);
  monitor.show();
  return refreshed.wait(10000);
}

// Switches the monitor to the tab for service `row` and reports whether a refresh followed. The
// spy is attached before the index changes because a refresh emitted during `setCurrentIndex`
// lands in it at once; only when it is still empty does the helper wait up to 10 s.
bool SelectTab(MonitorDialog& monitor, int row) {
  QSignalSpy refreshed(&monitor, &MonitorDialog::Refreshed);
  monitor.findChild<QTabBar*>("tsConn")->setCurrentIndex(row);
  return !refreshed.isEmpty() || refreshed.wait(10000);
}

}  // namespace

// QTest runs each private slot below as one test case, in declaration order.
class MonitorWindowsTest : public QObject {
  Q_OBJECT

 private slots:
  void ConnectionsListSessions();
  void StoppedServiceIsGrey();
  void EmptyListSaysWhy();
  void PausedKeepsContentsUntilRefreshNow();
  void TimerRefreshes();
  void PoolListsEntries();
  void RealServices();
  void WindowKeepsRunningWhileAServiceIsSilent();
};

// Opens the monitor from the main window's menu. QCOMPARE and QVERIFY inside the lambda return
// only from the lambda, so the results are copied into `rows`, `total` and `enabled` and checked
// after the menu action returns.
void MonitorWindowsTest::ConnectionsListSessions() {
  test::TempHome home;
  MonitoredService service(home.Path(), home.Port(kSvrProject));
  auto alice = SignIn(home.Port(kSvrProject), "alice", 42);
  // The literal is split so that the hex escape ends after its two digits and the following `b` is
  // not read as a further hex digit.
  auto bob = SignIn(home.Port(kSvrProject),
                    "b\xF6"
                    "b",
                    43);
  QVERIFY(alice && bob);

  // Opened from the main window's menu, as the administrator does.
  test::PartialBinDir bin({});
  // An empty bin list puts no service executables next to the console.
  TfrmMain window(home.Path(), std::make_unique<ProcessSrvcManager>(bin.Path(), home.Path()));
  QStringList rows;
  QString total;
  bool enabled = false;
  test::WhenDialogShows<TfrmConn>([&](TfrmConn* monitor) {
    QCOMPARE(monitor->windowTitle(), QStringLiteral("Connection"));
    QTabBar* tabs = monitor->findChild<QTabBar*>("tsConn");
    // One tab per service, five in all, with the upgrade service on tab 4.
    QCOMPARE(tabs->count(), 5);
    QCOMPARE(tabs->tabText(4), QStringLiteral("Upgrade"));
    if (SelectTab(*monitor, kSvrProject)) {
      QTreeWidget* list = monitor->findChild<QTreeWidget*>("lvLogin");
      for (int i = 0; i < list->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = list->topLevelItem(i);
        // Each row is recorded as name|address|user data, where column 0's user data holds the
        // third value given to `SignIn` (42 for alice, 43 for the other user).
        rows << item->text(1) + "|" + item->text(2) + "|" + item->data(0, Qt::UserRole).toString();
        QVERIFY(item->text(0).toUInt() > 0);
        QVERIFY(
            item->text(3).contains(QRegularExpression("^\\d\\d/[A-Z][a-z]{2}/\\d\\d \\d\\d:\\d\\d:\\d\\d$")));
      }
      total = Total(monitor);
      enabled = list->isEnabled();
    }
    // Closing through `mnuExit` ends the dialog, so the trigger below returns and the captured
    // values can be checked.
    monitor->findChild<QAction*>("mnuExit")->trigger();
  });
  window.findChild<QAction*>("mnuConnections")->trigger();
  // Both sessions appear, in sign-in order, with the loopback address the test clients came from.
  QCOMPARE(rows, (QStringList{"alice|127.0.0.1|42", QStringLiteral("böb|127.0.0.1|43")}));
  QCOMPARE(total, QStringLiteral("Total : 2"));
  QVERIFY(enabled);
}

// A service that answers lists its sessions in an enabled list. A port nobody listens on gives an
// empty, disabled list with a total of 0, and the date label is still filled in.
void MonitorWindowsTest::StoppedServiceIsGrey() {
  test::TempHome home;
  MonitoredService service(home.Path(), home.Port(kSvrMain));
  auto alice = SignIn(home.Port(kSvrMain), "alice", 42);
  QVERIFY(alice);
  TfrmConn monitor(Ports(home));
  QVERIFY(ShowAndWait(monitor));
  QTreeWidget* list = monitor.findChild<QTreeWidget*>("lvLogin");
  // The first refresh covers the first tab shown, which here lists alice's one main-service
  // session.
  QCOMPARE(list->topLevelItemCount(), 1);
  QVERIFY(list->isEnabled());
  // Nothing listens on the messenger's port.
  QVERIFY(SelectTab(monitor, kSvrMessenger));
  QCOMPARE(list->topLevelItemCount(), 0);
  QVERIFY(!list->isEnabled());
  QCOMPARE(Total(&monitor), QStringLiteral("Total : 0"));
  QVERIFY(monitor.findChild<QLabel*>("lblDate")->text().startsWith("Date : "));
}

// The empty-list label explains why the list is empty. A service that answers with no sessions
// gets one text, and a port with no answer gets another that names that port. The label hides
// again once a session shows.
void MonitorWindowsTest::EmptyListSaysWhy() {
  test::TempHome home;
  MonitoredService service(home.Path(), home.Port(kSvrMain));
  TfrmConn monitor(Ports(home));
  QVERIFY(ShowAndWait(monitor));
  auto* why = monitor.findChild<QLabel*>("lblEmpty");
  QVERIFY(why->isVisible());
  QCOMPARE(why->text(), QStringLiteral("No sessions yet: nobody is signed in to Kestrelune Main."));
  QVERIFY(SelectTab(monitor, kSvrMessenger));
  QVERIFY(why->isVisible());
  QCOMPARE(why->text(), QStringLiteral("Kestrelune Messenger did not answer on port %1: the service is not "
                                       "running, or it is still starting.")
                            .arg(home.Port(kSvrMessenger)));
  auto alice = SignIn(home.Port(kSvrMain), "alice", 42);
  QVERIFY(alice);
  // Switching back to the main tab starts a fresh refresh that picks up alice's new session.
  QVERIFY(SelectTab(monitor, kSvrMain));
  QCOMPARE(monitor.findChild<QTreeWidget*>("lvLogin")->topLevelItemCount(), 1);
  QVERIFY(!why->isVisible());
}

void MonitorWindowsTest::PausedKeepsContentsUntilRefreshNow() {
  test::TempHome home;
  MonitoredService service(home.Path(), home.Port(kSvrMain));
  auto alice = SignIn(home.Port(kSvrMain), "alice", 42);
  QVERIFY(alice);
  TfrmConn monitor(Ports(home));
  QVERIFY(ShowAndWait(monitor));
  QTreeWidget* list = monitor.findChild<QTreeWidget*>("lvLogin");
  QCOMPARE(list->topLevelItemCount(), 1);

  // Paused and Normal are exclusive speed choices: checking one unchecks the other.
  monitor.findChild<QAction*>("mnuPaused")->trigger();
  QVERIFY(monitor.findChild<QAction*>("mnuPaused")->isChecked());
  QVERIFY(!monitor.findChild<QAction*>("mnuNormal")->isChecked());
  auto bob = SignIn(home.Port(kSvrMain), "bob", 43);
  QVERIFY(bob);
  // While paused, a timer tick only stops the timer.
  QCOMPARE(monitor.Timer()->interval(), 10000);
  QSignalSpy refreshed(&monitor, &MonitorDialog::Refreshed);
  // Emitting `timeout` directly runs the connected slot at once, so the checks below see its
  // effect without waiting.
  QMetaObject::invokeMethod(monitor.Timer(), "timeout", Qt::DirectConnection);
  QVERIFY(refreshed.isEmpty());
  QVERIFY(!monitor.Timer()->isActive());
  QCOMPARE(list->topLevelItemCount(), 1);

  // Refresh Now reads the service even while paused, so bob's later session (2 rows) appears only
  // here.
  monitor.findChild<QAction*>("mnuRefreshNow")->trigger();
  QVERIFY(refreshed.wait(10000));
  QCOMPARE(list->topLevelItemCount(), 2);
  QCOMPARE(Total(&monitor), QStringLiteral("Total : 2"));
}

void MonitorWindowsTest::TimerRefreshes() {
  test::TempHome home;
  MonitoredService service(home.Path(), home.Port(kSvrMain));
  TfrmConn monitor(Ports(home));
  QVERIFY(ShowAndWait(monitor));
  // The default speed ticks every 5000 ms and High every 2000 ms. The 4000 ms wait below therefore
  // spans at least one High tick.
  QCOMPARE(monitor.Timer()->interval(), 5000);
  QVERIFY(monitor.Timer()->isActive());
  monitor.findChild<QAction*>("mnuHigh")->trigger();
  QCOMPARE(monitor.Timer()->interval(), 2000);
  auto alice = SignIn(home.Port(kSvrMain), "alice", 42);
  QVERIFY(alice);
  QSignalSpy refreshed(&monitor, &MonitorDialog::Refreshed);
  QVERIFY(refreshed.wait(4000));
  QCOMPARE(monitor.findChild<QTreeWidget*>("lvLogin")->topLevelItemCount(), 1);
  // Signing off ends the session; the next tick shows it.
  alice->Disconnect();
  // The retry window of 6000 ms covers several 2000 ms ticks after the disconnect.
  QTRY_COMPARE_WITH_TIMEOUT(Total(&monitor), QStringLiteral("Total : 0"), 6000);
}

// The pool monitor has one tab fewer than the connection monitor. Only the project service has
// pool entries here: six rows numbered 0 to 5, with fixed texts in columns 1, 3 and 4.
void MonitorWindowsTest::PoolListsEntries() {
  test::TempHome home;
  MonitoredService service(home.Path(), home.Port(kSvrProject));
  TfrmDBPool monitor(Ports(home));
  QCOMPARE(monitor.windowTitle(), QStringLiteral("DB Pool Monitor"));
  QCOMPARE(monitor.findChild<QTabBar*>("tsConn")->count(), 4);
  QVERIFY(ShowAndWait(monitor));
  QTreeWidget* list = monitor.findChild<QTreeWidget*>("lvDBPool");
  QCOMPARE(list->topLevelItemCount(), 0);  // the main service's tab: nothing there
  QVERIFY(SelectTab(monitor, kSvrProject));
  QCOMPARE(list->topLevelItemCount(), 6);
  QCOMPARE(Total(&monitor), QStringLiteral("Total : 6"));
  for (int i = 0; i < 6; ++i) {
    QTreeWidgetItem* item = list->topLevelItem(i);
    QCOMPARE(item->text(0), QString::number(i));
    QCOMPARE(item->text(1), QStringLiteral("-"));
    QCOMPARE(item->text(3), QStringLiteral("-"));
    QCOMPARE(item->text(4), QStringLiteral("False"));
  }
}

void MonitorWindowsTest::RealServices() {
  // Skipped rather than failed when this build has no service executables.
  if (!test::HaveExecutable("KestrUpgdSvr") || !test::HaveExecutable("KestrMainSvr")) {
    QSKIP("service executables are not built");
  }
  test::TempHome home;
  test::PartialBinDir bin({"KestrUpgdSvr", "KestrMainSvr"});
  ProcessSrvcManager manager(bin.Path(), home.Path());
  QVERIFY(manager.ConnectManager());
  // The destructor stops both services on every way out of this function, including an early
  // return from a failed QVERIFY or QCOMPARE.
  struct Stop {
    ProcessSrvcManager& manager;
    ~Stop() {
      manager.StopAndWait("KestreluneUpgdSrv");
      manager.StopAndWait("KestreluneMainSrv");
    }
  } stop{manager};
  QCOMPARE(manager.StartAndWait("KestreluneUpgdSrv"), int{kStateRunning});
  QCOMPARE(manager.StartAndWait("KestreluneMainSrv"), int{kStateRunning});
  // Each probe gets 500 ms and is retried for up to 10 s, since a service can report running
  // before its port accepts connections.
  QTRY_VERIFY_WITH_TIMEOUT(PortAnswers(home.Port(kSvrUpgrade), 500), 10000);
  QTRY_VERIFY_WITH_TIMEOUT(PortAnswers(home.Port(kSvrMain), 500), 10000);

  // The upgrade service keeps no sessions; the main stand-in keeps no pool.
  // Both answer, so the monitors show their (empty) lists as read.
  TfrmConn connections(Ports(home));
  QVERIFY(ShowAndWait(connections));
  QVERIFY(SelectTab(connections, kSvrUpgrade));
  QCOMPARE(Total(&connections), QStringLiteral("Total : 0"));
  TfrmDBPool pool(Ports(home));
  QVERIFY(ShowAndWait(pool));
  QCOMPARE(Total(&pool), QStringLiteral("Total : 0"));
  // Today's logs of both services are joined, so either request name may come from either service.
  // Finding both names shows that each monitor's request reached a service. The whole log text is
  // the failure message.
  const std::string logs = test::ReadFileText(LogFilePathFor(home.LogsDir(), "_Upgd", DateTime::Now())) +
                           test::ReadFileText(LogFilePathFor(home.LogsDir(), "_Main", DateTime::Now()));
  QVERIFY2(logs.find("SUB_SVR_VIEW_CONNECTIONS") != std::string::npos, logs.c_str());
  QVERIFY2(logs.find("SUB_SVR_DB_POOL") != std::string::npos, logs.c_str());
}

// A service that takes the request and never answers: the window goes on
// (its progress bar moves) while the request waits, only one request runs
// at a time, and switching tabs or closing the window ends it.
void MonitorWindowsTest::WindowKeepsRunningWhileAServiceIsSilent() {
  // A bare `QTcpServer` accepts the main tab's connection but never replies. `listen` without a
  // port takes a free one, which replaces the main service's port in the monitor's list.
  test::TempHome home;
  MonitoredService service(home.Path(), home.Port(kSvrProject));
  auto alice = SignIn(home.Port(kSvrProject), "alice", 42);
  QVERIFY(alice);
  QTcpServer silent;
  QVERIFY(silent.listen(QHostAddress::LocalHost));
  std::array<int, kServiceCount> ports = Ports(home);
  ports[kSvrMain] = silent.serverPort();
  TfrmConn monitor(ports);
  QSignalSpy refreshed(&monitor, &MonitorDialog::Refreshed);
  // Progress bar changes while no `Refreshed` has arrived show that the event loop keeps running
  // during the pending request.
  QSignalSpy moved(monitor.findChild<QProgressBar*>("pgbProc"), &QProgressBar::valueChanged);
  monitor.show();

  QTRY_VERIFY_WITH_TIMEOUT(silent.hasPendingConnections(), 10000);
  QTcpSocket* request = silent.nextPendingConnection();
  QTRY_VERIFY_WITH_TIMEOUT(moved.count() >= 5, 10000);
  QVERIFY(refreshed.isEmpty());

  // Asking again while the service keeps silent starts no second request.
  monitor.findChild<QAction*>("mnuRefreshNow")->trigger();
  monitor.findChild<QAction*>("mnuRefreshNow")->trigger();
  QTest::qWait(300);
  QVERIFY(!silent.hasPendingConnections());
  QVERIFY(refreshed.isEmpty());

  // Another tab ends the silent request (well before its 10 s time-out) and
  // shows the other service.
  QVERIFY(SelectTab(monitor, kSvrProject));
  QCOMPARE(Total(&monitor), QStringLiteral("Total : 1"));
  // The socket the monitor opened is closed from the monitor's side well within 5 s after the tab
  // change.
  QTRY_COMPARE_WITH_TIMEOUT(request->state(), QAbstractSocket::UnconnectedState, 5000);

  // So does closing the window.
  monitor.findChild<QTabBar*>("tsConn")->setCurrentIndex(kSvrMain);
  QTRY_VERIFY_WITH_TIMEOUT(silent.hasPendingConnections(), 10000);
  request = silent.nextPendingConnection();
  monitor.close();
  QTRY_COMPARE_WITH_TIMEOUT(request->state(), QAbstractSocket::UnconnectedState, 5000);
}

}  // namespace ksl

// QTEST_MAIN provides `main()`, which creates the application and runs the slots. The `.moc`
// include is needed because the `Q_OBJECT` class lives in this `.cpp` file.
QTEST_MAIN(ksl::MonitorWindowsTest)
#include "monitor_dialog_test.moc"
