/*
 * Runs the upgrade service under the service host, built from the program folder.
 */
#include <memory>

#include "upgdsvc/upgd_service.h"

int main(int argc, char** argv) {
  return ksl::RunServiceHost(argc, argv, ksl::UpgdServiceInfo(), [](const std::string& home) {
    return std::make_unique<ksl::UpgdService>(home);
  });
}
