/*
 * Builds the service-manager backend the console uses and parses a backend name from text; both
 * state helpers reduce to a single QueryState call.
 */
#include "console/core/srvc_manager.h"

#include "console/core/process_backend.h"
#include "console/core/service_table.h"
#include "console/core/systemd_backend.h"
#include "shared/fileutil.h"

namespace ksl {

bool TSrvcManager::IsRunning(const std::string& name) { return QueryState(name) == kStateRunning; }

bool TSrvcManager::IsStopped(const std::string& name) { return QueryState(name) == kStateStopped; }

// kAuto is resolved at call time by whether /run/systemd/system exists. The systemd backend is
// built with no arguments; any other choice gets the process backend with both folders.
std::unique_ptr<TSrvcManager> MakeSrvcManager(SrvcBackend backend, const std::string& bin_dir,
                                              const std::string& program_dir) {
  if (backend == SrvcBackend::kAuto) {
    backend = FolderExists("/run/systemd/system") ? SrvcBackend::kSystemd : SrvcBackend::kProcess;
  }
  if (backend == SrvcBackend::kSystemd) return std::make_unique<SystemdSrvcManager>();
  return std::make_unique<ProcessSrvcManager>(bin_dir, program_dir);
}

// Leaves backend unchanged when the text is not exactly one of the three names; the comparison is
// case-sensitive.
bool ParseSrvcBackend(const std::string& text, SrvcBackend& backend) {
  if (text == "auto") {
    backend = SrvcBackend::kAuto;
  } else if (text == "systemd") {
    backend = SrvcBackend::kSystemd;
  } else if (text == "process") {
    backend = SrvcBackend::kProcess;
  } else {
    return false;
  }
  return true;
}

}  // namespace ksl
