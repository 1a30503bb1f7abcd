/*
 * Decides whether a host names this machine. It collects the numeric text of every IPv4 and IPv6
 * interface address, resolves the host, and returns true as soon as one resolved address is
 * loopback or passes ServerCallAllowed against that list.
 */
#include "net/this_machine.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <sys/socket.h>

#include <memory>
#include <vector>

#include "net/peer_check.h"

namespace ksl {

bool IsThisMachine(const std::string& host) {
  std::vector<std::string> own;
  ifaddrs* list = nullptr;
  // When getifaddrs fails, own stays empty and the resolved addresses are checked against no
  // interface.
  if (::getifaddrs(&list) == 0) {
    for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
      if (a->ifa_addr == nullptr) continue;
      char text[INET6_ADDRSTRLEN] = {};
      if (a->ifa_addr->sa_family == AF_INET) {
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text);
      } else if (a->ifa_addr->sa_family == AF_INET6) {
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(a->ifa_addr)->sin6_addr, text,
                    sizeof text);
      } else {
        continue;
      }
      own.emplace_back(text);
    }
    ::freeifaddrs(list);
  }
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return false;
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> guard(found, ::freeaddrinfo);
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    // Each resolved address is turned back into numeric text so it can be compared with the
    // interface strings; a failing getnameinfo skips only that address.
    if (::getnameinfo(a->ai_addr, a->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0)
      continue;
    if (IsLoopbackAddress(text) || ServerCallAllowed(text, own)) return true;
  }
  return false;
}

}  // namespace ksl
