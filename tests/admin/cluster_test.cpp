// The installation on a three-node database cluster (started on the loopback
// by scripts/testdb.sh for this program):
//  - a backup taken from one node while clients write through a project
//    service on another restores to a snapshot whose every log is served
//    with the files of its row's version;
//  - two project services, each on a node of its own, keep serving while
//    the node of one of them is killed: every change a client was told was
//    made exists afterwards (also on the killed node once it has rejoined),
//    no number is given twice, and both log stores verify clean;
//  - the schema upgrade of a database of older forms, run through one node,
//    leaves every node with the schema this version needs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "admin/admin.h"
#include "admin_test_util.h"
#include "backup_writers.h"
#include "client/link.h"
#include "client/project_client.h"
#include "projsvc/proj_server.h"
#include "projsvc/projsvc_test_util.h"
#include "shared/log.h"
#include "store/schema.h"
#include "support/seeds.h"
#include "support/temp_dir.h"
#include "support/test_cluster.h"
#include "support/testdb.h"

namespace ksl {
namespace {

using namespace std::chrono_literals;
using namespace backup_test;

class ClusterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { cluster = std::make_unique<test::TestCluster>(3); }
  static void TearDownTestSuite() { cluster.reset(); }
  void SetUp() override { ASSERT_TRUE(cluster->Failure().empty()) << cluster->Failure(); }

  static inline std::unique_ptr<test::TestCluster> cluster;
};

TEST_F(ClusterTest, ABackupFromOneNodeWhileAServiceWritesThroughAnotherRestoresToItsSnapshot) {
  testdb::TestDatabase database("admin_cluster_backup");
  TDBControl db(database.Settings());
  db.Connect();
  test::MainServiceStandIn main;
  test::TempDir home;
  TSvrPrjConfig config = test::MakeInstallation(home.path(), database);
  config.db_host = cluster->HostList(1);
  InitLog(config.logs_dir, "_Proj");
  SeedWritersProject(db, main.Port(), config);
  if (HasFatalFailure()) return;
  TSockProjSvr server(config);
  server.Start(0);

  std::atomic<bool> stop{false};
  std::atomic<int> done{0};
  std::vector<std::unique_ptr<Writer>> writers;
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) {
    writers.push_back(std::make_unique<Writer>(server.Port(), i, stop, done));
    threads.emplace_back([w = writers.back().get()] { w->Run(); });
  }
  const auto stop_writers = [&] {
    stop = true;
    for (std::thread& t : threads) t.join();
    threads.clear();
  };
  if (!test::WaitFor([&] { return done.load() >= 40; }, 60000)) {
    stop_writers();
    FAIL() << "the writers did not get going";
  }

  // The backup's own settings list node 2 first; the service writes through node 1.
  TSvrPrjConfig backup_config = config;
  backup_config.db_host = cluster->HostList(2);
  test::TempDir archives;
  admin::BackupOptions options;
  options.dir = archives.File("backup");
  options.after_first_pass = [] { std::this_thread::sleep_for(1500ms); };
  options.while_held = [] { std::this_thread::sleep_for(200ms); };
  options.change_slack_seconds = 2;
  admin::BackupResult backup;
  try {
    backup = admin::Backup(backup_config, options);
  } catch (const std::exception& e) {
    stop_writers();
    FAIL() << e.what();
  }
  const int after_backup = done.load();
  const bool went_on = test::WaitFor([&] { return done.load() >= after_backup + 20; }, 60000);
  stop_writers();
  for (const auto& w : writers) EXPECT_EQ(w->Failure(), "");
  EXPECT_TRUE(went_on) << "the writers must go on after the backup";
  EXPECT_EQ(backup.node, cluster->Hosts()[1]);
  EXPECT_EQ(backup.cluster_members, 3);
  EXPECT_GT(backup.manifest.logs, 0);
  EXPECT_TRUE(backup.store.Clean()) << admin::DescribeVerify({backup.store, {}, {}, {}});
  EXPECT_TRUE(admin::VerifyArchive(options.dir, {}).Clean());
  // Every node is back in step: none stays desynced.
  for (const std::string& host : cluster->Hosts()) {
    DbSettings node = database.Settings();
    node.host = host;
    TDBControl check(node);
    check.Connect();
    check.SetSQL("select @@global.wsrep_desync");
    EXPECT_EQ(check.ReadInt64().value_or(-1), 0) << host;
  }
  ExpectRestoreServesTheSnapshot(db, options.dir, backup.manifest.logs);
}

// What a client of the node-loss test was told was added.
struct Acknowledged {
  int32_t project = 0;
  int32_t container = 0;
  int32_t log = 0;  // 0: the container itself
  std::string name;
};

TEST_F(ClusterTest, TheSchemaUpgradeThroughOneNodeReachesEveryNode) {
  testdb::TestDatabase database("cluster_schema");
  DbSettings node = database.Settings();
  node.host = cluster->Hosts()[1];
  TDBControl db(node);
  db.Connect();
  for (const char* older :
       {"alter table tblProject drop column LastTaskNo",
        "alter table tblTaskChangeLog drop primary key, add unique key ixChangeItem (PrjNo, TaskNo)",
        "alter table tblPrjUsers drop column Id"}) {
    db.SetSQL(older);
    db.ExecSQL();
  }
  ASSERT_FALSE(store::CompareSchema(node).empty());
  store::UpgradeSchema(db, false);
  for (const std::string& host : cluster->Hosts()) {
    node.host = host;
    EXPECT_EQ(store::CompareSchema(node), std::vector<std::string>{}) << host;
  }
}

