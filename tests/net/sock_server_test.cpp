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
#include "net/request_runner.h"
#include "net/sock_client.h"
#include "net_test_util.h"
#include "shared/compress.h"
#include "shared/log.h"

namespace ksl {
namespace {

using test::TempDir;

// Sub commands understood by this fixture's dispatcher; any other command hits the default case
// and gets no reply.
constexpr uint16_t kSubEcho = 1;
constexpr uint16_t kSubRaise = 2;
constexpr uint16_t kSubLogin = 3;
constexpr uint16_t kSubHookThrows = 9;
// The hold request keeps its connection thread waiting until ReleaseHolds opens the gate.
constexpr uint16_t kSubHold = 10;  // answers once the test opens the gate

class SockServerTest : public ::testing::Test {
 protected:
  // The log goes into its own Logs/ folder, so Logs() reads only this server's lines.
  void SetUp() override {
    InitLog(dir_.path() + "Logs/", "_Test");
    server_.SetOnConnect([this](Connection&) { ++connects_; });
    // Freeing the session on disconnect is what drops a closed connection from the connections
    // list.
    server_.SetOnDisconnect([this](Connection& conn) {
      conn.FreeSession();
      ++disconnects_;
    });
    server_.SetOnRequest([this](const std::string& ip, Connection& conn, TCmdPacket& request) {
      Dispatch(ip, conn, request);
    });
  }
  void TearDown() override { server_.Stop(); }

  // Runs on each connection's own thread, one request at a time.
  void Dispatch(const std::string& ip, Connection& conn, TCmdPacket& request) {
    switch (request.SubCommand) {
      case kSubEcho:
        // The handler echoes the X field and names it in the log message, which the runner appends
        // to its line.
        RunConnectionRequest("ECHO", ip, 1, conn, request, [&](ReplyBuilder& reply, RequestLog& log) {
          request.Params().Rewind();
          const std::string x = request.Params().ReadShortString("X");
          reply.Params().WriteShortString("X", x);
          log.message = "echoed " + x;
          reply.Reply();
        });
        break;
      case kSubRaise:
        RunConnectionRequest("RAISE", ip, 1, conn, request, [](ReplyBuilder& reply, RequestLog&) {
          reply.Params().WriteInteger("HALF", 1);  // must not reach the peer
          throw std::runtime_error("boom");
        });
        break;
      case kSubLogin:
        // The session is made before the runner replies, so it is listed as soon as the client has
        // its answer.
        server_.MakeSession(ip, request.UserID, conn, kProjectSessionKind, request.UserNo);
        RunConnectionRequest("LOGIN", ip, 1, conn, request,
                             [](ReplyBuilder& reply, RequestLog&) { reply.Reply(); });
        break;
      case SUB_SVR_VIEW_CONNECTIONS:
        RunConnectionRequest("SUB_SVR_VIEW_CONNECTIONS", ip, 1, conn, request,
                             [this](ReplyBuilder& reply, RequestLog&) { server_.ViewConnections(reply); });
        break;
      // Throws outside any runner, so no reply is sent and the server's request loop has to log
      // the exception itself.
      case kSubHookThrows:
        throw std::runtime_error("hook failed");
      case kSubHold: {
        // Counted before waiting, so the test can tell when a request has reached the handler.
        ++holding_;
        std::unique_lock lock(hold_lock_);
        // The predicate makes the wait return once the flag is set, even if the notify came
        // earlier.
        hold_open_.wait(lock, [this] { return hold_released_; });
        // The reply is sent only after the gate opens, so the request stays held until then.
        TCmdPacket reply = TCmdPacket::ReplyTo(request);
        SendCmdPacket(conn.Conn(), reply);
        break;
      }
      default:
        break;
    }
  }

  std::unique_ptr<TSockClient> Client(const std::string& user = "alice", int user_no = 7) {
    // Each client connects to the port the server is currently bound to.
    auto client = std::make_unique<TSockClient>("127.0.0.1", server_.Port());
    EXPECT_TRUE(client->Connect(2000)) << client->LastError();
    client->SetReadTimeout(5000);
    // Send stamps these fields on every packet, so the server sees them as the request's user.
    client->UserID = user;
    client->UserNo = user_no;
    return client;
  }

