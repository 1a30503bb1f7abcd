// The expiry sweep (CMD_SERVER 13) on a running service: it answers
// nothing, so each test sends it and then asks for the pool list on the same
// connection, whose answer comes only after the sweep is done.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "net/sock_client.h"
#include "projsvc/proj_server.h"
#include "projsvc_test_util.h"
#include "shared/fileutil.h"
#include "store/log_store.h"
#include "support/seeds.h"
#include "support/temp_dir.h"
#include "support/test_env.h"
#include "support/testdb.h"

namespace ksl {
namespace {

class ExpiryTest : public testdb::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    if (HasFatalFailure()) return;
    config_ = std::make_unique<TSvrPrjConfig>(Db().MakeConfig());
    InitLog(config_->logs_dir, "_Proj");
    server_ = std::make_unique<TSockProjSvr>(*config_);
    server_->Start(0);
    testdb::SeedServer(db(), 2, 1, "127.0.0.1", server_->Port());
    testdb::SeedServer(db(), 3, 1, "127.0.0.1", server_->Port() + 1);  // another project service
    testdb::SeedServer(db(), 4, 1, "localhost", server_->Port());      // this one again, keeping nothing
    testdb::ProjectSeed alpha(3, 3, "Alpha");
    alpha.server_no = 2;
    testdb::SeedProject(db(), alpha);
    testdb::ProjectSeed beta(5, 3, "Beta");
    beta.server_no = 2;
    testdb::SeedProject(db(), beta);
    testdb::ProjectSeed gamma(7, 7, "Gamma");
    gamma.server_no = 3;
    testdb::SeedProject(db(), gamma);
    testdb::SeedContainer(db(), testdb::ContainerSeed(3, 10, 0, "Monthly"));
    testdb::SeedContainer(db(), testdb::ContainerSeed(3, 11, 0, "Never"));
    testdb::SeedContainer(db(), testdb::ContainerSeed(5, 31, 0, "Weekly"));
    testdb::SeedContainer(db(), testdb::ContainerSeed(7, 70, 0, "Elsewhere"));
    Exec("update tblProject set LogExpire=7 where No=3");
    Exec("update tblTask set LogExpire=30 where No=10");
    Exec("update tblTask set LogExpire=7 where No=31");
    Exec("update tblTask set LogExpire=1 where No=70");
    client_ = std::make_unique<TSockClient>("127.0.0.1", server_->Port());
    client_->SessionID = -1;
    client_->CodedKey = -1;
    ASSERT_TRUE(client_->Connect(2000));
    client_->SetReadTimeout(20000);
  }
  void TearDown() override {
    client_.reset();
    server_.reset();
  }

  void Exec(const std::string& sql) {
    db().SetSQL(sql);
    db().ExecSQL();
  }
  std::string Rows(const std::string& sql) {
    db().SetSQL(sql);
    std::string text;
    db().ForEachRow([&text](const DbRow& row) {
      for (int i = 0; i < row.Size(); ++i) text += (i > 0 ? "|" : "") + row[i].AsString();
      text += "\n";
    });
    return text;
  }
  // A log last changed `days` (and a little) ago, with a folder.
  void Log(int32_t project, int32_t group, int32_t task, int32_t no, double days, bool manifest = false) {
    testdb::LogSeed seed(project, task, no);
    seed.manifest = manifest;
    seed.date = DateTime::FromMillis(DateTime::Now().Millis() - static_cast<int64_t>(days * 86'400'000));
    testdb::SeedLog(db(), seed);
    // Every change of logs keeps the count; so does this one.
    if (task == 0) {
      Exec("update tblProject set LogCount=LogCount+1 where No=" + std::to_string(project));
    } else {
      Exec("update tblTask set LogCount=LogCount+1 where PrjNo=" + std::to_string(project) +
           " and No=" + std::to_string(task));
    }
    test::WriteFileText(server_->LogStore().LogDir({{group, project, task}, no}) + "logs_body.dat", "b");
  }
  void Sweep(int32_t server) {
    TCmdPacket request(CMD_SERVER, -1, -1, "", 0, SUB_SVR_DEL_EXPIRED_LOG);
    request.Params().WriteInteger("NO", server);
    ASSERT_EQ(client_->Send(request), kIoOk);
    TCmdPacket pool(CMD_SERVER, -1, -1, "", 0, SUB_SVR_DB_POOL);
    ASSERT_EQ(client_->Send(pool), kIoOk);
    TCmdPacket reply;
    ASSERT_EQ(client_->Receive(reply), kIoOk);
    EXPECT_EQ(reply.SubCommand, SUB_SVR_DB_POOL) << "the sweep itself answers nothing";
  }
  std::string Logs() { return Rows("select PrjNo, TaskNo, No from tblTaskLog order by PrjNo, TaskNo, No"); }

