// TSockServer on real loopback sockets: the request loop, the runners, the
// connections list, frame limits, Stop and the connection lookup.
#include "net/sock_server.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "net/monitor_replies.h"
#include "net/sock_client.h"
#include "net_test_util.h"
#include "shared/compress.h"
#include "shared/log.h"

namespace ksl {
namespace {

using test::TempDir;

constexpr uint16_t kSubEcho = 1;
constexpr uint16_t kSubRaise = 2;
constexpr uint16_t kSubLogin = 3;
constexpr uint16_t kSubHookThrows = 9;
constexpr uint16_t kSubHold = 10;  // answers once the test opens the gate

class SockServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitLog(dir_.path() + "Logs/", "_Test");
    server_.SetOnConnect([this](TConnection&) { ++connects_; });
    server_.SetOnDisconnect([this](TConnection& conn) {
      conn.FreeSession();
      ++disconnects_;
    });
    server_.SetOnRequest([this](const std::string& ip, TConnection& conn, TCmdPacket& request) {
      Dispatch(ip, conn, request);
    });
  }
  void TearDown() override { server_.Stop(); }

  void Dispatch(const std::string& ip, TConnection& conn, TCmdPacket& request) {
    switch (request.SubCommand) {
      case kSubEcho:
        server_.RunRequest("ECHO", ip, 1, conn, request,
                           [](const std::string&, TConnection& c, int&, std::string& message,
                              TCmdPacket& reply, TCmdPacket& req) {
                             req.Params().Rewind();
                             const std::string x = req.Params().ReadShortString("X");
                             reply.Params().WriteShortString("X", x);
                             message = "echoed " + x;
                             SendCmdPacket(c.Conn(), reply);
                           });
        break;
      case kSubRaise:
        server_.RunRequest(
            "RAISE", ip, 1, conn, request,
            [](const std::string&, TConnection&, int&, std::string&, TCmdPacket& reply, TCmdPacket&) {
              reply.Params().WriteInteger("HALF", 1);  // must not reach the peer
              throw std::runtime_error("boom");
            });
        break;
      case kSubLogin:
        server_.MakeSession(ip, request.UserID, conn, kProjectSessionKind, request.UserNo);
        server_.RunRequest("LOGIN", ip, 1, conn, request,
                           [](const std::string&, TConnection& c, int&, std::string&, TCmdPacket& reply,
                              TCmdPacket&) { SendCmdPacket(c.Conn(), reply); });
        break;
      case SUB_SVR_VIEW_CONNECTIONS:
        server_.RunRequest(
            "SUB_SVR_VIEW_CONNECTIONS", ip, 1, conn, request,
            [this](const std::string& i, TConnection& c, int& level, std::string& message, TCmdPacket& reply,
                   TCmdPacket& req) { server_.ViewConnections(i, c, level, message, reply, req); });
        break;
      case kSubHookThrows:
        throw std::runtime_error("hook failed");
      case kSubHold: {
        ++holding_;
        std::unique_lock lock(hold_lock_);
        hold_open_.wait(lock, [this] { return hold_released_; });
        TCmdPacket reply = TCmdPacket::ReplyTo(request);
        SendCmdPacket(conn.Conn(), reply);
        break;
      }
      default:
        break;
    }
  }

  std::unique_ptr<TSockClient> Client(const std::string& user = "alice", int user_no = 7) {
    auto client = std::make_unique<TSockClient>("127.0.0.1", server_.Port());
    EXPECT_TRUE(client->Connect(2000)) << client->LastError();
    client->SetReadTimeout(5000);
    client->UserID = user;
    client->UserNo = user_no;
    return client;
  }

  // Sends a request and receives its reply.
  TCmdPacket Ask(TSockClient& client, uint16_t sub, const std::string& x = "") {
    TCmdPacket request(CMD_SERVER, 0, 0, "", 0, sub);
    if (!x.empty()) request.Params().WriteShortString("X", x);
    EXPECT_EQ(client.Send(request), kIoOk);
    TCmdPacket reply;
    EXPECT_EQ(client.Receive(reply), kIoOk);
    return reply;
  }

