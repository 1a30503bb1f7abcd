// TSockClient against a loopback server that echoes the header it got.
#include "net/sock_client.h"

#include <gtest/gtest.h>

#include "net/sock_server.h"
#include "net_test_util.h"

namespace ksl {
namespace {

TEST(SockClientTest, SendStampsTheClientsIdentity) {
  TSockServer server;
  // The reply copies the request's header as it arrived, so the test sees which identity Send
  // stamped on the packet.
  server.SetOnRequest([](const std::string&, Connection& conn, TCmdPacket& request) {
    TCmdPacket reply(request, true);  // the header as it arrived
    SendCmdPacket(conn.Conn(), reply);
  });
  server.Start(0);
  TSockClient client("127.0.0.1", server.Port());
  ASSERT_TRUE(client.Connect(2000));
  client.SetReadTimeout(5000);

  // A console client keeps its zero identity even for a packet made with -1.
  TCmdPacket request(CMD_SERVER, -1, -1, "someone", 99, SUB_SVR_VIEW_CONNECTIONS);
  ASSERT_EQ(client.Send(request), kIoOk);
  TCmdPacket reply;
  ASSERT_EQ(client.Receive(reply), kIoOk);
  EXPECT_EQ(reply.SessionID, 0);
  EXPECT_EQ(reply.CodedKey, 0);
  EXPECT_EQ(reply.UserID, "");
  EXPECT_EQ(reply.UserNo, 0);

  client.UserID = "alice";
  client.UserNo = 7;
  client.SessionID = 100;
  // CodedKey is 1234 ^ 7, that is 1237, and must be carried through unchanged.
  client.CodedKey = 1234 ^ 7;
  ASSERT_EQ(client.Send(request), kIoOk);
  ASSERT_EQ(client.Receive(reply), kIoOk);
  EXPECT_EQ(reply.SessionID, 100);
  EXPECT_EQ(reply.CodedKey, 1234 ^ 7);
  EXPECT_EQ(reply.UserID, "alice");
  EXPECT_EQ(reply.UserNo, 7);
}

TEST(SockClientTest, SendAfterThePeerClosedIsNotConnected) {
  ListenSocket listener(0);
  TSockClient client("127.0.0.1", listener.Port());
  int disconnects = 0;
  // Counts disconnect hook calls, to show the hook runs exactly once.
  client.SetOnDisconnect([&] { ++disconnects; });
  ASSERT_TRUE(client.Connect(2000));
  EXPECT_TRUE(client.IsConnected());
  listener.Accept().reset();  // accept and close at once

  // A send right after the peer closes can still land in the socket buffer, so sends are repeated
  // until one reports kIoNotConnected.
  ASSERT_TRUE(test::WaitFor([&] {
    TCmdPacket request(CMD_SERVER, 0, 0, "", 0, 6);
    return client.Send(request) == kIoNotConnected;
  }));
  EXPECT_FALSE(client.IsConnected());
  EXPECT_EQ(disconnects, 1);
  TCmdPacket request(CMD_SERVER, 0, 0, "", 0, 6);
  EXPECT_EQ(client.Send(request), kIoNotConnected);
  // A failed Send also writes the matching result byte into the packet's Result.
  EXPECT_EQ(request.Result, ResultByte(kIoNotConnected));
}

TEST(SockClientTest, FailedConnectIsReportedNotThrown) {
  // Nothing listens on this port, so the connect must fail and LastError must name the port.
  const int port = test::FreePort();
  TSockClient client("127.0.0.1", port);
  EXPECT_FALSE(client.Connect(1000));
  EXPECT_FALSE(client.IsConnected());
  EXPECT_NE(client.LastError().find(std::to_string(port)), std::string::npos);
  TCmdPacket packet;
  // Receive without a connection reports kIoNotConnected instead of throwing.
  EXPECT_EQ(client.Receive(packet), kIoNotConnected);
}

}  // namespace
}  // namespace ksl
