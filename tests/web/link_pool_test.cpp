// The gateway's kept connections, against a loopback listener that accepts
// everything and can close its side of what it accepted.
#include "web/link_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "net/socket.h"

namespace ksl::web {
namespace {

using std::chrono::milliseconds;

// A loopback listener on a free port. Its thread accepts every connection and keeps it, so the
// tests can count connections and shut their service side down later.
class Listener {
 public:
  Listener() : socket_(0) {
    thread_ = std::thread([this] {
      while (!stop_) {
        std::unique_ptr<SocketConnection> conn = socket_.Accept();
        // An empty accept result, such as after Wake, is skipped so the loop checks stop_ again.
        if (!conn) continue;
        const std::lock_guard<std::mutex> lock(mutex_);
        accepted_.push_back(std::move(conn));
      }
    });
  }
  ~Listener() {
    // stop_ is set before Wake, so the woken accept loop sees it and ends before the join.
    stop_ = true;
    socket_.Wake();
    thread_.join();
  }
  client::Endpoint Where() const { return {"127.0.0.1", socket_.Port()}; }
  // Closes the service's side of every connection accepted so far.
  void CloseAccepted() {
    const std::lock_guard<std::mutex> lock(mutex_);
    // The connections are shut down but kept in accepted_, so the client side sees a closed peer.
    for (auto& conn : accepted_) conn->Shutdown();
  }
  size_t Accepted() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return accepted_.size();
  }

 private:
  ListenSocket socket_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::unique_ptr<SocketConnection>> accepted_;
  std::thread thread_;
};

// Both share the key and session pair {1234, 5}, which the later CodedKey and SessionID checks
// show; they differ only in number and login ID.
const client::Identity kAnn{21, "ann", {1234, 5}};
const client::Identity kBo{22, "bo", {1234, 5}};

// A taken connection, opened, as a request leaves it.
std::unique_ptr<client::ServiceLink> Used(LinkPool& pool, const client::Endpoint& where,
                                          const client::Identity& user) {
  // Opening after taking leaves the link live, as a finished request would hand it back.
  auto link = pool.Take(where, user);
  link->Open();
  return link;
}

TEST(LinkPoolTest, AUserIsHandedOnlyTheirOwnConnectionToTheSameService) {
  Listener service;
  Listener other;
  LinkPool pool({}, 5000);
  auto ann = Used(pool, service.Where(), kAnn);
  const client::ServiceLink* kept = ann.get();
  // Given back under Ann, so it sits idle for a later Take by her alone.
  pool.Give(kAnn, std::move(ann));
  ASSERT_EQ(pool.IdleCount(), 1u);

  struct Case {
    const char* what;
    client::Endpoint where;
    client::Identity user;
  };
  const client::Identity ann_as_other_number{23, "ann", kAnn.session};
  // None of these may get Ann's idle link: another user, Ann's ID with another number, or Ann on
  // another service. Each case drops its fresh link, so the kept one stays idle.
  for (const Case& c : {Case{"another user", service.Where(), kBo},
                        Case{"the same login ID with another number", service.Where(), ann_as_other_number},
                        Case{"another service", other.Where(), kAnn}}) {
    bool reused = true;
    const auto link = pool.Take(c.where, c.user, &reused);
    EXPECT_FALSE(reused) << c.what;
    EXPECT_NE(link.get(), kept) << c.what;
    EXPECT_EQ(link->Client().UserNo, c.user.user_no) << c.what;
    EXPECT_EQ(link->Client().UserID, c.user.user_id) << c.what;
  }

  // The owner gets it back, stamped with the key now in force.
  const client::Identity ann_new_key{kAnn.user_no, kAnn.user_id, {4321, 6}};
  bool reused = false;
  const auto again = pool.Take(service.Where(), ann_new_key, &reused);
  EXPECT_TRUE(reused);
  EXPECT_EQ(again.get(), kept);
  EXPECT_EQ(again->Client().SessionID, 6);
  // The coded key is the new key XORed with the user number: 4321 ^ 21 = 4340.
  EXPECT_EQ(again->Client().CodedKey, 4321 ^ kAnn.user_no);
  EXPECT_EQ(pool.IdleCount(), 0u);
}

TEST(LinkPoolTest, ClosedConnectionsAreNeitherKeptNorHandedOut) {
  Listener service;
  LinkPool pool({}, 5000);
  // Never opened, or closed by the request after a failed exchange.
  pool.Give(kAnn, pool.Take(service.Where(), kAnn));
  auto broken = Used(pool, service.Where(), kAnn);
  broken->Client().Disconnect();
  pool.Give(kAnn, std::move(broken));
  EXPECT_EQ(pool.IdleCount(), 0u);

  // Closed by the service while idle.
  pool.Give(kAnn, Used(pool, service.Where(), kAnn));
  while (service.Accepted() < 2) std::this_thread::yield();
  // It waits until both opened links have been accepted, so the idle one's service side is among
  // those shut down.
  service.CloseAccepted();
  bool reused = true;
  // Take finds the idle link closed, drops it and opens a new one, which leaves nothing idle.
  const auto link = pool.Take(service.Where(), kAnn, &reused);
  EXPECT_FALSE(reused);
  EXPECT_EQ(pool.IdleCount(), 0u);
}

TEST(LinkPoolTest, IdleConnectionsAreBoundedAndClosedAfterTheirTime) {
  Listener service;
  LinkPool pool({2, 3, std::chrono::seconds(60)}, 5000);
  const auto give_at_once = [&](const client::Identity& user, int count) {
    std::vector<std::unique_ptr<client::ServiceLink>> links;
    links.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) links.push_back(Used(pool, service.Where(), user));
    for (auto& link : links) pool.Give(user, std::move(link));
  };
  // Three of Ann's links are given at once; only two stay idle.
  give_at_once(kAnn, 3);
  EXPECT_EQ(pool.IdleCount(), 2u) << "at most two per user";
  // Two of Bo's make four in all: the one idle longest (one of Ann's) goes.
  give_at_once(kBo, 2);
  EXPECT_EQ(pool.IdleCount(), 3u);
  bool reused = false;
  auto ann_left = pool.Take(service.Where(), kAnn, &reused);
  EXPECT_TRUE(reused);
  // The comma operator takes again and tests only reused. Ann's last idle link is already out, so
  // this one is new and is dropped.
  EXPECT_FALSE((pool.Take(service.Where(), kAnn, &reused), reused)) << "Ann had one left";
  pool.Give(kAnn, std::move(ann_left));

