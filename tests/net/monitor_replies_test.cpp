// The two monitoring replies: decoded from hand-built bytes, refused when
// damaged, and asked of a service over loopback.
#include "net/monitor_replies.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include "net/sock_client.h"
#include "net/sock_server.h"
#include "shared/frame_format.h"

namespace ksl {
namespace {

// Writes the value low byte first: Le32(0x01020304) gives the bytes 04 03 02 01.
std::string Le32(uint32_t v) {
  std::string out;
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

// A named integer: tag 0x24, name length, name, value.
std::string Count(uint32_t n) { return std::string{'\x24', '\x03', 'C', 'N', 'T'} + Le32(n); }
// An unnamed integer: tag byte 0x04 followed by the four-byte value.
std::string Int(uint32_t v) { return "\x04" + Le32(v); }
// The string is built first so that + appends the char; "\x05" + char would add to the pointer
// instead.
std::string Bool(bool v) { return std::string("\x05", 1) + (v ? '\x01' : '\x00'); }
// The length goes into a single byte, so this builder only fits strings of up to 255 bytes.
std::string Short(const std::string& s) { return "\x06" + std::string(1, static_cast<char>(s.size())) + s; }
// 0x0E is 14, the length of the stamp, which is written as digits in
// year-month-day-hour-minute-second order.
std::string Date(const std::string& stamp14) { return "\x0C\x0E" + stamp14; }

// The literal is split because a hex escape takes every hex digit after it, so "b\xF6b" would read
// \xF6b as one escape.
const std::string kBob = std::string("b\xF6") + "b";  // in Latin-1

// Two sessions: a handle above 2^31 as the wire carries it, and a user ID in
// Latin-1.
const std::string kSessions = Count(2) + Int(0xFFFFFFFB) + Int(42) + Short("alice") + Short("127.0.0.1") +
                              Date("20240305091502") + Int(7) + Int(43) + Short(kBob) + Short("::1") +
                              Date("20111201000000");
// A busy entry and a free one (never taken).
const std::string kPool = Count(2) + Bool(true) + Date("20241231235958") + Int(12) + Bool(true) +
                          Bool(false) + Date("18991230000000") + Int(0) + Bool(false);

// Wraps the raw bytes as a parameter block and decodes it; an empty optional means the block was
// refused.
std::optional<std::vector<SessionRow>> Sessions(const std::string& bytes) {
  TStreamData params(bytes);
  return DecodeSessions(params);
}

// The same wrapper for the pool decoder.
std::optional<std::vector<PoolRow>> Pool(const std::string& bytes) {
  TStreamData params(bytes);
  return DecodePool(params);
}

// The first handle, 0xFFFFFFFB on the wire, must decode as the unsigned 4294967291 and not as a
// negative number.
TEST(MonitorRepliesTest, SessionRowsFromBytes) {
  const auto rows = Sessions(kSessions);
  ASSERT_TRUE(rows);
  const std::vector<SessionRow> expected = {
      {4294967291u, 42, "alice", "127.0.0.1", DateTime::FromParts(2024, 3, 5, 9, 15, 2)},
      {7, 43, kBob, "::1", DateTime::FromParts(2011, 12, 1)},
  };
  EXPECT_EQ(*rows, expected);
}

// The free entry's stamp, 18991230000000, must decode to a default DateTime, as the expected
// second row shows.
TEST(MonitorRepliesTest, PoolRowsFromBytes) {
  const auto rows = Pool(kPool);
  ASSERT_TRUE(rows);
  const std::vector<PoolRow> expected = {
      {true, DateTime::FromParts(2024, 12, 31, 23, 59, 58), 12, true},
      {false, DateTime(), 0, false},
  };
  EXPECT_EQ(*rows, expected);
}

// Encoding the expected rows must give back the hand-built bytes exactly, so the encoders and
// decoders mirror each other.
TEST(MonitorRepliesTest, TheServicesWriteExactlyTheseBytes) {
  const std::vector<SessionRow> sessions = {
      {4294967291u, 42, "alice", "127.0.0.1", DateTime::FromParts(2024, 3, 5, 9, 15, 2)},
      {7, 43, kBob, "::1", DateTime::FromParts(2011, 12, 1)},
  };
  const std::vector<PoolRow> pool = {
      {true, DateTime::FromParts(2024, 12, 31, 23, 59, 58), 12, true},
      {false, DateTime(), 0, false},
  };
  TStreamData written;
  EncodeSessions(written, sessions);
  EXPECT_EQ(written.Bytes(), kSessions);
  // Each encode starts from a fresh block, so each comparison covers one list only.
  written = TStreamData();
  EncodePool(written, pool);
  EXPECT_EQ(written.Bytes(), kPool);
  written = TStreamData();
  // An empty list is written as its count alone, zero.
  EncodePool(written, {});
  EXPECT_EQ(written.Bytes(), Count(0));
}

TEST(MonitorRepliesTest, EmptyListsAndFieldsAfterTheRows) {
  // A count of zero with no rows is a valid empty list, not a refusal.
  EXPECT_EQ(Sessions(Count(0)), std::vector<SessionRow>{});
  EXPECT_EQ(Pool(Count(0)), std::vector<PoolRow>{});
  // What a service appends after its rows is left alone.
  EXPECT_EQ(Pool(kPool + "\x24\x04MORE" + Le32(1))->size(), 2u);
}

// Every proper prefix, from zero bytes up to one byte short, must be refused, so no cut point
// yields a partial list.
TEST(MonitorRepliesTest, EveryTruncationIsRefused) {
  for (size_t n = 0; n < kSessions.size(); ++n) {
    EXPECT_FALSE(Sessions(kSessions.substr(0, n))) << "sessions cut to " << n << " bytes";
  }
  for (size_t n = 0; n < kPool.size(); ++n) {
    EXPECT_FALSE(Pool(kPool.substr(0, n))) << "pool cut to " << n << " bytes";
  }
}

TEST(MonitorRepliesTest, DamagedBlocksAreRefused) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  // One well-formed session row, reused to build the damaged blocks below.
  const std::string session_row = Int(1) + Int(2) + Short("x") + Short("y") + Date("20240101000000");
  // Among these, a count far above the rows must be refused rather than used to size or fill the
  // list, and rows of the other list's shape must not be read as sessions.
  const Case sessions[] = {
      {"no count", session_row},
      {"negative count", Count(static_cast<uint32_t>(-3))},
      {"count far above the rows", Count(2000000000) + session_row},
      {"one row short", Count(2) + session_row},
      {"a pool row", Count(1) + Bool(true) + Date("20240101000000") + Int(1) + Bool(true)},
      {"user ID as an integer", Count(1) + Int(1) + Int(2) + Int(3) + Short("y") + Date("20240101000000")},
  };
  for (const Case& c : sessions) EXPECT_FALSE(Sessions(c.bytes)) << c.what;

  // Count(-1) is sent as 0xFFFFFFFF; the decoder must treat it as negative, not as a huge row
  // count.
  const Case pools[] = {
      {"negative count", Count(static_cast<uint32_t>(-1)) + Bool(false)},
      {"a session row", Count(1) + session_row},
      {"busy as an integer", Count(1) + Int(1) + Date("20240101000000") + Int(1) + Bool(true)},
  };
  for (const Case& c : pools) EXPECT_FALSE(Pool(c.bytes)) << c.what;
}

// A service on loopback whose answer to the monitor requests a test decides.
class MonitorServiceTest : public ::testing::Test {
 protected:
  // The handler copies the current answer under the lock and calls it outside the lock, so a test
  // can swap answers while the server thread is serving.
  void SetUp() override {
    server_.SetOnRequest([this](const std::string&, Connection& conn, TCmdPacket& request) {
      // The reply is built from the request before the answer fills in its result and parameters.
      TCmdPacket reply(request, false);
      Answer answer;
      {
        std::lock_guard<std::mutex> guard(lock_);
        answer = answer_;
      }
      answer(request, reply);
      SendCmdPacket(conn.Conn(), reply);
    });
    // Port 0 lets the server pick a free port, which the client then reads back.
    server_.Start(0);
    client_.SetPort(server_.Port());
    ASSERT_TRUE(client_.Connect(2000)) << client_.LastError();
    client_.SetReadTimeout(5000);
  }
  // Stopping the server here ends its connection threads before the fixture's members go away.
  void TearDown() override { server_.Stop(); }

