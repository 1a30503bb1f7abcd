/*
 * Probes each part of an installation that its program folder's configuration describes and
 * reports one PartStatus per part. ProbeInstallation reads the service configurations and the
 * gateway's file. It asks the database hosts for a greeting, each suite service for its monitor
 * lists over TSockClient, and the gateway over HTTP. Every probe opens its own connection and
 * waits at most timeout_ms for connecting and for each read. FormatStatus turns the list into
 * aligned text, and AllExpectedUp says whether every expected part answered.
 */
#include "net/installation_status.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "net/monitor_replies.h"
#include "net/sock_client.h"
#include "net/socket.h"
#include "shared/config.h"
#include "shared/fileutil.h"
#include "shared/services.h"
#include "shared/streamdata.h"

namespace ksl {
namespace {

// The socket asked for a DBH entry that is empty or "localhost"; other entries go over TCP unless
// they start with "/".
constexpr const char* kDefaultDbSocket = "/run/mysqld/mysqld.sock";

// A wildcard listening address is asked on loopback.
std::string AskedHost(const std::string& bind) {
  if (bind.empty() || bind == "0.0.0.0") return "127.0.0.1";
  if (bind == "::" || bind == "[::]") return "::1";
  return bind;
}

// The database server speaks first: a greeting (protocol 10) or, for a
// client it will not serve, an error packet. Either shows a database server.
bool ReadsLikeDatabase(SocketConnection& connection, std::string& error) {
  // Three bytes of packet length and one of sequence come first; the fifth byte is the first of
  // the payload: 10 for a greeting's protocol version, 0xFF for an error packet.
  unsigned char head[5] = {};
  if (connection.ReadExact(head, sizeof head) != IoStatus::kOk) {
    error = "accepts connections but sent no greeting";
    return false;
  }
  if (head[4] == 10 || head[4] == 0xFF) return true;
  error = "answers, but not as a database server";
  return false;
}

std::unique_ptr<SocketConnection> ConnectUnix(const std::string& path, std::string& error) {
  sockaddr_un address{};
  // sun_path must hold the path and its closing zero, so a path as long as sun_path is refused.
  if (path.size() >= sizeof address.sun_path) {
    error = "socket path too long";
    return nullptr;
  }
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    error = std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<SocketConnection>(fd);
}

// One host of a DBH list: "host", "host:port", "[v6]:port" or a socket path.
bool DatabaseHostAnswers(const std::string& entry, int timeout_ms, std::string& error) {
  std::unique_ptr<SocketConnection> connection;
  if (entry.empty() || entry == "localhost" || entry.front() == '/') {
    connection = ConnectUnix(entry.empty() || entry == "localhost" ? kDefaultDbSocket : entry, error);
  } else {
    std::string host = entry;
    int port = 3306;
    // Example: "db1:3307" has one colon, so host "db1" and port 3307. "[fe80::1]:3307" has
    // several, but a "]" before the last one gives host "fe80::1" and port 3307. A bare "fe80::1"
    // is taken whole, on port 3306.
    const size_t colon = entry.rfind(':');
    if (colon != std::string::npos && entry.find(':') == colon) {
      host = entry.substr(0, colon);
      port = std::atoi(entry.c_str() + colon + 1);
    } else if (entry.front() == '[' && colon != std::string::npos && entry[colon - 1] == ']') {
      host = entry.substr(1, colon - 2);
      port = std::atoi(entry.c_str() + colon + 1);
    }
    connection = SocketConnection::Connect(host, port, timeout_ms, &error);
  }
  if (!connection) return false;
  // The database speaks first, so the greeting read below needs its own limit.
  connection->SetReadTimeout(timeout_ms);
  return ReadsLikeDatabase(*connection, error);
}

PartStatus ProbeDatabase(const TServerConfig& config, int timeout_ms) {
  PartStatus status;
  status.part = "database";
  status.address = config.db_host + " (" + config.db_name + ")";
  // A cluster is up while one node answers; the nodes that do not are named.
  std::string down;
  size_t start = 0;
  // Using "<=" asks an empty host list once, as localhost. Example "a,b": "a" covers 0 to the
  // comma at 1, "b" covers 2 to 3, and start 4 ends the loop.
  while (start <= config.db_host.size()) {
    size_t comma = config.db_host.find(',', start);
    if (comma == std::string::npos) comma = config.db_host.size();
    const std::string entry = config.db_host.substr(start, comma - start);
    std::string error;
    if (DatabaseHostAnswers(entry, timeout_ms, error)) {
      status.up = true;
    } else {
      down += (down.empty() ? "" : "; ") + (entry.empty() ? std::string("localhost") : entry) + ": " + error;
    }
    start = comma + 1;
  }
  // Up when any node answered; the error then lists only the nodes that did not.
  if (!status.up) {
    status.error = down;
  } else if (!down.empty()) {
    status.error = "not every node answers: " + down;
  }
  return status;
}

PartStatus ProbeService(const char* part, const TServerConfig& config, int timeout_ms) {
  PartStatus status;
  status.part = part;
  status.address = "127.0.0.1:" + std::to_string(config.port);
  // A disabled service is still asked; FormatStatus shows it as "off" when it is down.
  status.expected = config.enabled;
  TSockClient client("127.0.0.1", config.port);
  if (!client.Connect(timeout_ms)) {
    status.error = "Cannot connect Server (" + status.address + "): " + client.LastError();
    return status;
  }
  // -1 is a value that means no session on the wire, so the probe asks without signing in.
  client.SessionID = -1;
  client.CodedKey = -1;
  client.SetReadTimeout(timeout_ms);
  const MonitorReply<SessionRow> sessions = AskSessions(client);
  if (sessions.status != MonitorStatus::kOk) {
    status.error = sessions.status == MonitorStatus::kRefused
                       ? "refused the sessions list with result " + std::to_string(sessions.result)
                       : "accepts connections but gives no sessions list";
    return status;
  }
  status.up = true;
  status.sessions = static_cast<int>(sessions.rows.size());
  // The upgrade service keeps no database pool and does not answer this one.
  if (config.Service() == kSvrUpgrade) return status;
  const MonitorReply<PoolRow> pool = AskPool(client);
  // A pool that cannot be had leaves pool empty and the part still up. Example: rows busy, idle,
  // busy give pool (2, 3).
  if (pool.status == MonitorStatus::kOk) {
    int busy = 0;
    for (const PoolRow& row : pool.rows) busy += row.busy ? 1 : 0;
    status.pool = std::make_pair(busy, static_cast<int>(pool.rows.size()));
  }
  return status;
}

}  // namespace

GatewayPlace GatewayOf(const std::string& program_dir) {
  GatewayPlace place;
  TStreamData data;
  std::string problem;
  if (!ReadConfigStream(program_dir + "Conf/WebSvc.cfg", data, problem)) return place;
  place.enabled = data.ReadBoolean("ENABLED", true);
  // Each lookup starts again from the beginning of the data.
  data.Rewind();
  place.port = data.ReadInteger("PORT", place.port);
  data.Rewind();
  place.host = AskedHost(data.ReadShortString("BIND", "127.0.0.1"));
  return place;
}

PartStatus ProbeGateway(const std::string& host, int port, int timeout_ms) {
  PartStatus status;
  status.part = "web gateway";
  // An IPv6 host is bracketed: "::1" and port 10180 give "[::1]:10180".
  status.address =
      (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
  std::string error;
  const std::unique_ptr<SocketConnection> connection =
      SocketConnection::Connect(host, port, timeout_ms, &error);
  if (!connection) {
    status.error = "Cannot connect Server (" + status.address + "): " + error;
    return status;
  }
  connection->SetReadTimeout(timeout_ms);
  // HTTP/1.0 asks the gateway to close after its answer. The loop below reads one byte at a time
  // until a read fails, by close or timeout, or 1 MiB has arrived.
  const std::string request = "GET /metrics HTTP/1.0\r\nHost: " + status.address + "\r\n\r\n";
  std::string reply;
  if (connection->Write(request.data(), request.size()) == IoStatus::kOk) {
    char byte = 0;
    while (reply.size() < 1 << 20 && connection->ReadExact(&byte, 1) == IoStatus::kOk) reply += byte;
  }
  // rfind at position 0 tests for the prefix only.
  if (reply.rfind("HTTP/1.", 0) != 0) {
    status.error = "accepts connections but gives no HTTP answer";
    return status;
  }
  status.up = true;
  // The leading newline matches the name only at the start of a line. Example: "kestrweb_sessions
  // 4" gives 4; atoi stops at the first character that is not a digit.
  const std::string key = "\nkestrweb_sessions ";
  const size_t at = reply.find(key);
  if (at != std::string::npos) status.sessions = std::atoi(reply.c_str() + at + key.size());
  return status;
}

std::vector<PartStatus> ProbeInstallation(const std::string& program_dir, int timeout_ms) {
  std::vector<PartStatus> parts;
  const TSvrPrjConfig project(program_dir);
  // Order of the list: database, main, project, upgrade, gateway, then repository and messenger
  // when present.
  parts.push_back(ProbeDatabase(project, timeout_ms));
  const TSvrMainConfig main(program_dir);
  parts.push_back(ProbeService("main", main, timeout_ms));
  parts.push_back(ProbeService("project", project, timeout_ms));
  const TSvrUpgradeConfig upgrade(program_dir);
  parts.push_back(ProbeService("upgrade", upgrade, timeout_ms));
  const GatewayPlace gateway = GatewayOf(program_dir);
  parts.push_back(ProbeGateway(gateway.host, gateway.port, timeout_ms));
  // The gateway's expected flag comes from ENABLED in its own file, not from a service
  // configuration.
  parts.back().expected = gateway.enabled;
  const TSvrRepoConfig repository(program_dir);
  // A repository that is not configured, or is disabled, is left out of the list rather than shown
  // as "off".
  if (FileExists(repository.ConfigFile()) && repository.enabled) {
    parts.push_back(ProbeService("repository", repository, timeout_ms));
  }
  const TSvrMesgConfig messenger(program_dir);
  if (FileExists(messenger.ConfigFile()) && messenger.enabled) {
    parts.push_back(ProbeService("messenger", messenger, timeout_ms));
  }
  return parts;
}

bool AllExpectedUp(const std::vector<PartStatus>& parts) {
  for (const PartStatus& part : parts) {
    // An empty list counts as all up.
    if (part.expected && !part.up) return false;
  }
  return true;
}

std::string FormatStatus(const std::vector<PartStatus>& parts) {
  // Columns are as wide as the longest part name and the longest address, plus two spaces.
  size_t part_width = 0;
  size_t address_width = 0;
  for (const PartStatus& part : parts) {
    part_width = std::max(part_width, part.part.size());
    address_width = std::max(address_width, part.address.size());
  }
  std::string text;
  for (const PartStatus& part : parts) {
    std::string line = part.part;
    line.resize(part_width + 2, ' ');
    // Up; down when expected; otherwise off, for a part that is not enabled.
    line += part.up ? "up    " : part.expected ? "down  " : "off   ";
    std::string address = part.address;
    address.resize(address_width + 2, ' ');
    line += address;
    if (part.sessions) line += "sessions " + std::to_string(*part.sessions);
    if (part.pool) {
      line +=
          "  pool " + std::to_string(part.pool->first) + "/" + std::to_string(part.pool->second) + " busy";
    }
    // After sessions or pool the error needs a gap. A down part has the error straight after its
    // padded address.
    if (!part.error.empty()) line += (part.up ? "  " : "") + part.error;
    while (!line.empty() && line.back() == ' ') line.pop_back();
    text += line + "\n";
  }
  return text;
}

}  // namespace ksl
