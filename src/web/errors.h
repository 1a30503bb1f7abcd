// How the gateway refuses: an HTTP status with the reason, thrown from
// wherever the refusal is found and answered as JSON by the route.
#pragma once

#include <stdexcept>
#include <string>

namespace ksl::web {

class WebError : public std::runtime_error {
 public:
  WebError(int status, const std::string& message) : std::runtime_error(message), status_(status) {}
  int Status() const { return status_; }

 private:
  int status_;
};

[[noreturn]] inline void Refuse(int status, const std::string& message) { throw WebError(status, message); }

}  // namespace ksl::web
