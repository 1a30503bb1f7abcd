// KestrMainSvr as the suite uses it: session keys for loopback callers,
// rotation, restart, the monitor requests, the console's notices, and the
// session gate of a service fetching its key from it.
#include <gtest/gtest.h>

#include "net/monitor_replies.h"
#include "net/net_test_util.h"
#include "net/sock_client.h"
#include "net/svc_server.h"
#include "shared/config.h"
#include "shared/log.h"

namespace ksl {
namespace {

using test::TempDir;

// Fixture that writes a config with a free port and an unreachable database into a temporary home,
// then starts the main service there as a child process.
class MainProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = test::FreePort();
    TSvrMainConfig config(home_.path());
    config.port = port_;
    // A database nobody listens for: the server table cannot be read.
    config.db_host = "127.0.0.1:" + std::to_string(test::FreePort());
    // The child finds this config through the --home argument.
    ASSERT_TRUE(config.SaveConfig());
  }

  // The rotation test passes 1 here and then waits 1100 ms to cross one interval.
  std::unique_ptr<test::Child> Run(int key_interval = 3600) {
    auto child = std::make_unique<test::Child>(
        std::vector<std::string>{test::BinDir() + "KestrMainSvr", "-DEBUG", "--home", home_.path(),
                                 "--key-interval", std::to_string(key_interval)});
    // Waits up to 10 s for the port to accept a connection, so the first request does not race the
    // service's startup.
    EXPECT_TRUE(
        test::WaitFor([&] { return TSocketConnection::Connect("127.0.0.1", port_, 200) != nullptr; }, 10000));
    return child;
  }

  std::unique_ptr<TSockClient> Client() {
    auto client = std::make_unique<TSockClient>("127.0.0.1", port_);
    EXPECT_TRUE(client->Connect(2000));
    client->SetReadTimeout(5000);
    return client;
  }

  // The result plus the key and ID read from the reply; all stay 0 when the send or the receive
  // fails.
  struct Session {
    int result = 0;
    int32_t key = 0;
    int32_t id = 0;
  };
  Session GetSession(TSockClient& client) {
    // Session ID and coded key are set to -1 for a caller that has no session yet.
    TCmdPacket request(CMD_SERVER, -1, -1, "", 0, SUB_SVR_GET_SESSION);
    client.SessionID = -1;
    client.CodedKey = -1;
    Session s;
    if (client.Send(request) != kIoOk) return s;
    TCmdPacket reply;
    if (client.Receive(reply) != kIoOk) return s;
    s.result = reply.Result;
    reply.Params().Rewind();
    s.key = reply.Params().ReadInteger("KEY");
    reply.Params().Rewind();
    s.id = reply.Params().ReadInteger("ID");
    return s;
  }

  std::string Logs() { return test::ReadLogs(home_.path() + "Logs/"); }

  TempDir home_;
  int port_ = 0;
};

TEST_F(MainProgramTest, HandsOutRotatingKeysAndRisingIds) {
  Session before_restart;
  {
    auto child = Run(1);
    auto client = Client();
    const Session first = GetSession(*client);
    ASSERT_EQ(first.result, kResultOk);
    EXPECT_GE(first.id, 1);
    // Within one interval a repeat request gets the same ID and key.
    const Session again = GetSession(*client);
    EXPECT_EQ(again.id, first.id);
    EXPECT_EQ(again.key, first.key);
    // After 1.1 s the one-second interval has passed, so the next request gets an ID one higher
    // and a new key.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    before_restart = GetSession(*client);
    EXPECT_EQ(before_restart.id, first.id + 1);
    EXPECT_NE(before_restart.key, first.key);
    // SIGTERM must end the service with exit code 0; the stop line checked later depends on it.
    child->Signal(SIGTERM);
    EXPECT_EQ(child->Wait().exit_code, 0);
  }
  auto child = Run();
  auto client = Client();
  const Session after = GetSession(*client);
  EXPECT_EQ(after.result, kResultOk);
  // After a restart, IDs keep rising past the last one handed out, and the key is different.
  EXPECT_GT(after.id, before_restart.id);
  EXPECT_NE(after.key, before_restart.key);

  // The request's log line follows its reply.
  const std::string id_line = "Session ID " + std::to_string(after.id);
  // Waits until the line with this ID appears before the whole log is read.
  EXPECT_TRUE(test::WaitFor([&] { return !test::LineWith(Logs(), id_line).empty(); })) << Logs();
  const std::string logs = Logs();
  EXPECT_NE(logs.find("Main Service started...(Port #" + std::to_string(port_) + ")"), std::string::npos);
  EXPECT_NE(logs.find("Main Service Stopped."), std::string::npos);
  // The database address set in SetUp has no listener, so the server table cannot be read.
  EXPECT_NE(logs.find("Server table cannot be read, session keys go to loopback peers only"),
            std::string::npos)
      << logs;
  // Keys never reach the log; the IDs do.
  EXPECT_EQ(logs.find(std::to_string(after.key)), std::string::npos);
}

