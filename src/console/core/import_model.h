// The import of a folder tree as containers and logs, apart from the
// wizard: the walk that plans what will be created (and what is skipped,
// and why), and the run that creates it through an ImportTarget, with
// progress, cancel and a report.
//
// The walk never follows symbolic links, takes only folders and regular
// files on the source folder's file system, stops at a depth limit, and
// skips names the log store cannot hold (a "\" in them, among others).
// Both run on a worker thread; the state is shared with the window through
// an atomic (TImportInfo's state).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ksl {

// The state of TImportInfo.
enum ImportState : int { kImportIdle = 0, kImportRunning = 1, kImportCancelled = 2 };

struct ImportFile {
  std::string name;
  uint64_t size = 0;
  int32_t stamp = 0;  // packed DOS date-time of the file
};

struct ImportFolder {
  std::string path;                    // with a trailing "/"
  std::string name;                    // the folder's own name; empty for the source folder
  std::vector<ImportFile> files;       // in the shell's logical order
  std::vector<ImportFolder> children;  // in the shell's logical order
  bool has_body = false;               // holds "logs_body.dat", the log body
};

struct ImportSkip {
  std::string path;
  std::string reason;
};

struct ImportPlan {
  ImportFolder root;
  int64_t folders = 0;  // below the source folder
  int64_t files = 0;
  uint64_t bytes = 0;
  std::vector<ImportSkip> skipped;
  bool cancelled = false;
};

struct ImportLimits {
  int max_depth = 64;
};

// Walks `source` (a folder). `state` is polled between entries: a value
// other than kImportRunning ends the walk with `cancelled` set.
ImportPlan ScanImportTree(const std::string& source, const std::atomic<int>& state,
                          const ImportLimits& limits = {});

// A container the import adds to: its number and its two paths.
struct ImportContainer {
  int32_t no = 0;  // 0: the project itself
  std::string name;
  std::string address;   // names path, each name followed by "\"
  std::string addr_nos;  // numbers path, "0|" then each number and "|"
};

// The create steps, as the project service's own store makes them.
class ImportTarget {
 public:
  virtual ~ImportTarget() = default;
  // Checked before each step: the project service must stay stopped.
  virtual bool ServiceStopped() = 0;
  // Adds a container named `name` after the present children of `parent`;
  // nullopt when the store refuses it (it is then skipped with its tree).
  virtual std::optional<ImportContainer> AddContainer(const ImportContainer& parent,
                                                      const std::string& name) = 0;
  // Adds one log to `container` whose attachments are the folder's files,
  // copied (or with `move`, moved) from the folder. False when it failed.
  virtual bool AddLog(const ImportContainer& container, const ImportFolder& folder, bool move) = 0;
  // Why the last AddLog failed, for the report; empty when not known.
  virtual std::string LastLogFailure() const { return {}; }
  // The container of `folder` with the folder's log, as one step where the
  // store can (a failed log never costs the container). By default
  // AddContainer, then AddLog.
  virtual std::optional<ImportContainer> AddContainerWithLog(const ImportContainer& parent,
                                                             const ImportFolder& folder, bool move,
                                                             bool& log_added);
  // Called once at the end (also after a cancel): what was written reaches
  // the disk. False when it could not be made sure.
  virtual bool SyncLogStore() { return true; }
};

struct ImportProgress {
  int64_t containers = 0;
  int64_t logs = 0;
  uint64_t bytes_done = 0;
  uint64_t bytes_total = 0;
  int percent = 0;           // containers added / folders, rounded half to even
  double seconds_left = -1;  // -1 while unknown
  std::string source;        // the folder at work
  std::string target;        // its container's names path
};

struct ImportReport {
  int64_t containers = 0;
  int64_t logs = 0;
  uint64_t bytes = 0;
  std::vector<ImportSkip> skipped;  // the walk's, then the run's
  bool cancelled = false;
  std::string stopped;  // why the run stopped early, or empty
};

// The percentage of the wizard: containers / folders * 100, rounded to the
// nearest integer with halves to even; 0 while there is no folder.
int ImportPercent(int64_t containers, int64_t folders);

// Creates the plan's containers and logs under `project` (container 0 with
// its names and numbers paths): the source folder's files become a log of
// the project itself; each folder becomes a container, added from the last
// to the first of its level, and its files a log of it. `progress` is
// called after each container and log. Polls `state` before each step.
ImportReport RunImport(const ImportPlan& plan, const ImportContainer& project, ImportTarget& target,
                       bool move, std::atomic<int>& state,
                       const std::function<void(const ImportProgress&)>& progress);

}  // namespace ksl