  std::string Logs() { return test::ReadLogs(dir_.path() + "Logs/"); }

  void ReleaseHolds() {
    {
      std::scoped_lock lock(hold_lock_);
      hold_released_ = true;
    }
    hold_open_.notify_all();
  }

  // A whole request frame whose body inflates to about `plain_bytes`.
  static std::string InflatingRequest(uint16_t sub, size_t plain_bytes) {
    TCmdPacket request(CMD_SERVER, 0, 0, "", 0, sub);
    request.Params().WriteLongString("PAD", std::string(plain_bytes, 'a'));
    TStreamData body;
    request.EncodeTo(body);
    TMemoryStream packed;
    if (!CompressStream(body.Stream(), packed, kZipChunk)) throw std::runtime_error("compress");
    const auto size = static_cast<int64_t>(packed.Size());
    return test::RawHeader(kFrameMagic, size, FrameCheck(size), true) + packed.Bytes();
  }

  TempDir dir_;
  TSockServer server_;
  std::mutex hold_lock_;
  std::condition_variable hold_open_;
  bool hold_released_ = false;  // guarded by hold_lock_
  std::atomic<int> holding_{0};
  std::atomic<int> connects_{0};
  std::atomic<int> disconnects_{0};
};

TEST_F(SockServerTest, RaisingHandlerAnswers255AndTheConnectionGoesOn) {
  server_.Start(0);
  auto client = Client();

  TCmdPacket failed = Ask(*client, kSubRaise, "ignored");
  EXPECT_EQ(failed.Result, kResultFailed);
  ASSERT_TRUE(failed.HasParams());
  EXPECT_EQ(failed.Params().Size(), 0u);
  EXPECT_EQ(failed.UserID, "alice");
  EXPECT_EQ(failed.UserNo, 7);

  TCmdPacket echoed = Ask(*client, kSubEcho, "hello");
  EXPECT_EQ(echoed.Result, kResultOk);
  echoed.Params().Rewind();
  EXPECT_EQ(echoed.Params().ReadShortString("X"), "hello");

  // A hook that raises outside the runners is logged; the loop goes on.
  TCmdPacket hook(CMD_SERVER, 0, 0, "", 0, kSubHookThrows);
  ASSERT_EQ(client->Send(hook), kIoOk);
  EXPECT_EQ(Ask(*client, kSubEcho, "again").Result, kResultOk);

  const std::string logs = Logs();
  EXPECT_NE(logs.find("[ERR] "), std::string::npos);
  EXPECT_NE(logs.find(" - RAISE : 127.0.0.1(ID:alice,UserNo:7, Handle: 1) : boom\r\n"), std::string::npos)
      << logs;
  EXPECT_NE(logs.find("[MID] "), std::string::npos);
  EXPECT_NE(logs.find(" - ECHO : 127.0.0.1(ID:alice,UserNo:7, Handle: 1) echoed hello\r\n"),
            std::string::npos)
      << logs;
  EXPECT_NE(logs.find("Exception occured in ServerExecute (IP:127.0.0.1): hook failed"), std::string::npos)
      << logs;
  EXPECT_NE(logs.find("Connected. (Connection Count: 1, Handle: 1, From: 127.0.0.1) "), std::string::npos)
      << logs;
}

