#include "net/request_runner.h"

#include <exception>
#include <stdexcept>

#include "net/sock_server.h"
#include "shared/log.h"
#include "shared/strformat.h"
#include "shared/transport.h"

namespace ksl {

// ---------------------------------------------------------------- reply

ReplyBuilder::ReplyBuilder(Transport& conn, const TCmdPacket& request)
    : conn_(conn), packet_(TCmdPacket::ReplyTo(request)) {}

int ReplyBuilder::Send() {
  if (sent_) throw std::logic_error("The reply of this request was sent already");
  sent_ = true;
  // The body is the header and then the parameter block as the stream field
  // "Param", as TCmdPacket::EncodeTo writes it; but the block's bytes are
  // moved into the body rather than copied, since a reply (a project's whole
  // tree) can be large. The header goes in front of them in place when the
  // block's buffer has room.
  TStreamData head;
  TCmdPacket(packet_, false).EncodeTo(head);
  const TStreamData::StreamMark param = head.BeginStream("Param");
  std::string bytes = std::move(packet_.Params().Stream().Bytes());
  packet_.Params().Clear();
  bytes.insert(0, head.Bytes());
  TStreamData body(std::move(bytes));
  body.SeekToEnd();
  body.EndStream(param);
  const int code = SendStreamFrame(conn_, body.Stream(), true, true);
  if (code != kIoOk) packet_.Result = ResultByte(code);
  return code;
}

int ReplyBuilder::Reply() { return Send(); }

int ReplyBuilder::Reply(uint8_t code) {
  packet_.Result = code;
  return Send();
}

int ReplyBuilder::Fail(uint8_t code) {
  packet_.Result = code;
  packet_.Params().Clear();
  return Send();
}

int ReplyBuilder::Early() {
  if (sent_) throw std::logic_error("An early reply after the final reply");
  TCmdPacket early = TCmdPacket::ReplyTo(packet_);
  return SendCmdPacket(conn_, early, true, true);
}

// ---------------------------------------------------------------- runner

std::string RequestWho(const std::string& peer_ip, const TCmdPacket& request, int handle) {
  return peer_ip + "(ID:" + request.UserID + ", Handle: " + std::to_string(handle) + ")";
}

std::string RequestWhoWithUserNo(const std::string& peer_ip, const TCmdPacket& request, int handle) {
  return StrFormat("%s(ID:%s,UserNo:%d, Handle: %d)", peer_ip.c_str(), request.UserID.c_str(), request.UserNo,
                   handle);
}

void RunRequest(const RequestRun& run, const std::function<void()>& handler) noexcept {
  const auto write_line = [&](std::string_view separator, const std::string& text, int level) {
    try {
      WriteLogNoThrow(std::string(run.name) + " : " + run.who + std::string(separator) + text, level);
    } catch (...) {
      // Building the line ran out of memory: the request goes unlogged.
    }
  };
  std::string error;
  try {
    handler();
  } catch (const std::exception& e) {
    error = e.what();
    if (error.empty()) error = "error";
  } catch (...) {
    error = "unknown error";
  }

  if (error.empty() && (run.reply.Sent() || run.no_reply)) {
    write_line(" ", run.log.message, run.log.level);
    return;
  }
  if (error.empty()) error = "the handler sent no reply";
  write_line(" : ", error, kLogError);
  if (run.no_reply) return;
  try {
    if (!run.reply.Sent()) {
      run.reply.Fail(kResultFailed);
    } else if (run.end_connection) {
      run.end_connection();
    }
  } catch (...) {
    // Nothing more can be told to this peer; its next receive fails.
  }
}

void RunConnectionRequest(std::string_view name, const std::string& peer_ip, int level, Connection& conn,
                          const TCmdPacket& request, const ConnectionHandler& handler, bool no_reply) {
  ReplyBuilder reply(conn.Conn(), request);
  RequestLog log{level, {}};
  const RequestRun run{name,     RequestWhoWithUserNo(peer_ip, request, conn.Handle()),
                       reply,    log,
                       no_reply, [&conn] {
        conn.Disconnect(); }};
  RunRequest(run, [&] { handler(reply, log); });
}

}  // namespace ksl
