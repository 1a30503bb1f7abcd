// Where a service listens: host and port, as settings and project lists
// name them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ksl::client {

struct Endpoint {
  std::string host;
  int port = 0;

  // "host:port", with brackets around an IPv6 address.
  std::string Text() const;
  bool operator==(const Endpoint&) const = default;
};

// "host:port" or "[v6-address]:port" with a port of 1 to 65535.
std::optional<Endpoint> ParseEndpoint(std::string_view text);

}  // namespace ksl::client