// A header the frame layer refuses ends the connection after the level-1
// receive error line.
TEST_F(SockServerTest, RefusedFrameHeaderEndsTheConnection) {
  struct Case {
    const char* name;
    int32_t magic;
    int32_t check_offset;
  };
  const Case cases[] = {{"bad magic", kFrameMagic + 1, 0}, {"bad check", kFrameMagic, 1}};
  server_.Start(0);
  int handle = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++handle;
    auto raw = test::ConnectRaw(server_.Port());
    const std::string header = test::RawHeader(c.magic, 10, FrameCheck(10) + c.check_offset, true);
    ASSERT_EQ(raw->Write(header.data(), header.size()), IoStatus::kOk);
    EXPECT_TRUE(test::PeerCloses(*raw));
    const std::string text = "Recive Error (Connection Count: 1) - Handle (" + std::to_string(handle) +
                             ") might be disconnected. ";
    ASSERT_TRUE(test::WaitFor([&] { return !test::LineWith(Logs(), text).empty(); })) << Logs();
    const std::string line = test::LineWith(Logs(), text);
    EXPECT_EQ(line.rfind("[MID] ", 0), 0u) << line;
    EXPECT_EQ(line.substr(line.size() - text.size()), text);
    const std::string gone = "Disconnected. (Connection Count: 0, Handle: " + std::to_string(handle) + ") ";
    EXPECT_TRUE(test::WaitFor([&] { return !test::LineWith(Logs(), gone).empty(); })) << Logs();
  }
}

// Bodies over the limit, announced or inflated, are never taken into memory:
// the connection ends with a level-3 line.
TEST_F(SockServerTest, FrameOverTheLimitEndsTheConnection) {
  FrameLimits limits;
  limits.max_packet_body = 4096;
  server_.SetFrameLimits(limits);
  server_.Start(0);

  // Announced too large.
  {
    auto raw = test::ConnectRaw(server_.Port());
    const std::string header = test::RawHeader(kFrameMagic, 1 << 20, FrameCheck(1 << 20), false);
    ASSERT_EQ(raw->Write(header.data(), header.size()), IoStatus::kOk);
    EXPECT_TRUE(test::PeerCloses(*raw));
  }
  // Small on the wire, too large once inflated.
  {
    TMemoryStream plain(std::string(100000, 'a'));
    TMemoryStream packed;
    ASSERT_TRUE(CompressStream(plain, packed, kZipChunk));
    ASSERT_LT(packed.Size(), 4096u);
    auto raw = test::ConnectRaw(server_.Port());
    const auto size = static_cast<int64_t>(packed.Size());
    const std::string frame = test::RawHeader(kFrameMagic, size, FrameCheck(size), true) + packed.Bytes();
    ASSERT_EQ(raw->Write(frame.data(), frame.size()), IoStatus::kOk);
    EXPECT_TRUE(test::PeerCloses(*raw));
  }
  ASSERT_TRUE(test::WaitFor([&] { return disconnects_ == 2; }));
  const std::string logs = Logs();
  const std::string text = "Frame over the limit of 4096 bytes from 127.0.0.1";
  EXPECT_EQ(test::CountLines(logs, text), 2) << logs;
  EXPECT_EQ(test::LineWith(logs, text).rfind("[ERR] ", 0), 0u) << logs;
}

// A request is a small packet: one that inflates past the request limit ends
// the connection even though the packet limit (for frames handlers ask for)
// would allow it.
TEST_F(SockServerTest, RequestsHaveALimitOfTheirOwnBelowThePacketLimit) {
  FrameLimits limits;
  limits.max_packet_body = int64_t{64} << 20;
  limits.max_request_body = int64_t{1} << 20;
  server_.SetFrameLimits(limits);
  server_.Start(0);
  auto raw = test::ConnectRaw(server_.Port());
  const std::string frame = InflatingRequest(kSubEcho, 3 << 20);
  ASSERT_LT(frame.size(), 64u * 1024);
  ASSERT_EQ(raw->Write(frame.data(), frame.size()), IoStatus::kOk);
  EXPECT_TRUE(test::PeerCloses(*raw));
  ASSERT_TRUE(test::WaitFor([&] { return disconnects_ == 1; }));
  const std::string line = test::LineWith(Logs(), "Frame over the limit of 1048576 bytes from 127.0.0.1");
  EXPECT_EQ(line.rfind("[ERR] ", 0), 0u) << Logs();

  // Under the limit it is served as before.
  auto client = Client();
  EXPECT_EQ(Ask(*client, kSubEcho, "small").Result, kResultOk);
}

