// The upgrade service object: what the service host runs for KestrUpgdSvr.
#pragma once

#include <memory>
#include <string>

#include "net/service_host.h"
#include "shared/config.h"
#include "upgdsvc/upgd_server.h"

namespace ksl {

// Service name, display name and description of the upgrade service.
ServiceInfo UpgdServiceInfo();

// Owns the configuration and the request handler while started. Start and
// stop come from one thread (the host's).
class UpgdService final : public ServiceObject {
 public:
  // home: the program folder, with its trailing "/".
  explicit UpgdService(std::string home);
  ~UpgdService() override;

  // Loads "UpgdSvc.cfg", makes the folders, opens the "_Upgd" log and
  // listens on the configured port. False when the service is disabled or
  // cannot listen (the latter is logged).
  bool ServiceStart() override;
  void ServiceStop() override;

  // The running handler (null while stopped), for tests.
  TSockUpgdSvr* Server() { return server_.get(); }
  const TSvrUpgradeConfig* Config() const { return config_.get(); }

 private:
  const std::string home_;
  std::unique_ptr<TSvrUpgradeConfig> config_;
  std::unique_ptr<TSockUpgdSvr> server_;  // borrows *config_
};

}  // namespace ksl
