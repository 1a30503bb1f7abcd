// The replies of the two monitoring requests every service answers:
// CMD_SERVER SUB_SVR_VIEW_CONNECTIONS (its client sessions) and
// SUB_SVR_DB_POOL (its database pool). This is the one reader of both; the
// services write them in TSockServer::ViewConnections and
// TDBPool::WritePoolInfo.
//
// Both parameter blocks hold a named integer "CNT", then that many rows of
// unkeyed fields:
//   sessions: handle (integer), UserNo (integer), UserID (short string),
//             peer IP (short string), connect time (date-time)
//   pool:     busy (boolean), time taken (date-time), session (integer),
//             connected (boolean)
//
// The decoders refuse a block that does not hold what it announces: no
// "CNT", a negative count, fewer whole rows than the count, or a field of
// another kind where a row field belongs. Fields after the last row are left
// unread, so a service may append to its reply. Decoding never allocates for
// rows that are not there.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shared/compress.h"
#include "shared/datetime.h"
#include "shared/streamdata.h"

namespace ksl {

class TSockClient;

struct SessionRow {
  uint32_t session = 0;  // the connection's handle; the wire's 32 bits read unsigned
  int32_t user_no = 0;
  std::string user_id;
  std::string peer_ip;
  DateTime connect_time;

  bool operator==(const SessionRow&) const = default;
};

struct PoolRow {
  bool busy = false;
  DateTime time_taken;
  int32_t session = 0;  // the handle of the connection holding the entry; 0 when free
  bool connected = false;

  bool operator==(const PoolRow&) const = default;
};

// Read the parameter block from its start and leave the position after the
// last row. Nothing when the block is damaged (see above).
std::optional<std::vector<SessionRow>> DecodeSessions(TStreamData& params);
std::optional<std::vector<PoolRow>> DecodePool(TStreamData& params);

enum class MonitorStatus {
  kOk,        // the rows arrived
  kNoAnswer,  // the request could not be sent or no reply came (see io)
  kRefused,   // the reply's Result was not 1 (see result)
  kDamaged,   // the reply could not be decoded
};

template <typename Row>
struct MonitorReply {
  MonitorStatus status = MonitorStatus::kNoAnswer;
  int io = 0;      // the outcome code of the send or receive that failed
  int result = 0;  // the reply's Result, once one arrived
  std::vector<Row> rows;
};

// Asks a service over a connected client: sends the request (no parameters,
// stamped with the client's identity, compressed) and reads and decodes the
// reply. `progress` follows the reply as it arrives. Blocks for at most the
// client's read time-out; the client stays connected unless the transport
// failed. Not thread safe, like the client.
MonitorReply<SessionRow> AskSessions(TSockClient& client, const ProgressFn& progress = {});
MonitorReply<PoolRow> AskPool(TSockClient& client, const ProgressFn& progress = {});

}  // namespace ksl
