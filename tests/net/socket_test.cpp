// The socket transport's outcome codes on real loopback connections.
#include "net/socket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "net_test_util.h"

namespace ksl {
namespace {

// A listener with one accepted connection and the client's end of it.
struct Pair {
  Pair() : listener(0) {
    client = SocketConnection::Connect("127.0.0.1", listener.Port(), 2000);
    server = listener.Accept();
  }
  ListenSocket listener;
  std::unique_ptr<SocketConnection> client;
  std::unique_ptr<SocketConnection> server;
};

TEST(SocketTest, ReadTimeOutIsReportedAndTheConnectionStays) {
  Pair p;
  ASSERT_TRUE(p.client && p.server);
  EXPECT_EQ(p.server->PeerIP(), "127.0.0.1");
  ASSERT_TRUE(p.server->SetReadTimeout(100));
  char buf[4];
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(p.server->ReadExact(buf, sizeof buf), IoStatus::kTimeout);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(90));
  EXPECT_TRUE(p.server->Connected());
  ASSERT_EQ(p.client->Write("abcd", 4), IoStatus::kOk);
  EXPECT_EQ(p.server->ReadExact(buf, sizeof buf), IoStatus::kOk);
  EXPECT_EQ(std::string(buf, 4), "abcd");
}

TEST(SocketTest, PeerCloseIsClosedForReadsWritesAndConnected) {
  Pair p;
  ASSERT_TRUE(p.client && p.server);
  ASSERT_EQ(p.client->Write("xy", 2), IoStatus::kOk);
  p.client.reset();
  // Bytes sent before the close are still delivered and the socket counts
  // as connected while they wait.
  EXPECT_TRUE(p.server->Connected());
  char buf[2];
  EXPECT_EQ(p.server->ReadExact(buf, 2), IoStatus::kOk);
  EXPECT_FALSE(p.server->Connected());
  EXPECT_EQ(p.server->ReadExact(buf, 1), IoStatus::kClosed);
  // Writes into a closed peer end as closed (the first may still be
  // buffered by the system before the reset arrives).
  IoStatus status = IoStatus::kOk;
  for (int i = 0; i < 50 && status == IoStatus::kOk; ++i) {
    status = p.server->Write("z", 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(status, IoStatus::kClosed);
}

TEST(SocketTest, ShutdownFromAnotherThreadEndsABlockedRead) {
  Pair p;
  ASSERT_TRUE(p.client && p.server);
  IoStatus status = IoStatus::kOk;
  std::thread reader([&] {
    char buf[8];
    status = p.server->ReadExact(buf, sizeof buf);  // no time-out: blocks
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  p.server->Shutdown();
  reader.join();
  EXPECT_EQ(status, IoStatus::kClosed);
  EXPECT_FALSE(p.server->Connected());
  EXPECT_TRUE(test::PeerCloses(*p.client));
}

TEST(SocketTest, ConnectFailureSaysWhere) {
  const int port = test::FreePort();
  std::string error;
  EXPECT_EQ(SocketConnection::Connect("127.0.0.1", port, 1000, &error), nullptr);
  EXPECT_NE(error.find("127.0.0.1:" + std::to_string(port)), std::string::npos) << error;
}

TEST(SocketTest, WakeMakesAcceptReturnNull) {
  ListenSocket listener(0);
  std::unique_ptr<SocketConnection> got;
  std::thread acceptor([&] { got = listener.Accept(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  listener.Wake();
  acceptor.join();
  EXPECT_EQ(got, nullptr);
}

}  // namespace
}  // namespace ksl
