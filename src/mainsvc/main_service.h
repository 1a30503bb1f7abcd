// The service object of KestrMainSvr, the stand-in for the suite's main
// service: enough of it to run the suite on one machine.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "mainsvc/main_server.h"
#include "mainsvc/session_keys.h"
#include "net/service_host.h"
#include "shared/config.h"

namespace ksl {

ServiceInfo MainServiceInfo();

// Start and stop come from one thread (the host's).
class MainStandIn final : public ServiceObject {
 public:
  // home: the program folder with its trailing "/". key_interval: how often
  // a new session key and ID are made (0: only at start).
  MainStandIn(std::string home, std::chrono::seconds key_interval);
  ~MainStandIn() override;

  // Loads "MainSvc.cfg", makes the folders, opens the "_Main" log, makes a
  // new key and ID, reads the server table (logging when it cannot) and
  // listens on the configured port. False when disabled or the port cannot
  // be had (logged).
  bool ServiceStart() override;
  void ServiceStop() override;

  MainStandInServer* Server() { return server_.get(); }

 private:
  const std::string home_;
  const std::chrono::seconds key_interval_;
  std::unique_ptr<TSvrMainConfig> config_;
  std::unique_ptr<SessionKeys> keys_;
  std::unique_ptr<KeyPeers> peers_;
  std::unique_ptr<MainStandInServer> server_;  // borrows keys_ and peers_
};

}  // namespace ksl
