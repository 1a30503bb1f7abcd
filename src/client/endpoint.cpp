/*
 * Formats and parses "host:port" service addresses, bracketing IPv6 hosts in both directions so
 * that the output of Text parses back.
 */
#include "client/endpoint.h"

namespace ksl::client {

std::string Endpoint::Text() const {
  if (host.find(':') != std::string::npos) return "[" + host + "]:" + std::to_string(port);
  return host + ":" + std::to_string(port);
}

std::optional<Endpoint> ParseEndpoint(std::string_view text) {
  // The split is at the last colon, so "[::1]:8080" gives host "::1" and port 8080, while an
  // unbracketed "::1:8080" is refused below.
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string host(text.substr(0, colon));
  const std::string_view port_text = text.substr(colon + 1);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string::npos) {
    return std::nullopt;  // an IPv6 address needs its brackets
  }
  // At most five digits keeps stoi in range; 0 and 65536 to 99999 then fail the range check.
  if (host.empty() || port_text.empty() || port_text.size() > 5 ||
      port_text.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  const int port = std::stoi(std::string(port_text));
  if (port < 1 || port > 65535) return std::nullopt;
  return Endpoint{host, port};
}

}  // namespace ksl::client
