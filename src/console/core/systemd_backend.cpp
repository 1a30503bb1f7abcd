/*
 * Drives systemd units through the systemctl program. Each query runs "systemctl show" and maps
 * LoadState and ActiveState to the console's state numbers. Start and stop run the command, then
 * poll until the pending state ends. Only connected_ is kept in memory, and ConnectManager sets
 * it.
 */
#include "console/core/systemd_backend.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <chrono>
#include <sstream>
#include <thread>
#include <vector>

#include "console/core/service_table.h"
#include "shared/fileutil.h"

namespace ksl {

namespace {

constexpr int kQueryTimeoutMs = 10000;
// systemd's own start and stop time-outs (90 s by default) end a hung job
// before this does.
constexpr int kControlTimeoutMs = 120000;
// Polling after a start or stop lasts at most this long, in steps of kPollMs.
constexpr int kPendingWaitMs = 120000;
constexpr int kPollMs = 250;

std::string Unit(const std::string& name) { return name + ".service"; }

}  // namespace

// Any LoadState other than loaded reads as 0, whatever the unit's activity. For example, loaded
// with ActiveState=failed gives kStateStopped, and reloading counts as running. Carriage returns
// at line ends are dropped, and a later duplicate key wins.
int StateFromSystemdShow(std::string_view output) {
  std::string load_state;
  std::string active_state;
  std::istringstream in{std::string(output)};
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    if (key == "LoadState") load_state = line.substr(eq + 1);
    if (key == "ActiveState") active_state = line.substr(eq + 1);
  }
  if (load_state != "loaded") return kStateUnknown;
  if (active_state == "active" || active_state == "reloading") return kStateRunning;
  if (active_state == "activating") return kStateStartPending;
  if (active_state == "deactivating") return kStateStopPending;
  if (active_state == "inactive" || active_state == "failed") return kStateStopped;
  return kStateUnknown;
}

SystemdSrvcManager::SystemdSrvcManager(std::string systemctl) : systemctl_(std::move(systemctl)) {}

// The start and the finish each wait up to timeout_ms, so one call may last up to twice that; a
// process still running after that is killed and the call fails. The output is read whenever the
// process finishes, even with a non-zero exit code, but success needs a normal exit with code 0.
bool SystemdSrvcManager::Run(const std::vector<std::string>& args, std::string* output,
                             int timeout_ms) const {
  QProcess process;
  QStringList list;
  for (const std::string& arg : args) list << QString::fromStdString(arg);
  process.setProcessChannelMode(QProcess::SeparateChannels);
  process.start(QString::fromStdString(systemctl_), list);
  if (!process.waitForStarted(timeout_ms)) return false;
  if (!process.waitForFinished(timeout_ms)) {
    process.kill();
    process.waitForFinished(1000);
    return false;
  }
  if (output != nullptr) *output = process.readAllStandardOutput().toStdString();
  return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool SystemdSrvcManager::ConnectManager() {
  // Needs both the systemd runtime folder and a systemctl that answers --version.
  connected_ = FolderExists("/run/systemd/system") && Run({"--version"}, nullptr, kQueryTimeoutMs);
  return connected_;
}

bool SystemdSrvcManager::OpenServiceHandle(const std::string& name) {
  // A unit counts as installed when systemd reports it loaded, so this runs a full show query.
  return QueryState(name) != kStateUnknown;
}

int SystemdSrvcManager::QueryState(const std::string& name) {
  if (!connected_) return kStateUnknown;
  std::string output;
  if (!Run({"show", "--property=LoadState,ActiveState", Unit(name)}, &output, kQueryTimeoutMs)) {
    return kStateUnknown;
  }
  return StateFromSystemdShow(output);
}

// Returns at once when the first query is not the pending state. Otherwise it sleeps kPollMs
// between queries, so a 120000 ms wait polls at most 480 times and returns the last state seen,
// which may still be pending.
int SystemdSrvcManager::WaitWhile(const std::string& name, int pending, int wait_ms) {
  int state = QueryState(name);
  for (int waited = 0; state == pending && waited < wait_ms; waited += kPollMs) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    state = QueryState(name);
  }
  return state;
}

int SystemdSrvcManager::StartAndWait(const std::string& name) {
  if (!OpenServiceHandle(name)) return kStateUnknown;
  // The unit is checked first, so a missing unit gives 0 without running start; a failed systemctl
  // start also gives 0.
  if (!Run({"start", Unit(name)}, nullptr, kControlTimeoutMs)) return kStateUnknown;
  return WaitWhile(name, kStateStartPending, kPendingWaitMs);
}

int SystemdSrvcManager::StopAndWait(const std::string& name) {
  if (!OpenServiceHandle(name)) return kStateUnknown;
  if (!Run({"stop", Unit(name)}, nullptr, kControlTimeoutMs)) return kStateUnknown;
  return WaitWhile(name, kStateStopPending, kPendingWaitMs);
}

}  // namespace ksl
