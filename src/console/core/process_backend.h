// The process backend of TSrvcManager, for machines without systemd (and the
// tests): a service is installed when its executable lies in the bin folder;
// starting runs it detached as "<exe> -DEBUG --home <program folder>" with
// the program folder as working folder and its output appended to
// "Run/<service name>.out"; a pid file "Run/<service name>.pid" under the
// program folder records the process, and stopping sends SIGTERM and waits
// for the process to end.
//
// The pid file holds "<pid> <start ticks> <phase>", phase START, RUN or STOP;
// the start ticks (from /proc) tell a reused pid from our process. A service
// started outside the console with the same executable and home is adopted.
#pragma once

#include <string>

#include "console/core/srvc_manager.h"

namespace ksl {

class ProcessSrvcManager final : public TSrvcManager {
 public:
  struct Timing {
    int start_settle_ms = 1000;  // a process alive this long counts as started
    int stop_wait_ms = 30000;    // how long a stop waits for the process to end
    int poll_ms = 100;
  };

  ProcessSrvcManager(std::string bin_dir, std::string program_dir);
  ProcessSrvcManager(std::string bin_dir, std::string program_dir, Timing timing);

  bool ConnectManager() override;
  bool IsConnected() const override { return connected_; }
  bool OpenServiceHandle(const std::string& name) override;
  int QueryState(const std::string& name) override;
  int StartAndWait(const std::string& name) override;
  int StopAndWait(const std::string& name) override;

  // Full path of the service's executable; empty for a service that has none.
  std::string ExecutablePath(const std::string& name) const;
  std::string PidFilePath(const std::string& name) const;
  // The pid of the service's live process, 0 when it is not running.
  long RunningPid(const std::string& name);

 private:
  struct PidRecord {
    long pid = 0;
    unsigned long long start_ticks = 0;
    std::string phase;
  };
  bool ReadPidFile(const std::string& name, PidRecord& record) const;
  bool WritePidFile(const std::string& name, const PidRecord& record) const;
  void RemovePidFile(const std::string& name) const;
  // The live process of the service: from the pid file, else found in /proc.
  bool FindProcess(const std::string& name, PidRecord& record);
  bool WaitForExit(const PidRecord& record, int ms) const;

  std::string bin_dir_;
  std::string program_dir_;
  std::string run_dir_;
  Timing timing_;
  bool connected_ = false;
};

// Linux process facts used by the backend, exposed for tests.
// Reads /proc/<pid>/stat: the state letter and the start time in clock
// ticks. False when the process does not exist.
bool ReadProcStat(long pid, char& state, unsigned long long& start_ticks);
// True while the process exists and is neither a zombie nor dead; when
// start_ticks is not 0 it must match too.
bool ProcessAlive(long pid, unsigned long long start_ticks);

}  // namespace ksl
