// A client connection to one service: stamps the caller's identity on every
// packet it sends and keeps track of whether it is still connected. Used by
// the console, by services calling each other and by the session-key fetch.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "net/socket.h"
#include "shared/packet.h"

namespace ksl {

// Not thread safe: a client belongs to one thread at a time. Nothing is
// thrown from Connect, Send or Receive; failures are outcome codes or a
// cleared connected flag.
class TSockClient {
 public:
  TSockClient(std::string host, int port);
  ~TSockClient();
  TSockClient(const TSockClient&) = delete;
  TSockClient& operator=(const TSockClient&) = delete;

  // Disconnects first when connected, then connects (timeout_ms -1: the
  // system's own limit) with Nagle's algorithm off. Returns whether it is
  // connected; the reason of a failure is in LastError().
  bool Connect(int timeout_ms = -1);
  // Closes the connection; calls the disconnect callback when it was open.
  void Disconnect();

  // Stamps UserNo, UserID, CodedKey and SessionID on the packet, then sends
  // it. -2 clears the connected flag. Returns the send code.
  int Send(TCmdPacket& packet, bool packet_flag = true, const ProgressFn& progress = {},
           bool compress = true);
  // Receives one packet. -2 clears the connected flag. Returns the code.
  int Receive(TCmdPacket& packet, const ProgressFn& progress = {});

  // False when the flag is clear; otherwise asks the socket, clearing the
  // flag when the peer is gone.
  bool IsConnected();

  // Milliseconds; 0 none. Applies now and to later connections.
  void SetReadTimeout(int ms);
  void SetPort(int port) { port_ = port; }
  void SetHost(std::string host) { host_ = std::move(host); }
  const std::string& Host() const { return host_; }
  int Port() const { return port_; }
  // Called when the connection ends (Disconnect, or a send or receive
  // finding the peer gone).
  void SetOnDisconnect(std::function<void()> callback) { on_disconnect_ = std::move(callback); }

  // The connection, for file frames that follow a packet, or for another
  // thread to Shutdown() a wait on it; null when there is none.
  SocketConnection* Conn() { return socket_.get(); }
  const std::string& LastError() const { return last_error_; }

  // The identity stamped on each packet.
  int32_t UserNo = 0;
  std::string UserID;
  int32_t CodedKey = 0;
  int32_t SessionID = 0;

 private:
  void Lost();

  std::string host_;
  int port_;
  int read_timeout_ms_ = 0;
  bool connected_ = false;
  std::unique_ptr<SocketConnection> socket_;
  std::function<void()> on_disconnect_;
  std::string last_error_;
};

}  // namespace ksl