// Request bodies held at once, received, inflated or being handled, come
// from one budget: a request that finds no room waits, then its connection
// ends with a level-3 line; room given back serves the next one.
TEST_F(SockServerTest, ThePacketBudgetBoundsWhatAllConnectionsHoldAtOnce) {
  ConnectionLimits conn_limits;
  conn_limits.packet_budget = 1536 * 1024;
  conn_limits.budget_wait_ms = 200;
  server_.SetConnectionLimits(conn_limits);
  server_.Start(0);
  const std::string frame = InflatingRequest(kSubHold, 900 * 1024);

  auto holder = test::ConnectRaw(server_.Port(), 20000);
  ASSERT_EQ(holder->Write(frame.data(), frame.size()), IoStatus::kOk);
  ASSERT_TRUE(test::WaitFor([&] { return holding_ == 1; }));

  auto refused = test::ConnectRaw(server_.Port());
  ASSERT_EQ(refused->Write(frame.data(), frame.size()), IoStatus::kOk);
  const bool closed = test::PeerCloses(*refused, 20000);
  ReleaseHolds();
  EXPECT_TRUE(closed) << "the second request must not be served while the first holds the budget";
  EXPECT_EQ(holding_, 1);
  uint8_t result = 0;
  EXPECT_TRUE(test::ReplyHasParamBlock(*holder, &result));
  EXPECT_EQ(result, kResultOk);
  const std::string line = test::LineWith(Logs(), "Packet memory budget of 1572864 bytes is used up");
  EXPECT_EQ(line.rfind("[ERR] ", 0), 0u) << Logs();

  // The budget came back whole: the same request is served again.
  auto again = test::ConnectRaw(server_.Port(), 20000);
  ASSERT_EQ(again->Write(frame.data(), frame.size()), IoStatus::kOk);
  EXPECT_TRUE(test::ReplyHasParamBlock(*again, &result));
}

// A connection that never completes its first frame, or stalls inside a
// frame, is closed; one that waits between whole requests is not.
TEST_F(SockServerTest, SilentOrStalledConnectionsCloseIdleOnesStay) {
  ConnectionLimits conn_limits;
  conn_limits.first_frame_ms = 300;
  conn_limits.stall_ms = 300;
  server_.SetConnectionLimits(conn_limits);
  server_.Start(0);
  const std::string header = test::RawHeader(kFrameMagic, 100, FrameCheck(100), false);

  auto silent = test::ConnectRaw(server_.Port());
  auto dribbling = test::ConnectRaw(server_.Port());
  ASSERT_EQ(dribbling->Write(header.data(), 10), IoStatus::kOk);
  auto idle = Client();
  EXPECT_EQ(Ask(*idle, kSubEcho, "first").Result, kResultOk);
  EXPECT_TRUE(test::PeerCloses(*silent, 20000));
  EXPECT_TRUE(test::PeerCloses(*dribbling, 20000));

  // Idle well past both limits, then a whole request: still served.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_EQ(Ask(*idle, kSubEcho, "after a pause").Result, kResultOk);
  // A request that stops halfway is cut off.
  ASSERT_EQ(idle->Conn()->Write(header.data(), header.size()), IoStatus::kOk);
  TCmdPacket none;
  EXPECT_EQ(idle->Receive(none), kIoNotConnected);

  ASSERT_TRUE(test::WaitFor([&] { return disconnects_ == 3; }));
  const std::string logs = Logs();
  EXPECT_EQ(test::CountLines(logs, "No whole first frame in time (FIRST_FRAME_SEC) from 127.0.0.1"), 2)
      << logs;
  EXPECT_EQ(test::CountLines(logs, "No progress inside a frame (STALL_SEC) from 127.0.0.1"), 1) << logs;
}

