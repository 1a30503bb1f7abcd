// The service host: one executable holding one service object, run in the
// foreground (under systemd, or in a terminal with "-DEBUG") until SIGTERM or
// SIGINT, and installed or removed as a systemd unit.
//
// Command line (switches without regard to case, with "-" or "/" in front;
// "--home DIR" may stand anywhere and names the program folder):
//   -INSTALL [-SILENT]    write /etc/systemd/system/<name>.service, enable it
//   -UNINSTALL [-SILENT]  disable it and remove the unit file
//   -DEBUG                (first argument) run in the foreground
//   -VERSION              (first argument) print the version and build lines
//   (none)                run in the foreground, as systemd starts it
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shared/services.h"

namespace ksl {

constexpr const char* kSuiteVersion = "v0.9.49c";
constexpr const char* kSuiteBuild = "EF10-1211";

struct ServiceInfo {
  SvrType service;
  std::string description;  // the unit's Description=

  // For a program of the suite that is not one of the five services (the
  // web gateway): its own unit and display names. Its start routine reads
  // its own configuration, so the host does not check ENABLED for it.
  std::string own_name = {};
  std::string own_display_name = {};

  // The unit name, e.g. "KestreluneUpgdSrv", and "Kestrelune Upgrade".
  std::string Name() const {
    return own_name.empty() ? std::string(TextsOf(service).service_name) : own_name;
  }
  std::string DisplayName() const {
    return own_display_name.empty() ? std::string(TextsOf(service).display_name) : own_display_name;
  }
};

// The service object the host runs. Start and stop come from the host's
// main thread, one after the other.
class ServiceObject {
 public:
  virtual ~ServiceObject() = default;
  // The start routine. False when the service must not run; the routine has
  // written the reason to the service's log.
  virtual bool ServiceStart() = 0;
  virtual void ServiceStop() = 0;
  // System shutdown; the same as a stop unless a service says otherwise.
  virtual void ServiceShutdown() { ServiceStop(); }
};

enum class HostAction { kRun, kDebug, kVersion, kInstall, kUninstall };

struct HostCommand {
  HostAction action = HostAction::kRun;
  bool silent = false;
};

// Reads the switches (CommandLine::args: after the program name, "--home
// DIR" already removed). Unknown arguments are ignored.
HostCommand ParseHostCommand(const std::vector<std::string>& args);

// The unit file's text. With a user, the service runs as that user (and its
// group of the same name), as the packages install it.
std::string UnitFileText(const ServiceInfo& info, const std::string& executable, const std::string& home,
                         const std::string& user = {});

// Where unit files go: $KSL_SYSTEMD_DIR when set (tests, the packages), else
// "/etc/systemd/system". -INSTALL writes User= from $KSL_SERVICE_USER when
// set.
std::string SystemdUnitDir();

// Writes or removes <unit_dir>/<name>.service. With run_systemctl, reloads
// systemd and enables or disables the unit when systemd runs here. False
// with the reason in *error when the file cannot be written or removed.
bool InstallService(const ServiceInfo& info, const std::string& executable, const std::string& home,
                    const std::string& unit_dir, bool run_systemctl, std::string* error,
                    const std::string& user = {});
bool UninstallService(const ServiceInfo& info, const std::string& unit_dir, bool run_systemctl,
                      std::string* error);

class TServerConfig;

// Opens the service's daily log (the configuration's logs folder and the
// service's suffix) with the configuration's daily cap, and writes there,
// at level 3, why the configuration file was not used if it was not. False
// when no line can be written into that folder; the reason is then written
// to standard error and into *error when given.
bool OpenServiceLog(const TServerConfig& config, std::string* error = nullptr);

// Whether a service can listen on the port: a number from 1 to 65535 that
// no other program holds. Otherwise false with the reason in *error.
bool PortAvailable(int port, std::string* error);

// Ends a service host started by RunServiceHost as if stopped, with exit
// code 1 so that systemd and the console see a failure: for faults found
// after the start routine returned (the project service's port taken once
// the database answers). Does nothing when no host runs (tests).
void StopServiceHostWithFailure();

// Makes the service object for a program folder (with its trailing "/").
using ServiceFactory = std::function<std::unique_ptr<ServiceObject>(const std::string& home)>;

// The whole program: parses the command line and does what it says.
// Returns the process exit code: 0, also when the configuration says the
// service is not enabled (it then stays stopped, saying so on standard error
// and in its log, and the start routine never runs); 1 when installing
// failed, the start routine returned false or an error escaped the service
// object (written to standard error as "Service failed on start: ..." or
// "... on execute:").
// Blocks SIGTERM and SIGINT in every thread and waits for them on the
// calling thread, so call it from main() before any thread is started.
int RunServiceHost(int argc, char** argv, const ServiceInfo& info, const ServiceFactory& factory);

}  // namespace ksl
