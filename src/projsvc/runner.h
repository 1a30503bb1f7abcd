// How the project service runs its handlers: builds the ProjRequest of one
// request and hands the handler to the services' request runner
// (net/request_runner.h), whose log line names the request as
//   "%s : %s(ID:%s, Handle: %d) %s"   (name, peer, user ID, handle, message).
// The service runs it on the connection's thread; tests run it over an
// in-memory transport.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "projsvc/dispatch.h"
#include "shared/frame_format.h"

namespace ksl {

class TDBPool;
class LogStoreLayout;
class TProjTransProcs;
class TransferLink;
class Transport;

// What the service supplies for its handlers; borrowed for the call.
struct HandlerServices {
  TDBPool& pool;
  std::recursive_mutex& server_lock;
  const LogStoreLayout& layout;
  TProjTransProcs& transfers;
  const std::string& temp_dir;
  FrameLimits limits;
  int port = 0;  // the port the service listens on; 0 when it does not listen
};

// The connection a request came on.
struct RequestOrigin {
  const std::string& peer_ip;
  int handle = 0;  // tags the pool entries, names the connection in the log
  Transport& conn;
  std::shared_ptr<TransferLink> link;
};

// Runs entry.handler for the request through RunRequest, with what it
// answers and logs for a handler that fails; a failure after the reply ends
// the connection through origin.link. Never throws.
void RunHandler(const SubCommandEntry& entry, const HandlerServices& services, const RequestOrigin& origin,
                TCmdPacket& request);

}  // namespace ksl
