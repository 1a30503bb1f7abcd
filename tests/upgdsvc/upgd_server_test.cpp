// The upgrade exchange on loopback: version check, description, archive as
// one file frame, missing files, unknown sub-commands.
#include "upgdsvc/upgd_server.h"

#include <gtest/gtest.h>

#include "net/monitor_replies.h"
#include "net/net_test_util.h"
#include "net/sock_client.h"
#include "shared/log.h"

namespace ksl {
namespace {

using test::TempDir;

// Each test gets a fresh home with client version v1.2.3, a CRLF description file and a
// 200000-byte archive. The server is started on port 0 and a client is connected to its bound
// port.
class UpgdServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config_ = std::make_unique<TSvrUpgradeConfig>(dir_.path());
    config_->client_version = "v1.2.3";
    InitLog(config_->logs_dir, "_Upgd");
    archive_.resize(200000);
    // The bytes vary (i=1 gives 16, i=2 gives 32), so a transfer that is cut short or out of order
    // does not compare equal.
    for (size_t i = 0; i < archive_.size(); ++i) archive_[i] = static_cast<char>((i * 131) >> 3);
    test::WriteFileText(config_->UpgradeDescFile(), "Version : v1.2.3\r\n\r\nFaster search\r\nFixes\r\n");
    test::WriteFileText(config_->UpgradeZipFile(), archive_);
    server_ = std::make_unique<TSockUpgdSvr>(*config_);
    server_->Start(0);
    client_ = std::make_unique<TSockClient>("127.0.0.1", server_->Port());
    ASSERT_TRUE(client_->Connect(2000));
    client_->SetReadTimeout(5000);
  }

  // EXPECT is used instead of ASSERT, so a failed send still returns a reply for the caller to
  // check. Rewind makes the reads that follow start from the first parameter.
  TCmdPacket AskUpdate(const std::string& version) {
    TCmdPacket request(CMD_UPDATE, 0, 0, "", 0, SUB_UPD_GET_UPDATE);
    request.Params().WriteShortString("VERSION", version);
    EXPECT_EQ(client_->Send(request), kIoOk);
    TCmdPacket reply;
    EXPECT_EQ(client_->Receive(reply), kIoOk);
    reply.Params().Rewind();
    return reply;
  }

  // True when nothing more arrives within a short while.
  bool NothingFollows() {
    // The short timeout is restored to 5000 ms afterwards, so later receives in the test are
    // unaffected.
    client_->SetReadTimeout(300);
    TCmdPacket extra;
    const int code = client_->Receive(extra);
    client_->SetReadTimeout(5000);
    return code == kIoTimeout;
  }

  std::string Logs() { return test::ReadLogs(config_->logs_dir); }

  TempDir dir_;
  std::unique_ptr<TSvrUpgradeConfig> config_;
  std::string archive_;
  std::unique_ptr<TSockUpgdSvr> server_;
  std::unique_ptr<TSockClient> client_;
};

TEST_F(UpgdServerTest, OfferedVersionGetsOnlyTheVersion) {
  TCmdPacket reply = AskUpdate("v1.2.3");
  EXPECT_EQ(reply.Result, kResultOk);
  EXPECT_EQ(reply.Params().ReadShortString("VERSION"), "v1.2.3");
  StringList desc;
  EXPECT_FALSE(reply.Params().ReadStrings("DESC", desc));
  // An absent FILESIZE gives the default -1.
  EXPECT_EQ(reply.Params().ReadInteger("FILESIZE", -1), -1);
  EXPECT_TRUE(NothingFollows());
}

