/*
 * Checks which peer addresses may make server calls: loopback always, any other address only when
 * it matches a registered entry. The matching compares addresses as parsed numbers, so padding
 * spaces, IPv4-mapped forms and different IPv6 spellings match, while host names and empty strings
 * never do.
 */
#include "net/peer_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ksl {
namespace {

TEST(PeerCheckTest, OnlyLoopbackAndListedServersMayChangeData) {
  struct Case {
    std::string peer;
    std::vector<std::string> registered;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1", {}, true},
      {"127.4.5.6", {}, true},
      {"::1", {}, true},
      {"::ffff:127.0.0.1", {}, true},
      {"10.1.2.3", {}, false},
      {"10.1.2.3", {"10.1.2.4", "10.1.2.30"}, false},
      {"10.1.2.3", {"10.1.2.4", "10.1.2.3"}, true},
      {"10.1.2.3", {" 10.1.2.3 "}, true},
      {"::ffff:10.1.2.3", {"10.1.2.3"}, true},
      {"10.1.2.3", {"::ffff:10.1.2.3"}, true},
      {"fe80::1", {"FE80:0:0::1"}, true},
      {"192.168.7.9", {"server7.example"}, false},
      {"128.0.0.1", {}, false},
      {"", {""}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ServerCallAllowed(c.peer, c.registered), c.allowed) << c.peer;
  }
}

TEST(PeerCheckTest, LoopbackAddresses) {
  EXPECT_TRUE(IsLoopbackAddress("127.0.0.1"));
  EXPECT_TRUE(IsLoopbackAddress("127.255.255.254"));
  EXPECT_TRUE(IsLoopbackAddress("::1"));
  EXPECT_TRUE(IsLoopbackAddress("::ffff:127.0.0.2"));
  EXPECT_FALSE(IsLoopbackAddress("126.0.0.1"));
  EXPECT_FALSE(IsLoopbackAddress("::2"));
  EXPECT_FALSE(IsLoopbackAddress("localhost")) << "peers are numeric; a name is not trusted";
  EXPECT_FALSE(IsLoopbackAddress(""));
}

}  // namespace
}  // namespace ksl
