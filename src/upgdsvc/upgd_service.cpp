/*
 * Starts and stops the upgrade service. ServiceStart loads a fresh configuration, makes its
 * folders, opens the log and starts a TSockUpgdSvr on the configured port; that server borrows the
 * configuration. ServiceStop and the destructor drop the server before the configuration.
 */
#include "upgdsvc/upgd_service.h"

#include <stdexcept>

#include "shared/fileutil.h"
#include "shared/log.h"
#include "shared/strformat.h"

namespace ksl {

ServiceInfo UpgdServiceInfo() { return ServiceInfo{kSvrUpgrade, "Kestrelune Auto Client Upgrade Service"}; }

TUpgdService::TUpgdService(std::string home) : home_(std::move(home)) {}

TUpgdService::~TUpgdService() {
  // The server goes first because it holds a reference to *config_.
  server_.reset();
  config_.reset();
}

bool TUpgdService::ServiceStart() {
  server_.reset();  // it borrows the configuration about to be replaced
  config_ = std::make_unique<TSvrUpgradeConfig>(home_);
  ForceFolder(config_->data_dir);
  ForceFolder(config_->temp_dir);
  ForceFolder(config_->ConfigDir());
  if (!OpenServiceLog(*config_)) return false;
  // A disabled service stays stopped, with its log already open.
  if (!config_->enabled) return false;

  server_ = std::make_unique<TSockUpgdSvr>(*config_);
  server_->ApplySettings(*config_);
  try {
    server_->Start(config_->port);
  } catch (const std::exception& e) {
    // A port in use is a reason to stay stopped, not to crash the host.
    WriteLog(std::string("Upgrade Service cannot start : ") + e.what(), kLogError);
    server_.reset();
    return false;
  }
  WriteLog(StrFormat("Upgrade Service started...(Port #%d)", server_->Port()), kLogHigh);
  return true;
}

void TUpgdService::ServiceStop() {
  if (server_) {
    server_->Stop();
    server_.reset();
  }
  WriteLog("Upgrade Service Stopped.", kLogHigh);
  config_.reset();
}

}  // namespace ksl
