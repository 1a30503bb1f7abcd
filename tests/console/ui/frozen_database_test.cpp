// A dialog opened while the database server is frozen (SIGSTOP of the
// private test server): the windows keep answering while it loads, the
// "Working..." label is up, and after the connection's time-out the dialog
// reports the failure. The
// server is resumed however the test ends: by the test itself, and by a
// child process that resumes it after a while even if the test dies.
//
// It stops the server that every test of this build shares, so it runs
// alone (RUN_SERIAL).
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <fstream>
#include <memory>

#include "console/ui/servers_dialog.h"
#include "console/ui/users_dialog.h"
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

// Opens one of the dialogs that load from the database as they open.
std::unique_ptr<QDialog> OpenDialog(const QString& which, const TSvrMainConfig& main) {
  if (which == "servers") {
    const std::array<int, kServiceCount> ports{10101, 10102, 10103, 10104, 10105};
    return std::make_unique<TfrmServers>(main, ports, "", TfrmServers::NoticeSender{});
  }
  auto users = std::make_unique<TfrmUsers>(main);
  users->show();  // loads when first shown
  return users;
}

// The rows its tree shows.
int Loaded(QDialog& dialog, const QString& which) {
  return dialog.findChild<QTreeWidget*>(which == "servers" ? "tvServers" : "tvAll")->topLevelItemCount();
}

// Whether a "Working..." label is up on some window.
bool WorkingShown() {
  for (QWidget* window : QApplication::topLevelWidgets()) {
    const auto* label = window->findChild<QLabel*>("lblWorking");
    if (label != nullptr && !label->isHidden()) return true;
  }
  return false;
}

}  // namespace

class FrozenDatabaseTest : public QObject {
  Q_OBJECT

 private slots:
  void DialogReportsAFrozenDatabaseAndTheWindowsAnswer_data();
  void DialogReportsAFrozenDatabaseAndTheWindowsAnswer();
};

void FrozenDatabaseTest::DialogReportsAFrozenDatabaseAndTheWindowsAnswer_data() {
  QTest::addColumn<QString>("which");
  QTest::newRow("servers") << "servers";
  QTest::newRow("users") << "users";
}

void FrozenDatabaseTest::DialogReportsAFrozenDatabaseAndTheWindowsAnswer() {
  QFETCH(QString, which);
  test::PeopleHome home("console_frozen");
  const pid_t server = ServerPid(home.Db());
  QVERIFY2(server > 1, "the test server's pid file cannot be read");
  TSvrMainConfig main = home.Main();
  main.db_connect_sec = kTimeOutS;
  main.db_read_sec = kTimeOutS;
  main.db_write_sec = kTimeOutS;

  test::MessageBoxCatcher boxes;
  int ticks = 0;
  bool working = false;
  QTimer ticker;
  connect(&ticker, &QTimer::timeout, [&ticks, &working] {
    ++ticks;
    working = working || WorkingShown();
  });
  ticker.start(50);
  QElapsedTimer clock;
  {
    FrozenServer frozen(server);
    clock.start();
    const std::unique_ptr<QDialog> dialog = OpenDialog(which, main);
    const qint64 elapsed_ms = clock.elapsed();
    QVERIFY2(elapsed_ms >= (kTimeOutS * 1000) - 200, qPrintable(QString::number(elapsed_ms)));
    QVERIFY2(elapsed_ms < kFreezeLimitS * 1000 / 2, qPrintable(QString::number(elapsed_ms)));
    // The window's thread kept serving its events while the dialog waited,
    // and said it was at work.
    QVERIFY2(ticks >= (elapsed_ms / 50) / 2, qPrintable(QString::number(ticks)));
    QVERIFY(working);
    QVERIFY(!WorkingShown());
    QCOMPARE(boxes.All().size(), size_t{1});
    QCOMPARE(boxes.All()[0].caption, QStringLiteral("Error"));
    QVERIFY(!boxes.All()[0].text.isEmpty());
    QCOMPARE(Loaded(*dialog, which), 0);
  }
  // Resumed, the same dialog loads.
  boxes.Clear();
  const std::unique_ptr<QDialog> dialog = OpenDialog(which, main);
  QCOMPARE(boxes.All().size(), size_t{0});
  QCOMPARE(Loaded(*dialog, which), 1);
}

}  // namespace ksl

QTEST_MAIN(ksl::FrozenDatabaseTest)
#include "frozen_database_test.moc"
