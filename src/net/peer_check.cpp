/*
 * Compares peer addresses in one canonical text form. Canonical trims the text and strips
 * brackets. It rewrites numeric IPv4 and IPv6 addresses through inet_pton and inet_ntop, turns
 * IPv4-mapped IPv6 into plain IPv4, and lower-cases anything else. IsLoopbackAddress and
 * ServerCallAllowed compare only these forms.
 */
#include "net/peer_check.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace ksl {
namespace {

std::string Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

// The canonical text of a numeric address (IPv4-mapped IPv6 as plain IPv4),
// or the lower-cased text when it is not one.
std::string Canonical(std::string_view text) {
  std::string s = Trim(text);
  if (s.size() > 2 && s.front() == '[' && s.back() == ']') s = s.substr(1, s.size() - 2);
  in_addr v4{};
  if (::inet_pton(AF_INET, s.c_str(), &v4) == 1) {
    char out[INET_ADDRSTRLEN];
    return ::inet_ntop(AF_INET, &v4, out, sizeof out) != nullptr ? std::string(out) : s;
  }
  in6_addr v6{};
  if (::inet_pton(AF_INET6, s.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
      std::memcpy(&v4, &v6.s6_addr[12], 4);
      char out[INET_ADDRSTRLEN];
      return ::inet_ntop(AF_INET, &v4, out, sizeof out) != nullptr ? std::string(out) : s;
    }
    char out[INET6_ADDRSTRLEN];
    return ::inet_ntop(AF_INET6, &v6, out, sizeof out) != nullptr ? std::string(out) : s;
  }
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

}  // namespace

bool IsLoopbackAddress(std::string_view ip) {
  const std::string canonical = Canonical(ip);
  in_addr v4{};
  if (::inet_pton(AF_INET, canonical.c_str(), &v4) == 1) {
    // The top byte of the host-order address is the first octet, so every 127.x.y.z counts.
    return (ntohl(v4.s_addr) >> 24) == 127;
  }
  return canonical == "::1";
}

bool ServerCallAllowed(std::string_view peer_ip, const std::vector<std::string>& registered) {
  if (IsLoopbackAddress(peer_ip)) return true;
  const std::string peer = Canonical(peer_ip);
  // An empty or blank peer matches nothing, not even a blank entry in the list.
  if (peer.empty()) return false;
  return std::any_of(registered.begin(), registered.end(),
                     [&peer](const std::string& address) { return Canonical(address) == peer; });
}

}  // namespace ksl
