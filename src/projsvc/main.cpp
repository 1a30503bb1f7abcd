/*
 * Runs the service host with a factory that builds the project service for the home folder.
 */
#include <memory>

#include "projsvc/proj_service.h"

int main(int argc, char** argv) {
  return ksl::RunServiceHost(argc, argv, ksl::ProjServiceInfo(), [](const std::string& home) {
    return std::make_unique<ksl::TKestreluneProjSrv>(home);
  });
}
