// The service object of KestrWeb: reads "WebSvc.cfg" (and the database
// settings of "ProjSvc.cfg"), opens the "_Web" daily log, and runs the
// gateway until stopped. Start and stop come from the host's thread.
#pragma once

#include <memory>
#include <string>

#include "net/service_host.h"

namespace ksl {
class TDBPool;
class TServerConfig;
}  // namespace ksl

namespace ksl::web {

class WebConfig;
class WebGateway;

ServiceInfo WebServiceInfo();

class WebService final : public ServiceObject {
 public:
  explicit WebService(std::string home);
  ~WebService() override;

  // False when disabled, when a setting is not usable or the address cannot
  // be had (each written to the log and to standard error).
  bool ServiceStart() override;
  void ServiceStop() override;

 private:
  const std::string home_;
  std::unique_ptr<WebConfig> config_;
  std::unique_ptr<TServerConfig> db_config_;
  std::unique_ptr<TDBPool> pool_;
  std::unique_ptr<WebGateway> gateway_;  // borrows pool_
};

}  // namespace ksl::web
