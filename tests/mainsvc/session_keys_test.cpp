// Session keys and IDs of the main service stand-in, and who may have them.
#include "mainsvc/session_keys.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <thread>

#include "mainsvc/main_server.h"
#include "net/net_test_util.h"
#include "shared/log.h"

namespace ksl {
namespace {

TEST(SessionKeysTest, IdsRiseAcrossRestartsAndIntervals) {
  test::TempDir dir;
  const std::string id_file = dir.path() + "SessionID.dat";
  int32_t last_id = 0;
  std::set<int32_t> keys;
  for (int run = 0; run < 3; ++run) {  // three starts of the service
    TSessionKeys keys_now(id_file, std::chrono::seconds(0));
    const TSessionKeys::Key key = keys_now.Current();
    if (run == 0) {
      EXPECT_GT(key.id, 10000000) << "a first start goes on from the clock";
    } else {
      EXPECT_EQ(key.id, last_id + 1);
    }
    EXPECT_NE(key.key, 0);
    EXPECT_NE(key.key, -1);
    // No interval: the key stays until the next start.
    EXPECT_EQ(keys_now.Current().id, key.id);
    EXPECT_EQ(keys_now.Current().key, key.key);
    last_id = key.id;
    keys.insert(key.key);
  }
  EXPECT_EQ(keys.size(), 3u);  // 32 random bits: a repeat here means no randomness

  TSessionKeys rotating(id_file, std::chrono::seconds(1));
  const TSessionKeys::Key first = rotating.Current();
  EXPECT_EQ(first.id, last_id + 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  const TSessionKeys::Key second = rotating.Current();
  EXPECT_EQ(second.id, first.id + 1);
  EXPECT_NE(second.key, first.key);
}

// Without its file (deleted or damaged) the stand-in never hands out an ID
// it issued before, and says why in its log.
TEST(SessionKeysTest, AMissingOrDamagedIdFileNeverBringsBackAnOldId) {
  test::TempDir dir;
  InitLog(dir.path(), "_Main");
  const std::string id_file = dir.path() + "SessionID.dat";
  int32_t highest = 0;
  {
    TSessionKeys first(id_file, std::chrono::seconds(0));
    for (int i = 0; i < 5; ++i) highest = first.Rotate().id;
  }
  ::unlink(id_file.c_str());
  TSessionKeys after_delete(id_file, std::chrono::seconds(0));
  EXPECT_GT(after_delete.Current().id, highest);
  highest = after_delete.Rotate().id;

  test::WriteFileText(id_file, "\x0f\x01");
  TSessionKeys after_damage(id_file, std::chrono::seconds(0));
  EXPECT_GT(after_damage.Current().id, highest);
  const std::string logs = test::ReadLogs(dir.path());
  EXPECT_EQ(test::LineWith(logs, "Session ID file " + id_file + " is missing").rfind("[HIG] ", 0), 0u)
      << logs;
  EXPECT_EQ(test::LineWith(logs, "Session ID file " + id_file + " is damaged").rfind("[ERR] ", 0), 0u)
      << logs;
}

TEST(SessionKeysTest, RandomKeysAreSpread) {
  // Each of the 32 bits takes both values within a few hundred keys.
  uint32_t seen_one = 0, seen_zero = 0;
  for (int i = 0; i < 256; ++i) {
    const auto bits = static_cast<uint32_t>(TSessionKeys::RandomKey());
    seen_one |= bits;
    seen_zero |= ~bits;
  }
  EXPECT_EQ(seen_one, 0xFFFFFFFFu);
  EXPECT_EQ(seen_zero, 0xFFFFFFFFu);
}

TEST(KeyPeersTest, LoopbackAlwaysOthersOnlyFromTheServerTable) {
  test::TempDir dir;
  InitLog(dir.path(), "_Main");
  int reads = 0;
  bool fail = true;
  TKeyPeers peers(
      [&]() -> std::vector<std::string> {
        ++reads;
        if (fail) throw std::runtime_error("Can't connect to server on '127.0.0.1'");
        return {"10.20.30.40", "localhost", ""};
      },
      std::chrono::seconds(0));  // read again on every check

  EXPECT_TRUE(peers.Allowed("127.0.0.1"));
  EXPECT_TRUE(peers.Allowed("127.8.9.10"));
  EXPECT_TRUE(peers.Allowed("::1"));
  EXPECT_EQ(reads, 0);  // loopback needs no table

  // Database down: loopback only, said once however often it is asked.
  EXPECT_FALSE(peers.Refresh());
  EXPECT_FALSE(peers.Allowed("10.20.30.40"));
  EXPECT_FALSE(peers.Allowed("10.20.30.40"));
  const std::string logs = test::ReadLogs(dir.path());
  EXPECT_EQ(test::CountLines(logs, "Server table cannot be read, session keys go to loopback peers only"), 1)
      << logs;
  EXPECT_EQ(test::LineWith(logs, "Server table cannot be read").rfind("[ERR] ", 0), 0u);

  fail = false;
  EXPECT_TRUE(peers.Allowed("10.20.30.40"));
  EXPECT_FALSE(peers.Allowed("10.20.30.41"));
  EXPECT_FALSE(peers.Allowed(""));
  EXPECT_NE(test::ReadLogs(dir.path()).find("Server table can be read again."), std::string::npos);
}

TEST(KeyPeersTest, TableIsReadAgainOnlyAfterTheInterval) {
  int reads = 0;
  TKeyPeers peers(
      [&]() -> std::vector<std::string> {
        ++reads;
        return {"10.0.0.1"};
      },
      std::chrono::seconds(3600));
  EXPECT_TRUE(peers.Allowed("10.0.0.1"));
  EXPECT_FALSE(peers.Allowed("10.0.0.2"));
  EXPECT_TRUE(peers.Allowed("10.0.0.1"));
  EXPECT_EQ(reads, 1);
}

}  // namespace
}  // namespace ksl
