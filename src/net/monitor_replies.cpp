/*
 * Sends one CMD_SERVER monitor request and decodes its reply. AskSessions and AskPool differ only
 * in the sub-command and the decoder they pass to the shared Ask template.
 */
#include "net/monitor_replies.h"

#include "net/sock_client.h"
#include "shared/frame_format.h"
#include "shared/packet.h"

namespace ksl {

namespace {

template <typename Row, typename Decode>
MonitorReply<Row> Ask(TSockClient& client, uint16_t sub_command, const ProgressFn& progress, Decode decode) {
  MonitorReply<Row> out;
  TCmdPacket request(CMD_SERVER, 0, 0, "", 0, sub_command);
  // A failed send or receive leaves status kNoAnswer, with the failing code in io.
  out.io = client.Send(request, true, {}, true);
  if (out.io != kIoOk) return out;
  TCmdPacket reply;
  out.io = client.Receive(reply, progress);
  if (out.io != kIoOk) return out;
  out.result = reply.Result;
  if (reply.Result != kResultOk) {
    out.status = MonitorStatus::kRefused;
    return out;
  }
  TStreamData none;
  // A reply without parameters is decoded from an empty stream, so the decoder decides whether
  // that means no rows or damage.
  std::optional<std::vector<Row>> rows = decode(reply.HasParams() ? reply.Params() : none);
  if (!rows) {
    out.status = MonitorStatus::kDamaged;
    return out;
  }
  out.status = MonitorStatus::kOk;
  out.rows = std::move(*rows);
  return out;
}

}  // namespace

MonitorReply<SessionRow> AskSessions(TSockClient& client, const ProgressFn& progress) {
  return Ask<SessionRow>(client, SUB_SVR_VIEW_CONNECTIONS, progress, DecodeSessions);
}

MonitorReply<PoolRow> AskPool(TSockClient& client, const ProgressFn& progress) {
  return Ask<PoolRow>(client, SUB_SVR_DB_POOL, progress, DecodePool);
}

}  // namespace ksl
