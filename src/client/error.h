// The one failure the client library throws: what kind of thing went wrong,
// the service's result code when it refused, and the transport code when the
// exchange broke.
#pragma once

#include <stdexcept>
#include <string>

namespace ksl::client {

enum class ErrorKind {
  kConnect,    // the service cannot be reached
  kLost,       // the exchange broke (closed, timed out, not our protocol)
  kRefused,    // the service answered with a result other than 1
  kBadReply,   // a reply that cannot be read
  kLocalData,  // an upload's source or a download's sink failed
};

class ClientError : public std::runtime_error {
 public:
  ClientError(ErrorKind kind, const std::string& message, int result = 0, int io_code = 0)
      : std::runtime_error(message), kind_(kind), result_(result), io_code_(io_code) {}
  ErrorKind Kind() const { return kind_; }
  // The service's result code (kRefused), else 0.
  int Result() const { return result_; }
  // The transport's outcome code of shared/frame_format.h (kLost), else 0.
  int IoCode() const { return io_code_; }

 private:
  ErrorKind kind_;
  int result_;
  int io_code_;
};

}  // namespace ksl::client
