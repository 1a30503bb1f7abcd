// A dialog opened while the database server is frozen (SIGSTOP of the
// private test server): the windows keep answering while it loads, and
// after the connection's time-out the dialog reports the failure. The
// server is resumed however the test ends: by the test itself, and by a
// child process that resumes it after a while even if the test dies.
//
// It stops the server that every test of this build shares, so it runs
// alone (RUN_SERIAL).
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <fstream>

#include "console/ui/servers_dialog.h"
#include "people_test_util.h"
#include "ui_test_util.h"

namespace ksl {

namespace {

constexpr int kTimeOutS = 2;
// The longest the server may stay stopped, whatever happens to the test.
constexpr unsigned kFreezeLimitS = 30;

pid_t ServerPid(TDBControl& db) {
  db.SetSQL("select @@pid_file");
  std::string path;
  db.ReadFirstRow([&path](const DbRow& row) { path = row[0].AsString(); });
  std::ifstream file(path);
  long pid = 0;
  file >> pid;
  return static_cast<pid_t>(pid);
}

// Stops the server for its lifetime. A forked guard resumes it after
// kFreezeLimitS even when this process is killed or crashes first.
class FrozenServer {
 public:
  explicit FrozenServer(pid_t server) : server_(server) {
    guard_ = ::fork();
    if (guard_ == 0) {
      ::sleep(kFreezeLimitS);
      ::kill(server, SIGCONT);
      ::_exit(0);
    }
    ::kill(server_, SIGSTOP);
  }
  ~FrozenServer() {
    ::kill(server_, SIGCONT);
    if (guard_ > 0) {
      ::kill(guard_, SIGKILL);
      ::waitpid(guard_, nullptr, 0);
    }
  }
  FrozenServer(const FrozenServer&) = delete;
  FrozenServer& operator=(const FrozenServer&) = delete;

 private:
  pid_t server_;
  pid_t guard_ = -1;
};

}  // namespace

class FrozenDatabaseTest : public QObject {
  Q_OBJECT

 private slots:
  void DialogReportsAFrozenDatabaseAndTheWindowsAnswer();
};

void FrozenDatabaseTest::DialogReportsAFrozenDatabaseAndTheWindowsAnswer() {
  test::PeopleHome home("console_frozen");
  const pid_t server = ServerPid(home.Db());
  QVERIFY2(server > 1, "the test server's pid file cannot be read");
  TSvrMainConfig main = home.Main();
  main.db_connect_sec = kTimeOutS;
  main.db_read_sec = kTimeOutS;
  main.db_write_sec = kTimeOutS;

  test::MessageBoxCatcher boxes;
  int ticks = 0;
  QTimer ticker;
  connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
  ticker.start(50);
  QElapsedTimer clock;
  {
    FrozenServer frozen(server);
    clock.start();
    const std::array<int, kServiceCount> ports{10101, 10102, 10103, 10104, 10105};
    TfrmServers dialog(main, ports, "", {});
    const qint64 elapsed_ms = clock.elapsed();
    QVERIFY2(elapsed_ms >= (kTimeOutS * 1000) - 200, qPrintable(QString::number(elapsed_ms)));
    QVERIFY2(elapsed_ms < kFreezeLimitS * 1000 / 2, qPrintable(QString::number(elapsed_ms)));
    // The window's thread kept serving its events while the dialog waited.
    QVERIFY2(ticks >= (elapsed_ms / 50) / 2, qPrintable(QString::number(ticks)));
    QCOMPARE(boxes.All().size(), size_t{1});
    QCOMPARE(boxes.All()[0].caption, QStringLiteral("Error"));
    QVERIFY(!boxes.All()[0].text.isEmpty());
    QCOMPARE(dialog.findChild<QTreeWidget*>("tvServers")->topLevelItemCount(), 0);
  }
  // Resumed, the same dialog loads.
  boxes.Clear();
  const std::array<int, kServiceCount> ports{10101, 10102, 10103, 10104, 10105};
  TfrmServers dialog(main, ports, "", {});
  QCOMPARE(boxes.All().size(), size_t{0});
  QCOMPARE(dialog.findChild<QTreeWidget*>("tvServers")->topLevelItemCount(), 1);
}

}  // namespace ksl

QTEST_MAIN(ksl::FrozenDatabaseTest)
#include "frozen_database_test.moc"
