// TDBPool against the private MariaDB server.
#include "db/dbpool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shared/log.h"
#include "support/temp_dir.h"
#include "support/testdb.h"

namespace ksl {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
using testdb::DatabaseTest;

// The exact message Acquire throws when no entry frees up within the wait limit; the tests compare
// it verbatim.
constexpr const char* kAcquireError = "DB Pool : Can not Acquire Database Connection";

class DbPoolTest : public DatabaseTest {
 protected:
  // A pool of the minimum size whose takers wait at most `limit`.
  std::unique_ptr<TDBPool> MakePool(milliseconds limit = milliseconds(5000)) {
    TSvrPrjConfig config = Db().MakeConfig();
    // A size of 2 is below the minimum, so the pool grows to 5 entries.
    config.db_pool = 2;
    // limit is how long Acquire waits for a free entry before throwing.
    return std::make_unique<TDBPool>(config, limit);
  }
};

TEST_F(DbPoolTest, SizeIsRaisedToFiveAndWrittenBack) {
  struct Case {
    int configured;
    int size;
  };
  // Each case pairs the configured size with the expected one: anything below 5, including
  // negative sizes, becomes 5, while 7 is kept.
  for (const Case c : {Case{2, 5}, Case{-1, 5}, Case{5, 5}, Case{7, 7}}) {
    TSvrPrjConfig config = Db().MakeConfig();
    config.db_pool = c.configured;
    TDBPool pool(config);
    EXPECT_EQ(pool.Count(), c.size) << c.configured;
    // The constructor writes the size it used back into the config it was given.
    EXPECT_EQ(config.db_pool, c.size) << c.configured;
  }
}

// A mistyped size must not take the machine's memory: the pool keeps 1000
// entries and says so at level 3.
TEST_F(DbPoolTest, SizeIsCutToAThousandWithALevel3Line) {
  test::TempDir logs;
  // Logging goes to a temporary folder so that the day's log file can be read back.
  InitLog(logs.path(), "_Test");
  TSvrPrjConfig config = Db().MakeConfig();
  config.db_pool = 5000;
  TDBPool pool(config);
  EXPECT_EQ(pool.Count(), 1000);
  EXPECT_EQ(config.db_pool, 1000);
  const std::string log = test::ReadFileText(LogFilePath(DateTime::Now()));
  EXPECT_NE(log.find("[ERR] "), std::string::npos) << log;
  EXPECT_NE(log.find("DB Pool : DBPOOL 5000 is over the limit of 1000: the pool keeps 1000 connections"),
            std::string::npos)
      << log;
}

TEST_F(DbPoolTest, AFreshPoolListsEveryEntryFree) {
  auto pool = MakePool();
  // Never taken, no session, not connected yet.
  EXPECT_EQ(pool->PoolInfo(), std::vector<DbPoolEntryInfo>(5));
}

TEST_F(DbPoolTest, AcquireTakesTheFirstFreeEntryConnected) {
  auto pool = MakePool();
  // A one-second window on either side allows for clock granularity when checking time_taken.
  const DateTime before = DateTime::Now().AddMillis(-1000);
  // The argument is the session number, which is recorded in the entry it receives.
  TDBControl* first = pool->Acquire(11);
  TDBControl* second = pool->Acquire(12);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(first, second);
  EXPECT_TRUE(first->IsConnected());

  first->SetSQL("select count(*) from tblTask where PrjNo=:PRJNO");
  first->SetParam("PRJNO", 1);
  EXPECT_EQ(first->ReadInt64(), 0);

  const DbPoolEntryInfo info = pool->EntryInfo(0);
  EXPECT_TRUE(info.busy);
  EXPECT_EQ(info.session_no, 11);
  EXPECT_TRUE(info.connected);
  EXPECT_GE(info.time_taken, before);
  EXPECT_LE(info.time_taken, DateTime::Now().AddMillis(1000));
  EXPECT_EQ(pool->EntryInfo(1).session_no, 12);
  EXPECT_FALSE(pool->EntryInfo(2).busy);
  // Index 5 is past the five entries and throws std::out_of_range.
  EXPECT_THROW(pool->EntryInfo(5), std::out_of_range);

  // Release closes the query and frees the entry; the next taker gets it back.
  pool->Release(first);
  EXPECT_FALSE(first->Active());
  EXPECT_FALSE(pool->EntryInfo(0).busy);
  EXPECT_EQ(pool->EntryInfo(0).session_no, 0);
  EXPECT_TRUE(pool->EntryInfo(0).connected);
  // Entry 0 is the first free one again, so session 13 gets the same control back.
  EXPECT_EQ(pool->Acquire(13), first);
}

TEST_F(DbPoolTest, ReleaseSessionFreesWhatAVanishedClientHeld) {
  auto pool = MakePool();
  TDBControl* a = pool->Acquire(7);
  TDBControl* b = pool->Acquire(7);
  TDBControl* c = pool->Acquire(8);
  // A holder that vanishes in the middle of its rows: they are closed too.
  a->SetSQL("select 1 union all select 2");
  // On the first row, releasing session 7 closes a's query; the Active guard makes the callback do
  // nothing on any later row it is still called for.
  a->StreamRows([&](const DbRow&) {
    if (!a->Active()) return;
    pool->ReleaseSession(7);
    EXPECT_FALSE(a->Active());
  });

  EXPECT_FALSE(a->Busy());
  EXPECT_FALSE(b->Busy());
  EXPECT_FALSE(a->Active());
  EXPECT_TRUE(c->Busy());
  EXPECT_EQ(c->SessionNo(), 8);

  // Releasing nothing, a stranger's entry or a free one changes nothing.
  TDBControl stranger(Db().Settings());
  pool->Release(nullptr);
  pool->Release(&stranger);
  pool->Release(a);
  pool->ReleaseSession(99);
  EXPECT_TRUE(c->Busy());
  // a and b are the first free entries, in that order, while c stays busy.
  EXPECT_EQ(pool->Acquire(9), a);
  EXPECT_EQ(pool->Acquire(9), b);
}

TEST_F(DbPoolTest, WaitingTakerGetsAnEntryReleasedWithinTheLimit) {
  auto pool = MakePool(milliseconds(5000));
  std::vector<TDBControl*> taken;
  taken.reserve(5);
  // Sessions 1 to 5 take all five entries, so the next Acquire has to wait.
  for (int i = 0; i < 5; ++i) taken.push_back(pool->Acquire(i + 1));

  const auto start = steady_clock::now();
  std::thread releaser([&] {
    std::this_thread::sleep_for(milliseconds(300));
    // Entry 3 is freed 300 ms later, while the main thread is waiting in Acquire.
    pool->Release(taken[3]);
  });
  TDBControl* got = pool->Acquire(6);
  const auto waited = steady_clock::now() - start;
  releaser.join();
  EXPECT_EQ(got, taken[3]);
  EXPECT_EQ(got->SessionNo(), 6);
  // The lower bound of 250 ms leaves slack below the 300 ms sleep.
  EXPECT_GE(waited, milliseconds(250));
  EXPECT_LT(waited, milliseconds(5000));
}

TEST_F(DbPoolTest, TakerFailsAfterTheLimitWhenNothingIsReleased) {
  const std::string folder = Db().HomeDir() + "Logs/";
  InitLog(folder, "_DbPool");
  auto pool = MakePool(milliseconds(400));
  for (int i = 0; i < 5; ++i) pool->Acquire(i + 1);

  const auto start = steady_clock::now();
  try {
    pool->Acquire(6);
    FAIL() << "a sixth taker must not get an entry";
  } catch (const DbError& e) {
    EXPECT_STREQ(e.what(), kAcquireError);
  }
  const auto waited = steady_clock::now() - start;
  // The wait lasts at least the 400 ms limit and stays well under 3 s.
  EXPECT_GE(waited, milliseconds(400));
  EXPECT_LT(waited, milliseconds(3000));
  // The pool is destroyed before the logs are read, so that its clear line has been written.
  pool.reset();

  std::string log;
  // Every file in the folder is read, so the test does not depend on how the log file is named.
  for (const auto& file : std::filesystem::directory_iterator(folder)) {
    std::ifstream in(file.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    log += text.str();
  }
  for (const char* line : {"[MID] ", " - DB Pool : Create Database Connection Pool [Size:5]\r\n", "[ERR] ",
                           " - DB Pool [Time out] : Can not Acquire Database Connection\r\n",
                           " - DB Pool : Clear Database Connection Pool\r\n"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
}

TEST_F(DbPoolTest, EntryReconnectsAfterTheServerKilledItsConnection) {
  const std::string folder = Db().HomeDir() + "Logs/";
  InitLog(folder, "_DbPool");
  auto pool = MakePool();
  TDBControl* entry = pool->Acquire(1);
  const int64_t old_id = testdb::ConnectionId(*entry);
  // Released, the entry stays connected but idle while its connection is killed.
  pool->Release(entry);

  TDBControl killer(Db().Settings(), /*connect_now=*/true);
  killer.SetSQL("KILL CONNECTION " + std::to_string(old_id));
  killer.ExecSQL();
  // The monitor sees the loss without repairing it.
  EXPECT_FALSE(pool->EntryInfo(0).connected);

  // The first free entry is the same control; Acquire is expected to find the connection lost, log
  // it at LOW and connect again with a new id.
  TDBControl* again = pool->Acquire(2);
  ASSERT_EQ(again, entry);
  EXPECT_NE(testdb::ConnectionId(*again), old_id);
  EXPECT_TRUE(pool->EntryInfo(0).connected);

  std::ifstream in(LogFilePath(DateTime::Now()), std::ios::binary);
  std::stringstream log;
  log << in.rdbuf();
  EXPECT_NE(log.str().find("[LOW] "), std::string::npos);
  EXPECT_NE(log.str().find(" - DB Pool [Ping] : Lost Connection\r\n"), std::string::npos) << log.str();
}

TEST_F(DbPoolTest, FailedConnectGivesTheEntryBack) {
  TSvrPrjConfig config = Db().MakeConfig();
  config.db_host = "127.0.0.1:1";  // nothing listens there
  TDBPool pool(config, milliseconds(300));
  // Seven attempts outnumber the five entries, so if failed connects kept their entries, the later
  // attempts would end with kAcquireError.
  for (int attempt = 0; attempt < 7; ++attempt) {
    try {
      pool.Acquire(attempt + 1);
      FAIL() << "no server, no entry";
    } catch (const DbError& e) {
      // The connection's own error, not a pool exhausted by earlier failures.
      EXPECT_STRNE(e.what(), kAcquireError);
      EXPECT_EQ(std::string(e.what()).find(config.db_password), std::string::npos);
    }
  }
  for (int i = 0; i < pool.Count(); ++i) {
    const DbPoolEntryInfo info = pool.EntryInfo(i);
    EXPECT_FALSE(info.busy);
    EXPECT_FALSE(info.connected);
  }
}

TEST_F(DbPoolTest, ConcurrentTakersNeverShareAnEntry) {
  auto pool = MakePool(milliseconds(20000));
  // The map is filled before any thread starts, and afterwards only at() is used, so its structure
  // never changes while threads read it; each counter holds the number of current users of one
  // control.
  std::map<TDBControl*, std::atomic<int>> holders;
  for (int i = 0; i < pool->Count(); ++i) {
    // Every entry is taken once under session 100 to learn its address, then ReleaseSession frees
    // them all.
    TDBControl* e = pool->Acquire(100);
    holders[e] = 0;
  }
  pool->ReleaseSession(100);

  std::atomic<bool> stop_monitor{false};
  std::atomic<int> shared_use{0};
  std::atomic<int> wrong_results{0};
  std::atomic<int> damaged_listings{0};
  // The monitor lists the pool without pause; a listing of the wrong size counts as damaged.
  std::thread monitor([&] {
    while (!stop_monitor) {
      if (static_cast<int>(pool->PoolInfo().size()) != pool->Count()) ++damaged_listings;
    }
  });
  std::vector<std::thread> takers;
  takers.reserve(8);
  for (int t = 0; t < 8; ++t) {
    // Eight takers doing 25 rounds each over five entries force waiting and handover between
    // threads.
    takers.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        TDBControl* e = nullptr;
        try {
          e = pool->Acquire(t + 1);
          // fetch_add returns the previous count, so any value other than 0 means another taker
          // holds the same control.
          if (holders.at(e).fetch_add(1) != 0) ++shared_use;
          e->SetSQL("select :N");
          // t * 1000 + i is unique per taker and round, so a result computed from another taker's
          // value would be caught.
          e->SetParam("N", t * 1000 + i);
          if (e->ReadInt64() != t * 1000 + i) ++wrong_results;
          holders.at(e).fetch_sub(1);
        } catch (const std::exception&) {
          ++wrong_results;
        }
        // Release also runs after an exception; e stays nullptr if Acquire threw, and Release
        // ignores nullptr.
        pool->Release(e);
      }
    });
  }
  for (auto& taker : takers) taker.join();
  stop_monitor = true;
  monitor.join();
  EXPECT_EQ(shared_use, 0);
  EXPECT_EQ(wrong_results, 0);
  EXPECT_EQ(damaged_listings, 0) << "a listing taken while entries change hands still reads whole";
  // Once all takers are done, every entry must be free again.
  for (int i = 0; i < pool->Count(); ++i) EXPECT_FALSE(pool->EntryInfo(i).busy);
}

}  // namespace
}  // namespace ksl
