// Changes through two nodes of a three-node database cluster (started by
// scripts/testdb.sh on the loopback for this program): writers on both
// nodes add containers to one group at once, and one of the two nodes is
// killed meanwhile. Every container a writer was told was added must exist
// under its number, no number goes to two, and the writer whose node was
// killed goes on through the next host of its list.
#include <gtest/gtest.h>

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
#include "store/log_store.h"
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
// server lock (another process) and its own log store. Each of its request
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
  std::recursive_mutex lock;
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

}  // namespace
}  // namespace ksl
