// verify after ordinary use finds nothing to report: two project services
// over one database, each with its own log store, used through kestrel
// (containers added, moved and removed; logs with and without bodies and
// attachments; threads moved and copied to the other service), then the
// expiry sweep. Each service's installation must agree with the rows.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "admin/admin.h"
#include "cli/kestrel.h"
#include "net/sock_client.h"
#include "projsvc/proj_server.h"
#include "protocol/commands.h"
#include "support/seeds.h"
#include "support/suite_services.h"
#include "support/temp_dir.h"
#include "support/testdb.h"

namespace ksl {
namespace {

class OrdinaryUseTest : public testdb::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // A fatal failure in the base SetUp, such as no test database, leaves the rest undone, so no
    // services are started.
    if (HasFatalFailure()) return;
    services_ = std::make_unique<test::SuiteServices>(Db(), db());
    // Project 7 gets a top-level container 70 named "Inbox" (parent 0); the threads sent with
    // --to-server land there, and the count at the end of the test reads it back.
    testdb::SeedContainer(db(), testdb::ContainerSeed(7, 70, 0, "Inbox"));
    // Kestrel reads these names through its EnvFn, not the process environment. The project server
    // is service A, and KESTREL_CONFIG names a path in the work folder that this test never
    // writes.
    env_ = {{"KESTREL_SERVER", services_->MainAddress()},
            {"KESTREL_PROJECT_SERVER", "127.0.0.1:" + std::to_string(services_->A().Port())},
            {"KESTREL_USER", "alice"},
            {"KESTREL_USER_NO", "12"},
            {"KESTREL_CONFIG", work_.File("no-config")}};
  }
  // Destroys the services at the end of each test.
  void TearDown() override { services_.reset(); }

  // Runs kestrel in the test's own process with env_ in place of the environment and output kept
  // in memory. A nonzero exit status fails the test without stopping it, and the failure message
  // shows the command line and what kestrel wrote to its error stream.
  void Kestrel(const std::vector<std::string>& args) {
    std::ostringstream out;
    std::ostringstream err;
    cli::Io io{out, err, false};
    const cli::EnvFn env = [this](const std::string& name) -> std::optional<std::string> {
      const auto it = env_.find(name);
      if (it == env_.end()) return std::nullopt;
      return it->second;
    };
    std::string line;
    // The joined command line is used only in the failure message.
    for (const std::string& a : args) line += a + " ";
    EXPECT_EQ(cli::RunKestrel(args, env, io), 0) << line << "\n" << err.str();
  }

  // Writes the bytes to a file in the work folder and returns its path, ready for --body or
  // --attach.
  std::string File(const std::string& name, const std::string& bytes) {
    std::string path = work_.File(name);
    test::WriteFileText(path, bytes);
    return path;
  }

  // For statements that return no rows; the queries below set their SQL and read the count
  // directly.
  void Sql(const std::string& statement) {
    db().SetSQL(statement);
    db().ExecSQL();
  }

  // The expiry sweep of the project server `server_no`, as the console's
  // timer asks for it; waits until it has run.
  void Sweep(TSockProjSvr& service, int32_t server_no) {
    // The two requests share one connection and only one reply is read: the reply to the pool
    // request sent after the sweep request. Its arrival is what "waits until it has run" rests on.
    TSockClient client("127.0.0.1", service.Port());
    ASSERT_TRUE(client.Connect(5000));
    TCmdPacket request(CMD_SERVER, -1, -1, "", 0, SUB_SVR_DEL_EXPIRED_LOG);
    request.Params().WriteInteger("NO", server_no);
    ASSERT_EQ(client.Send(request), kIoOk);
    TCmdPacket pool(CMD_SERVER, -1, -1, "", 0, SUB_SVR_DB_POOL);
    ASSERT_EQ(client.Send(pool), kIoOk);
    TCmdPacket reply;
    ASSERT_EQ(client.Receive(reply), kIoOk);
  }

  // Checks only the log store of server `server_no`, without repair. The check needs at least one
  // log, so an empty store cannot pass as agreeing.
  void ExpectAgrees(TSockProjSvr& service, int32_t server_no) {
    admin::VerifyOptions options;
    options.server = server_no;
    const admin::VerifyResult result = admin::VerifyInstallation(service.Config(), options);
    EXPECT_TRUE(result.Clean()) << "server #" << server_no << "\n" << admin::DescribeVerify(result);
    EXPECT_GT(result.store.logs, 0);
  }

