/*
 * Shared fallbacks that mark a request as unserved at error level, with or without a failed reply.
 */
#include "net/sock_server.h"
#include "projsvc/handlers.h"
#include "shared/log.h"

namespace ksl {

void Unserved(ProjRequest& r) {
  r.level = kLogError;
  r.message = kUnservedMessage;
  r.reply.Result = kResultFailed;
  r.reply.Params().Clear();
  SendCmdPacket(r.conn.Conn(), r.reply, true, true);
}

// Records the same error but sends nothing, so the peer gets no answer.
void UnservedNoReply(ProjRequest& r) {
  r.level = kLogError;
  r.message = kUnservedMessage;
}

}  // namespace ksl
