// The upgrade service's request handler: tells a workstation the client
// version on offer and, when the workstation's differs, sends the upgrade's
// description and archive in the same exchange. No database, no sessions.
#pragma once

#include <string>

#include "net/sock_server.h"
#include "shared/config.h"

namespace ksl {

// Thread safety as TSockServer; the configuration is only read.
class TSockUpgdSvr final : public TSockServer {
 public:
  // The configuration is borrowed and must outlive the server.
  explicit TSockUpgdSvr(const TSvrUpgradeConfig& config);
  ~TSockUpgdSvr() override;

  // The on-request hook: CMD_UPDATE / SUB_UPD_GET_UPDATE and
  // CMD_SERVER / SUB_SVR_VIEW_CONNECTIONS; other sub-commands of these two
  // commands are logged and get no reply, other commands are ignored.
  void Dispatch(const std::string& peer_ip, Connection& conn, TCmdPacket& request);

  // SUB_UPD_GET_UPDATE: the version check and the upgrade transfer.
  void GetUpdate(Connection& conn, TCmdPacket& request);

 private:
  const TSvrUpgradeConfig& config_;
};

}  // namespace ksl
