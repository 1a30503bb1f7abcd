// The session-key gate against a main service on loopback that counts the
// key requests it answers.
#include "net/svc_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "net/sock_client.h"
#include "net_test_util.h"
#include "shared/log.h"

namespace ksl {
namespace {

using test::TempDir;

// Answers SUB_SVR_GET_SESSION with the current key and ID, after an
// optional delay, and counts the requests.
class MainService {
 public:
  MainService() {
    server_.SetOnRequest([this](const std::string&, TConnection& conn, TCmdPacket& request) {
      if (request.Command != CMD_SERVER || request.SubCommand != SUB_SVR_GET_SESSION) return;
      ++fetches;
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms.load()));
      while (hang) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (silent) return;
      TCmdPacket reply(request, false);
      reply.Params().WriteInteger("KEY", key.load());
      reply.Params().WriteInteger("ID", id.load());
      SendCmdPacket(conn.Conn(), reply);
    });
    server_.Start(0);
  }
  int Port() const { return server_.Port(); }

  std::atomic<int32_t> key{0x5A5A1234};
  std::atomic<int32_t> id{100};
  std::atomic<int> fetches{0};
  std::atomic<int> delay_ms{0};
  std::atomic<bool> silent{false};
  std::atomic<bool> hang{false};  // holds every answer until cleared

 private:
  TSockServer server_;
};

class SvcServerTest : public ::testing::Test {
 protected:
  void SetUp() override { InitLog(dir_.path(), "_Test"); }
  void TearDown() override {
    if (gate_) gate_->Stop();
  }

  // A service whose user requests pass the gate and are answered with 1.
  void StartGate(TSvcServer::MainAddressFn address, TSvcServer::SessionTimings timings) {
    gate_ = std::make_unique<TSvcServer>(std::move(address), timings);
    gate_->SetOnDisconnect([](TConnection& conn) { conn.FreeSession(); });
    gate_->SetOnRequest([this](const std::string& ip, TConnection& conn, TCmdPacket& request) {
      if (!gate_->CheckSession(request, conn)) return;
      if (!conn.HasSession()) {
        gate_->MakeSession(ip, request.UserID, conn, kProjectSessionKind, request.UserNo);
      }
      TCmdPacket reply(request, false);
      SendCmdPacket(conn.Conn(), reply);
    });
    gate_->Start(0);
  }
  void StartGate(TSvcServer::SessionTimings timings = {}) {
    StartGate(
        [this](TConnection&, std::string& host, int& port) {
          ++address_lookups_;
          host = "127.0.0.1";
          port = main_.Port();
          return true;
        },
        timings);
  }

  std::unique_ptr<TSockClient> User(int32_t session_id, int32_t key, int32_t user_no = 21) {
    auto client = std::make_unique<TSockClient>("127.0.0.1", gate_->Port());
    EXPECT_TRUE(client->Connect(2000));
    client->SetReadTimeout(10000);
    client->UserID = "user" + std::to_string(user_no);
    client->UserNo = user_no;
    client->SessionID = session_id;
    client->CodedKey = key ^ user_no;
    return client;
  }

  // Sends one user request; the reply's result, or the receive code.
  static int Ask(TSockClient& client) {
    TCmdPacket request(CMD_PRJ, 0, 0, "", 0, 1);
    if (client.Send(request) != kIoOk) return -100;
    TCmdPacket reply;
    const int code = client.Receive(reply);
    return code == kIoOk ? reply.Result : code;
  }

  std::string Logs() { return test::ReadLogs(dir_.path()); }

  TempDir dir_;
  MainService main_;
  std::atomic<int> address_lookups_{0};
  std::unique_ptr<TSvcServer> gate_;
};

TEST_F(SvcServerTest, CurrentKeyPassesWithoutAskingTheMainService) {
  StartGate();
  auto first = User(100, main_.key);
  EXPECT_EQ(Ask(*first), kResultOk);
  EXPECT_EQ(main_.fetches, 1);  // the first request ever has to fetch

  EXPECT_EQ(Ask(*first), kResultOk);
  auto second = User(100, main_.key, 22);
  EXPECT_EQ(Ask(*second), kResultOk);
  EXPECT_EQ(main_.fetches, 1);
  EXPECT_EQ(address_lookups_, 1);  // read once, then kept
  EXPECT_TRUE(gate_->FindConnection(1)->HasSession());
}

