// A database server that stops answering (frozen with SIGSTOP, or cut off)
// must fail statements after the read time-out and must never hold the pool
// monitor for long. A loopback proxy in front of the private server stands
// in for the frozen server: while frozen it forwards nothing.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "db/dbcontrol.h"
#include "db/dbpool.h"
#include "shared/log.h"
#include "support/loopback.h"
#include "support/temp_dir.h"
#include "support/testdb.h"

namespace ksl {
namespace {

using namespace std::chrono_literals;

// Forwards loopback connections to the database server until frozen; while
// frozen, bytes wait in the socket buffers as they would at a stopped server.
class FreezingProxy {
 public:
  FreezingProxy(std::string target_host, int target_port)
      : target_host_(std::move(target_host)), target_port_(target_port) {
    listen_fd_ = testdb::ListenOnLoopback(port_);
    acceptor_ = std::thread([this] { AcceptLoop(); });
  }
  ~FreezingProxy() {
    stop_ = true;
    Thaw();
    ::shutdown(listen_fd_, SHUT_RDWR);
    // The acceptor adds pumps until it ends; only then is the list still.
    acceptor_.join();
    for (auto& t : threads_) t.join();
    ::close(listen_fd_);
    for (int fd : fds_) ::close(fd);
  }
  int Port() const { return port_; }
  void Freeze() {
    std::scoped_lock lock(lock_);
    frozen_ = true;
  }
  void Thaw() {
    {
      std::scoped_lock lock(lock_);
      frozen_ = false;
    }
    thawed_.notify_all();
  }

 private:
  void AcceptLoop() {
    while (!stop_) {
      pollfd p{listen_fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(static_cast<uint16_t>(target_port_));
      ::inet_pton(AF_INET, target_host_.c_str(), &addr.sin_addr);
      if (::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(client);
        ::close(server);
        continue;
      }
      std::scoped_lock lock(lock_);
      fds_.push_back(client);
      fds_.push_back(server);
      threads_.emplace_back([this, client, server] { Pump(client, server); });
      threads_.emplace_back([this, client, server] { Pump(server, client); });
    }
  }
  void Pump(int from, int to) {
    char buf[16384];
    while (!stop_) {
      pollfd p{from, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      {
        std::unique_lock lock(lock_);
        thawed_.wait(lock, [this] { return !frozen_ || stop_; });
      }
      const ssize_t n = ::recv(from, buf, sizeof buf, 0);
      if (n <= 0) {
        ::shutdown(to, SHUT_WR);
        return;
      }
      if (::send(to, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n) return;
    }
  }

  const std::string target_host_;
  const int target_port_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex lock_;  // guards frozen_, fds_ and threads_ while the acceptor runs
  std::condition_variable thawed_;
  bool frozen_ = false;
  std::vector<int> fds_;
  std::vector<std::thread> threads_;  // the pumps
  std::thread acceptor_;
};

class FrozenDbTest : public testdb::DatabaseTest {
 protected:
  void SetUp() override {
    testdb::DatabaseTest::SetUp();
    const DbAddress target = ParseDbHost(Db().Settings().host);
    ASSERT_FALSE(target.host.empty()) << "the test server must be reachable over TCP";
    proxy_ = std::make_unique<FreezingProxy>(target.host, static_cast<int>(target.port));
    InitLog(dir_.path(), "_Test");
  }
  void TearDown() override { proxy_.reset(); }

  DbSettings ThroughProxy() const {
    DbSettings settings = Db().Settings();
    settings.host = "127.0.0.1:" + std::to_string(proxy_->Port());
    return settings;
  }

  // Runs the work on a thread while the server is frozen; true when it
  // ended before the guard time ran out (the server is thawed either way, so
  // a hanging call ends too and the test can report it).
  bool EndsWhileFrozen(const std::function<void()>& work) {
    proxy_->Freeze();
    std::packaged_task<void()> task(work);
    std::future<void> done = task.get_future();
    std::thread runner(std::move(task));
    const bool ended = done.wait_for(90s) == std::future_status::ready;
    proxy_->Thaw();
    runner.join();
    return ended;
  }

  test::TempDir dir_;
  std::unique_ptr<FreezingProxy> proxy_;
};

TEST_F(FrozenDbTest, AStatementOnAFrozenServerFailsAfterTheReadTimeOut) {
  DbSettings settings = ThroughProxy();
  settings.read_timeout_s = 2;
  TDBControl db(settings);
  db.Connect();
  db.SetSQL("select 1");
  ASSERT_EQ(db.ReadInt64(), 1);
  bool failed = false;
  EXPECT_TRUE(EndsWhileFrozen([&] {
    try {
      db.SetSQL("select 2");
      db.ReadInt64();
    } catch (const DbError&) {
      failed = true;
    }
  })) << "the statement waited for the server as long as it stayed frozen";
  EXPECT_TRUE(failed);

  // Thawed, a fresh connection works again.
  TDBControl again(settings);
  again.Connect();
  again.SetSQL("select 3");
  EXPECT_EQ(again.ReadInt64(), 3);
}

TEST_F(FrozenDbTest, ThePoolMonitorAnswersWithinSecondsWhileTheServerIsFrozen) {
  TSvrPrjConfig config = Db().MakeConfig();
  config.db_host = ThroughProxy().host;
  config.db_pool = 5;
  TDBPool pool(config);
  {
    DbLease warm(pool, 1);  // one entry connected, as after a request
  }
  std::vector<DbPoolEntryInfo> entries;
  EXPECT_TRUE(EndsWhileFrozen([&] { entries = pool.PoolInfo(); }))
      << "the monitor waited for the frozen server";
  ASSERT_EQ(entries.size(), 5U);
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_FALSE(entries[i].connected) << "entry " << i << " does not answer while the server is frozen";
  }
  // Thawed, the entries answer again.
  EXPECT_TRUE(pool.PoolInfo()[0].connected);
}

TEST_F(FrozenDbTest, ThePoolUsesTheFirstHostThatAnswersAndTheNextOneWhenItIsLost) {
  const std::string proxied = ThroughProxy().host;
  const std::string direct = Db().Settings().host;
  TSvrPrjConfig config = Db().MakeConfig();
  config.db_host = "127.0.0.1:1," + proxied + "," + direct;  // nothing listens on port 1
  TDBPool pool(config);
  {
    DbLease lease(pool, 1);
    EXPECT_EQ(lease->ConnectedHost(), proxied);
  }
  proxy_.reset();  // the host goes away with its connections
  DbLease lease(pool, 1);
  EXPECT_EQ(lease->ConnectedHost(), direct);
  lease->SetSQL("select 7");
  EXPECT_EQ(lease->ReadInt64(), 7);
}

}  // namespace
}  // namespace ksl
