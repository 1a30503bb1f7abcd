// The systemd backend of TSrvcManager: each service is the unit
// "<service name>.service" that the service's INSTALL switch writes. It asks
// and commands systemd through systemctl; starting and stopping need the
// rights systemctl asks for (root, or what polkit grants).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "console/core/srvc_manager.h"

namespace ksl {

class SystemdSrvcManager final : public TSrvcManager {
 public:
  // `systemctl` is the program run (a full path in tests).
  explicit SystemdSrvcManager(std::string systemctl = "systemctl");

  bool ConnectManager() override;
  bool IsConnected() const override { return connected_; }
  bool OpenServiceHandle(const std::string& name) override;
  int QueryState(const std::string& name) override;
  int StartAndWait(const std::string& name) override;
  int StopAndWait(const std::string& name) override;

 private:
  // Runs systemctl; false when it cannot run or exits non-zero.
  bool Run(const std::vector<std::string>& args, std::string* output, int timeout_ms) const;
  // Polls while the state stays `pending`, at most `wait_ms`.
  int WaitWhile(const std::string& name, int pending, int wait_ms);

  std::string systemctl_;
  bool connected_ = false;
};

// The state number for the output of
// "systemctl show --property=LoadState,ActiveState <unit>": 0 unless the
// unit is loaded; active and reloading 4, activating 2, deactivating 3,
// inactive and failed 1.
int StateFromSystemdShow(std::string_view output);

}  // namespace ksl