TEST_F(UpgdServerTest, OtherVersionGetsDescriptionSizeAndTheArchive) {
  // Letter case counts: "V1.2.3" is another version.
  for (const char* version : {"v1.2.2", "V1.2.3", ""}) {
    SCOPED_TRACE(version);
    TCmdPacket reply = AskUpdate(version);
    ASSERT_EQ(reply.Result, kResultOk);
    EXPECT_EQ(reply.Params().ReadShortString("VERSION"), "v1.2.3");
    StringList desc;
    ASSERT_TRUE(reply.Params().ReadStrings("DESC", desc));
    // The trailing CRLF adds no empty last line, but the blank line in the middle stays.
    EXPECT_EQ(desc, (StringList{"Version : v1.2.3", "", "Faster search", "Fixes"}));
    EXPECT_EQ(reply.Params().ReadInteger("FILESIZE", -1), static_cast<int32_t>(archive_.size()));

    const std::string received = dir_.path() + "received.zip";
    // The archive arrives as a separate file frame after the reply.
    ASSERT_EQ(RecvFile(received, *client_->Conn()), kIoOk);
    EXPECT_EQ(test::ReadFileText(received), archive_);
    EXPECT_TRUE(NothingFollows());
  }
  // Nothing is logged for these requests beyond the connection itself.
  EXPECT_EQ(Logs().find("[ERR] "), std::string::npos) << Logs();
}

TEST_F(UpgdServerTest, MissingUpgradeFileAnswers255WithoutTheArchive) {
  for (const std::string& missing : {config_->UpgradeZipFile(), config_->UpgradeDescFile()}) {
    SCOPED_TRACE(missing);
    // Each file is moved away in turn and restored at the end of the loop, so the other one is
    // present.
    std::filesystem::rename(missing, missing + ".away");
    TCmdPacket reply = AskUpdate("v1.0.0");
    EXPECT_EQ(reply.Result, kResultFailed);
    EXPECT_EQ(reply.Params().ReadShortString("VERSION"), "v1.2.3");
    StringList desc;
    EXPECT_FALSE(reply.Params().ReadStrings("DESC", desc));
    EXPECT_EQ(reply.Params().ReadInteger("FILESIZE", -1), -1);
    EXPECT_TRUE(NothingFollows());
    std::filesystem::rename(missing + ".away", missing);
  }
  // The connection survives the failures: once both files are back, the reply is Ok.
  EXPECT_EQ(AskUpdate("v1.0.0").Result, kResultOk);  // same connection, files back
}

TEST_F(UpgdServerTest, UnknownSubCommandsAreLoggedAndUnanswered) {
  struct Case {
    uint16_t command;
    uint16_t sub;
    const char* line;  // nullptr: nothing logged
  };
  // Two of these subcommands are logged as errors and the third is not, and none gets a reply.
  const Case cases[] = {
      {CMD_UPDATE, 3, "Unknown Sub Command in CMD_UPDATE."},
      {CMD_SERVER, SUB_SVR_GET_SESSION, "Unknown Sub Command in CMD_SERVER."},
      {CMD_PRJ, 1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sub);
    TCmdPacket request(c.command, 0, 0, "", 0, c.sub);
    ASSERT_EQ(client_->Send(request), kIoOk);
    EXPECT_TRUE(NothingFollows());
    if (c.line != nullptr) {
      // rfind(prefix, 0) == 0 means the log line starts with that prefix.
      EXPECT_EQ(test::LineWith(Logs(), c.line).rfind("[ERR] ", 0), 0u) << Logs();
    }
  }
  // Exactly two [ERR] lines, so the CMD_PRJ case logged nothing as an error.
  EXPECT_EQ(test::CountLines(Logs(), "[ERR] "), 2);
  // The connection still serves.
  EXPECT_EQ(AskUpdate("v1.2.3").Result, kResultOk);
}

TEST_F(UpgdServerTest, ConnectionsListIsEmpty) {
  // The extra connection stays open, yet the sessions list must still be empty.
  TSockClient other("127.0.0.1", server_->Port());
  ASSERT_TRUE(other.Connect(2000));
  const MonitorReply<SessionRow> sessions = AskSessions(*client_);
  EXPECT_EQ(sessions.status, MonitorStatus::kOk);
  EXPECT_TRUE(sessions.rows.empty());
  // The runner logs after the handler has replied.
  const std::string text = "SUB_SVR_VIEW_CONNECTIONS : 127.0.0.1(ID:,UserNo:0, Handle: 1) ";
  ASSERT_TRUE(test::WaitFor([&] { return !test::LineWith(Logs(), text).empty(); })) << Logs();
  EXPECT_EQ(test::LineWith(Logs(), text).rfind("[MID] ", 0), 0u) << Logs();
}

}  // namespace
}  // namespace ksl
