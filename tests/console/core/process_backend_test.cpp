// The process backend of the service manager with the real service
// executables of this build, in temporary program folders.
#include "console/core/process_backend.h"

#include <signal.h>

#include <QProcess>
#include <QTest>

#include "console/core/ctrl_svc_thread.h"
#include "console_test_util.h"

namespace ksl {

namespace {

const std::string kUpgrade = "KestreluneUpgdSrv";

// Stops what a test started, even when it failed half way.
struct StopAtEnd {
  ProcessSrvcManager& manager;
  ~StopAtEnd() {
    manager.StopAndWait(kUpgrade);
    manager.StopAndWait("KestreluneMainSrv");
  }
};

}  // namespace

class ProcessBackendTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void MissingExecutableIsNotInstalled();
  void StartQueryStop();
  void ServiceThatCannotStartIsStopped();
  void StalePidFileReadsStopped();
  void AdoptsServiceStartedElsewhere();
};

void ProcessBackendTest::init() {
  if (!test::HaveExecutable("KestrUpgdSvr")) QSKIP("KestrUpgdSvr is not built");
}

void ProcessBackendTest::MissingExecutableIsNotInstalled() {
  test::TempHome home;
  ProcessSrvcManager manager(test::BinDir(), home.Path());
  QVERIFY(manager.ConnectManager());
  // No executable of the repository service ships with the suite.
  QVERIFY(!manager.OpenServiceHandle("KestreluneRepoSrv"));
  QCOMPARE(manager.QueryState("KestreluneRepoSrv"), 0);
  QCOMPARE(manager.StartAndWait("KestreluneRepoSrv"), 0);
  QCOMPARE(manager.StopAndWait("KestreluneRepoSrv"), 0);
  QVERIFY(!manager.OpenServiceHandle("NoSuchService"));

  // A manager that cannot be connected opens nothing.
  ProcessSrvcManager broken(home.Path() + "no-such-bin/", home.Path());
  QVERIFY(!broken.ConnectManager());
  QVERIFY(!broken.OpenServiceHandle(kUpgrade));
  QCOMPARE(broken.QueryState(kUpgrade), 0);
}

void ProcessBackendTest::StartQueryStop() {
  test::TempHome home;
  ProcessSrvcManager manager(test::BinDir(), home.Path());
  QVERIFY(manager.ConnectManager());
  StopAtEnd stop{manager};
  QVERIFY(manager.IsStopped(kUpgrade));

  QCOMPARE(manager.StartAndWait(kUpgrade), int{kStateRunning});
  const long pid = manager.RunningPid(kUpgrade);
  QVERIFY(pid > 0);
  QVERIFY(manager.IsRunning(kUpgrade));
  QVERIFY(FileExists(manager.PidFilePath(kUpgrade)));
  // Started in debug mode with the console's program folder as its home:
  // it listens on the port of that home's configuration and logs there.
  QTRY_VERIFY_WITH_TIMEOUT(PortAnswers(home.Port(kSvrUpgrade), 500), 10000);
  const std::string cmdline = test::ReadFileText("/proc/" + std::to_string(pid) + "/cmdline");
  QCOMPARE(QByteArray::fromStdString(cmdline).split('\0').mid(1, 3),
           (QList<QByteArray>{"-DEBUG", "--home", QByteArray::fromStdString(home.Path())}));
  // Starting what runs fails, as with any service manager.
  QCOMPARE(manager.StartAndWait(kUpgrade), 0);
  QCOMPARE(manager.RunningPid(kUpgrade), pid);

  QCOMPARE(manager.StopAndWait(kUpgrade), int{kStateStopped});
  QVERIFY(!ProcessAlive(pid, 0));
  QVERIFY(!FileExists(manager.PidFilePath(kUpgrade)));
  QVERIFY(!PortAnswers(home.Port(kSvrUpgrade), 500));
  QCOMPARE(manager.QueryState(kUpgrade), int{kStateStopped});
  // Stopping what is stopped is no error.
  QCOMPARE(manager.StopAndWait(kUpgrade), int{kStateStopped});
  const std::string log = test::ReadFileText(LogFilePathFor(home.LogsDir(), "_Upgd", DateTime::Now()));
  QVERIFY2(log.find("Upgrade Service Stopped.") != std::string::npos, log.c_str());
}

void ProcessBackendTest::ServiceThatCannotStartIsStopped() {
  test::TempHome home;
  // A disabled service ends its process at once.
  home.EditConfig(kSvrUpgrade, [](TServerConfig& config) { config.enabled = false; });
  ProcessSrvcManager manager(test::BinDir(), home.Path());
  QVERIFY(manager.ConnectManager());
  StopAtEnd stop{manager};
  QCOMPARE(manager.StartAndWait(kUpgrade), int{kStateStopped});
  QCOMPARE(manager.RunningPid(kUpgrade), 0L);
  QVERIFY(!FileExists(manager.PidFilePath(kUpgrade)));
}

void ProcessBackendTest::StalePidFileReadsStopped() {
  test::TempHome home;
  ProcessSrvcManager manager(test::BinDir(), home.Path());
  QVERIFY(manager.ConnectManager());
  // The pid of a live process that is not the service (this test) with a
  // start time that does not match, and a pid that does not exist.
  char state = 0;
  unsigned long long ticks = 0;
  QVERIFY(ReadProcStat(::getpid(), state, ticks));
  for (const std::string& content : {std::to_string(::getpid()) + " " + std::to_string(ticks + 1) + " RUN\n",
                                     std::string("2147483000 1 RUN\n"), std::string("garbage")}) {
    QVERIFY(ReplaceFileContents(manager.PidFilePath(kUpgrade), content));
    QCOMPARE(manager.QueryState(kUpgrade), int{kStateStopped});
    QCOMPARE(manager.StopAndWait(kUpgrade), int{kStateStopped});
  }
  // This process must still be alive after the stops above.
  QVERIFY(ProcessAlive(::getpid(), ticks));
}

void ProcessBackendTest::AdoptsServiceStartedElsewhere() {
  test::TempHome home;
  ProcessSrvcManager manager(test::BinDir(), home.Path());
  QVERIFY(manager.ConnectManager());
  StopAtEnd stop{manager};
  // Started by a script, not by a console: no pid file.
  qint64 pid = 0;
  QVERIFY(QProcess::startDetached(QString::fromStdString(manager.ExecutablePath(kUpgrade)),
                                  {"-DEBUG", "--home", QString::fromStdString(home.Path())},
                                  QString::fromStdString(home.Path()), &pid));
  QTRY_VERIFY_WITH_TIMEOUT(PortAnswers(home.Port(kSvrUpgrade), 500), 10000);
  QCOMPARE(manager.QueryState(kUpgrade), int{kStateRunning});
  QCOMPARE(manager.RunningPid(kUpgrade), static_cast<long>(pid));
  // Another home's console does not see it.
  test::TempHome other;
  ProcessSrvcManager other_manager(test::BinDir(), other.Path());
  QVERIFY(other_manager.ConnectManager());
  QCOMPARE(other_manager.QueryState(kUpgrade), int{kStateStopped});

  QCOMPARE(manager.StopAndWait(kUpgrade), int{kStateStopped});
  QVERIFY(!ProcessAlive(pid, 0));
}

}  // namespace ksl

QTEST_GUILESS_MAIN(ksl::ProcessBackendTest)
#include "process_backend_test.moc"