  // Sends a request and receives its reply.
  TCmdPacket Ask(TSockClient& client, uint16_t sub, const std::string& x = "") {
    // Header fields are zero here because the client overwrites them with its own identity.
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
      // The flag is set under the lock and the notify follows, so a waiter either sees the flag or
      // gets woken.
      std::scoped_lock lock(hold_lock_);
      hold_released_ = true;
    }
    hold_open_.notify_all();
  }

  // A whole request frame whose body inflates to about `plain_bytes`.
  static std::string InflatingRequest(uint16_t sub, size_t plain_bytes) {
    TCmdPacket request(CMD_SERVER, 0, 0, "", 0, sub);
    // A long run of one letter compresses to a few bytes, so the wire frame stays small while the
    // inflated body is large.
    request.Params().WriteLongString("PAD", std::string(plain_bytes, 'a'));
    TStreamData body;
    request.EncodeTo(body);
    MemoryStream packed;
    if (!CompressStream(body.Stream(), packed, kZipChunk)) throw std::runtime_error("compress");
    const auto size = static_cast<int64_t>(packed.Size());
    // The header's size and check match the packed bytes, so only the inflated size can get the
    // frame refused.
    return test::RawHeader(kFrameMagic, size, FrameCheck(size), true) + packed.Bytes();
  }

  TempDir dir_;
  TSockServer server_;
  std::mutex hold_lock_;
  std::condition_variable hold_open_;
  bool hold_released_ = false;  // guarded by hold_lock_
  // These counters are atomic because connection threads update them while the test thread reads
  // them.
  std::atomic<int> holding_{0};
  std::atomic<int> connects_{0};
  std::atomic<int> disconnects_{0};
};

TEST_F(SockServerTest, RaisingHandlerAnswers255AndTheConnectionGoesOn) {
  server_.Start(0);
  auto client = Client();

  // The failing handler still gets a reply: result failed, an empty parameter block, and the user
  // fields of the request.
  TCmdPacket failed = Ask(*client, kSubRaise, "ignored");
  EXPECT_EQ(failed.Result, kResultFailed);
  ASSERT_TRUE(failed.HasParams());
  // The HALF field written before the throw is dropped, so the block is empty.
  EXPECT_EQ(failed.Params().Size(), 0u);
  EXPECT_EQ(failed.UserID, "alice");
  EXPECT_EQ(failed.UserNo, 7);

  TCmdPacket echoed = Ask(*client, kSubEcho, "hello");
  EXPECT_EQ(echoed.Result, kResultOk);
  echoed.Params().Rewind();
  EXPECT_EQ(echoed.Params().ReadShortString("X"), "hello");

  // A hook that raises outside the runners is logged; the loop goes on.
  TCmdPacket hook(CMD_SERVER, 0, 0, "", 0, kSubHookThrows);
  // The hook request gets no reply, so the next Ask reads the echo's reply and not a leftover
  // packet.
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
  // The request loop logs the hook's exception with the peer address and keeps serving the
  // connection.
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
  // One header with wrong magic, and one whose check is one above the value FrameCheck gives.
  const Case cases[] = {{"bad magic", kFrameMagic + 1, 0}, {"bad check", kFrameMagic, 1}};
  server_.Start(0);
  int handle = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each new raw connection takes the next handle, 1 then 2, which the log lines name.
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
    // The line must end with the message, with nothing written after it.
    EXPECT_EQ(line.substr(line.size() - text.size()), text);
    const std::string gone = "Disconnected. (Connection Count: 0, Handle: " + std::to_string(handle) + ") ";
    // The connection count drops back to 0 once the refused connection is gone.
    EXPECT_TRUE(test::WaitFor([&] { return !test::LineWith(Logs(), gone).empty(); })) << Logs();
  }
}