TEST_F(SockServerTest, ConnectionCapClosesNewPeersWithOneLine) {
  ConnectionLimits conn_limits;
  conn_limits.max_connections = 2;
  server_.SetConnectionLimits(conn_limits);
  server_.Start(0);
  auto first = Client();
  auto second = Client();
  ASSERT_EQ(Ask(*first, kSubEcho, "1").Result, kResultOk);
  ASSERT_EQ(Ask(*second, kSubEcho, "2").Result, kResultOk);
  for (int i = 0; i < 3; ++i) {
    auto over = test::ConnectRaw(server_.Port());
    EXPECT_TRUE(test::PeerCloses(*over)) << i;
  }
  EXPECT_EQ(connects_, 2);
  const std::string logs = Logs();
  const std::string text = "Connection cap of 2 reached (MAX_CONNECTIONS)";
  EXPECT_EQ(test::CountLines(logs, text), 1) << logs;
  EXPECT_EQ(test::LineWith(logs, text).rfind("[ERR] ", 0), 0u);

  first.reset();
  ASSERT_TRUE(test::WaitFor([&] { return disconnects_ == 1; }));
  auto third = Client();
  EXPECT_EQ(Ask(*third, kSubEcho, "3").Result, kResultOk);
}

TEST_F(SockServerTest, ConnectionThreadsHaveASmallStack) {
  std::atomic<size_t> stack{0};
  server_.SetOnConnect([&](TConnection&) {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
    size_t size = 0;
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
    stack = size;
  });
  server_.Start(0);
  auto client = Client();
  EXPECT_EQ(Ask(*client, kSubEcho, "x").Result, kResultOk);
  EXPECT_GT(stack.load(), 0u);
  EXPECT_LE(stack.load(), size_t{4} << 20) << "thousands of connections must not reserve 8 MiB each";
}

TEST_F(SockServerTest, ConnectionsListCountsOnlyConnectionsWithASession) {
  server_.Start(0);
  auto anonymous = Client("nobody", 0);  // handle 1: connected, never logs in
  auto alice = Client("alice", 7);       // handle 2
  auto bob = Client("bob", 8);           // handle 3
  auto carol = Client("carol", 9);       // handle 4
  ASSERT_TRUE(test::WaitFor([&] { return connects_ == 4; }));
  const DateTime before = DateTime::Now().AddMillis(-2000);
  EXPECT_EQ(Ask(*alice, kSubLogin).Result, kResultOk);
  EXPECT_EQ(Ask(*bob, kSubLogin).Result, kResultOk);
  EXPECT_EQ(Ask(*carol, kSubLogin).Result, kResultOk);
  carol->Disconnect();
  ASSERT_TRUE(test::WaitFor([&] { return disconnects_ == 1; }));

  TCmdPacket reply = Ask(*anonymous, SUB_SVR_VIEW_CONNECTIONS);
  ASSERT_EQ(reply.Result, kResultOk);
  TStreamData& params = reply.Params();
  const auto rows = DecodeSessions(params);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  struct Row {
    uint32_t handle;
    int user_no;
    std::string user_id;
  };
  const Row expected[] = {{2, 7, "alice"}, {3, 8, "bob"}};
  for (size_t i = 0; i < rows->size(); ++i) {
    const SessionRow& row = (*rows)[i];
    EXPECT_EQ(row.session, expected[i].handle);
    EXPECT_EQ(row.user_no, expected[i].user_no);
    EXPECT_EQ(row.user_id, expected[i].user_id);
    EXPECT_EQ(row.peer_ip, "127.0.0.1");
    EXPECT_GE(row.connect_time, before);
    EXPECT_LE(row.connect_time, DateTime::Now().AddMillis(2000));
  }
  EXPECT_TRUE(params.AtEnd()) << "the count matches the rows written";
}

