// The stand-in's request handler on one connection: who gets a key.
#include "mainsvc/main_server.h"

#include <gtest/gtest.h>

#include "net/net_test_util.h"
#include "shared/log.h"

namespace ksl {
namespace {

TEST(MainServerTest, KeyGoesOnlyToLoopbackAndListedPeers) {
  test::TempDir dir;
  InitLog(dir.path(), "_Main");
  // A zero interval keeps one key for the whole test, so keys.Current() read after each reply is
  // the same key the server handed out.
  TSessionKeys keys(dir.path() + "SessionID.dat", std::chrono::seconds(0));
  TKeyPeers peers([] { return std::vector<std::string>{"10.0.0.6"}; });
  TSockMainSvr server(keys, peers);

  struct Case {
    const char* peer;
    bool gets_key;
  };
  for (const Case& c : {Case{"127.0.0.1", true}, Case{"::ffff:127.0.0.2", true}, Case{"::1", true},
                        Case{"10.0.0.6", true}, Case{"::ffff:10.0.0.6", true}, Case{"10.0.0.9", false}}) {
    SCOPED_TRACE(c.peer);
    // One end of the pair serves as the server's connection; the test reads the reply from the
    // other end.
    auto [mine, peer] = test::SocketPair();
    // With a 2000 ms limit, a missing reply fails the assertion instead of blocking the test.
    peer->SetReadTimeout(2000);
    TConnection conn(1, std::move(mine), FrameLimits{});
    TCmdPacket request(CMD_SERVER, -1, -1, "", 0, SUB_SVR_GET_SESSION);
    // The peer address is passed in as text, so each case can pose as any address over the same
    // local socket pair.
    server.Dispatch(c.peer, conn, request);
    TCmdPacket reply;
    ASSERT_EQ(RecvCmdPacket(*peer, reply), kIoOk);
    EXPECT_TRUE(reply.HasParams()) << "a refusal carries a block as well";
    // Named reads start from the block's current position, so the block is rewound before the
    // first lookup.
    reply.Params().Rewind();
    if (c.gets_key) {
      EXPECT_EQ(reply.Result, kResultOk);
      EXPECT_EQ(reply.Params().ReadInteger("KEY"), keys.Current().key);
      // Rewinds again so the ID lookup starts from the beginning of the block.
      reply.Params().Rewind();
      EXPECT_EQ(reply.Params().ReadInteger("ID"), keys.Current().id);
    } else {
      EXPECT_EQ(reply.Result, kResultFailed);
      // A refused reply has no KEY field, so the read falls back to the default of -7.
      EXPECT_EQ(reply.Params().ReadInteger("KEY", -7), -7);
      const std::string line = test::LineWith(test::ReadLogs(dir.path()), "SUB_SVR_GET_SESSION : 10.0.0.9");
      // rfind with position 0 only matches at the start, so this checks that the line begins with
      // the error level tag.
      EXPECT_EQ(line.rfind("[ERR] ", 0), 0u) << line;
      EXPECT_NE(line.find("refused"), std::string::npos);
    }
  }
}

TEST(MainServerTest, MonitoringListsGoOnlyToLoopbackAndListedPeers) {
  test::TempDir dir;
  InitLog(dir.path(), "_Main");
  TSessionKeys keys(dir.path() + "SessionID.dat", std::chrono::seconds(0));
  TKeyPeers peers([] { return std::vector<std::string>{"10.0.0.6"}; });
  TSockMainSvr server(keys, peers);
  // Both monitoring sub commands are asked from a loopback peer, the listed peer and an unlisted
  // one.
  for (const uint16_t sub : {SUB_SVR_VIEW_CONNECTIONS, SUB_SVR_DB_POOL}) {
    for (const char* peer_ip : {"127.0.0.1", "10.0.0.6", "10.0.0.9"}) {
      SCOPED_TRACE(std::string(peer_ip) + " " + std::to_string(sub));
      auto [mine, peer] = test::SocketPair();
      peer->SetReadTimeout(2000);
      TConnection conn(1, std::move(mine), FrameLimits{});
      TCmdPacket request(CMD_SERVER, -1, -1, "", 0, sub);
      server.Dispatch(peer_ip, conn, request);
      TCmdPacket reply;
      const bool allowed = std::string(peer_ip) != "10.0.0.9";
      // An allowed peer gets a reply packet; a refused one gets none, and the read ends with
      // kIoNotConnected.
      EXPECT_EQ(RecvCmdPacket(*peer, reply), allowed ? kIoOk : kIoNotConnected);
    }
  }
  // Two refusals, one per sub command, each logged for handle 1 because every iteration builds its
  // connection with handle 1.
  EXPECT_EQ(test::CountLines(test::ReadLogs(dir.path()), ": 10.0.0.9(Handle: 1) : Refused"), 2);
}

}  // namespace
}  // namespace ksl