// Bodies over the limit, announced or inflated, are never taken into memory:
// the connection ends with a level-3 line.
TEST_F(SockServerTest, FrameOverTheLimitEndsTheConnection) {
  FrameLimits limits;
  // Packet bodies are capped at 4096 bytes for both cases below.
  limits.max_packet_body = 4096;
  server_.SetFrameLimits(limits);
  server_.Start(0);

  // Announced too large.
  {
    auto raw = test::ConnectRaw(server_.Port());
    // The header announces 1 << 20, that is 1048576 bytes, far over 4096, so no body is sent at
    // all.
    const std::string header = test::RawHeader(kFrameMagic, 1 << 20, FrameCheck(1 << 20), false);
    ASSERT_EQ(raw->Write(header.data(), header.size()), IoStatus::kOk);
    EXPECT_TRUE(test::PeerCloses(*raw));
  }
  // Small on the wire, too large once inflated.
  {
    // 100000 bytes of one letter pack to under 4096, so only the inflated size crosses the limit.
    MemoryStream plain(std::string(100000, 'a'));
    MemoryStream packed;
    ASSERT_TRUE(CompressStream(plain, packed, kZipChunk));
    ASSERT_LT(packed.Size(), 4096u);
    auto raw = test::ConnectRaw(server_.Port());
    const auto size = static_cast<int64_t>(packed.Size());
    const std::string frame = test::RawHeader(kFrameMagic, size, FrameCheck(size), true) + packed.Bytes();
    ASSERT_EQ(raw->Write(frame.data(), frame.size()), IoStatus::kOk);
    EXPECT_TRUE(test::PeerCloses(*raw));
  }
  // Both cases must have ended their connections before the log is read.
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
  // The request limit is 1 << 20, that is 1048576 bytes, the number the log line names; the packet
  // limit is 64 MiB.
  limits.max_request_body = int64_t{1} << 20;
  server_.SetFrameLimits(limits);
  server_.Start(0);
  auto raw = test::ConnectRaw(server_.Port());
  // 3 << 20 bytes of padding inflate to about 3 MiB, over the request limit but under the packet
  // limit, while the frame on the wire stays under 64 KiB.
  const std::string frame = InflatingRequest(kSubEcho, 3 << 20);
  ASSERT_LT(frame.size(), 64u * 1024);
  ASSERT_EQ(raw->Write(frame.data(), frame.size()), IoStatus::kOk);
  EXPECT_TRUE(test::PeerCloses(*raw));
  ASSERT_TRUE(test::WaitFor([&] { return disconnects_ == 1; }));
  const std::string line = test::LineWith(Logs(), "Frame over the limit of 1048576 bytes from 127.0.0.1");
  EXPECT_EQ(line.rfind("[ERR] ", 0), 0u) << Logs();

  // Under the limit it is served as before.
  auto client = Client();
  // A fresh connection with a small request is still served after the oversized one was refused.
  EXPECT_EQ(Ask(*client, kSubEcho, "small").Result, kResultOk);
}

// Request bodies held at once, received, inflated or being handled, come
// from one budget: a request that finds no room waits, then its connection
// ends with a level-3 line; room given back serves the next one.
TEST_F(SockServerTest, ThePacketBudgetBoundsWhatAllConnectionsHoldAtOnce) {
  ConnectionLimits conn_limits;
  // The budget is 1536 KiB, 1572864 bytes; one request of about 900 KiB fits, but two at once,
  // about 1800 KiB, do not.
  conn_limits.packet_budget = 1536 * 1024;
  conn_limits.budget_wait_ms = 200;
  server_.SetConnectionLimits(conn_limits);
  server_.Start(0);
  const std::string frame = InflatingRequest(kSubHold, 900 * 1024);

  // The holder's reply comes only after ReleaseHolds, so its read limit is long.
  auto holder = test::ConnectRaw(server_.Port(), 20000);
  ASSERT_EQ(holder->Write(frame.data(), frame.size()), IoStatus::kOk);
  // The first request is now held inside the handler, still counting against the budget.
  ASSERT_TRUE(test::WaitFor([&] { return holding_ == 1; }));

  auto refused = test::ConnectRaw(server_.Port());
  ASSERT_EQ(refused->Write(frame.data(), frame.size()), IoStatus::kOk);
  // The second request finds no room, waits the 200 ms budget_wait_ms, and its connection is
  // closed.
  const bool closed = test::PeerCloses(*refused, 20000);
  // The gate opens only after the check, so the holder's request was still held while the second
  // one waited.
  ReleaseHolds();
  EXPECT_TRUE(closed) << "the second request must not be served while the first holds the budget";
  // Still 1, so the refused request never reached the handler.
  EXPECT_EQ(holding_, 1);
  uint8_t result = 0;
  // The holder still gets a whole reply with its parameter block and an OK result.
  EXPECT_TRUE(test::ReplyHasParamBlock(*holder, &result));
  EXPECT_EQ(result, kResultOk);
  const std::string line = test::LineWith(Logs(), "Packet memory budget of 1572864 bytes is used up");
  EXPECT_EQ(line.rfind("[ERR] ", 0), 0u) << Logs();

  // The budget came back whole: the same request is served again.
  auto again = test::ConnectRaw(server_.Port(), 20000);
  ASSERT_EQ(again->Write(frame.data(), frame.size()), IoStatus::kOk);
  // The holder's budget was given back, so the same 900 KiB request fits again.
  EXPECT_TRUE(test::ReplyHasParamBlock(*again, &result));
}

