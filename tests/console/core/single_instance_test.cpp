// One console per installation: a second SrvDesk asks the first to come
// forward and ends.
#include "console/core/single_instance.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include "console_test_util.h"

namespace ksl {

class SingleInstanceTest : public QObject {
  Q_OBJECT

 private slots:
  void SecondConsoleRaisesFirstAndExits();
  void TwoRealConsoles();
  void KeysSeparateHomes();
  void SecondClaimInProcessFails();
};

void SingleInstanceTest::SecondConsoleRaisesFirstAndExits() {
  const std::string srvdesk = test::BinDir() + "SrvDesk";
  if (!FileExists(srvdesk)) QSKIP("SrvDesk is not built");
  test::TempHome home;
  // This test plays the running console.
  SingleInstance first(SingleInstanceKey(true, home.Path()));
  QVERIFY(first.Claim());
  QSignalSpy raised(&first, &SingleInstance::RaiseRequested);

  QProcess second;
  QSignalSpy finished(&second, &QProcess::finished);
  second.setProgram(QString::fromStdString(srvdesk));
  second.setArguments({"--home", QString::fromStdString(home.Path()), "--service-backend", "process"});
  second.start();
  QVERIFY(second.waitForStarted(5000));
  // The second console ends right after asking, so this event loop may reap
  // it before or after the request arrives (and waitForFinished() on a
  // process already reaped returns false): wait for both, in either order.
  QTRY_VERIFY_WITH_TIMEOUT(!raised.isEmpty() && !finished.isEmpty(), 10000);
  QCOMPARE(second.exitStatus(), QProcess::NormalExit);
  QCOMPARE(second.exitCode(), 0);
  // It ended before opening a window of its own: no console log was begun.
  QVERIFY(!FileExists(LogFilePathFor(home.LogsDir(), "_Console", DateTime::Now())));
}

void SingleInstanceTest::TwoRealConsoles() {
  const std::string srvdesk = test::BinDir() + "SrvDesk";
  if (!FileExists(srvdesk)) QSKIP("SrvDesk is not built");
  test::TempHome home;
  const QStringList args = {"--home", QString::fromStdString(home.Path()), "--service-backend", "process"};
  QProcess first;
  first.start(QString::fromStdString(srvdesk), args);
  QVERIFY(first.waitForStarted(5000));
  // Up once its window has opened the console log.
  QTRY_VERIFY_WITH_TIMEOUT(
      home.ConsoleLogText().find("Start Server Console Application.") != std::string::npos, 10000);
  QProcess second;
  second.start(QString::fromStdString(srvdesk), args);
  QVERIFY(second.waitForFinished(10000));
  QCOMPARE(second.exitCode(), 0);
  QCOMPARE(first.state(), QProcess::Running);
  // Only the first console started.
  const std::string log = home.ConsoleLogText();
  const size_t at = log.find("Start Server Console Application.");
  QVERIFY(at != std::string::npos);
  QCOMPARE(log.find("Start Server Console Application.", at + 1), std::string::npos);
  first.terminate();
  QVERIFY(first.waitForFinished(10000));
}

void SingleInstanceTest::KeysSeparateHomes() {
  QCOMPARE(SingleInstanceKey(false, "/opt/kestrelune/"), QStringLiteral("Kestrelune_Svr_noDuplicate"));
  const QString a = SingleInstanceKey(true, "/tmp/a/");
  QVERIFY(a.startsWith("Kestrelune_Svr_noDuplicate_"));
  QVERIFY(a != SingleInstanceKey(true, "/tmp/b/"));
  QCOMPARE(a, SingleInstanceKey(true, "/tmp/a/"));
}

void SingleInstanceTest::SecondClaimInProcessFails() {
  test::TempHome home;
  const QString key = SingleInstanceKey(true, home.Path());
  SingleInstance first(key);
  QVERIFY(first.Claim());
  QSignalSpy raised(&first, &SingleInstance::RaiseRequested);
  SingleInstance second(key);
  QVERIFY(!second.Claim());
  QVERIFY(raised.wait(5000));
}

}  // namespace ksl

QTEST_MAIN(ksl::SingleInstanceTest)
#include "single_instance_test.moc"
