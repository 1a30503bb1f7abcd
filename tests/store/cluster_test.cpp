// Changes through two nodes of a three-node database cluster (started by
// scripts/testdb.sh on the loopback for this program): writers on both
// nodes add containers to one group at once, and one of the two nodes is
// killed meanwhile. Every container a writer was told was added must exist
// under its number, no number goes to two, and the writer whose node was
// killed goes on through the next host of its list.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "db/dbcontrol.h"
#include "db/dbpool.h"
#include "store/containers.h"
#include "store/group_locks.h"
#include "store/log_store.h"
#include "store/logs.h"
#include "store/store.h"
#include "support/seeds.h"
#include "support/temp_dir.h"
#include "support/test_cluster.h"
#include "support/testdb.h"

namespace ksl {
namespace {

using namespace std::chrono_literals;

class ClusterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { cluster = std::make_unique<test::TestCluster>(3); }
  static void TearDownTestSuite() { cluster.reset(); }

  static inline std::unique_ptr<test::TestCluster> cluster;
};

// One project service's database side: its pool on one node, its own
// group locks (another process) and its own log store. Each of its request
// threads has a ProjStore of its own.
struct Writer {
  Writer(const testdb::TestDatabase& database, const std::string& host)
      : config(database.MakeConfig(home.path())), layout(LogStoreRoot(config)) {
    config.db_host = host;
    pool = std::make_unique<TDBPool>(config);
  }
  test::TempDir home;
  TSvrPrjConfig config;
  LogStoreLayout layout;
  GroupLocks lock;
  std::unique_ptr<TDBPool> pool;
};

TEST_F(ClusterTest, WritersOnTwoNodesLoseNoAcknowledgedContainerAndShareNoNumberThroughANodeLoss) {
  ASSERT_TRUE(cluster->Failure().empty()) << cluster->Failure();
  testdb::TestDatabase database("cluster");
  TDBControl db(database.Settings());
  db.Connect();
  testdb::SeedProject(db, testdb::ProjectSeed(3));
  Writer a(database, cluster->Hosts()[0]);
  Writer b(database, cluster->Hosts()[1] + "," + cluster->Hosts()[2]);

  std::mutex lock;
  std::map<std::string, int32_t> acknowledged;  // name -> number
  std::atomic<int> failed{0};
  std::string first_failure;
  std::atomic<bool> killed{false};
  std::atomic<int> b_after_kill{0};
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  const auto write = [&](Writer& writer, const std::string& tag, int session) {
    ProjStore store(*writer.pool, session, writer.lock);
    for (int i = 0; std::chrono::steady_clock::now() < deadline; ++i) {
      const std::string name = tag + "-" + std::to_string(i);
      try {
        const int32_t no = store.Change([&](StoreTx& tx) {
          const int32_t next = AllocateContainerNo(tx, writer.layout, 3);
          testdb::SeedContainer(tx.Db(), testdb::ContainerSeed(3, next, 0, name));
          // A side row after the container's, as a change writes: the
          // statements that follow a write another node won must not commit.
          std::this_thread::sleep_for(1ms);
          tx.Db().SetSQL("insert into tblTaskChangeLog (PrjNo, TaskNo, TaskName) values (3, :NO, :NAME)");
          tx.Db().SetParam("NO", next);
          tx.Db().SetParam("NAME", name);
          tx.Db().ExecSQL();
          return next;
        });
        if (&writer == &b && killed) ++b_after_kill;
        std::scoped_lock guard(lock);
        acknowledged[name] = no;
      } catch (const std::exception& e) {
        if (++failed == 1) {
          std::scoped_lock guard(lock);
          first_failure = e.what();
        }  // answered as a failure: nothing was promised
      }
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back(write, std::ref(a), "a" + std::to_string(t), t + 1);
    threads.emplace_back(write, std::ref(b), "b" + std::to_string(t), t + 1);
  }
  std::this_thread::sleep_for(5s);
  EXPECT_TRUE(cluster->Kill(2));
  killed = true;
  for (std::thread& t : threads) t.join();

  std::printf("%zu acknowledged, %d failed\n", acknowledged.size(), failed.load());
  ASSERT_GE(acknowledged.size(), 20U) << failed.load() << " failed, the first: " << first_failure;
  std::map<std::string, int32_t> stored;
  db.SetSQL("select Name, No from tblTask where PrjNo=3");
  db.ForEachRow([&](const DbRow& row) { stored[row[0].AsString()] = row[1].AsInteger(); });
  int lost = 0;
  std::set<int32_t> numbers;
  for (const auto& [name, no] : acknowledged) {
    const auto it = stored.find(name);
    if (it == stored.end() || it->second != no) ++lost;
    EXPECT_TRUE(numbers.insert(no).second) << "number " << no << " acknowledged twice";
  }
  EXPECT_EQ(lost, 0) << "of " << acknowledged.size() << " acknowledged (" << failed.load() << " failed)";
  EXPECT_GT(b_after_kill.load(), 0) << "the writer of the killed node did not go on through the next one";
}

// A row lock holds on its own node only, so two nodes may both read the
// same highest number: writers on two nodes add containers to the group's
// main project and its sub-project (whose numbers share the group, with no
// key across the two) and start threads in one container (thread numbers
// have no key). Each kind of number must still be given once.
TEST_F(ClusterTest, NumbersOfOneGroupAndThreadsOfOneContainerAreGivenOnceOnTwoNodes) {
  ASSERT_TRUE(cluster->Failure().empty()) << cluster->Failure();
  testdb::TestDatabase database("cluster_numbers");
  TDBControl db(database.Settings());
  db.Connect();
  testdb::SeedProject(db, testdb::ProjectSeed(3));
  testdb::SeedProject(db, testdb::ProjectSeed(5, 3));
  testdb::SeedContainer(db, testdb::ContainerSeed(3, 1, 0, "Threads"));
  // Nodes 1 and 3: the test above leaves node 2 killed.
  Writer a(database, cluster->Hosts()[0]);
  Writer b(database, cluster->Hosts()[2]);

  std::mutex lock;
  std::vector<int32_t> containers;  // acknowledged numbers
  std::vector<int32_t> threads_started;
  std::atomic<int> failed{0};
  const auto deadline = std::chrono::steady_clock::now() + 8s;
  const auto write = [&](Writer& writer, int32_t project, int session) {
    ProjStore store(*writer.pool, session, writer.lock);
    for (int i = 0; std::chrono::steady_clock::now() < deadline; ++i) {
      try {
        if (i % 2 == 0) {
          const int32_t no = store.Change([&](StoreTx& tx) {
            const int32_t next = AllocateContainerNo(tx, writer.layout, 3);
            testdb::SeedContainer(tx.Db(), testdb::ContainerSeed(project, next, 0, "c"));
            return next;
          });
          std::scoped_lock guard(lock);
          containers.push_back(no);
        } else {
          NewLog log;
          log.head.Title = "thread";
          const int32_t thread = store.Change([&](StoreTx& tx) {
            AddLogResult result;
            AddTaskLog(tx, writer.layout, {3, 3, 1}, log, result);
            return log.head.ref_num;
          });
          std::scoped_lock guard(lock);
          threads_started.push_back(thread);
        }
      } catch (const std::exception&) {
        ++failed;  // answered as a failure: nothing was promised
      }
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back(write, std::ref(a), 3, t + 1);
    threads.emplace_back(write, std::ref(b), 5, t + 1);
  }
  for (std::thread& t : threads) t.join();

  std::printf("%zu containers, %zu threads, %d failed\n", containers.size(), threads_started.size(),
              failed.load());
  ASSERT_GE(containers.size(), 10U);
  ASSERT_GE(threads_started.size(), 10U);
  db.SetSQL("select count(*) from tblTask where PrjNo=5");
  ASSERT_GE(db.ReadInt64().value_or(0), 5) << "the writer on the other node added next to none";
  const auto given_twice = [](std::vector<int32_t> numbers) {
    std::sort(numbers.begin(), numbers.end());
    return numbers.end() - std::unique(numbers.begin(), numbers.end());
  };
  EXPECT_EQ(given_twice(containers), 0) << "container numbers acknowledged twice in the group";
  EXPECT_EQ(given_twice(threads_started), 0) << "thread numbers acknowledged twice in the container";
  db.SetSQL("select count(*) from tblTask where PrjNo in (3, 5)");
  EXPECT_EQ(db.ReadInt64(), static_cast<int64_t>(containers.size()) + 1)
      << "one row per acknowledged container";
  db.SetSQL("select count(*) from tblTaskLog where PrjNo=3 and TaskNo=1");
  EXPECT_EQ(db.ReadInt64(), static_cast<int64_t>(threads_started.size())) << "one row per acknowledged log";
}

}  // namespace
}  // namespace ksl
