// The handler contract: what the runner answers and logs for a handler that
// replies, fails, fails late or forgets to reply; what the shared checks of
// the handlers refuse; and that every sub-command has one table entry.
#include "projsvc/runner.h"

#include <gtest/gtest.h>

#include <string>

#include "projsvc/dispatch.h"
#include "projsvc/handlers/common.h"
#include "projsvc/handlers/handlers.h"
#include "protocol/commands.h"
#include "shared/fileutil.h"
#include "support/handler_harness.h"
#include "support/seeds.h"
#include "support/temp_dir.h"
#include "support/testdb.h"

namespace ksl {
namespace {

using testdb::HandlerHarness;
using testdb::HandlerOutcome;

// Fixture for the runner tests. It builds a HandlerHarness on the store's database, so every test
// can run a bare handler as a real request.
class RunnerTest : public testdb::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // The harness is built only when the store setup had no fatal failure. If it did, the test
    // stops and reports that failure.
    if (HasFatalFailure()) return;
    harness_ = std::make_unique<HandlerHarness>(Db());
  }

  // Wraps any lambda in a table entry so the harness runs it like a real sub-command. fill writes
  // the request parameters, and uploads are the files the fake client sends as frames.
  HandlerOutcome RunHandler(ProjHandler handler, bool no_reply = false,
                            const std::function<void(TStreamData&)>& fill = {},
                            const std::vector<std::string>& uploads = {}) {
    // The entry reuses the SUB_PRJ_GET_INFO code, so replies carry that sub-command, while log
    // lines show the name "SUB_TEST". The runner is kDb and no_reply comes from the caller.
    const SubCommandEntry entry{SUB_PRJ_GET_INFO, "SUB_TEST", handler, Runner::kDb, false, no_reply};
    return harness_->Run(entry, fill, uploads);
  }

  std::unique_ptr<HandlerHarness> harness_;
};

TEST_F(RunnerTest, ARepliedRequestLogsTheHandlersLevelAndMessage) {
  const HandlerOutcome out = RunHandler([](ProjRequest& r) {
    r.reply.Params().WriteInteger("CNT", 2);
    r.log.level = 2;
    r.log.message = "two things";
    r.reply.Reply();
  });
  // A handler that replies once yields exactly one packet, and the connection stays open.
  ASSERT_EQ(out.Packets().size(), 1u);
  EXPECT_EQ(out.Reply().Result, kResultOk);
  EXPECT_EQ(out.Reply().Command, CMD_PRJ);
  EXPECT_EQ(out.Reply().SubCommand, SUB_PRJ_GET_INFO);
  // The second argument rereads the reply's parameters from the start, as a client would before
  // reading "CNT".
  TCmdPacket reply(out.Reply(), true);
  EXPECT_EQ(reply.Params().ReadInteger("CNT", -1), 2);
  // Level 2 is logged with the "[HIG] " mark; the line then shows the entry name, the peer address
  // and user, the handle, and the handler's message.
  EXPECT_NE(out.log.find("[HIG] "), std::string::npos) << out.log;
  EXPECT_NE(out.log.find("SUB_TEST : 127.0.0.1(ID:alice, Handle: "), std::string::npos) << out.log;
  EXPECT_NE(out.log.find(") two things"), std::string::npos) << out.log;
  EXPECT_FALSE(out.disconnected);
}