// A connection that never completes its first frame, or stalls inside a
// frame, is closed; one that waits between whole requests is not.
TEST_F(SockServerTest, SilentOrStalledConnectionsCloseIdleOnesStay) {
  ConnectionLimits conn_limits;
  // A connection has 300 ms to complete its first frame and 300 ms to show progress inside any
  // later frame.
  conn_limits.first_frame_ms = 300;
  conn_limits.stall_ms = 300;
  server_.SetConnectionLimits(conn_limits);
  server_.Start(0);
  const std::string header = test::RawHeader(kFrameMagic, 100, FrameCheck(100), false);

  auto silent = test::ConnectRaw(server_.Port());
  auto dribbling = test::ConnectRaw(server_.Port());
  // Ten bytes of a header and then nothing: this connection never completes its first frame
  // either.
  ASSERT_EQ(dribbling->Write(header.data(), 10), IoStatus::kOk);
  auto idle = Client();
  EXPECT_EQ(Ask(*idle, kSubEcho, "first").Result, kResultOk);
  // The silent and the dribbling connections are both logged under the first-frame limit, which is
  // why that line is counted twice below.
  EXPECT_TRUE(test::PeerCloses(*silent, 20000));
  EXPECT_TRUE(test::PeerCloses(*dribbling, 20000));

  // Idle well past both limits, then a whole request: still served.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  // After a 1 s pause between whole requests, the idle connection is still served.
  EXPECT_EQ(Ask(*idle, kSubEcho, "after a pause").Result, kResultOk);
  // A request that stops halfway is cut off.
  ASSERT_EQ(idle->Conn()->Write(header.data(), header.size()), IoStatus::kOk);
  TCmdPacket none;
  EXPECT_EQ(idle->Receive(none), kIoNotConnected);

  // Three closed: silent, dribbling and the stalled idle client.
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
    // Three attempts over the cap of 2 are each closed, yet only one log line is written for them.
    auto over = test::ConnectRaw(server_.Port());
    EXPECT_TRUE(test::PeerCloses(*over)) << i;
  }
  // Connections closed at the cap never reach the connect hook.
  EXPECT_EQ(connects_, 2);
  const std::string logs = Logs();
  const std::string text = "Connection cap of 2 reached (MAX_CONNECTIONS)";
  EXPECT_EQ(test::CountLines(logs, text), 1) << logs;
  EXPECT_EQ(test::LineWith(logs, text).rfind("[ERR] ", 0), 0u);

  // Dropping a client frees a slot, and once its disconnect hook has run a new client is served.
  first.reset();
  ASSERT_TRUE(test::WaitFor([&] { return disconnects_ == 1; }));
  auto third = Client();
  EXPECT_EQ(Ask(*third, kSubEcho, "3").Result, kResultOk);
}

