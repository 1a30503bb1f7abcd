// TKestreluneProjSrv: the service object of KestrProjSvr, run by the service
// host. Start loads "ProjSvc.cfg", makes the folders, opens the "_Proj" log
// and creates the request handler; the handler starts listening only once a
// test connection to the database succeeds. Until then the start-up timer
// tries again every interval (10 s) on a thread of its own.
//
// Thread safety: ServiceStart and ServiceStop come from one thread (the
// host's), one after the other; the timer thread only runs between them and
// is ended by ServiceStop before the handler goes. StartupTimerEnabled() may
// be read from any thread; Handler() and Config() from the host's thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "net/service_host.h"
#include "projsvc/proj_server.h"
#include "shared/config.h"

namespace ksl {

// Service name, display name and description of the project service.
ServiceInfo ProjServiceInfo();

// The environment variable that shortens the start-up retry interval
// (milliseconds) for tests; unset or unreadable means 10 s.
inline constexpr const char* kStartupRetryEnv = "KSL_PROJ_STARTUP_RETRY_MS";

class TKestreluneProjSrv final : public ServiceObject {
 public:
  static constexpr std::chrono::milliseconds kStartupInterval{10000};

  // home: the program folder, with its trailing "/". The retry interval is
  // kStartupInterval unless kStartupRetryEnv says otherwise.
  explicit TKestreluneProjSrv(std::string home);
  TKestreluneProjSrv(std::string home, std::chrono::milliseconds startup_interval);
  ~TKestreluneProjSrv() override;

  // The start sequence. False when the configuration is not enabled. True
  // otherwise, also while the database cannot be reached (the port then
  // stays closed and the timer keeps trying).
  bool ServiceStart() override;
  // Ends the timer, stops and frees the handler, frees the configuration.
  void ServiceStop() override;

  // One start-up check: opens a test connection to the database and, when it
  // answers, disables the timer and starts the handler on the configured
  // port. A failing start is logged ("Startup Timer Error ") and leaves the
  // timer enabled.
  void tmStartupTimer();

  // The handler (null while stopped) and the configuration, for tests.
  TSockProjSvr* Handler() const { return handler_.get(); }
  const TSvrPrjConfig* Config() const { return config_.get(); }
  bool StartupTimerEnabled() const;
  std::chrono::milliseconds StartupInterval() const { return interval_; }

 private:
  // Finishes or removes what an earlier run left in the log store's staging
  // and trash folders and in the upload folders; logs what it did.
  void SweepStore();
  void SetTimerEnabled(bool enabled);
  void TimerLoop();
  void EndTimer();

  const std::string home_;
  const std::chrono::milliseconds interval_;
  std::unique_ptr<TSvrPrjConfig> config_;
  std::unique_ptr<TSockProjSvr> handler_;  // borrows *config_
  // The last refusal of the database's schema that was logged (by the start,
  // then by the timer thread), so retries do not repeat it while it stays.
  std::string schema_refusal_;

  mutable std::mutex timer_lock_;  // guards timer_enabled_ and timer_quit_
  std::condition_variable timer_wake_;
  bool timer_enabled_ = false;
  bool timer_quit_ = false;
  std::thread timer_thread_;
};

}  // namespace ksl
