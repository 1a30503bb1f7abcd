// The state of every part of one installation, as its program folder's
// configuration describes it: the database, the suite's services, the web
// gateway, and the peer services that are configured. `KestrMonitor --home`
// prints it and `scripts/run.sh status` relies on its exit status.
//
// Plain functions; each probe opens its own connection, so they may run on
// any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ksl {

struct PartStatus {
  std::string part;      // "database", "main", "project", "upgrade", "web gateway", ...
  std::string address;   // "host:port", a socket path, or a database host list
  bool expected = true;  // the configuration says it should run
  bool up = false;
  std::string error;  // why it is down, one line
  std::optional<int> sessions;
  std::optional<std::pair<int, int>> pool;  // busy, all
};

// Every part of the installation in `program_dir` (with its trailing "/"),
// each asked once with `timeout_ms` for connecting and for each reply. The
// repository and messenger services, which the suite does not ship, appear
// only when their configuration file exists and enables them.
std::vector<PartStatus> ProbeInstallation(const std::string& program_dir, int timeout_ms);

// One line per part: part, up/down (or "off" for a part that is not
// enabled), address, then sessions and pool, or why it is down.
std::string FormatStatus(const std::vector<PartStatus>& parts);

// True when every part that should run runs.
bool AllExpectedUp(const std::vector<PartStatus>& parts);

// The gateway's address from "Conf/WebSvc.cfg" (its BIND, with a wildcard
// asked on loopback, and PORT; the defaults when there is no file), and
// whether it is enabled.
struct GatewayPlace {
  std::string host = "127.0.0.1";
  int port = 10180;
  bool enabled = true;
};
GatewayPlace GatewayOf(const std::string& program_dir);

// Asks the gateway at host:port for its page of figures; up when an HTTP
// answer came, with the signed-in sessions when the figures name them.
PartStatus ProbeGateway(const std::string& host, int port, int timeout_ms);

}  // namespace ksl
