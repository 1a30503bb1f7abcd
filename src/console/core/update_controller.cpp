/*
 * Runs the archive work of update_model on a BackgroundRunner and delivers results through
 * callbacks. Inspect and Place give each worker shared atomics instead of the controller itself:
 * closing_ stops every worker and inspection_ marks which reading is current. Place allows one
 * copy at a time through copying_, which its completion clears.
 */
#include "console/core/update_controller.h"

#include "console/core/background_runner.h"
#include "shared/config.h"

namespace ksl {

UpdateController::UpdateController(const TSvrUpgradeConfig& config)
    : config_(config), runner_(std::make_unique<BackgroundRunner>()) {}

UpdateController::~UpdateController() {
  closing_->store(true);
  // closing_ must be set before the reset, or the wait could last a whole archive.
  runner_.reset();  // waits for the worker, which stops at its next piece
}

void UpdateController::Inspect(const std::string& version,
                               std::function<void(std::optional<ArchiveInfo>)> done) {
  // Each call takes a new number. Its worker stops once closing_ is set or a newer number exists,
  // and its result is dropped.
  const unsigned number = ++*inspection_;
  ArchiveSteps steps;
  steps.stopped = [closing = closing_, latest = inspection_, number] {
    return closing->load() || latest->load() != number;
  };
  runner_->Run<std::optional<ArchiveInfo>>(
      [config = config_, version, steps = std::move(steps)] {
        return ReadArchiveInfo(config, version, steps);
      },
      [latest = inspection_, number, done = std::move(done)](std::optional<ArchiveInfo> info) {
        // The check runs again on delivery, because a newer Inspect may have started after the
        // worker finished.
        if (latest->load() == number) done(std::move(info));
      });
}

void UpdateController::Place(const std::string& version, const std::string& source,
                             std::function<void(ArchiveProgress)> progress,
                             std::function<void(std::string problem)> done) {
  if (copying_) {
    // The refusal is posted rather than called directly, so `done` never runs inside Place.
    runner_->Post([done = std::move(done)] { done("Another archive is still being copied"); });
    return;
  }
  copying_ = true;
  ArchiveSteps steps;
  steps.stopped = [closing = closing_] { return closing->load(); };
  BackgroundRunner* runner = runner_.get();
  steps.progress = [runner, progress = std::move(progress)](ArchiveProgress now) {
    // Each progress value is posted, so the callback runs with the other outcomes, not on the
    // working thread.
    if (progress) runner->Post([progress, now] { progress(now); });
  };
  runner_->Run<std::string>(
      [config = config_, version, source, steps = std::move(steps)] {
        return PlaceArchive(config, version, source, steps);
      },
      [this, done = std::move(done)](std::string problem) {
        // Cleared before `done`, so `done` may start another copy at once.
        copying_ = false;
        done(std::move(problem));
      });
}

}  // namespace ksl
