#include "projsvc/proj_service.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "db/dbcontrol.h"
#include "db/dbpool.h"
#include "shared/fileutil.h"
#include "shared/log.h"
#include "shared/strformat.h"
#include "store/attachments.h"
#include "store/schema.h"

namespace ksl {
namespace {

std::chrono::milliseconds IntervalFromEnvironment() {
  const char* text = std::getenv(kStartupRetryEnv);
  if (text != nullptr && *text != '\0') {
    char* end = nullptr;
    const long ms = std::strtol(text, &end, 10);
    if (end != nullptr && *end == '\0' && ms > 0) return std::chrono::milliseconds(ms);
  }
  return TKestreluneProjSrv::kStartupInterval;
}

}  // namespace

ServiceInfo ProjServiceInfo() {
  return ServiceInfo{kSvrProject,
                     "Kestrelune Project Service - Control Conatiner, Logs, Gantt Chart, Permissions etc..."};
}

TKestreluneProjSrv::TKestreluneProjSrv(std::string home)
    : TKestreluneProjSrv(std::move(home), IntervalFromEnvironment()) {}

TKestreluneProjSrv::TKestreluneProjSrv(std::string home, std::chrono::milliseconds startup_interval)
    : home_(std::move(home)), interval_(startup_interval) {}

TKestreluneProjSrv::~TKestreluneProjSrv() {
  EndTimer();
  handler_.reset();
  config_.reset();
}

bool TKestreluneProjSrv::ServiceStart() {
  EndTimer();
  handler_.reset();
  config_ = std::make_unique<TSvrPrjConfig>(home_);
  ForceFolder(config_->data_dir);
  ForceFolder(config_->temp_dir);
  ForceFolder(config_->ConfigDir());
  if (!OpenServiceLog(*config_)) return false;

  if (!config_->enabled) {
    WriteLogNoThrow(
        "Project Service is not enabled: set ENABLED in " + config_->ConfigFile() + " to start it.",
        kLogError);
    return false;
  }

  // A port that cannot be had would otherwise be retried for ever, with the
  // log saying the service started.
  std::string port_problem;
  if (!PortAvailable(config_->port, &port_problem)) {
    WriteLogNoThrow("Project Service cannot start : " + port_problem, kLogError);
    std::fprintf(stderr, "Project Service cannot start : %s\n", port_problem.c_str());
    return false;
  }

  handler_ = std::make_unique<TSockProjSvr>(*config_);
  handler_->ApplySettings(*config_);
  tmStartupTimer();
  if (handler_->State() == TSockServer::kStopped) {
    {
      std::scoped_lock lock(timer_lock_);
      timer_enabled_ = true;
      timer_quit_ = false;
    }
    timer_thread_ = std::thread([this] { TimerLoop(); });
  }
  WriteLogNoThrow(StrFormat("Project Service started...(Port #%d)", config_->port), kLogHigh);
  return true;
}

void TKestreluneProjSrv::ServiceStop() {
  EndTimer();
  if (handler_) {
    handler_->Stop();
    handler_.reset();
  }
  WriteLogNoThrow("Project Service Stopped.", kLogHigh);
  config_.reset();
}

void TKestreluneProjSrv::tmStartupTimer() {
  if (!config_ || !handler_) return;
  bool connected = false;
  std::vector<std::string> missing;
  try {
    TDBControl probe(*config_, true);
    connected = probe.IsConnected();
    if (connected) missing = store::MissingTablesAndColumns(probe);
  } catch (const std::exception& e) {
    WriteLogNoThrow(std::string("Startup Timer Error ") + e.what(), kLogError);
    return;
  }  // closed again: the pool opens its own connections
  if (!connected) return;
  if (!missing.empty()) {
    // Requests would fail one by one on what is missing: better not to serve.
    // The timer goes on, so a database still being loaded (or upgraded
    // meanwhile) is taken once it is complete; under systemd the service
    // ends with a failure and is started again.
    const std::string refusal = "Project Service cannot start : " + store::SchemaRefusal(missing);
    if (refusal != schema_refusal_) {
      schema_refusal_ = refusal;
      WriteLogNoThrow(refusal, kLogError);
      std::fprintf(stderr, "%s\n", refusal.c_str());
    }
    StopServiceHostWithFailure();
    return;
  }
  SetTimerEnabled(false);
  try {
    if (handler_->State() != TSockServer::kActive) {
      SweepStore();
      handler_->Start(config_->port);
    }
  } catch (const std::exception& e) {
    // The port was free at the start; another program took it meanwhile.
    // Retrying would not give it back: the service ends with a failure.
    WriteLogNoThrow(std::string("Startup Timer Error ") + e.what(), kLogError);
    std::fprintf(stderr, "Project Service cannot listen: %s\n", e.what());
    StopServiceHostWithFailure();
  }
}

void TKestreluneProjSrv::SweepStore() {
  // Before the first request: what a crash left in the staging, upload and
  // trash folders is finished or removed while nothing else touches them.
  try {
    DbLease db(handler_->Pool(), 0);
    const StoreSweep sweep = SweepLogStore(*db, handler_->LogStore(), config_->temp_dir);
    const TrashSweep& trash = sweep.trash;
    if (sweep.placed + sweep.dropped + sweep.reverted + sweep.kept + trash.deleted + trash.restored +
            trash.kept >
        0) {
      WriteLogNoThrow(StrFormat("Log store at start : %d staged logs placed, %d staged folders dropped, "
                                "%d unconfirmed changes undone, %d staged folders kept; "
                                "%d trash folders deleted, %d put back, %d kept",
                                sweep.placed, sweep.dropped, sweep.reverted, sweep.kept, trash.deleted,
                                trash.restored, trash.kept),
                      sweep.kept + trash.kept > 0 ? kLogError : kLogHigh);
    }
  } catch (const std::exception& e) {
    WriteLogNoThrow(std::string("Log store at start : cannot sweep the staging folders : ") + e.what(),
                    kLogError);
  }
}

bool TKestreluneProjSrv::StartupTimerEnabled() const {
  std::scoped_lock lock(timer_lock_);
  return timer_enabled_;
}

void TKestreluneProjSrv::SetTimerEnabled(bool enabled) {
  std::scoped_lock lock(timer_lock_);
  timer_enabled_ = enabled;
}

void TKestreluneProjSrv::TimerLoop() {
  std::unique_lock lock(timer_lock_);
  while (timer_enabled_ && !timer_quit_) {
    if (timer_wake_.wait_for(lock, interval_, [this] { return timer_quit_; })) return;
    lock.unlock();
    tmStartupTimer();
    lock.lock();
  }
}

void TKestreluneProjSrv::EndTimer() {
  {
    std::scoped_lock lock(timer_lock_);
    timer_quit_ = true;
    timer_enabled_ = false;
  }
  timer_wake_.notify_all();
  if (timer_thread_.joinable()) timer_thread_.join();
}

}  // namespace ksl
