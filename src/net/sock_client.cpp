/*
 * Implements the client side: Connect builds a new socket and applies the stored read timeout, and
 * Send and Receive wrap the packet codec, turning any exception into an outcome code. Disconnect
 * and Lost both lead to the disconnect callback. The connected flag is cleared before the callback
 * runs, so the callback fires once per connection, even when it calls back into the client.
 */
#include "net/sock_client.h"

namespace ksl {

TSockClient::TSockClient(std::string host, int port) : host_(std::move(host)), port_(port) {}

// With the callback cleared first, the Disconnect below only shuts the socket down.
TSockClient::~TSockClient() {
  // No callback from a destructor: the owner may be half gone.
  on_disconnect_ = nullptr;
  Disconnect();
}

bool TSockClient::Connect(int timeout_ms) {
  if (connected_) Disconnect();
  socket_.reset();
  last_error_.clear();
  socket_ = SocketConnection::Connect(host_, port_, timeout_ms, &last_error_);
  connected_ = socket_ != nullptr;
  if (connected_) {
    socket_->SetNoDelay(true);
    if (read_timeout_ms_ > 0) socket_->SetReadTimeout(read_timeout_ms_);
  }
  return connected_;
}

void TSockClient::Disconnect() {
  const bool was_connected = connected_;
  connected_ = false;
  if (socket_) socket_->Shutdown();
  socket_.reset();
  if (was_connected && on_disconnect_) on_disconnect_();
}

// Unlike Disconnect, this keeps the socket, because the peer is already gone; the next Connect
// resets it.
void TSockClient::Lost() {
  const bool was_connected = connected_;
  connected_ = false;
  if (was_connected && on_disconnect_) on_disconnect_();
}

int TSockClient::Send(TCmdPacket& packet, bool packet_flag, const ProgressFn& progress, bool compress) {
  packet.UserNo = UserNo;
  packet.UserID = UserID;
  packet.CodedKey = CodedKey;
  packet.SessionID = SessionID;
  if (!socket_) {
    packet.Result = ResultByte(kIoNotConnected);
    return kIoNotConnected;
  }
  int code;
  try {
    code = SendCmdPacket(*socket_, packet, compress, packet_flag, progress);
  } catch (...) {
    code = kIoSendError;
    packet.Result = ResultByte(code);
  }
  if (code == kIoNotConnected) Lost();
  return code;
}

int TSockClient::Receive(TCmdPacket& packet, const ProgressFn& progress) {
  if (!socket_) {
    packet.Result = ResultByte(kIoNotConnected);
    return kIoNotConnected;
  }
  int code;
  try {
    code = RecvCmdPacket(*socket_, packet, progress);
  } catch (...) {
    code = kIoRecvError;
    packet.Result = ResultByte(code);
  }
  if (code == kIoNotConnected) Lost();
  return code;
}

bool TSockClient::IsConnected() {
  if (!connected_) return false;
  if (!socket_ || !socket_->Connected()) {
    Lost();
    return false;
  }
  return true;
}

void TSockClient::SetReadTimeout(int ms) {
  read_timeout_ms_ = ms;
  if (socket_) socket_->SetReadTimeout(ms);
}

}  // namespace ksl
