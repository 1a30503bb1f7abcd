// Asking a service for its monitoring replies (its client sessions, its
// database pool) over a client connection; the replies' format is in
// protocol/monitor_replies.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/monitor_replies.h"
#include "shared/compress.h"

namespace ksl {

class TSockClient;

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
