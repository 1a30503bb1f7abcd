// The request runner of the project service's handlers: builds the
// ProjRequest of one request, runs the handler, answers for a handler that
// failed, and writes the request's log line
//   "%s : %s(ID:%s, Handle: %d) %s"   (name, peer, user ID, handle, message)
// at the level the handler left. The service runs it on the connection's
// thread; tests run it over an in-memory transport.
#pragma once

#include <memory>
#include <string>

#include "projsvc/dispatch.h"
#include "shared/frame_format.h"

namespace ksl {

class TDBPool;
class GroupLocks;
class LogStoreLayout;
class TProjTransProcs;
class TransferLink;
class Transport;

// What the service supplies for its handlers; borrowed for the call.
struct HandlerServices {
  TDBPool& pool;
  GroupLocks& group_locks;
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

// Runs entry.handler for the request. Never throws:
// - a handler that throws before its reply gets a 255 reply with empty
//   parameters (none for a no-reply entry) and a level-3 line with the error;
// - one that throws after its reply went out has its connection ended, since
//   the peer may be reading file frames by then, with a level-3 line;
// - one that returns without replying (a fault) gets the 255 reply too.
void RunHandler(const SubCommandEntry& entry, const HandlerServices& services, const RequestOrigin& origin,
                TCmdPacket& request);

}  // namespace ksl