TEST_F(SvcServerTest, NewSessionIdMakesExactlyOneFetchWhileOthersWait) {
  StartGate();
  auto warm = User(100, main_.key);
  ASSERT_EQ(Ask(*warm), kResultOk);
  ASSERT_EQ(main_.fetches, 1);

  // The main service rotates; eight users arrive with the new ID at once
  // while the fetch is slow.
  main_.key = 0x0BADF00D;
  main_.id = 101;
  main_.delay_ms = 400;
  constexpr int kUsers = 8;
  std::vector<std::unique_ptr<TSockClient>> users;
  users.reserve(kUsers);
  for (int i = 0; i < kUsers; ++i) users.push_back(User(101, 0x0BADF00D, 30 + i));
  std::vector<int> results(kUsers, 0);
  std::vector<std::thread> threads;
  threads.reserve(kUsers);
  for (int i = 0; i < kUsers; ++i) {
    threads.emplace_back([&, i] { results[i] = Ask(*users[i]); });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kUsers; ++i) EXPECT_EQ(results[i], kResultOk) << "user " << i;
  EXPECT_EQ(main_.fetches, 2);
  const TSvcServer::SessionKey now = gate_->CurrentKey();
  EXPECT_TRUE(now.have_key);
  EXPECT_EQ(now.id, 101);
  EXPECT_EQ(now.key, 0x0BADF00D);

  // Only the current key passes: a user still on the old ID makes the
  // service fetch again and is then refused.
  auto stale = User(100, 0x5A5A1234);
  EXPECT_EQ(Ask(*stale), kResultWrongSession);
  EXPECT_EQ(main_.fetches, 3);
}

TEST_F(SvcServerTest, WrongKeyIsAnswered222AndTheConnectionCloses) {
  StartGate();
  auto user = User(100, main_.key + 1);
  TCmdPacket request(CMD_PRJ, 0, 0, "", 0, 1);
  ASSERT_EQ(user->Send(request), kIoOk);
  uint8_t result = 0;
  EXPECT_TRUE(test::ReplyHasParamBlock(*user->Conn(), &result)) << "the 222 reply carries an empty block";
  EXPECT_EQ(result, kResultWrongSession);
  TCmdPacket more;
  EXPECT_EQ(user->Receive(more), kIoNotConnected);
  EXPECT_FALSE(user->IsConnected());
  const std::string line = test::LineWith(Logs(), "Wrong Session Key : (Handle: 1)");
  EXPECT_EQ(line.rfind("[ERR] ", 0), 0u) << Logs();
  EXPECT_TRUE(gate_->CurrentKey().have_key);  // the fetch itself worked
}

// Every way the key cannot be had ends in 222 and a closed connection, with
// the reason in the log.
TEST_F(SvcServerTest, KeyThatCannotBeHadRefusesTheRequest) {
  const int dead_port = test::FreePort();
  struct Case {
    const char* name;
    TSvcServer::MainAddressFn address;
    std::function<void(MainService&)> prepare;
    std::string reason;
  };
  std::vector<Case> cases;
  cases.push_back({"lookup raises",
                   [](TConnection&, std::string&, int&) -> bool {
                     throw std::runtime_error("Table 'tblsvrconf' doesn't exist");
                   },
                   nullptr, "Can not Get Main Service Information : Table 'tblsvrconf' doesn't exist"});
  cases.push_back(
      {"no main service row", [](TConnection&, std::string&, int&) { return false; }, nullptr, ""});
  cases.push_back({"main service down",
                   [dead_port](TConnection&, std::string& host, int& port) {
                     host = "127.0.0.1";
                     port = dead_port;
                     return true;
                   },
                   nullptr, "Can not Connect Main Service - 127.0.0.1:" + std::to_string(dead_port)});
  cases.push_back({"main service silent",
                   [this](TConnection&, std::string& host, int& port) {
                     host = "127.0.0.1";
                     port = main_.Port();
                     return true;
                   },
                   [](MainService& m) { m.silent = true; }, ""});
  TSvcServer::SessionTimings fast;
  fast.fetch_reply_timeout_ms = 300;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.prepare) c.prepare(main_);
    StartGate(c.address, fast);
    auto user = User(100, main_.key);
    EXPECT_EQ(Ask(*user), kResultWrongSession);
    EXPECT_TRUE(test::WaitFor([&] { return !user->IsConnected(); }));
    const std::string logs = Logs();
    if (!c.reason.empty()) {
      EXPECT_EQ(test::LineWith(logs, c.reason).rfind("[ERR] ", 0), 0u) << logs;
    }
    EXPECT_FALSE(gate_->CurrentKey().have_key);
    gate_->Stop();
  }
}