  using Answer = std::function<void(TCmdPacket& request, TCmdPacket& reply)>;
  // Runs on the server's connection thread for each request.
  void SetAnswer(Answer answer) {
    std::lock_guard<std::mutex> guard(lock_);
    answer_ = std::move(answer);
  }

  TSockServer server_;
  TSockClient client_{"127.0.0.1", 0};

 private:
  std::mutex lock_;  // guards answer_
  // By default the reply is sent as it was built, with no parameter block.
  Answer answer_ = [](TCmdPacket&, TCmdPacket&) {};
};

TEST_F(MonitorServiceTest, AsksAndDecodes) {
  // Atomic because the answer writes it on the server's connection thread while the test thread
  // reads it.
  std::atomic<uint16_t> asked{0};
  SetAnswer([&](TCmdPacket& request, TCmdPacket& reply) {
    asked = request.SubCommand;
    // One answer serves both requests, choosing the block by sub command.
    reply.Params().Assign(TStreamData(request.SubCommand == SUB_SVR_DB_POOL ? kPool : kSessions));
  });
  const MonitorReply<SessionRow> sessions = AskSessions(client_);
  EXPECT_EQ(asked, SUB_SVR_VIEW_CONNECTIONS);
  EXPECT_EQ(sessions.status, MonitorStatus::kOk);
  EXPECT_EQ(sessions.rows.size(), 2u);
  int64_t expected_total = 0;
  const MonitorReply<PoolRow> pool =
      AskPool(client_, [&](bool&, int64_t, int64_t total) { expected_total = total; });
  EXPECT_EQ(asked, SUB_SVR_DB_POOL);
  EXPECT_EQ(pool.status, MonitorStatus::kOk);
  EXPECT_EQ(pool.rows.size(), 2u);
  EXPECT_GT(expected_total, 0) << "the reply's progress is reported";
}

TEST_F(MonitorServiceTest, RefusedDamagedAndSilentReplies) {
  // A failed result must come back as kRefused, with the service's result byte kept in result.
  SetAnswer([](TCmdPacket&, TCmdPacket& reply) { reply.Result = kResultFailed; });
  MonitorReply<PoolRow> pool = AskPool(client_);
  EXPECT_EQ(pool.status, MonitorStatus::kRefused);
  EXPECT_EQ(pool.result, kResultFailed);

  // Result 1 without a list, or with a cut one.
  SetAnswer([](TCmdPacket&, TCmdPacket&) {});
  // The reply keeps its default result but carries no list, so the client must report it as
  // damaged.
  EXPECT_EQ(AskSessions(client_).status, MonitorStatus::kDamaged);
  // The first 20 bytes of the pool block cut it partway through the rows.
  SetAnswer([](TCmdPacket&, TCmdPacket& reply) { reply.Params().Assign(TStreamData(kPool.substr(0, 20))); });
  pool = AskPool(client_);
  EXPECT_EQ(pool.status, MonitorStatus::kDamaged);
  // A damaged reply hands back no rows, not the rows read before the cut.
  EXPECT_TRUE(pool.rows.empty());

  // A service gone before it answered.
  server_.Stop();
  const MonitorReply<SessionRow> sessions = AskSessions(client_);
  EXPECT_EQ(sessions.status, MonitorStatus::kNoAnswer);
  EXPECT_NE(sessions.io, kIoOk);
}

}  // namespace
}  // namespace ksl
