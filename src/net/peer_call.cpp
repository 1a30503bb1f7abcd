/*
 * Wraps a TSockClient for calls between services. Connect applies the connect limit and then the
 * read limit, and Exchange sends one request with its files and reads the reply.
 */
#include "net/peer_call.h"

#include <stdexcept>
#include <utility>

namespace ksl {

PeerCall::PeerCall(std::string host, int port, int connect_ms, int read_ms)
    : client_(std::move(host), port), connect_ms_(connect_ms), read_ms_(read_ms) {
  // No user, and -1 for key and session ID: the call carries no signed-in identity.
  client_.UserNo = 0;
  client_.UserID.clear();
  client_.CodedKey = -1;
  client_.SessionID = -1;
}

bool PeerCall::Connect() {
  if (!client_.Connect(connect_ms_)) return false;
  client_.SetReadTimeout(read_ms_);
  return true;
}

bool PeerCall::Exchange(uint16_t sub_command, const TStreamData& params,
                        const std::vector<std::string>& files, TCmdPacket& reply) {
  TCmdPacket request(CMD_SERVER, -1, -1, "", 0, sub_command);
  request.Params().Assign(params);
  bool ok = client_.Send(request) == kIoOk;
  // The first file that fails ends the loop; the files after it are not sent.
  for (size_t i = 0; ok && i < files.size(); ++i) {
    try {
      ok = SendFile(files[i], *client_.Conn()) == kIoOk;
    } catch (const std::runtime_error&) {
      ok = false;  // vanished meanwhile: the peer waits for a frame that cannot come
    }
  }
  ok = ok && client_.Receive(reply) == kIoOk;
  if (!ok) client_.Disconnect();
  return ok;
}

}  // namespace ksl
