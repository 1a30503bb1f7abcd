// A call from one service to another as a client of its CMD_SERVER
// requests, with limits on connecting and on every wait, so a peer that does
// not answer cannot hold the caller's thread for long.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "net/sock_client.h"
#include "shared/packet.h"
#include "shared/streamdata.h"

namespace ksl {

// Not thread safe: one request's thread uses it. Nothing is thrown.
class PeerCall {
 public:
  PeerCall(std::string host, int port, int connect_ms, int read_ms);

  bool Connect();

  // One request: the packet, then one frame per file, then the reply. False
  // when any part fails; the connection is then closed, since the peer may
  // be in the middle of a frame.
  bool Exchange(uint16_t sub_command, const TStreamData& params, const std::vector<std::string>& files,
                TCmdPacket& reply);

 private:
  TSockClient client_;
  int connect_ms_;
  int read_ms_;
};

}  // namespace ksl
