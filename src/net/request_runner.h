// The request runner of every service: runs one request's handler on its
// connection's thread, writes the request's log line
//   "NAME : <who> message"
// at the level the handler left, and answers for a handler that failed. The
// reply builder it hands the handler sends the reply once.
//
// Everything here belongs to the request's connection thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "shared/packet.h"

namespace ksl {

class Connection;
class Transport;

// The reply of one request: a copy of the request's header with Result 1 and
// an empty parameter block (every reply carries one), sent once.
class ReplyBuilder {
 public:
  ReplyBuilder(Transport& conn, const TCmdPacket& request);

  TStreamData& Params() { return packet_.Params(); }
  uint8_t Result() const { return packet_.Result; }
  // Sends the reply with its parameters and Result 1. Returns the
  // transport's outcome code. Throws std::logic_error when the reply was
  // sent already.
  int Reply();
  // Sends the reply with `code` and the parameters written so far (a
  // handler that fails part-way still reports what it reached).
  int Reply(uint8_t code);
  // Sends `code` with an empty parameter block.
  int Fail(uint8_t code);
  // The early reply of uploads: Result 1, no parameters, sent before the
  // client sends its files; the final reply still follows.
  int Early();

  bool Sent() const { return sent_; }

 private:
  int Send();

  Transport& conn_;
  TCmdPacket packet_;
  bool sent_ = false;
};

// The runner's log line: the handler may change the level and set the
// message that follows the request's identity.
struct RequestLog {
  int level = 1;
  std::string message;
};

// The two ways the services name a request's sender in its line:
//   "10.0.0.5(ID:ann, Handle: 3)"           (the project service's handlers)
//   "10.0.0.5(ID:ann,UserNo:7, Handle: 3)"  (RunConnectionRequest)
std::string RequestWho(const std::string& peer_ip, const TCmdPacket& request, int handle);
std::string RequestWhoWithUserNo(const std::string& peer_ip, const TCmdPacket& request, int handle);

// One request as the runner sees it; everything is borrowed for the call.
struct RequestRun {
  std::string_view name;  // first in the log line
  std::string who;        // RequestWho or RequestWhoWithUserNo
  ReplyBuilder& reply;
  RequestLog& log;
  // The caller waits for no reply, so none is sent, not even on failure.
  bool no_reply = false;
  // Ends the request's connection; may be empty when there is none to end.
  std::function<void()> end_connection;
};

// Runs handler() for the request. Never throws:
// - a handler that returns after replying (or, for a no-reply request, at
//   all) gets its line at the level and with the message it left;
// - one that throws before its reply gets a 255 reply with empty parameters
//   (none for a no-reply request) and a level-3 line ": <error>";
// - one that throws after its reply went out has its connection ended, since
//   the peer may be reading file frames by then, with the level-3 line;
// - one that returns without replying (a fault) gets the 255 reply too.
void RunRequest(const RequestRun& run, const std::function<void()>& handler) noexcept;

// A request a service answers on the connection itself, without the
// database (the connections list, the session key, notices): RunRequest with
// the line naming the peer's UserNo, starting at `level`; a failure after
// the reply ends the connection.
using ConnectionHandler = std::function<void(ReplyBuilder& reply, RequestLog& log)>;
void RunConnectionRequest(std::string_view name, const std::string& peer_ip, int level, Connection& conn,
                          const TCmdPacket& request, const ConnectionHandler& handler, bool no_reply = false);

}  // namespace ksl