  std::unique_ptr<TSvrPrjConfig> config_;
  std::unique_ptr<TSockProjSvr> server_;
  std::unique_ptr<TSockClient> client_;
};

TEST_F(ExpiryTest, OrdinaryLogsOlderThanTheirContainersDaysGoManifestLogsStay) {
  Log(3, 3, 0, 1, 7.05);       // the project's own: 7 days -> gone
  Log(3, 3, 0, 2, 6.95);       // stays
  Log(3, 3, 0, 3, 400, true);  // a manifest log never expires
  Log(3, 3, 10, 1, 30.05);     // gone
  Log(3, 3, 10, 2, 29.95);     // stays
  Log(3, 3, 11, 1, 4000);      // LogExpire 0: stays
  Log(5, 3, 31, 1, 8);         // a sub-project's container: gone
  Log(7, 7, 70, 1, 400);       // kept by another service: not this one's to sweep
  Sweep(2);
  EXPECT_EQ(Logs(), "3|0|2\n3|0|3\n3|10|2\n3|11|1\n7|70|1\n");
  EXPECT_FALSE(FolderExists(server_->LogStore().LogDir({{3, 3, 0}, 1})));
  EXPECT_FALSE(FolderExists(server_->LogStore().LogDir({{3, 3, 10}, 1})));
  EXPECT_FALSE(FolderExists(server_->LogStore().LogDir({{3, 5, 31}, 1})));
  EXPECT_TRUE(FolderExists(server_->LogStore().LogDir({{3, 3, 10}, 2})));
  EXPECT_EQ(Rows("select PrjNo, PNo, TaskNo, LogNo, DelType from tblDeletedTaskLog order by PrjNo, TaskNo"),
            "3|3|0|1|L\n3|3|10|1|L\n5|3|31|1|L\n");
  EXPECT_EQ(Rows("select LogCount from tblProject where No=3"), "2\n");
  EXPECT_EQ(Rows("select No, LogCount from tblTask where No in (10, 31) order by No"), "10|1\n31|0\n");
  EXPECT_NE(test::TodaysLog().find("Delete Log Path : " + server_->LogStore().LogDir({{3, 5, 31}, 1})),
            std::string::npos);
}

TEST_F(ExpiryTest, ALogMadeManifestOrEditedDuringTheSweepStays) {
  Log(3, 3, 10, 1, 31);
  Log(3, 3, 10, 2, 32);
  Log(3, 3, 10, 3, 33);
  // Other clients make log 1 a manifest log and edit log 2, their change
  // still open, after the sweep has listed the expired logs.
  TDBControl other(Db().Settings(), true);
  other.Begin();
  other.SetSQL("update tblTaskLog set Manifest=1 where PrjNo=3 and TaskNo=10 and No=1");
  other.ExecSQL();
  other.SetSQL("update tblTaskLog set LastUp=now() where PrjNo=3 and TaskNo=10 and No=2");
  other.ExecSQL();
  std::thread sweep([this] { Sweep(2); });
  EXPECT_TRUE(test::WaitFor([this] { return testdb::SomeoneWaitsForALock(db()); }, 20000));
  other.Commit();
  sweep.join();
  EXPECT_EQ(Logs(), "3|10|1\n3|10|2\n");
  EXPECT_TRUE(FolderExists(server_->LogStore().LogDir({{3, 3, 10}, 1})));
  EXPECT_TRUE(FolderExists(server_->LogStore().LogDir({{3, 3, 10}, 2})));
  EXPECT_FALSE(FolderExists(server_->LogStore().LogDir({{3, 3, 10}, 3})));
  EXPECT_EQ(Rows("select LogCount from tblTask where No=10"), "2\n");
}

TEST_F(ExpiryTest, OnlyTheServiceTheNumberNamesSweeps) {
  Log(7, 7, 70, 1, 400);
  Sweep(3);  // the other project service's number
  Sweep(99);
  EXPECT_EQ(Logs(), "7|70|1\n");
  EXPECT_NE(test::TodaysLog().find("Server #3 is not this project service"), std::string::npos);
  Sweep(4);
  EXPECT_NE(test::TodaysLog().find("Server #4 does not have any project"), std::string::npos);
}

}  // namespace
}  // namespace ksl
