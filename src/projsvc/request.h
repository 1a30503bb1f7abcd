// What a handler of the project service gets: ProjRequest, and the small
// pieces it is made of. A handler reads its request's parameters, calls the
// store (ProjStore and the operations of src/store), moves files in the
// log store, and answers through the reply builder:
//
//   void SubPrjSomething(ProjRequest& r) {
//     TStreamData& in = r.Params();
//     ...
//     r.store.Change([&](StoreTx& tx) { ... });
//     r.reply.Params().WriteInteger("CNT", n);
//     r.reply.Reply();
//   }
//
// It never sees the server object, the socket, the pool or the
// configuration, and never builds SQL. It fails by throwing (or with
// Fail(code) for the results it names); the runner (runner.h) answers 255 and
// logs the error when it throws before replying, and ends the connection when
// it throws after its reply went out, since the peer may be reading file
// frames by then.
//
// Everything here belongs to the request's connection thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "net/request_runner.h"
#include "shared/frame_format.h"
#include "shared/packet.h"

namespace ksl {

class ProjStore;
class LogStoreLayout;
class TProjTransProcs;
class TransferLink;
class Transport;

// The connection's transport for file frames after or between the request's
// packets, within the service's frame limits.
class FrameLink {
 public:
  FrameLink(Transport& conn, const FrameLimits& limits) : conn_(conn), limits_(limits) {}

  // Sends the file as one frame (read in chunks). Returns the outcome code
  // of frame_format.h; -1 when the file cannot be opened.
  int SendFile(const std::string& path, const ProgressFn& progress = {});
  // Receives one file frame into `path` (created or replaced; removed again
  // when the transfer fails). Returns the outcome code. When the file cannot
  // be created the frame is read through and thrown away (kIoFileError), so
  // the frames after it can still be read; any other failure leaves the
  // connection out of step (InStep() false).
  int RecvFile(const std::string& path, const ProgressFn& progress = {});
  // Receives one frame and throws its bytes away: what follows a failed
  // file must not be read as a request.
  int SkipFrame();
  // False once a frame failed part-way: the next bytes are not where a frame
  // starts, and the connection has to end after the reply.
  bool InStep() const { return in_step_; }
  const FrameLimits& Limits() const { return limits_; }
  Transport& Conn() { return conn_; }

 private:
  Transport& conn_;
  const FrameLimits limits_;
  bool in_step_ = true;
};

struct ProjRequest {
  TCmdPacket& request;  // header and parameters as received
  ReplyBuilder& reply;
  FrameLink& frames;
  ProjStore& store;
  const LogStoreLayout& layout;
  TProjTransProcs& transfers;
  // This connection as the transfer registry knows it: register transfers
  // with it; Disconnect() ends the connection.
  const std::shared_ptr<TransferLink>& link;
  // Serialises folder changes and log-thread rewrites with every other
  // request of the service (ProjStore::Change holds it around a change).
  std::recursive_mutex& server_lock;
  // Where uploads are staged before they move into the log store.
  const std::string& temp_dir;
  const std::string& peer_ip;
  RequestLog& log;
  // The port this service listens on (0 when it does not listen): with the
  // server table, which of its rows is this service.
  int service_port = 0;

  // The request's parameter block.
  TStreamData& Params() { return request.Params(); }
  int32_t UserNo() const { return request.UserNo; }
  const std::string& UserID() const { return request.UserID; }
};

using ProjHandler = void (*)(ProjRequest& r);

}  // namespace ksl
