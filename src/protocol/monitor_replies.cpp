#include "protocol/monitor_replies.h"

namespace ksl {

namespace {

// The least a row field takes on the wire (a tag and one payload byte), so a
// count can be weighed against the bytes that follow it.
constexpr size_t kMinFieldBytes = 2;

// Runs one unkeyed read; false when no field of its kind stands at the
// position (the reader then leaves the position where it was).
template <typename Read>
bool Field(TStreamData& params, Read read) {
  const size_t before = params.Position();
  read();
  return params.Position() != before;
}

// The announced count, with the position after it; nothing when there is no
// "CNT" or it is negative.
std::optional<int32_t> RowCount(TStreamData& params) {
  params.Rewind();
  const int32_t count = params.ReadInteger("CNT", -1);
  if (params.Position() == 0 || count < 0) return std::nullopt;
  return count;
}

// Reads `count` rows of `fields` fields each with `read_row`; nothing when a
// row is missing or cut short.
template <typename Row, typename ReadRow>
std::optional<std::vector<Row>> ReadRows(TStreamData& params, size_t fields, ReadRow read_row) {
  const std::optional<int32_t> count = RowCount(params);
  if (!count) return std::nullopt;
  const size_t most = params.Stream().Remaining() / (fields * kMinFieldBytes);
  if (static_cast<size_t>(*count) > most) return std::nullopt;
  std::vector<Row> rows;
  rows.reserve(static_cast<size_t>(*count));
  for (int32_t i = 0; i < *count; ++i) {
    Row row;
    if (!read_row(row)) return std::nullopt;
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace

void EncodeSessions(TStreamData& params, const std::vector<SessionRow>& rows) {
  params.WriteInteger("CNT", static_cast<int32_t>(rows.size()));
  for (const SessionRow& row : rows) {
    params.WriteInteger(static_cast<int32_t>(row.session));
    params.WriteInteger(row.user_no);
    params.WriteShortString(row.user_id);
    params.WriteShortString(row.peer_ip);
    params.WriteDateTime(row.connect_time);
  }
}

void EncodePool(TStreamData& params, const std::vector<PoolRow>& rows) {
  params.WriteInteger("CNT", static_cast<int32_t>(rows.size()));
  for (const PoolRow& row : rows) {
    params.WriteBoolean(row.busy);
    params.WriteDateTime(row.time_taken);
    params.WriteInteger(row.session);
    params.WriteBoolean(row.connected);
  }
}

std::optional<std::vector<SessionRow>> DecodeSessions(TStreamData& params) {
  return ReadRows<SessionRow>(params, 5, [&params](SessionRow& row) {
    return Field(params, [&] { row.session = static_cast<uint32_t>(params.ReadInteger()); }) &&
           Field(params, [&] { row.user_no = params.ReadInteger(); }) &&
           Field(params, [&] { row.user_id = params.ReadShortString(); }) &&
           Field(params, [&] { row.peer_ip = params.ReadShortString(); }) &&
           Field(params, [&] { row.connect_time = params.ReadDateTime(); });
  });
}

std::optional<std::vector<PoolRow>> DecodePool(TStreamData& params) {
  return ReadRows<PoolRow>(params, 4, [&params](PoolRow& row) {
    return Field(params, [&] { row.busy = params.ReadBoolean(); }) &&
           Field(params, [&] { row.time_taken = params.ReadDateTime(); }) &&
           Field(params, [&] { row.session = params.ReadInteger(); }) &&
           Field(params, [&] { row.connected = params.ReadBoolean(); });
  });
}

}  // namespace ksl