TEST_F(SockServerTest, StopEndsEveryConnectionPromptly) {
  server_.Start(0);
  std::vector<std::unique_ptr<TSocketConnection>> raws;
  raws.reserve(5);
  for (int i = 0; i < 5; ++i) raws.push_back(test::ConnectRaw(server_.Port()));
  ASSERT_TRUE(test::WaitFor([&] { return server_.ConnectionCount() == 5; }));
  // One connection is half-way through a frame: its thread is in a read.
  const std::string half = test::RawHeader(kFrameMagic, 100, FrameCheck(100), true).substr(0, 10);
  ASSERT_EQ(raws[0]->Write(half.data(), half.size()), IoStatus::kOk);

  const auto start = std::chrono::steady_clock::now();
  server_.Stop();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, std::chrono::seconds(2));
  EXPECT_EQ(server_.State(), TSockServer::kStopped);
  EXPECT_EQ(server_.ConnectionCount(), 0);
  EXPECT_EQ(disconnects_, 5);  // every hook has run when Stop returns
  for (auto& raw : raws) EXPECT_TRUE(test::PeerCloses(*raw, 2000));
  // Nothing listens any more.
  EXPECT_EQ(TSocketConnection::Connect("127.0.0.1", server_.Port(), 1000), nullptr);

  // And the server can start again.
  server_.Start(0);
  auto client = Client();
  EXPECT_EQ(Ask(*client, kSubEcho, "back").Result, kResultOk);
}

TEST_F(SockServerTest, ConnectionLookupByHandleCanDisconnectIt) {
  server_.Start(0);
  auto first = Client("alice", 7);
  auto second = Client("bob", 8);
  ASSERT_TRUE(test::WaitFor([&] { return connects_ == 2; }));
  std::shared_ptr<TConnection> conn = server_.FindConnection(2);
  ASSERT_NE(conn, nullptr);
  EXPECT_EQ(conn->Handle(), 2);
  EXPECT_EQ(server_.FindConnection(99), nullptr);

  EXPECT_TRUE(server_.DisconnectHandle(2));
  TCmdPacket reply;
  EXPECT_EQ(second->Receive(reply), kIoNotConnected);
  EXPECT_FALSE(second->IsConnected());
  EXPECT_EQ(Ask(*first, kSubEcho, "still here").Result, kResultOk);
  // Once its thread ended the handle is no longer found; the holder's copy
  // stays safe to use.
  ASSERT_TRUE(test::WaitFor([&] { return server_.FindConnection(2) == nullptr; }));
  conn->Disconnect();
  EXPECT_FALSE(server_.DisconnectHandle(2));
}

TEST_F(SockServerTest, StartOnAPortInUseThrowsAndStaysStopped) {
  TListenSocket taken(0);
  try {
    server_.Start(taken.Port());
    FAIL() << "Start should have thrown";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(std::to_string(taken.Port())), std::string::npos);
  }
  EXPECT_EQ(server_.State(), TSockServer::kStopped);
}

// ---------------------------------------------------------------- RunDbRequest

// A pool that hands out one entry and records what the runner did with it.
struct Entry {
  bool connected = true;
  bool IsConnected() const { return connected; }
};
struct OneEntryPool {
  Entry entry;
  bool fail_acquire = false;
  int acquired_for = 0;
  int releases = 0;
  Entry* Acquire(int handle) {
    if (fail_acquire) throw std::runtime_error("DB Pool : Can not Acquire Database Connection");
    acquired_for = handle;
    return &entry;
  }
  void Release(Entry* e) {
    EXPECT_EQ(e, &entry);
    ++releases;
    throw std::runtime_error("release errors are ignored");
  }
};