TEST_F(MainProgramTest, MonitorRequestsAndNotices) {
  auto child = Run();
  auto client = Client();
  // A freshly started service reports no sessions and no pool rows.
  const MonitorReply<SessionRow> sessions = AskSessions(*client);
  EXPECT_EQ(sessions.status, MonitorStatus::kOk);
  EXPECT_TRUE(sessions.rows.empty());
  const MonitorReply<PoolRow> pool = AskPool(*client);
  EXPECT_EQ(pool.status, MonitorStatus::kOk);
  EXPECT_TRUE(pool.rows.empty());

  TCmdPacket broadcast(CMD_SERVER, 0, 0, "", 0, SUB_SVR_BROADCAST_MSG);
  broadcast.Params().WriteShortString("MSG", "Server restarts at noon");
  broadcast.Params().WriteDateTime("DATE", DateTime::FromParts(2026, 3, 4, 5, 6, 7));
  TCmdPacket disabled(CMD_SERVER, 0, 0, "", 0, SUB_SVR_PROJECT_DISABLED);
  disabled.Params().WriteInteger("PRJNO", 42);
  disabled.Params().WriteDateTime("DATE", DateTime::FromParts(2026, 3, 4, 5, 6, 7));
  TCmdPacket approved(CMD_SERVER, 0, 0, "", 0, SUB_SVR_CONTACTS_APPROVED);
  approved.Params().WriteInteger("CNT", 3);
  // The count comes first, then three bare integers, which are logged as USERS:7,8,9.
  for (int user : {7, 8, 9}) approved.Params().WriteInteger(user);
  // A sub-command number the service has no handler for.
  TCmdPacket unknown(CMD_SERVER, 0, 0, "", 0, 99);
  for (TCmdPacket* p : {&broadcast, &disabled, &approved, &unknown}) ASSERT_EQ(client->Send(*p), kIoOk);

  // None is answered; the connection still serves afterwards.
  client->SetReadTimeout(300);
  TCmdPacket none;
  // A 300 ms timeout with no reply shows that none of the four packets was answered.
  EXPECT_EQ(client->Receive(none), kIoTimeout);
  client->SetReadTimeout(5000);
  EXPECT_EQ(GetSession(*client).result, kResultOk);

  // Exactly one session request must be logged.
  ASSERT_TRUE(test::WaitFor([&] { return test::CountLines(Logs(), "SUB_SVR_GET_SESSION") == 1; }));
  const std::string logs = Logs();
  EXPECT_NE(test::LineWith(logs, "SUB_SVR_BROADCAST_MSG : 127.0.0.1(ID:,UserNo:0, Handle: ")
                .find(") DATE:20260304050607 MSG:Server restarts at noon"),
            std::string::npos)
      << logs;
  EXPECT_NE(test::LineWith(logs, "SUB_SVR_PROJECT_DISABLED").find("PRJNO:42 DATE:20260304050607"),
            std::string::npos);
  EXPECT_NE(test::LineWith(logs, "SUB_SVR_CONTACTS_APPROVED").find("CNT:3 USERS:7,8,9"), std::string::npos);
  // rfind from position 0 checks that the line starts with the [ERR] prefix.
  EXPECT_EQ(test::LineWith(logs, "Unknown Sub Command in CMD_SERVER.").rfind("[ERR] ", 0), 0u);
}

TEST_F(MainProgramTest, PacketsOverTheConfiguredLimitEndTheConnection) {
  {
    TSvrMainConfig config(home_.path());
    config.max_packet_mb = 1;
    ASSERT_TRUE(config.SaveConfig());
  }
  auto child = Run();
  auto raw = test::ConnectRaw(port_);
  // One byte over 1 MiB: 1048576 + 1 = 1048577, just past the limit that max_packet_mb = 1 sets.
  const int64_t size = (int64_t{1} << 20) + 1;
  // Only the header is sent; the size it declares must be enough for the service to close the
  // connection.
  const std::string header = test::RawHeader(kFrameMagic, size, FrameCheck(size), false);
  ASSERT_EQ(raw->Write(header.data(), header.size()), IoStatus::kOk);
  EXPECT_TRUE(test::PeerCloses(*raw));
  EXPECT_TRUE(test::WaitFor([&] {
    return Logs().find("Frame over the limit of 1048576 bytes") != std::string::npos;
  })) << Logs();
}

// A service's session gate fetching its key from the stand-in: the way a
// user gets a session on one machine.
TEST_F(MainProgramTest, SessionGateAcceptsKeysFromTheStandIn) {
  auto child = Run();
  InitLog(home_.path() + "GateLogs/", "_Proj");
  // Tells the gate where to fetch session keys: the main service on port_.
  TSvcServer gate([this](TConnection&, std::string& host, int& port) {
    host = "127.0.0.1";
    port = port_;
    return true;
  });
  gate.SetOnRequest([&](const std::string&, TConnection& conn, TCmdPacket& request) {
    // A request that fails the session check gets no reply from this handler.
    if (!gate.CheckSession(request, conn)) return;
    TCmdPacket reply(request, false);
    SendCmdPacket(conn.Conn(), reply);
  });
  // Port 0 lets the gate pick a free port, which gate.Port() reads back.
  gate.Start(0);

  auto main_client = Client();
  const Session session = GetSession(*main_client);
  ASSERT_EQ(session.result, kResultOk);

  TSockClient user("127.0.0.1", gate.Port());
  ASSERT_TRUE(user.Connect(2000));
  user.SetReadTimeout(15000);
  user.UserID = "alice";
  user.UserNo = 12;
  user.SessionID = session.id;
  // The coded key is the session key XORed with the user number, 12.
  user.CodedKey = session.key ^ 12;
  TCmdPacket request(CMD_PRJ, 0, 0, "", 0, 1);
  ASSERT_EQ(user.Send(request), kIoOk);
  TCmdPacket reply;
  ASSERT_EQ(user.Receive(reply), kIoOk);
  // An OK result shows that the gate accepted the ID and coded key handed out by the main service.
  EXPECT_EQ(reply.Result, kResultOk);
  gate.Stop();
}

}  // namespace
}  // namespace ksl
