#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "mainsvc/main_service.h"

// "--key-interval SECONDS" (default 3600) sets how often the session key
// rotates; the other switches are the service host's.
int main(int argc, char** argv) {
  long interval = 3600;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--key-interval") == 0) interval = std::strtol(argv[i + 1], nullptr, 10);
  }
  if (interval < 0) interval = 0;
  return ksl::RunServiceHost(argc, argv, ksl::MainServiceInfo(), [interval](const std::string& home) {
    return std::make_unique<ksl::MainStandIn>(home, std::chrono::seconds(interval));
  });
}