TEST_F(SockServerTest, ConnectionThreadsHaveASmallStack) {
  std::atomic<size_t> stack{0};
  server_.SetOnConnect([&](Connection&) {
    pthread_attr_t attr;
    // If the attributes cannot be read, stack stays 0 and the check below fails.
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
  // 4 MiB is 4194304 bytes, well under the usual 8 MiB default thread stack.
  EXPECT_LE(stack.load(), size_t{4} << 20) << "thousands of connections must not reserve 8 MiB each";
}

TEST_F(SockServerTest, ConnectionsListCountsOnlyConnectionsWithASession) {
  server_.Start(0);
  // Handles are given in connect order, so these four clients hold handles 1 to 4.
  auto anonymous = Client("nobody", 0);  // handle 1: connected, never logs in
  auto alice = Client("alice", 7);       // handle 2
  auto bob = Client("bob", 8);           // handle 3
  auto carol = Client("carol", 9);       // handle 4
  ASSERT_TRUE(test::WaitFor([&] { return connects_ == 4; }));
  // The lower bound is set 2 s early to allow for clock rounding in the recorded connect time.
  const DateTime before = DateTime::Now().AddMillis(-2000);
  EXPECT_EQ(Ask(*alice, kSubLogin).Result, kResultOk);
  EXPECT_EQ(Ask(*bob, kSubLogin).Result, kResultOk);
  EXPECT_EQ(Ask(*carol, kSubLogin).Result, kResultOk);
  // Carol logs in and then leaves, so her row must be gone by the time the list is read.
  carol->Disconnect();
  ASSERT_TRUE(test::WaitFor([&] { return disconnects_ == 1; }));

  // The list is asked from the connection without a session, which does not list itself.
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
  // Only the logged-in connections that are still open appear, in handle order: 2 for alice and 3
  // for bob.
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
  // Nothing follows the rows, so the count written matches the rows written.
  EXPECT_TRUE(params.AtEnd()) << "the count matches the rows written";
}

TEST_F(SockServerTest, StopEndsEveryConnectionPromptly) {
  server_.Start(0);
  std::vector<std::unique_ptr<SocketConnection>> raws;
  raws.reserve(5);
  for (int i = 0; i < 5; ++i) raws.push_back(test::ConnectRaw(server_.Port()));
  ASSERT_TRUE(test::WaitFor([&] { return server_.ConnectionCount() == 5; }));
  // One connection is half-way through a frame: its thread is in a read.
  const std::string half = test::RawHeader(kFrameMagic, 100, FrameCheck(100), true).substr(0, 10);
  ASSERT_EQ(raws[0]->Write(half.data(), half.size()), IoStatus::kOk);

  const auto start = std::chrono::steady_clock::now();
  server_.Stop();
  const auto took = std::chrono::steady_clock::now() - start;
  // Stop must not wait out any read limit; all five threads end within 2 s.
  EXPECT_LT(took, std::chrono::seconds(2));
  EXPECT_EQ(server_.State(), TSockServer::kStopped);
  EXPECT_EQ(server_.ConnectionCount(), 0);
  EXPECT_EQ(disconnects_, 5);  // every hook has run when Stop returns
  for (auto& raw : raws) EXPECT_TRUE(test::PeerCloses(*raw, 2000));
  // Nothing listens any more.
  EXPECT_EQ(SocketConnection::Connect("127.0.0.1", server_.Port(), 1000), nullptr);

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
  // The lookup returns shared ownership of the connection, so the test's pointer keeps it alive
  // after the server drops it.
  std::shared_ptr<Connection> conn = server_.FindConnection(2);
  ASSERT_NE(conn, nullptr);
  EXPECT_EQ(conn->Handle(), 2);
  // An unknown handle gives nullptr.
  EXPECT_EQ(server_.FindConnection(99), nullptr);

  // Disconnecting handle 2 ends only bob's connection; alice's keeps working.
  EXPECT_TRUE(server_.DisconnectHandle(2));
  TCmdPacket reply;
  EXPECT_EQ(second->Receive(reply), kIoNotConnected);
  EXPECT_FALSE(second->IsConnected());
  EXPECT_EQ(Ask(*first, kSubEcho, "still here").Result, kResultOk);
  // Once its thread ended the handle is no longer found; the holder's copy
  // stays safe to use.
  ASSERT_TRUE(test::WaitFor([&] { return server_.FindConnection(2) == nullptr; }));
  // Calling Disconnect on the held copy after the server has dropped it goes through without
  // error.
  conn->Disconnect();
  // The handle is no longer known, so disconnecting it again reports false.
  EXPECT_FALSE(server_.DisconnectHandle(2));
}

TEST_F(SockServerTest, StartOnAPortInUseThrowsAndStaysStopped) {
  ListenSocket taken(0);
  try {
    // The port is already bound by the other listener, so Start must throw a runtime_error that
    // names the port.
    server_.Start(taken.Port());
    FAIL() << "Start should have thrown";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(std::to_string(taken.Port())), std::string::npos);
  }
  // A failed Start leaves the server stopped and not half started.
  EXPECT_EQ(server_.State(), TSockServer::kStopped);
}

// ---------------------------------------------------------------- runner

// What the runner answers, logs and does to the connection for a request
// that replies, fails, fails after its reply, forgets to reply, or is a
// notice that wants no reply.
TEST(RunConnectionRequestTest, OutcomesOnTheWireAndInTheLog) {
  TempDir dir;
  InitLog(dir.path(), "_Test");
  struct Case {
    const char* name;
    ConnectionHandler handler;
    bool no_reply;
    // Zero for notices, which send nothing, and one for every other case.
    int packets;  // replies the peer reads before the connection ends
    uint8_t result;
    bool ended;  // the runner ended the connection
    const char* line;
    const char* level;
  };
  // A reply sent before a throw stands and the connection is ended; a handler that throws or sends
  // nothing gets a failed reply from the runner; a notice sends nothing either way.
  const Case cases[] = {
      {"ok",
       [](ReplyBuilder& reply, RequestLog& log) {
         reply.Params().WriteInteger("OUT", 9);
         // Raising the level to 2 tags this line [HIG] instead of the level the caller passed.
         log.level = 2;
         log.message = "done";
         reply.Reply();
       },
       false, 1, kResultOk, false, " done", "[HIG] "},
      {"throws", [](ReplyBuilder&, RequestLog&) { throw std::runtime_error("handler failed"); }, false, 1,
       kResultFailed, false, " : handler failed", "[ERR] "},
      {"forgets", [](ReplyBuilder&, RequestLog&) {}, false, 1, kResultFailed, false,
       " : the handler sent no reply", "[ERR] "},
      {"late",
       [](ReplyBuilder& reply, RequestLog&) {
         reply.Params().WriteInteger("OUT", 9);
         reply.Reply();
         throw std::runtime_error("file vanished");
       },
       false, 1, kResultOk, true, " : file vanished", "[ERR] "},
      {"notice", [](ReplyBuilder&, RequestLog& log) { log.message = "noted"; }, true, 0, 0, false, " noted",
       "[MID] "},
      {"failed notice", [](ReplyBuilder&, RequestLog&) { throw std::runtime_error("bad notice"); }, true, 0,
       0, false, " : bad notice", "[ERR] "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [mine, peer] = test::SocketPair();
    peer->SetReadTimeout(2000);
    // Handle 42 appears in the log line head checked below.
    auto conn = std::make_unique<Connection>(42, std::move(mine), FrameLimits{});
    // The header carries session 5, coded key 6, user "dave", user number 3 and sub command 77;
    // replies must echo the user and the session.
    TCmdPacket request(CMD_SERVER, 5, 6, "dave", 3, 77);
    request.Params().WriteInteger("IN", 1);
    // The base level is kLogMid, so a handler that leaves it alone logs [MID], as the notice case
    // shows.
    RunConnectionRequest(std::string("SUB_TEST_") + c.name, "10.1.2.3", kLogMid, *conn, request, c.handler,
                         c.no_reply);
    // Only the late case, which failed after its reply, ends the connection.
    EXPECT_EQ(!conn->Connected(), c.ended);
    // Closing the server end lets the peer read what was sent and then hit the end, so the extra
    // read fails instead of waiting.
    conn.reset();  // the peer reads what was sent, then the end
    for (int i = 0; i < c.packets; ++i) {
      TCmdPacket reply;
      ASSERT_EQ(RecvCmdPacket(*peer, reply), kIoOk);
      EXPECT_EQ(reply.Result, c.result);
      EXPECT_EQ(reply.UserID, "dave");
      EXPECT_EQ(reply.SessionID, 5);
      reply.Params().Rewind();
      // Only OK replies carry the handler's OUT field; failed replies do not, so the read falls
      // back to -1.
      EXPECT_EQ(reply.Params().ReadInteger("OUT", -1), c.result == kResultOk ? 9 : -1);
    }
    TCmdPacket extra;
    // After the replies counted above, nothing more may arrive.
    EXPECT_NE(RecvCmdPacket(*peer, extra), kIoOk) << "one reply at most";
    const std::string head = std::string("SUB_TEST_") + c.name + " : 10.1.2.3(ID:dave,UserNo:3, Handle: 42)";
    const std::string line = test::LineWith(test::ReadLogs(dir.path()), head);
    ASSERT_FALSE(line.empty());
    // From the head on, the line must be exactly the head plus the text for this case.
    EXPECT_EQ(line.substr(line.find(head)), head + c.line);
    EXPECT_EQ(line.rfind(c.level, 0), 0u) << line;
  }
}

}  // namespace
}  // namespace ksl
