// The archive work of "Update Client" off the window's thread: reading a
// version's archive for its size and checksum, and copying a chosen file as
// the archive with its progress. Outcomes and progress come back as plain
// values on the owner's thread, so the window keeps answering however large
// the archive or slow the disk.
//
// Owner's thread only. Destroying the controller stops the work under way
// at its next piece (a stopped copy leaves nothing behind) and waits for
// that; callbacks not yet delivered are dropped.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "console/core/update_model.h"

namespace ksl {

class BackgroundRunner;
class TSvrUpgradeConfig;

class UpdateController {
 public:
  // Borrows `config` for the folders of the versions.
  explicit UpdateController(const TSvrUpgradeConfig& config);
  ~UpdateController();
  UpdateController(const UpdateController&) = delete;
  UpdateController& operator=(const UpdateController&) = delete;

  // Reads the archive of `version`; `done` gets its size and checksum, or
  // nullopt when there is none. A later Inspect() replaces this one: its
  // reading stops and its `done` is not called.
  void Inspect(const std::string& version, std::function<void(std::optional<ArchiveInfo>)> done);
  // Drops the reading under way, as a later Inspect() would (the version
  // shown changed to one without an archive).
  void StopInspecting() { ++*inspection_; }

  // Copies `source` as the archive of `version` (PlaceArchive); `progress`
  // after each piece, then `done` with the problem, or empty when the
  // archive is in place. One copy at a time: a second while one runs is
  // refused through its `done`.
  void Place(const std::string& version, const std::string& source,
             std::function<void(ArchiveProgress)> progress, std::function<void(std::string problem)> done);
  bool Copying() const { return copying_; }

 private:
  const TSvrUpgradeConfig& config_;
  // Asked by the workers between pieces; set when this object goes.
  std::shared_ptr<std::atomic<bool>> closing_ = std::make_shared<std::atomic<bool>>(false);
  // The number of the latest Inspect(); a worker of an older one stops.
  std::shared_ptr<std::atomic<unsigned>> inspection_ = std::make_shared<std::atomic<unsigned>>(0);
  bool copying_ = false;
  std::unique_ptr<BackgroundRunner> runner_;
};

}  // namespace ksl
