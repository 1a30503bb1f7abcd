// Starting, stopping and querying the suite's services on this machine.
//
// `TSrvcManager` is what the console sees; two backends stand behind it: the
// systemd one (units "<service name>.service") and the process one, which
// runs the service executables beside the console itself in debug mode with
// the console's program folder as their home. Both report the same state
// numbers (service_table.h).
//
// Thread safety: a connected manager may be used from the UI thread and the
// one service-control thread at the same time; the backends keep no mutable
// state in memory after ConnectManager() (the process backend keeps its pid
// files on disk).
#pragma once

#include <memory>
#include <string>

namespace ksl {

class TSrvcManager {
 public:
  virtual ~TSrvcManager() = default;

  // Makes the manager usable. False when it cannot be reached; every query
  // then reads 0 and every service counts as not installed.
  virtual bool ConnectManager() = 0;
  virtual bool IsConnected() const = 0;
  // Whether the service can be opened: the manager is connected and the
  // service is installed.
  virtual bool OpenServiceHandle(const std::string& name) = 0;
  // The state number; 0 when the service cannot be opened.
  virtual int QueryState(const std::string& name) = 0;
  // Starts the service and waits until it runs or the start has clearly
  // failed. Returns the last state seen, 0 when the start could not be made.
  virtual int StartAndWait(const std::string& name) = 0;
  // Stops the service and waits until it is stopped or the wait runs out.
  // Returns the last state seen, 0 when the stop could not be made.
  virtual int StopAndWait(const std::string& name) = 0;

  bool IsRunning(const std::string& name);
  bool IsStopped(const std::string& name);
};

enum class SrvcBackend { kAuto, kSystemd, kProcess };

// kAuto picks systemd when /run/systemd/system exists, else the process
// backend. `bin_dir` holds the service executables (the console's own
// folder); `program_dir` is the home they are started with.
std::unique_ptr<TSrvcManager> MakeSrvcManager(SrvcBackend backend, const std::string& bin_dir,
                                              const std::string& program_dir);

// "auto", "systemd" or "process"; false for anything else.
bool ParseSrvcBackend(const std::string& text, SrvcBackend& backend);

}  // namespace ksl
