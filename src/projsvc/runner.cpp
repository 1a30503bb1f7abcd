/*
 * Builds everything a project handler sees for one request and runs the handler through
 * RunRequest. The reply builder, frame link, request log and a store bound to the connection's
 * handle live on this call's stack. They are bundled with the service's shared parts into a
 * ProjRequest that holds them only by reference.
 */
#include "projsvc/runner.h"

#include "projsvc/transfers.h"
#include "store/store.h"

namespace ksl {

void RunHandler(const SubCommandEntry& entry, const HandlerServices& services, const RequestOrigin& origin,
                TCmdPacket& request) {
  ReplyBuilder reply(origin.conn, request);
  FrameLink frames(origin.conn, services.limits);
  ProjStore store(services.pool, origin.handle, services.server_lock);
  RequestLog log;
  ProjRequest r{request,
                reply,
                frames,
                store,
                services.layout,
                services.transfers,
                origin.link,
                services.server_lock,
                services.temp_dir,
                origin.peer_ip,
                log,
                services.port};

  const RequestRun run{
      entry.name, RequestWho(origin.peer_ip, request, origin.handle), reply, log, entry.no_reply, [&origin] {
        if (origin.link) origin.link->Disconnect();
      }};
  RunRequest(run, [&] { entry.handler(r); });
}

}  // namespace ksl
