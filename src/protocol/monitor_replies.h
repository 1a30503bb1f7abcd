// The replies of the two monitoring requests every service answers:
// CMD_SERVER SUB_SVR_VIEW_CONNECTIONS (its client sessions) and
// SUB_SVR_DB_POOL (its database pool), written and read here only.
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

#include "shared/datetime.h"
#include "shared/streamdata.h"

namespace ksl {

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

// Append the block to params at its position.
void EncodeSessions(TStreamData& params, const std::vector<SessionRow>& rows);
void EncodePool(TStreamData& params, const std::vector<PoolRow>& rows);

// Read the parameter block from its start and leave the position after the
// last row. Nothing when the block is damaged (see above).
std::optional<std::vector<SessionRow>> DecodeSessions(TStreamData& params);
std::optional<std::vector<PoolRow>> DecodePool(TStreamData& params);

}  // namespace ksl
