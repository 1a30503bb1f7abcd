// A commit whose answer is lost with its server: the change looks on the
// next host whether it landed, and ends as committed (its files placed) or
// as rolled back (its files undone); with no host to ask, it leaves its
// files alone.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "db/dbcontrol.h"
#include "db/dbpool.h"
#include "store/group_locks.h"
#include "store/store.h"
#include "support/loopback.h"
#include "support/testdb.h"

namespace ksl {
namespace {

// Forwards loopback connections to the database server. Once armed, it cuts
// the connection at the client's next request: either before the server
// sees it, or after the server answered it (the answer is dropped).
class CuttingProxy {
 public:
  enum class Cut { kBeforeServer, kAfterServer };

  CuttingProxy(const std::string& host, int port) {
    listen_fd_ = testdb::ListenOnLoopback(port_);
    target_.sin_family = AF_INET;
    target_.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, host.c_str(), &target_.sin_addr);
    acceptor_ = std::thread([this] { AcceptLoop(); });
  }
  ~CuttingProxy() {
    stop_ = true;
    acceptor_.join();  // before the pumps: it adds to their list until it ends
    for (std::thread& t : pumps_) t.join();
    ::close(listen_fd_);
  }
  int Port() const { return port_; }
  // `refuse_new`: from now on, a new connection is closed at once, as a
  // server that is gone would.
  void Arm(Cut cut, bool refuse_new) {
    cut_ = cut;
    refuse_new_ = refuse_new;
    armed_ = true;
  }

 private:
  struct Pair {
    int client;
    int server;
    std::atomic<bool> cut_on_answer{false};
    std::atomic<int> ended{0};  // pumps of the pair that have ended
  };

  void AcceptLoop() {
    while (!stop_) {
      pollfd p{listen_fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      if (refuse_new_) {
        ::close(client);
        continue;
      }
      const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (::connect(server, reinterpret_cast<const sockaddr*>(&target_), sizeof target_) != 0) {
        ::close(client);
        ::close(server);
        continue;
      }
      pairs_.push_back(std::make_unique<Pair>());
      Pair* pair = pairs_.back().get();
      pair->client = client;
      pair->server = server;
      pumps_.emplace_back([this, pair] { Pump(*pair, true); });
      pumps_.emplace_back([this, pair] { Pump(*pair, false); });
    }
  }

  // Both ends closed for good: the server ends the session, the client
  // sees its connection lost.
  static void CutPair(Pair& pair) {
    ::shutdown(pair.client, SHUT_RDWR);
    ::shutdown(pair.server, SHUT_RDWR);
  }

  void Pump(Pair& pair, bool to_server) {
    const int from = to_server ? pair.client : pair.server;
    const int to = to_server ? pair.server : pair.client;
    char buf[16384];
    while (!stop_) {
      pollfd p{from, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = ::recv(from, buf, sizeof buf, 0);
      if (n <= 0) break;
      if (to_server && armed_.exchange(false)) {
        if (cut_ == Cut::kBeforeServer) {
          CutPair(pair);
          break;
        }
        pair.cut_on_answer = true;
      } else if (!to_server && pair.cut_on_answer) {
        CutPair(pair);
        break;
      }
      if (::send(to, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n) break;
    }
    ::shutdown(to, SHUT_WR);
    if (++pair.ended == 2) {  // the last of the two closes both ends
      ::close(pair.client);
      ::close(pair.server);
    }
  }

  int listen_fd_ = -1;
  int port_ = 0;
  sockaddr_in target_{};
  std::atomic<bool> stop_{false};
  std::atomic<bool> armed_{false};
  std::atomic<Cut> cut_{Cut::kBeforeServer};
  std::atomic<bool> refuse_new_{false};
  std::vector<std::unique_ptr<Pair>> pairs_;  // written by the acceptor only
  std::vector<std::thread> pumps_;            // written by the acceptor only
  std::thread acceptor_;
};

class CommitOutcomeTest : public testdb::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    if (HasFatalFailure()) return;
    real_ = Db().Settings().host;
    const DbAddress target = ParseDbHost(real_);
    ASSERT_FALSE(target.host.empty()) << "the test server must be reachable over TCP";
    proxy_ = std::make_unique<CuttingProxy>(target.host, static_cast<int>(target.port));
  }

  int64_t Teams(int32_t no) {
    db().SetSQL("select count(*) from tblTeam where No=:NO");
    db().SetParam("NO", no);
    return db().ReadInt64().value_or(-1);
  }

  std::unique_ptr<CuttingProxy> proxy_;
  std::string real_;
};

TEST_F(CommitOutcomeTest, ALostCommitAnswerEndsTheChangeAsTheDatabaseHasIt) {
  struct Case {
    const char* name;
    CuttingProxy::Cut cut;
    bool next_host;  // a second host to look on
    bool landed;
    std::vector<std::string> steps;
  };
  const std::vector<Case> cases = {
      {"the answer was lost", CuttingProxy::Cut::kAfterServer, true, true, {"placed"}},
      {"the commit never arrived", CuttingProxy::Cut::kBeforeServer, true, false, {"undone"}},
      {"no host to ask", CuttingProxy::Cut::kAfterServer, false, true, {"kept"}},
  };
  int32_t no = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++no;
    TSvrPrjConfig config = Db().MakeConfig();
    config.db_host = "127.0.0.1:" + std::to_string(proxy_->Port()) + (c.next_host ? "," + real_ : "");
    TDBPool pool(config);
    GroupLocks locks;
    ProjStore store(pool, 1, locks);
    std::vector<std::string> steps;
    bool threw = false;
    try {
      store.Change([&](StoreTx& tx) {
        tx.Db().SetSQL("insert into tblTeam (No, Name) values (:NO, 'team')");
        tx.Db().SetParam("NO", no);
        tx.Db().ExecSQL();
        tx.OnRollback([&] { steps.push_back("undone"); });
        tx.AfterCommit([&] { steps.push_back("placed"); });
        tx.LandedIf(
            [no](TDBControl& db) {
              db.SetSQL("select count(*) from tblTeam where No=:NO");
              db.SetParam("NO", no);
              return db.ReadInt64().value_or(0) == 1;
            },
            [&] { steps.push_back("kept"); });
        proxy_->Arm(c.cut, !c.next_host);  // the next request is the commit
      });
    } catch (const DbError&) {
      threw = true;
    }
    EXPECT_EQ(threw, c.steps.front() != "placed") << "a change that landed answers as done";
    EXPECT_EQ(steps, c.steps);
    EXPECT_EQ(Teams(no), c.landed ? 1 : 0);
  }
}

}  // namespace
}  // namespace ksl