TEST_F(ClusterTest, TwoServicesOnTwoNodesLoseNoAcknowledgedChangeWhenOneNodeDies) {
  testdb::TestDatabase database("cluster_services");
  TDBControl db(database.Settings());
  db.Connect();
  test::MainServiceStandIn main;
  test::TempDir home_a;
  test::TempDir home_b;
  TSvrPrjConfig config_a = database.MakeConfig(home_a.path());
  TSvrPrjConfig config_b = database.MakeConfig(home_b.path());
  config_a.db_host = cluster->HostList(1);
  config_b.db_host = cluster->HostList(2);
  InitLog(config_a.logs_dir, "_Proj");
  auto a = std::make_unique<TSockProjSvr>(config_a);
  auto b = std::make_unique<TSockProjSvr>(config_b);
  a->Start(0);
  b->Start(0);
  // A keeps project 3 (server 2), B project 7 (server 3).
  testdb::SeedTwoProjectServices(db, {main.Port(), a->Port(), b->Port()});

  std::mutex lock;
  std::vector<Acknowledged> acknowledged;
  std::atomic<bool> killed{false};
  std::atomic<int> b_after_kill{0};
  std::atomic<int> failed{0};
  const std::string attachment(3000, 'x');
  const auto deadline = std::chrono::steady_clock::now() + 18s;
  // Adds a container, then logs with an attachment into it, in turn.
  const auto write = [&](int port, int32_t project, const std::string& tag, bool on_b) {
    client::Identity user;
    user.user_no = 12;
    user.user_id = "alice";
    user.session = {test::MainServiceStandIn::kKey, test::MainServiceStandIn::kSessionId};
    client::ServiceLink link({"127.0.0.1", port}, 60000);
    client::SignLink(link, user);
    client::ProjectClient client(link, user);
    const client::ProjectEntry entry{project, project, project == 3 ? "Alpha" : "Gamma", std::nullopt, true};
    int32_t container = 0;
    for (int i = 0; std::chrono::steady_clock::now() < deadline; ++i) {
      const std::string name = tag + "-" + std::to_string(i);
      try {
        Acknowledged done;
        if (container == 0 || i % 3 == 0) {
          container = client.AddContainer(entry, client.Tree(entry), 0, name);
          done = {project, container, 0, name};
        } else {
          TTaskLogHead head;
          head.Title = name;
          client::MemorySource source(attachment);
          const client::Posted posted =
              client.Post(entry, container, head, "body of " + name,
                          {{"n.txt", static_cast<uint32_t>(attachment.size()), 0, &source}});
          done = {project, container, posted.no, name};
        }
        if (on_b && killed) ++b_after_kill;
        std::scoped_lock guard(lock);
        acknowledged.push_back(done);
      } catch (const client::ClientError&) {
        ++failed;  // answered as a failure: nothing was promised
        std::this_thread::sleep_for(100ms);
      }
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back(write, a->Port(), 3, "a" + std::to_string(t), false);
    threads.emplace_back(write, b->Port(), 7, "b" + std::to_string(t), true);
  }
  std::this_thread::sleep_for(5s);
  EXPECT_TRUE(cluster->Kill(2));
  killed = true;
  for (std::thread& t : threads) t.join();
  EXPECT_GT(b_after_kill.load(), 0) << "the service of the killed node did not go on through another";
  ASSERT_TRUE(cluster->StartNode(2)) << "the killed node did not rejoin";

  std::printf("%zu acknowledged, %d failed\n", acknowledged.size(), failed.load());
  ASSERT_GE(acknowledged.size(), 20U);
  // Read on the node that was killed: it has rejoined with everything.
  DbSettings rejoined = database.Settings();
  rejoined.host = cluster->Hosts()[1];
  TDBControl check(rejoined);
  check.Connect();
  std::map<std::pair<int32_t, int32_t>, std::string> containers;
  check.SetSQL("select PrjNo, No, Name from tblTask");
  check.ForEachRow([&](const DbRow& row) {
    containers[{row[0].AsInteger(), row[1].AsInteger()}] = row[2].AsString();
  });
  std::map<std::tuple<int32_t, int32_t, int32_t>, std::string> logs;
  check.SetSQL("select PrjNo, TaskNo, No, Title from tblTaskLog");
  check.ForEachRow([&](const DbRow& row) {
    logs[{row[0].AsInteger(), row[1].AsInteger(), row[2].AsInteger()}] = row[3].AsString();
  });
  std::set<std::tuple<int32_t, int32_t, int32_t>> numbers;
  int lost = 0;
  for (const Acknowledged& ack : acknowledged) {
    EXPECT_TRUE(numbers.insert({ack.project, ack.container, ack.log}).second)
        << "number given twice: " << ack.project << "/" << ack.container << "/" << ack.log;
    const std::string* stored = nullptr;
    if (ack.log == 0) {
      const auto it = containers.find({ack.project, ack.container});
      if (it != containers.end()) stored = &it->second;
    } else {
      const auto it = logs.find({ack.project, ack.container, ack.log});
      if (it != logs.end()) stored = &it->second;
    }
    if (stored == nullptr || *stored != ack.name) ++lost;
  }
  EXPECT_EQ(lost, 0) << "of " << acknowledged.size() << " acknowledged";

  b.reset();
  a.reset();
  admin::VerifyOptions of_a;
  of_a.server = 2;
  admin::VerifyOptions of_b;
  of_b.server = 3;
  const admin::VerifyResult verified_a = admin::VerifyInstallation(config_a, of_a);
  const admin::VerifyResult verified_b = admin::VerifyInstallation(config_b, of_b);
  EXPECT_TRUE(verified_a.Clean()) << admin::DescribeVerify(verified_a);
  EXPECT_TRUE(verified_b.Clean()) << admin::DescribeVerify(verified_b);
}

}  // namespace
}  // namespace ksl
