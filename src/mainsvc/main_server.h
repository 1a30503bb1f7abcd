// The request handler of KestrMainSvr, the stand-in for the suite's main
// service: session keys for the project service, the connections monitor,
// and the console's notices (logged, not acted on).
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "mainsvc/session_keys.h"
#include "net/request_runner.h"
#include "net/sock_server.h"

namespace ksl {

// Decides which peers may have the session key: loopback always, others when
// their address is in the server table. Thread safe.
class KeyPeers {
 public:
  // Reads the addresses of the server table; throws when it cannot. Null:
  // there is no database, loopback peers only.
  using ReadAddressesFn = std::function<std::vector<std::string>()>;

  // refresh: how long one reading of the table stands; 0 (the default)
  // reads it for every check, so a deleted row stops getting keys at once.
  explicit KeyPeers(ReadAddressesFn read_addresses, std::chrono::seconds refresh = std::chrono::seconds(0));

  // Loopback peers always; others when the table (read again once the
  // refresh interval has passed) lists them by address or by a name that
  // resolves to it (ServerCallAllowed on the resolved addresses).
  bool Allowed(const std::string& peer_ip);
  // Reads the table now. False when it cannot be read (logged once per run
  // of failures; keys then go to loopback peers only).
  bool Refresh();

 private:
  const ReadAddressesFn read_addresses_;
  const std::chrono::seconds refresh_;
  std::mutex lock_;                     // guards the fields below
  std::vector<std::string> addresses_;  // numeric, as the names resolved
  std::chrono::steady_clock::time_point read_at_{};
  bool have_read_ = false;
  bool last_read_failed_ = false;
};

// Thread safety as TSockServer. Keys and peers are borrowed and must outlive
// the server.
class MainStandInServer final : public TSockServer {
 public:
  MainStandInServer(SessionKeys& keys, KeyPeers& peers);
  ~MainStandInServer() override;

  void Dispatch(const std::string& peer_ip, Connection& conn, TCmdPacket& request);

 private:
  void GetSession(const std::string& peer_ip, ReplyBuilder& reply, RequestLog& log);
  // The sessions and pool lists go to loopback and the server table only;
  // others are logged at level 3 and disconnected.
  bool MonitorAllowed(const char* name, const std::string& peer_ip, Connection& conn);

  SessionKeys& keys_;
  KeyPeers& peers_;
};

}  // namespace ksl