TEST(RunDbRequestTest, OutcomesAndReleases) {
  TempDir dir;
  InitLog(dir.path(), "_Test");
  struct Case {
    const char* name;
    bool connected;
    bool fail_acquire;
    bool handler_throws;
    uint8_t result;
    int releases;
    const char* line;
  };
  const Case cases[] = {
      {"ok", true, false, false, kResultOk, 1, " done"},
      {"db down", false, false, false, kResultFailed, 1, " : DB Connect Fail"},
      {"no entry", true, true, false, kResultFailed, 0, " : DB Pool : Can not Acquire Database Connection"},
      {"handler throws", true, false, true, kResultFailed, 1, " : handler failed"},
  };
  TSockServer server;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [mine, peer] = test::SocketPair();
    peer->SetReadTimeout(2000);
    TConnection conn(42, std::move(mine), FrameLimits{});
    OneEntryPool pool;
    pool.entry.connected = c.connected;
    pool.fail_acquire = c.fail_acquire;
    TCmdPacket request(CMD_PRJ, 5, 6, "dave", 3, 77);
    request.Params().WriteInteger("IN", 1);
    bool ran = false;
    server.RunDbRequest(std::string("SUB_TEST_") + c.name, pool, 1, conn, request, "10.1.2.3",
                        [&](const std::string& ip, TConnection& cn, int& level, std::string& msg, Entry& e,
                            TCmdPacket& reply, TCmdPacket& req) {
                          ran = true;
                          EXPECT_EQ(&e, &pool.entry);
                          EXPECT_EQ(ip, "10.1.2.3");
                          EXPECT_EQ(req.UserID, "dave");
                          if (c.handler_throws) throw std::runtime_error("handler failed");
                          level = 2;
                          msg = "done";
                          reply.Params().WriteInteger("OUT", 9);
                          SendCmdPacket(cn.Conn(), reply);
                        });
    EXPECT_EQ(ran, c.connected && !c.fail_acquire);
    EXPECT_EQ(pool.releases, c.releases);
    if (!c.fail_acquire) {
      EXPECT_EQ(pool.acquired_for, 42);
    }
    TCmdPacket reply;
    ASSERT_EQ(RecvCmdPacket(*peer, reply), kIoOk);
    EXPECT_EQ(reply.Result, c.result);
    EXPECT_EQ(reply.UserID, "dave");
    EXPECT_EQ(reply.SessionID, 5);
    reply.Params().Rewind();
    EXPECT_EQ(reply.Params().ReadInteger("OUT", -1), c.result == kResultOk ? 9 : -1);
    const std::string head = std::string("SUB_TEST_") + c.name + " : 10.1.2.3(ID:dave, Handle: 42)";
    const std::string line = test::LineWith(test::ReadLogs(dir.path()), head);
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(line.substr(line.find(head)), head + c.line);
    EXPECT_EQ(line.rfind(c.result == kResultOk ? "[HIG] " : "[ERR] ", 0), 0u) << line;
  }
}

// ---------------------------------------------------------------- ReceiveFileTo

TEST(ReceiveFileToTest, ReplacesTheTargetAndLeavesNoTemporaryFile) {
  TempDir dir;
  const std::string work = dir.path() + "work/";
  std::filesystem::create_directories(work);
  const std::string source = dir.path() + "source.bin";
  const std::string target = dir.path() + "target.bin";
  std::string content(300000, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 31 + 7);
  test::WriteFileText(source, content);
  test::WriteFileText(target, "old content");

  TSockServer server;
  {
    auto [mine, peer] = test::SocketPair();
    TConnection conn(1, std::move(mine), FrameLimits{});
    std::thread sender([&, p = peer.get()] { SendFile(source, *p); });
    EXPECT_EQ(server.ReceiveFileTo(work, target, conn), kIoOk);
    sender.join();
    EXPECT_EQ(test::ReadFileText(target), content);
    EXPECT_TRUE(std::filesystem::is_empty(work));
  }
  {
    // A refused frame leaves the target as it was.
    auto [mine, peer] = test::SocketPair();
    TConnection conn(2, std::move(mine), FrameLimits{});
    const std::string header = test::RawHeader(kFrameMagic + 1, 5, FrameCheck(5), false);
    peer->Write(header.data(), header.size());
    EXPECT_EQ(server.ReceiveFileTo(work, target, conn), kIoBadMagic);
    EXPECT_EQ(test::ReadFileText(target), content);
    EXPECT_TRUE(std::filesystem::is_empty(work));
  }
  {
    // No work folder: no temporary file can be made.
    auto [mine, peer] = test::SocketPair();
    TConnection conn(3, std::move(mine), FrameLimits{});
    EXPECT_EQ(server.ReceiveFileTo(dir.path() + "missing/", target, conn), kIoFileError);
    EXPECT_EQ(test::ReadFileText(target), content);
  }
}

}  // namespace
}  // namespace ksl