TEST_F(RunnerTest, FailuresAreAnsweredOrCutOffAndAlwaysLogged) {
  // Each row gives the packet count, the result of the reply if one is sent, whether the
  // connection is cut, and a fragment the log must hold.
  struct Case {
    const char* what;
    ProjHandler handler;
    bool no_reply;
    size_t packets;
    uint8_t result;
    bool disconnected;
    const char* line;
  };
  const Case cases[] = {
      {"throws before replying",
       [](ProjRequest& r) {
         // This half-written parameter must not reach the peer: the failure reply is checked to
         // have empty parameters.
         r.reply.Params().WriteInteger("HALF", 1);
         throw std::runtime_error("disk gone");
       },
       false, 1, kResultFailed, false, ") : disk gone"},
      {"refused by a check", [](ProjRequest&) { Refuse("Refused: bad number"); }, false, 1, kResultFailed,
       false, ") : Refused: bad number"},
      {"forgets to reply", [](ProjRequest&) {}, false, 1, kResultFailed, false,
       ") : the handler sent no reply"},
      {"throws after its reply: the peer may be reading files",
       [](ProjRequest& r) {
         // Once the reply has gone out, it can no longer be turned into a failure answer. The
         // runner keeps the OK reply and cuts the connection, since file frames may already be
         // expected.
         r.reply.Reply();
         throw std::runtime_error("file vanished");
       },
       false, 1, kResultOk, true, ") : file vanished"},
      {"a no-reply request that fails", [](ProjRequest&) { throw std::runtime_error("sweep failed"); }, true,
       0, 0, false, ") : sweep failed"},
      {"a no-reply request that succeeds", [](ProjRequest&) {}, true, 0, 0, false, ")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const HandlerOutcome out = RunHandler(c.handler, c.no_reply);
    // ASSERT stops the whole test at the first wrong count, because Reply() would then read a
    // packet that is not there.
    ASSERT_EQ(out.Packets().size(), c.packets);
    if (c.packets > 0) {
      EXPECT_EQ(out.Reply().Result, c.result);
      EXPECT_TRUE(out.Reply().HasParams()) << "every reply carries a parameter block";
      if (c.result == kResultFailed) {
        TCmdPacket reply(out.Reply(), true);
        EXPECT_EQ(reply.Params().Size(), 0) << "a failure has empty parameters";
      }
    }
    EXPECT_EQ(out.disconnected, c.disconnected);
    EXPECT_NE(out.log.find(c.line), std::string::npos) << out.log;
    // Only the success row expects the bare ")". Every other row counts as failed and must log
    // "[ERR] "; the success row must not.
    const bool failed = std::string(c.line) != ")";
    EXPECT_EQ(out.log.find("[ERR] ") != std::string::npos, failed) << out.log;
  }
}

// Upload path: the early reply goes out first and makes one of the two packets. The fake client
// then sends a.txt and b.bin as frames.
TEST_F(RunnerTest, UploadsArriveAsFramesAfterTheEarlyReply) {
  test::TempDir files;
  test::WriteFileText(files.File("a.txt"), "first file");
  test::WriteFileText(files.File("b.bin"), std::string(70000, 'b'));
  const std::string target = harness_->Config().temp_dir;
  ASSERT_TRUE(ForceFolder(target));
  const HandlerOutcome out = RunHandler(
      [](ProjRequest& r) {
        r.reply.Early();
        const int first = r.frames.RecvFile(r.temp_dir + "a.txt");
        // The second frame is consumed without saving it, so b.bin never reaches the temp folder.
        const int second = r.frames.SkipFrame();
        const int third = r.frames.RecvFile(r.temp_dir + "missing.txt");  // the client sent only two
        // The three receive codes are packed into one integer, so a single reply parameter carries
        // all of them. The expected value at 132 is built the same way.
        r.reply.Params().WriteInteger("CODES", first * 100 + second * 10 + third);
        r.reply.Reply();
      },
      false, {}, {files.File("a.txt"), files.File("b.bin")});
  ASSERT_EQ(out.Packets().size(), 2u);
  TCmdPacket reply(out.Reply(), true);
  EXPECT_EQ(reply.Params().ReadInteger("CODES", 0), kIoOk * 100 + kIoOk * 10 + kIoNotConnected);
  EXPECT_EQ(test::ReadFileText(target + "a.txt"), "first file");
  // The third receive fails with kIoNotConnected and must not leave a partial file behind.
  EXPECT_FALSE(FileExists(target + "missing.txt")) << "a failed transfer leaves no file";
}

TEST_F(RunnerTest, DownloadsFollowTheReply) {
  test::TempDir files;
  test::WriteFileText(files.File("log.dat"), "body bytes");
  const std::string path = files.File("log.dat");
  // The handler lambda captures nothing, so it reaches the file through this static pointer, set
  // just before the run.
  static std::string* shared_path = nullptr;
  shared_path = const_cast<std::string*>(&path);
  const HandlerOutcome out = RunHandler([](ProjRequest& r) {
    r.reply.Reply();
    r.frames.SendFile(*shared_path);
  });
  // The reply packet comes first, then one file frame whose bytes Files() returns.
  ASSERT_EQ(out.frames.size(), 2u);
  EXPECT_TRUE(out.frames[0].is_packet);
  EXPECT_EQ(out.Files(), std::vector<std::string>{"body bytes"});
}

TEST_F(RunnerTest, ContainersAreCheckedAgainstTheirProjectsGroup) {
  // Project 3 is seeded as its own group. Project 5 is seeded with 3 as its group.
  testdb::SeedProject(db(), testdb::ProjectSeed(3));
  testdb::SeedProject(db(), testdb::ProjectSeed(5, 3));
  // Each call runs a fresh request. The outer fill writes PRJNO, PARENT and TASKNO, and the
  // handler reads them back and hands them to ResolveContainer.
  const auto resolve = [&](int32_t project, int32_t group, int32_t container) {
    return RunHandler(
        [](ProjRequest& r) {
          TStreamData& in = r.Params();
          const int32_t p = in.ReadInteger("PRJNO", 0);
          const int32_t g = in.ReadInteger("PARENT", 0);
          const int32_t c = in.ReadInteger("TASKNO", 0);
          const ContainerRef ref = ResolveContainer(r, p, g, c);
          r.reply.Params().WriteInteger("GROUP", ref.group);
          r.reply.Reply();
        },
        false,
        [&](TStreamData& p) {
          p.WriteInteger("PRJNO", project);
          p.WriteInteger("PARENT", group);
          p.WriteInteger("TASKNO", container);
        });
  };
  EXPECT_EQ(resolve(5, 3, 17).Reply().Result, kResultOk);
  // A container number of 0 together with the project's own group is accepted.
  EXPECT_EQ(resolve(3, 3, 0).Reply().Result, kResultOk);
  struct Bad {
    int32_t project, group, container;
    const char* line;
  };
  // The refused cases are: a group that differs from the project's, an unknown project, and
  // negative container or project numbers. Each must fail with its reason in the log.
  for (const Bad& b :
       {Bad{5, 5, 17, "belongs to group 3, the request says 5"}, Bad{9, 9, 1, "project 9 does not exist"},
        Bad{5, 3, -1, "\"TASKNO\" -1 is not a container number"},
        Bad{-5, 3, 1, "\"PRJNO\" -5 is not a container number"}}) {
    const HandlerOutcome out = resolve(b.project, b.group, b.container);
    EXPECT_EQ(out.Reply().Result, kResultFailed) << b.line;
    EXPECT_NE(out.log.find(b.line), std::string::npos) << out.log;
  }
}

// Besides the compile-time check in dispatch.cpp: the lists of commands.h
// find their entries through the same lookup the service uses.
TEST(DispatchTableTest, EverySubCommandHasExactlyOneEntry) {
  // The entry is counted by a direct scan, so duplicates show up; the lookup must then return it
  // under the stringized name. A handler must be present exactly when the runner is kDb.
  const auto check = [](const CommandGroup& group, uint16_t code, const char* name) {
    int found = 0;
    for (const SubCommandEntry& entry : group.entries) found += entry.code == code ? 1 : 0;
    EXPECT_EQ(found, 1) << name;
    const SubCommandEntry* entry = FindSubCommand(group, code);
    ASSERT_NE(entry, nullptr) << name;
    EXPECT_STREQ(entry->name, name);
    EXPECT_EQ(entry->runner == Runner::kDb, entry->handler != nullptr) << name;
  };
// Each list in commands.h expands the given macro once per name and code, so every listed
// sub-command is checked against its group.
#define KSL_CHECK(group, name, code) check(group, code, #name);
#define KSL_CHECK_PRJ(name, code) KSL_CHECK(PrjCommands(), name, code)
#define KSL_CHECK_COR(name, code) KSL_CHECK(CoordinateCommands(), name, code)
#define KSL_CHECK_SCH(name, code) KSL_CHECK(SearchCommands(), name, code)
#define KSL_CHECK_SVR(name, code) KSL_CHECK(ServerCommands(), name, code)
  KSL_PRJ_SUB_COMMANDS(KSL_CHECK_PRJ)
  KSL_COR_SUB_COMMANDS(KSL_CHECK_COR)
  KSL_SCH_SUB_COMMANDS(KSL_CHECK_SCH)
  KSL_SVR_SUB_COMMANDS(KSL_CHECK_SVR)
  EXPECT_EQ(PrjCommands().entries.size(), 47u);
  EXPECT_EQ(CoordinateCommands().entries.size(), 10u);
  EXPECT_EQ(SearchCommands().entries.size(), 2u);
  EXPECT_EQ(ServerCommands().entries.size(), 5u);
  // These two sweeps are registered as no-reply entries.
  EXPECT_TRUE(FindSubCommand(PrjCommands(), SUB_PRJ_CLEAR_CHANGES)->no_reply);
  EXPECT_TRUE(FindSubCommand(ServerCommands(), SUB_SVR_DEL_EXPIRED_LOG)->no_reply);
}

}  // namespace
}  // namespace ksl
