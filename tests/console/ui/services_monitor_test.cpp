// The monitors against the real project service: started by the console's
// process backend on a fresh database of the private test server, with the
// main service stand-in issuing the session key. A signed-in user shows in
// the connection monitor and the service's own pool in the pool monitor.
//
// Needs the private database (scripts/test.sh, or scripts/testdb.sh and its
// env.sh): without it the test fails, saying so.
#include <QLabel>
#include <QSignalSpy>
#include <QTabBar>
#include <QTest>
#include <QTreeWidget>
#include <exception>

#include "console/core/ctrl_svc_thread.h"
#include "console/core/process_backend.h"
#include "console/ui/monitor_dialog.h"
#include "console_test_util.h"
#include "db/dbcontrol.h"
#include "net/sock_client.h"
#include "support/testdb.h"

namespace ksl {

namespace {

bool Refresh(MonitorDialog& monitor, int row) {
  QSignalSpy refreshed(&monitor, &MonitorDialog::Refreshed);
  if (!monitor.isVisible()) {
    monitor.show();
    if (!refreshed.wait(10000)) return false;
  }
  refreshed.clear();
  QTabBar* tabs = monitor.findChild<QTabBar*>("tsConn");
  if (tabs->currentIndex() == row) {
    monitor.Refresh();
  } else {
    tabs->setCurrentIndex(row);
  }
  return !refreshed.isEmpty() || refreshed.wait(10000);
}

}  // namespace

class ServicesMonitorTest : public QObject {
  Q_OBJECT

 private slots:
  void ProjectServiceSessionAndPool();
};

void ServicesMonitorTest::ProjectServiceSessionAndPool() {
  if (!test::HaveExecutable("KestrProjSvr") || !test::HaveExecutable("KestrMainSvr")) {
    QFAIL("KestrProjSvr and KestrMainSvr must be built");
  }
  std::unique_ptr<testdb::TestDatabase> db;
  try {
    db = std::make_unique<testdb::TestDatabase>("console_monitor");
  } catch (const std::exception& e) {
    QFAIL(e.what());
  }
  test::TempHome home;
  home.EditConfig(kSvrProject, [&](TServerConfig& config) {
    const DbSettings settings = db->Settings();
    config.db_host = settings.host;
    config.db_name = settings.database;
    config.db_user = settings.user;
    config.db_password = settings.password;
    config.db_pool = 5;
  });
  {
    // The project service finds the main service in the server table.
    TDBControl control(db->Settings(), true);
    control.SetSQL("insert into tblSvrConf (No, SvrType, Address, Port) values (1, 0, :ADDR, :PORT)");
    control.SetParam("ADDR", "127.0.0.1");
    control.SetParam("PORT", int32_t{home.Port(kSvrMain)});
    control.ExecSQL();
  }

  test::PartialBinDir bin({"KestrProjSvr", "KestrMainSvr"});
  ProcessSrvcManager manager(bin.Path(), home.Path());
  QVERIFY(manager.ConnectManager());
  struct Stop {
    ProcessSrvcManager& manager;
    ~Stop() {
      manager.StopAndWait("KestreluneProjSrv");
      manager.StopAndWait("KestreluneMainSrv");
    }
  } stop{manager};
  QCOMPARE(manager.StartAndWait("KestreluneMainSrv"), int{kStateRunning});
  QCOMPARE(manager.StartAndWait("KestreluneProjSrv"), int{kStateRunning});
  QTRY_VERIFY_WITH_TIMEOUT(PortAnswers(home.Port(kSvrMain), 500), 10000);
  // The project service listens once its database answers.
  QTRY_VERIFY_WITH_TIMEOUT(PortAnswers(home.Port(kSvrProject), 500), 30000);

  // Sign in as a client does: the key from the main service, then a request
  // to the project service that passes its session gate.
  TSockClient main("127.0.0.1", home.Port(kSvrMain));
  QVERIFY(main.Connect(2000));
  main.SetReadTimeout(5000);
  TCmdPacket ask(CMD_SERVER, -1, -1, "", 0, SUB_SVR_GET_SESSION);
  main.SessionID = -1;
  main.CodedKey = -1;
  QCOMPARE(main.Send(ask), kIoOk);
  TCmdPacket key_reply;
  QCOMPARE(main.Receive(key_reply), kIoOk);
  QCOMPARE(key_reply.Result, kResultOk);
  key_reply.Params().Rewind();
  const int32_t key = key_reply.Params().ReadInteger("KEY");
  key_reply.Params().Rewind();
  const int32_t session_id = key_reply.Params().ReadInteger("ID");
  main.Disconnect();

  TSockClient alice("127.0.0.1", home.Port(kSvrProject));
  QVERIFY(alice.Connect(2000));
  alice.SetReadTimeout(15000);
  alice.UserID = "alice";
  alice.UserNo = 42;
  alice.SessionID = session_id;
  alice.CodedKey = key ^ 42;
  constexpr uint16_t kCategoryList = 25;
  TCmdPacket request(CMD_PRJ, session_id, key ^ 42, "alice", 42, kCategoryList);
  request.Params().WriteInteger("PRJNO", 1);
  QCOMPARE(alice.Send(request), kIoOk);
  TCmdPacket reply;
  QCOMPARE(alice.Receive(reply), kIoOk);
  QVERIFY(reply.Result != kResultWrongSession);

  std::array<int, kServiceCount> ports{};
  for (int row = 0; row < kServiceCount; ++row) ports[row] = home.Port(row);
  TfrmConn connections(ports);
  QVERIFY(Refresh(connections, kSvrProject));
  QTreeWidget* sessions = connections.findChild<QTreeWidget*>("lvLogin");
  QCOMPARE(sessions->topLevelItemCount(), 1);
  QCOMPARE(sessions->topLevelItem(0)->text(1), QStringLiteral("alice"));
  QCOMPARE(sessions->topLevelItem(0)->text(2), QStringLiteral("127.0.0.1"));
  QCOMPARE(sessions->topLevelItem(0)->data(0, Qt::UserRole).toInt(), 42);
  QCOMPARE(connections.findChild<QLabel*>("lblTotalConn")->text(), QStringLiteral("Total : 1"));

  TfrmDBPool pool(ports);
  QVERIFY(Refresh(pool, kSvrProject));
  QTreeWidget* entries = pool.findChild<QTreeWidget*>("lvDBPool");
  QCOMPARE(entries->topLevelItemCount(), 5);
  // The request above took an entry and connected it; it is free again.
  int connected = 0;
  for (int i = 0; i < entries->topLevelItemCount(); ++i) {
    QCOMPARE(entries->topLevelItem(i)->text(1), QStringLiteral("-"));
    if (entries->topLevelItem(i)->text(4) == QStringLiteral("True")) ++connected;
  }
  QVERIFY(connected >= 1);

  // Signed off: the session goes.
  alice.Disconnect();
  QTRY_VERIFY_WITH_TIMEOUT(Refresh(connections, kSvrProject) && sessions->topLevelItemCount() == 0, 10000);
}

}  // namespace ksl

QTEST_MAIN(ksl::ServicesMonitorTest)
#include "services_monitor_test.moc"
