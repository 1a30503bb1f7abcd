// The project tree over a real connection: a TSockProjSvr on loopback with
// the test database and a stand-in main service for the session key.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "net/sock_client.h"
#include "projsvc/proj_server.h"
#include "projsvc_test_util.h"
#include "protocol/commands.h"
#include "records/task.h"
#include "shared/log.h"
#include "support/seeds.h"
#include "support/testdb.h"

namespace ksl {
namespace {

// Each test starts from a fresh store and seeds one project, 3, in group 3, with a two-level tree.
// It starts the server, then connects one client to it as user 12.
class TreeSocketTest : public testdb::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // A fatal failure in the base SetUp means there is no usable store, so seeding and starting
    // the server are skipped.
    if (HasFatalFailure()) return;
    config_ = std::make_unique<TSvrPrjConfig>(Db().MakeConfig());
    InitLog(config_->logs_dir, "_Proj");
    // Server row 1 points at main_ on loopback, so the project server reaches main_ through the
    // seeded database rather than through its own settings.
    testdb::SeedServer(db(), 1, 0, "127.0.0.1", main_.Port());
    testdb::SeedProject(db(), testdb::ProjectSeed(3, 3, "Alpha"));
    testdb::SeedContainer(db(), testdb::ContainerSeed(3, 10, 0, "Plan"));
    // Draft (11) hangs under Plan (10), which sits at the root (parent 0), so Tree() starts as
    // "10:Plan 11:Draft ".
    testdb::SeedContainer(db(), testdb::ContainerSeed(3, 11, 10, "Draft"));
    server_ = std::make_unique<TSockProjSvr>(*config_);
    server_->Start(0);
    // The client connects to the port the server reports after Start, not to a fixed number.
    client_ = std::make_unique<TSockClient>("127.0.0.1", server_->Port());
    client_->UserNo = 12;
    client_->UserID = "alice";
    client_->SessionID = test::MainServiceStandIn::kSessionId;
    client_->CodedKey = test::MainServiceStandIn::kKey ^ 12;
    // ASSERT ends the test here if the connection fails, before any request is sent.
    ASSERT_TRUE(client_->Connect(2000));
    // Bounds every Receive in Ask, so a reply that never comes ends the read instead of blocking
    // the test.
    client_->SetReadTimeout(10000);
  }
  void TearDown() override {
    // The client goes first, closing its connection while the server still runs.
    client_.reset();
    server_.reset();
  }

  // Returns only the client's I/O status and reads nothing back, so it suits requests that get no
  // reply.
  int Send(uint16_t sub_command, const std::function<void(TStreamData&)>& fill) {
    TCmdPacket request(CMD_PRJ, 0, 0, "", 0, sub_command);
    fill(request.Params());
    return client_->Send(request);
  }
  // Sends a request and reads exactly one reply. EXPECT rather than ASSERT lets a failed exchange
  // return an empty reply and carry on, so the comparisons that follow show the failure.
  TCmdPacket Ask(uint16_t sub_command, const std::function<void(TStreamData&)>& fill) {
    TCmdPacket reply;
    EXPECT_EQ(Send(sub_command, fill), kIoOk);
    EXPECT_EQ(client_->Receive(reply), kIoOk);
    return reply;
  }
  // The numbers of the containers GET_INFO lists, in its order.
  std::string Tree() {
    TCmdPacket reply = Ask(SUB_PRJ_GET_INFO, [](TStreamData& p) {
      p.WriteInteger("PRJNO", 3);
      p.WriteInteger("PARENT", 3);
    });
    EXPECT_EQ(reply.Result, kResultOk);
    TStreamData tasks;
    TStreamData list;
    reply.Params().Rewind();
    // The list sits in a TASKS stream nested inside a TASKS stream. Either one missing gives "?",
    // which no expected tree matches.
    if (!reply.Params().ReadStream("TASKS", tasks) || !tasks.ReadStream("TASKS", list)) return "?";
    std::string numbers;
    // A missing CNT reads as -1, so the loop does not run and the result is empty.
    const int32_t count = list.ReadInteger("CNT", -1);
    for (int32_t i = 0; i < count; ++i) {
      TTaskInfoData task;
      task.ReadFromStream(list);
      // Each entry adds "No:Name " with a trailing space; for example, the seeded tree gives
      // "10:Plan 11:Draft ".
      numbers += std::to_string(task.No) + ":" + task.Name + " ";
    }
    return numbers;
  }

  // Declared first, so main_ is built before the server and destroyed after it.
  test::MainServiceStandIn main_;
  std::unique_ptr<TSvrPrjConfig> config_;
  std::unique_ptr<TSockProjSvr> server_;
  std::unique_ptr<TSockClient> client_;
};

TEST_F(TreeSocketTest, AnAddedContainerShowsInTheNextTreeAndClearChangesNeedsNoReply) {
  EXPECT_EQ(Tree(), "10:Plan 11:Draft ");
  const TCmdPacket added = Ask(SUB_PRJ_ADD_TASK, [](TStreamData& p) {
    p.WriteWord("TASKPOS", 2);
    p.WriteInteger("PRJNO", 3);
    p.WriteInteger("PARENT", 3);
    TTaskInfoData task;
    task.Name = "Fresh";
    // TreeParent 11 puts Fresh under Draft; ADDR_NO "0|10|11|" follows the same chain from the
    // root through 10 to 11.
    task.TreeParent = 11;
    TStreamData info;
    task.WriteToStream(info);
    p.WriteStream("INFO", info);
    p.WriteBoolean("PRJ_VIEW", true);
    p.WriteLongString("ADDR", "Alpha\\Plan\\Draft\\");
    p.WriteLongString("ADDR_NO", "0|10|11|");
  });
  ASSERT_EQ(added.Result, kResultOk);
  // The new container is expected to take number 12, one above the highest seeded one, 11, and to
  // be listed last.
  EXPECT_EQ(Tree(), "10:Plan 11:Draft 12:Fresh ");

  // CLEAR_CHANGES goes through Send, not Ask, because it has no reply. COUNT 1 is followed by one
  // unkeyed pair: project 3, container 12.
  ASSERT_EQ(Send(SUB_PRJ_CLEAR_CHANGES,
                 [](TStreamData& p) {
                   p.WriteInteger("COUNT", 1);
                   p.WriteInteger(3);
                   p.WriteInteger(12);
                 }),
            kIoOk);
  EXPECT_EQ(Tree(), "10:Plan 11:Draft 12:Fresh ") << "the next request is the next reply";
  // Although it is unanswered, the clear is expected to have left no change-log row by the time
  // the later GET_INFO reply arrives.
  db().SetSQL("select count(*) from tblTaskChangeLog");
  EXPECT_EQ(db().ReadInt64(), 0);
}

}  // namespace
}  // namespace ksl
