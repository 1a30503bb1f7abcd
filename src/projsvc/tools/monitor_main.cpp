// KestrMonitor: asks a running service for its sessions (CMD_SERVER 6) and
// its database pool (CMD_SERVER 7) and prints the replies, as the console's
// monitors show them.
//
//   KestrMonitor HOST:PORT [connections|pool]    (both when not named)
//   KestrMonitor HOST PORT [connections|pool]
//
// Exits 0 when every asked list arrived, 1 otherwise (with the reason on
// standard error), 2 for a wrong command line.
#include <cstdio>
#include <string>
#include <utility>

#include "net/sock_client.h"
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

  // Sends one monitor request and receives the reply; false (with the reason
  // on standard error) when no usable reply came.
  bool Ask(uint16_t sub_command, ksl::TCmdPacket& reply) {
    if (!client_.IsConnected() && !client_.Connect(kConnectTimeoutMs)) {
      std::fprintf(stderr, "Cannot connect Server (%s:%d): %s\n", host_.c_str(), port_,
                   client_.LastError().c_str());
      return false;
    }
    client_.SessionID = -1;
    client_.CodedKey = -1;
    client_.SetReadTimeout(kReplyTimeoutMs);
    ksl::TCmdPacket request(ksl::CMD_SERVER, -1, -1, "", 0, sub_command);
    if (client_.Send(request) != ksl::kIoOk || client_.Receive(reply) != ksl::kIoOk) {
      std::fprintf(stderr, "No answer from %s:%d to CMD_SERVER %d: is it a Kestrelune service?\n",
                   host_.c_str(), port_, sub_command);
      client_.Disconnect();
      return false;
    }
    if (reply.Result != ksl::kResultOk) {
      std::fprintf(stderr, "%s:%d answered CMD_SERVER %d with result %d\n", host_.c_str(), port_, sub_command,
                   reply.Result);
      return false;
    }
    return true;
  }
  const std::string& Host() const { return host_; }
  int Port() const { return port_; }

 private:
  const std::string host_;
  const int port_;
  ksl::TSockClient client_;
};

bool ShowConnections(Monitor& monitor) {
  ksl::TCmdPacket reply;
  if (!monitor.Ask(ksl::SUB_SVR_VIEW_CONNECTIONS, reply)) return false;
  ksl::TStreamData& params = reply.Params();
  params.Rewind();
  const int count = params.ReadInteger("CNT", 0);
  std::printf("Sessions of %s:%d: %d\n", monitor.Host().c_str(), monitor.Port(), count);
  if (count > 0) std::printf("  %-10s %-20s %-40s %s\n", "Session #", "ID", "IP", "Time");
  for (int i = 0; i < count; ++i) {
    const int handle = params.ReadInteger();
    params.ReadInteger();  // user number: the console does not show it
    const std::string id = params.ReadShortString();
    const std::string ip = params.ReadShortString();
    const ksl::DateTime time = params.ReadDateTime();
    std::printf("  %-10d %-20s %-40s %s\n", handle, id.c_str(), ip.c_str(), Time(time).c_str());
  }
  return true;
}

bool ShowPool(Monitor& monitor) {
  ksl::TCmdPacket reply;
  if (!monitor.Ask(ksl::SUB_SVR_DB_POOL, reply)) return false;
  ksl::TStreamData& params = reply.Params();
  params.Rewind();
  const int count = params.ReadInteger("CNT", 0);
  std::printf("DB pool of %s:%d: %d entries\n", monitor.Host().c_str(), monitor.Port(), count);
  if (count > 0) {
    std::printf("  %-5s %-6s %-20s %-10s %s\n", "#", "State", "Time", "Session #", "Connected");
  }
  for (int i = 0; i < count; ++i) {
    const bool busy = params.ReadBoolean();
    const ksl::DateTime taken = params.ReadDateTime();
    const int session = params.ReadInteger();
    const bool connected = params.ReadBoolean();
    std::printf("  %-5d %-6s %-20s %-10d %s\n", i, busy ? "Busy" : "Free", Time(taken).c_str(), session,
                connected ? "Yes" : "No");
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string host;
  int port = 0;
  int next = 2;  // the argument after the address
  bool address_ok = false;
  if (argc >= 3 && ParsePort(argv[2], port)) {
    host = argv[1];
    address_ok = !host.empty();
    next = 3;
  } else if (argc >= 2) {
    address_ok = SplitAddress(argv[1], host, port);
  }
  const std::string what = argc > next ? argv[next] : "";
  if (!address_ok || argc > next + 1 || (!what.empty() && what != "connections" && what != "pool")) {
    std::fprintf(stderr, "usage: %s HOST:PORT [connections|pool]\n       %s HOST PORT [connections|pool]\n",
                 argv[0], argv[0]);
    return 2;
  }
  Monitor monitor(host, port);
  bool ok = true;
  if (what.empty() || what == "connections") ok = ShowConnections(monitor) && ok;
  if (what.empty() || what == "pool") ok = ShowPool(monitor) && ok;
  return ok ? 0 : 1;
}