TEST_F(SvcServerTest, WaitingForAnotherFetchGivesUpAfterTheLimit) {
  TSvcServer::SessionTimings timings;
  timings.wait_for_fetch_ms = 300;
  timings.wait_step_ms = 50;
  StartGate(timings);
  main_.delay_ms = 1500;
  auto fetching = User(100, main_.key, 21);
  auto waiting = User(100, main_.key, 22);
  int fetching_result = 0;
  std::thread first([&] { fetching_result = Ask(*fetching); });
  ASSERT_TRUE(test::WaitFor([&] { return main_.fetches == 1; }));
  EXPECT_EQ(Ask(*waiting), kResultWrongSession);
  first.join();
  EXPECT_EQ(fetching_result, kResultOk);
  EXPECT_EQ(main_.fetches, 1);
  EXPECT_EQ(test::LineWith(Logs(), "Get Session [Time out] : Can not Get Session Key").rfind("[ERR] ", 0),
            0u);
}

// The main service re-issued the current ID with a new key: the new key is
// fetched once more before a refusal, and then the old one no longer passes.
TEST_F(SvcServerTest, AKeyReissuedForTheCurrentIdPassesAfterOneMoreFetch) {
  TSvcServer::SessionTimings timings;
  timings.min_fetch_interval_ms = 50;
  StartGate(timings);
  auto before = User(100, 0x5A5A1234);
  ASSERT_EQ(Ask(*before), kResultOk);
  main_.key = 0x33445566;
  auto renewed = User(100, 0x33445566, 22);
  EXPECT_EQ(Ask(*renewed), kResultOk);
  EXPECT_EQ(main_.fetches, 2);
  EXPECT_EQ(Ask(*renewed), kResultOk);
  EXPECT_EQ(main_.fetches, 2);
  auto stale = User(100, 0x5A5A1234, 23);
  EXPECT_EQ(Ask(*stale), kResultWrongSession);
}

// Made-up session IDs from many connections at once make at most one fetch
// per interval, not one each: every request waiting shares the answer.
TEST_F(SvcServerTest, MadeUpSessionIdsShareFetches) {
  StartGate();
  auto warm = User(100, main_.key);
  ASSERT_EQ(Ask(*warm), kResultOk);
  const int before = main_.fetches;
  constexpr int kForgers = 40;
  std::vector<std::unique_ptr<TSockClient>> forgers;
  for (int i = 0; i < kForgers; ++i) forgers.push_back(User(5000 + i, 0x1111 + i, 40 + i));
  const auto started = std::chrono::steady_clock::now();
  std::vector<int> results(kForgers, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < kForgers; ++i) threads.emplace_back([&, i] { results[i] = Ask(*forgers[i]); });
  for (auto& t : threads) t.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  for (int i = 0; i < kForgers; ++i) EXPECT_EQ(results[i], kResultWrongSession) << i;
  const int fetches = main_.fetches - before;
  // One per second at most (the default interval), one more for the edges.
  EXPECT_LE(fetches, static_cast<int>(seconds) + 2) << "over " << seconds << " s";
  EXPECT_GE(fetches, 1);
}

// While a fetch hangs, a request with the current ID and key is served at
// once instead of waiting for the fetch.
TEST_F(SvcServerTest, CurrentKeyPassesWhileAFetchHangs) {
  TSvcServer::SessionTimings timings;
  timings.fetch_reply_timeout_ms = 60000;
  StartGate(timings);
  auto current = User(100, main_.key);
  ASSERT_EQ(Ask(*current), kResultOk);
  main_.hang = true;
  auto newcomer = User(101, 0x4242, 22);
  int newcomer_result = 0;
  std::thread fetching([&] { newcomer_result = Ask(*newcomer); });
  ASSERT_TRUE(test::WaitFor([&] { return main_.fetches == 2; }));
  auto other = User(100, main_.key, 23);
  other->SetReadTimeout(20000);
  const int result = Ask(*other);
  const bool still_hanging = main_.hang;
  main_.hang = false;
  fetching.join();
  EXPECT_EQ(result, kResultOk);
  EXPECT_TRUE(still_hanging);
  EXPECT_EQ(newcomer_result, kResultWrongSession);
}

}  // namespace
}  // namespace ksl