  test::TempDir work_;
  std::unique_ptr<test::SuiteServices> services_;
  std::map<std::string, std::string> env_;
};

TEST_F(OrdinaryUseTest, VerifyFindsNothingAfterOrdinaryUse) {
  // Service B's address, given to --to-server so the moved and copied threads go to Gamma on the
  // second service.
  const std::string b = "127.0.0.1:" + std::to_string(services_->B().Port());
  const std::string body = File("body.txt", "a body\n");
  // A 70000-byte attachment beside the small ones, so both sizes are part of ordinary use.
  const std::string data = File("data.bin", std::string(70000, 'x'));
  const std::string notes = File("notes.txt", "notes");

  // Old is removed, Plan/Design is moved under Build, and Ageing's logs expire, so every container
  // here takes part in a later step.
  for (const char* path : {"Alpha/Plan", "Alpha/Plan/Design", "Alpha/Build", "Alpha/Old", "Alpha/Ageing"}) {
    Kestrel({"add", path});
  }
  Kestrel({"post", "Alpha/Plan", "--title", "Body and files", "--body", body, "--attach", data, "--attach",
           notes});
  Kestrel({"post", "Alpha/Plan", "--title", "Title only"});
  Kestrel({"post", "Alpha/Plan", "--title", "Travels", "--attach", notes});
  Kestrel({"post", "Alpha/Plan/Design", "--title", "Files only", "--attach", notes});
  Kestrel({"post", "Alpha", "--title", "On the project", "--body", body});
  Kestrel({"post", "Alpha/Old", "--title", "Going", "--attach", data});
  Kestrel({"post", "Alpha/Ageing", "--title", "Old news", "--body", body, "--attach", notes});
  Kestrel({"post", "Alpha/Ageing", "--title", "Older news"});
  // The addresses below take Alpha/Plan's logs as numbered 1, 2 and 3 in posting order: "Body and
  // files", "Title only", "Travels". This reply goes to "Title only".
  Kestrel({"reply", "Alpha/Plan:2", "--title", "A reply", "--attach", notes});

  Kestrel({"mv", "Alpha/Plan/Design", "Alpha/Build"});
  Kestrel({"rm", "Alpha/Old"});
  // "Travels" and its attachment move to service B.
  Kestrel({"mv-log", "Alpha/Plan:3", "Gamma/Inbox", "--to-server", b});
  // The log with a body and two attachments is copied to service B, so a copy also stays on A.
  Kestrel({"cp-log", "Alpha/Plan:1", "Gamma/Inbox", "--to-server", b});
  Kestrel({"rm-log", "Alpha/Plan:2"});

  // Time passes for the ageing container's logs, which expire after a day.
  Sql("update tblTask set LogExpire=1 where PrjNo=3 and Name='Ageing'");
  // Backdating both LastUp and Cdate by three days puts every log in Ageing past the one-day
  // expiry set just above.
  Sql("update tblTaskLog set LastUp=now() - interval 3 day, Cdate=now() - interval 3 day "
      "where PrjNo=3 and TaskNo=(select No from tblTask where PrjNo=3 and Name='Ageing')");
  // Alpha lives on service A, which is checked as server number 2; Gamma on B is number 3.
  Sweep(services_->A(), 2);
  db().SetSQL(
      "select count(*) from tblTaskLog where PrjNo=3 and TaskNo=(select No from tblTask where "
      "Name='Ageing')");
  // Zero rows left in Ageing shows the sweep ran before Sweep returned.
  ASSERT_EQ(db().ReadInt64(), 0) << "the sweep ran";
  db().SetSQL("select count(*) from tblTaskLog where PrjNo=7 and TaskNo=70");
  ASSERT_EQ(db().ReadInt64(), 2) << "one thread moved and one copied to the other service";

  // Both installations are checked after everything else, each against its own server number.
  ExpectAgrees(services_->A(), 2);
  ExpectAgrees(services_->B(), 3);
}

}  // namespace
}  // namespace ksl
