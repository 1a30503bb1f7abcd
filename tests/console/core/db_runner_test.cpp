// The console's database runner without widgets: work started without a
// wait ends on a worker and comes back on the owner's thread as a value,
// and a runner that goes away (its window closed) drops what is still on
// its way and ends a wait under way, the window's input given back.
#include <QTest>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "console/core/console_db_runner.h"
#include "db/dbcontrol.h"
#include "shared/config.h"
#include "silent_server.h"
#include "support/testdb.h"

namespace ksl {

class DbRunnerTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void cleanupTestCase();

  void StartedWorkEndsOnTheOwnersThread();
  void AGoneRunnerDropsStartedWork();
  void AGoneRunnerEndsItsWait();

 private:
  std::unique_ptr<testdb::TestDatabase> database_;
  std::unique_ptr<TSvrPrjConfig> config_;
};

void DbRunnerTest::initTestCase() {
  database_ = std::make_unique<testdb::TestDatabase>("console_db_runner");
  config_ = std::make_unique<TSvrPrjConfig>(database_->MakeConfig());
}

void DbRunnerTest::cleanupTestCase() {
  config_.reset();
  database_.reset();
}

void DbRunnerTest::StartedWorkEndsOnTheOwnersThread() {
  ConsoleDbRunner runner(*config_);
  QThread* worker = nullptr;
  QThread* delivered_on = nullptr;
  std::optional<DbValue<int64_t>> got;
  runner.Start<int64_t>(
      [&worker](TDBControl& db) {
        worker = QThread::currentThread();
        db.SetSQL("select 7");
        return db.ReadInt64().value_or(-1);
      },
      [&](DbValue<int64_t> outcome) {
        delivered_on = QThread::currentThread();
        got = std::move(outcome);
      });
  QVERIFY(!got.has_value());  // returned before the outcome
  QVERIFY(runner.Busy());
  QTRY_VERIFY(got.has_value());
  QVERIFY2(got->Ok(), got->error.c_str());
  QCOMPARE(got->value, int64_t{7});
  QVERIFY(worker != QThread::currentThread());
  QCOMPARE(delivered_on, QThread::currentThread());
  QVERIFY(!runner.Busy());

  // A statement the database refuses is an error value, with no value.
  std::optional<DbOutcome> failed;
  runner.Start(
      [](TDBControl& db) {
        db.SetSQL("select * from no_such_table");
        db.ExecSQL();
      },
      [&failed](DbOutcome outcome) { failed = std::move(outcome); });
  QTRY_VERIFY(failed.has_value());
  QVERIFY(!failed->Ok());
  QVERIFY2(failed->error.find("no_such_table") != std::string::npos, failed->error.c_str());
}

void DbRunnerTest::AGoneRunnerDropsStartedWork() {
  auto runner = std::make_unique<ConsoleDbRunner>(*config_);
  std::atomic<bool> worked{false};
  bool called = false;
  runner->Start(
      [&worked](TDBControl&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        worked = true;
      },
      [&called](const DbOutcome&) { called = true; });
  runner.reset();
  QTRY_VERIFY(worked);
  QTest::qWait(200);
  QVERIFY(!called);
}

void DbRunnerTest::AGoneRunnerEndsItsWait() {
  test::SilentServer silent;
  TSvrPrjConfig silent_config(*config_);
  silent_config.db_host = silent.Host();
  auto runner = std::make_unique<ConsoleDbRunner>(silent_config);
  std::vector<bool> busy;
  runner->SetBusyHandler([&busy](bool now) { busy.push_back(now); });
  // The window closes while it waits for a database that never answers.
  QTimer::singleShot(100, [&runner] { runner.reset(); });
  const DbOutcome outcome = runner->Do([](TDBControl&) {});
  QVERIFY(runner == nullptr);
  QVERIFY(!outcome.Ok());
  QVERIFY(!outcome.timed_out);
  QCOMPARE(busy, (std::vector<bool>{true, false}));
}

}  // namespace ksl

QTEST_GUILESS_MAIN(ksl::DbRunnerTest)
#include "db_runner_test.moc"