  // At 59 seconds nothing has idled for 60, so all three stay. At 60 seconds they are all closed,
  // so the limit counts the boundary.
  pool.CloseIdle(LinkPool::Clock::now() + std::chrono::seconds(59));
  EXPECT_EQ(pool.IdleCount(), 3u);
  pool.CloseIdle(LinkPool::Clock::now() + std::chrono::seconds(60));
  EXPECT_EQ(pool.IdleCount(), 0u);

  // Without requests, the pool's own thread closes them.
  LinkPool quick({2, 3, milliseconds(20)}, 5000);
  quick.Give(kAnn, Used(quick, service.Where(), kAnn));
  // The loop gives up after 30 seconds, so a stuck pool fails the test instead of hanging it.
  const auto give_up = LinkPool::Clock::now() + std::chrono::seconds(30);
  while (quick.IdleCount() > 0 && LinkPool::Clock::now() < give_up)
    std::this_thread::sleep_for(milliseconds(5));
  EXPECT_EQ(quick.IdleCount(), 0u);
}

TEST(LinkPoolTest, ConcurrentRequestsNeverShareAConnection) {
  Listener service;
  // Eight threads take and give Ann's links 200 times each. in_use catches any link held by two
  // threads at once.
  LinkPool pool({4, 256, milliseconds(60000)}, 5000);
  std::mutex mutex;
  std::set<const client::ServiceLink*> in_use;
  std::atomic<int> shared{0};
  std::vector<std::thread> threads;
  threads.reserve(8);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        auto link = Used(pool, service.Where(), kAnn);
        {
          const std::lock_guard<std::mutex> lock(mutex);
          if (!in_use.insert(link.get()).second) ++shared;
        }
        std::this_thread::yield();
        {
          const std::lock_guard<std::mutex> lock(mutex);
          in_use.erase(link.get());
        }
        pool.Give(kAnn, std::move(link));
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(shared, 0);
  // No more than the per-user limit of four may stay idle afterwards.
  EXPECT_LE(pool.IdleCount(), 4u);
}

}  // namespace
}  // namespace ksl::web
