// KestrMonitor: asks a running service for its sessions (CMD_SERVER 6) and
// its database pool (CMD_SERVER 7) and prints the replies, as the console's
// monitors show them.
//
//   KestrMonitor HOST:PORT [connections|pool]    (both when not named)
//   KestrMonitor HOST PORT [connections|pool]
//   KestrMonitor --home DIR [status]             every part of an installation
//
// Exits 0 when every asked list arrived (with --home: every part that should
// run runs), 1 otherwise (with the reason on standard error, once), 2 for a
// wrong command line.
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "net/installation_status.h"
#include "net/monitor_replies.h"
#include "net/sock_client.h"
#include "shared/config.h"
#include "shared/frame_format.h"

namespace {

constexpr int kConnectTimeoutMs = 5000;
constexpr int kReplyTimeoutMs = 10000;

bool ParsePort(const std::string& text, int& port) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 5) {
    return false;
  }
  port = std::stoi(text);
  return port > 0 && port < 65536;
}

// "host:port" or "[v6-address]:port".
bool SplitAddress(const std::string& text, std::string& host, int& port) {
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  host = text.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return ParsePort(text.substr(colon + 1), port);
}

std::string Time(ksl::DateTime t) { return t.IsZero() ? std::string("-") : t.Format("yyyy-mm-dd hh:nn:ss"); }

// One connection for every request of the run.
class Monitor {
 public:
  Monitor(std::string host, int port) : host_(std::move(host)), port_(port), client_(host_, port_) {}

  // Asks for one list; nothing (with the reason on standard error) when no
  // usable reply came.
  template <typename Row, typename AskFn>
  std::optional<std::vector<Row>> Ask(uint16_t sub_command, AskFn ask) {
    // A service that could not be reached is said once, not once per list.
    if (unreachable_) return std::nullopt;
    if (!client_.IsConnected() && !client_.Connect(kConnectTimeoutMs)) {
      std::fprintf(stderr, "Cannot connect Server (%s:%d): %s\n", host_.c_str(), port_,
                   client_.LastError().c_str());
      unreachable_ = true;
      return std::nullopt;
    }
    client_.SessionID = -1;
    client_.CodedKey = -1;
    client_.SetReadTimeout(kReplyTimeoutMs);
    ksl::MonitorReply<Row> reply = ask(client_, ksl::ProgressFn{});
    switch (reply.status) {
      case ksl::MonitorStatus::kOk:
        return std::move(reply.rows);
      case ksl::MonitorStatus::kNoAnswer:
        std::fprintf(stderr, "No answer from %s:%d to CMD_SERVER %d: is it a Kestrelune service?\n",
                     host_.c_str(), port_, sub_command);
        client_.Disconnect();
        break;
      case ksl::MonitorStatus::kRefused:
        std::fprintf(stderr, "%s:%d answered CMD_SERVER %d with result %d\n", host_.c_str(), port_,
                     sub_command, reply.result);
        break;
      case ksl::MonitorStatus::kDamaged:
        std::fprintf(stderr, "%s:%d sent a damaged reply to CMD_SERVER %d\n", host_.c_str(), port_,
                     sub_command);
        break;
    }
    return std::nullopt;
  }
  const std::string& Host() const { return host_; }
  int Port() const { return port_; }

 private:
  const std::string host_;
  const int port_;
  ksl::TSockClient client_;
  bool unreachable_ = false;
};

bool ShowConnections(Monitor& monitor) {
  const auto rows = monitor.Ask<ksl::SessionRow>(ksl::SUB_SVR_VIEW_CONNECTIONS, ksl::AskSessions);
  if (!rows) return false;
  std::printf("Sessions of %s:%d: %zu\n", monitor.Host().c_str(), monitor.Port(), rows->size());
  if (!rows->empty()) std::printf("  %-10s %-20s %-40s %s\n", "Session #", "ID", "IP", "Time");
  for (const ksl::SessionRow& row : *rows) {
    std::printf("  %-10u %-20s %-40s %s\n", row.session, row.user_id.c_str(), row.peer_ip.c_str(),
                Time(row.connect_time).c_str());
  }
  return true;
}

bool ShowPool(Monitor& monitor) {
  const auto rows = monitor.Ask<ksl::PoolRow>(ksl::SUB_SVR_DB_POOL, ksl::AskPool);
  if (!rows) return false;
  std::printf("DB pool of %s:%d: %zu entries\n", monitor.Host().c_str(), monitor.Port(), rows->size());
  if (!rows->empty()) {
    std::printf("  %-5s %-6s %-20s %-10s %s\n", "#", "State", "Time", "Session #", "Connected");
  }
  for (size_t i = 0; i < rows->size(); ++i) {
    const ksl::PoolRow& row = (*rows)[i];
    std::printf("  %-5zu %-6s %-20s %-10d %s\n", i, row.busy ? "Busy" : "Free", Time(row.time_taken).c_str(),
                row.session, row.connected ? "Yes" : "No");
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const ksl::CommandLine line = ksl::ReadCommandLine(argc, argv);
  if (line.home_given && (line.args.empty() || (line.args.size() == 1 && line.args[0] == "status"))) {
    const std::vector<ksl::PartStatus> parts = ksl::ProbeInstallation(line.program_dir, kConnectTimeoutMs);
    std::printf("%s", ksl::FormatStatus(parts).c_str());
    return ksl::AllExpectedUp(parts) ? 0 : 1;
  }
  const std::vector<std::string>& args = line.args;
  std::string host;
  int port = 0;
  size_t next = 1;  // the argument after the address
  bool address_ok = false;
  if (args.size() >= 2 && ParsePort(args[1], port)) {
    host = args[0];
    address_ok = !host.empty();
    next = 2;
  } else if (!args.empty()) {
    address_ok = SplitAddress(args[0], host, port);
  }
  const std::string what = args.size() > next ? args[next] : "";
  if (!address_ok || args.size() > next + 1 || (!what.empty() && what != "connections" && what != "pool")) {
    std::fprintf(stderr,
                 "usage: %s HOST:PORT [connections|pool]\n       %s HOST PORT [connections|pool]\n"
                 "       %s --home DIR [status]\n",
                 argv[0], argv[0], argv[0]);
    return 2;
  }
  Monitor monitor(host, port);
  bool ok = true;
  if (what.empty() || what == "connections") ok = ShowConnections(monitor) && ok;
  if (what.empty() || what == "pool") ok = ShowPool(monitor) && ok;
  return ok ? 0 : 1;
}
