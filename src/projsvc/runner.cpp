#include "projsvc/runner.h"

#include <exception>

#include "net/sock_server.h"
#include "projsvc/transfers.h"
#include "shared/log.h"
#include "store/store.h"

namespace ksl {

void RunHandler(const SubCommandEntry& entry, const HandlerServices& services, const RequestOrigin& origin,
                TCmdPacket& request) {
  const auto line = [&](const std::string& tail) {
    return std::string(entry.name) + " : " + origin.peer_ip + "(ID:" + request.UserID +
           ", Handle: " + std::to_string(origin.handle) + ")" + tail;
  };
  ReplyBuilder reply(origin.conn, request);
  FrameLink frames(origin.conn, services.limits);
  ProjStore store(services.pool, origin.handle, services.group_locks);
  RequestLog log;
  ProjRequest r{request,
                reply,
                frames,
                store,
                services.layout,
                services.transfers,
                origin.link,
                services.group_locks,
                services.temp_dir,
                origin.peer_ip,
                log,
                services.port};

  std::string error;
  try {
    entry.handler(r);
  } catch (const std::exception& e) {
    error = e.what();
    if (error.empty()) error = "error";
  } catch (...) {
    error = "unknown error";
  }

  if (error.empty() && (reply.Sent() || entry.no_reply)) {
    WriteLogNoThrow(line(" " + log.message), log.level);
    return;
  }
  if (error.empty()) error = "the handler sent no reply";
  WriteLogNoThrow(line(" : " + error), kLogError);
  if (entry.no_reply) return;
  if (!reply.Sent()) {
    try {
      reply.Fail(kResultFailed);
    } catch (...) {
      // Nothing more can be told to this peer; its next receive fails.
    }
  } else if (origin.link) {
    origin.link->Disconnect();
  }
}

}  // namespace ksl
