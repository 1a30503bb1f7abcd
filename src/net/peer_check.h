// Is a peer this machine, or a server of the suite? The one check behind
// every decision of that kind: the project service's CMD_SERVER requests
// that change data (moving and copying logs in, the expiry sweep) and the
// main service stand-in's session keys go only to loopback peers and to the
// addresses listed in the server table. Pure functions; thread safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ksl {

// 127.0.0.0/8, ::1 and their IPv4-mapped IPv6 forms.
bool IsLoopbackAddress(std::string_view ip);

// True for a loopback peer, or one whose address equals an address of the
// list. Numeric addresses compare in their canonical form ("::FFFF:10.0.0.5"
// equals "10.0.0.5"); other entries (host names) must match the text
// exactly, letter case aside: names are not resolved.
bool ServerCallAllowed(std::string_view peer_ip, const std::vector<std::string>& registered);

}  // namespace ksl
