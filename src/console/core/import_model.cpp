/*
 * Plans and then performs the import of a folder tree. ScanImportTree runs a Walker over the
 * source folder, filling an ImportPlan with each folder's files, sub-folders, counts, total bytes,
 * and the skipped entries with their reasons. RunImport then hands the finished plan to a Runner.
 * The Runner walks the same tree depth first, asks the ImportTarget for a container per folder and
 * a log per folder that has files or a body, and collects an ImportReport. Both poll the shared
 * atomic state between steps so the window can cancel, and the Runner also stops when the target
 * reports the project service running.
 */
#include "console/core/import_model.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <set>
#include <utility>

#include "shared/fileutil.h"

namespace ksl {

namespace {

constexpr const char* kBodyFileName = "logs_body.dat";

// The unique_ptr in Walk uses this deleter, so the directory handle is closed on every early
// return, cancel included.
struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

bool LogicalLess(const std::string& a, const std::string& b) { return NaturalCompare(a, b) < 0; }

// Writes straight into the caller's plan; seen_ lives as long as the Walker, so it covers the
// whole tree of one scan.
class Walker {
 public:
  Walker(ImportPlan& plan, const std::atomic<int>& state, const ImportLimits& limits, dev_t device)
      : plan_(plan), state_(state), limits_(limits), device_(device) {}

  // Fills `folder` (its path set) with its files and sub-folders.
  void Walk(ImportFolder& folder, int depth, ino_t inode) {
    // Inodes are compared alone because entries on another device are skipped below. A folder
    // reached a second time is skipped instead of being walked forever.
    if (!seen_.insert(inode).second) {
      Skip(folder.path, "the same folder was met before (a loop)");
      return;
    }
    std::unique_ptr<DIR, DirCloser> dir(opendir(folder.path.c_str()));
    if (!dir) {
      Skip(folder.path, "cannot be read");
      return;
    }
    std::vector<std::pair<std::string, ino_t>> subfolders;
    while (const dirent* entry = readdir(dir.get())) {
      // Polled per entry. A cancel leaves this folder unsorted and sets plan_.cancelled, which
      // each caller up the recursion checks after its child returns.
      if (state_.load() != kImportRunning) {
        plan_.cancelled = true;
        return;
      }
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      const std::string path = folder.path + name;
      struct stat info {};
      // Links are looked at, never through.
      if (lstat(path.c_str(), &info) != 0) {
        Skip(path, "cannot be examined");
        continue;
      }
      if (S_ISLNK(info.st_mode)) {
        Skip(path, "a symbolic link (not followed)");
        continue;
      }
      if (!S_ISDIR(info.st_mode) && !S_ISREG(info.st_mode)) {
        Skip(path, "not a regular file or folder");
        continue;
      }
      if (name.find('\\') != std::string::npos) {
        Skip(path, "the name holds \"\\\"");
        continue;
      }
      if (!IsBareFileName(name)) {
        Skip(path, "the name cannot be kept");
        continue;
      }
      if (info.st_dev != device_) {
        Skip(path, "on another file system");
        continue;
      }
      // Sub-folders are only gathered here and walked after every entry is read, so they can be
      // sorted first.
      if (S_ISDIR(info.st_mode)) {
        subfolders.emplace_back(name, info.st_ino);
        continue;
      }
      // The body file marks the folder as holding a log body and stays out of files, counts and
      // bytes.
      if (name == kBodyFileName) {
        folder.has_body = true;
        continue;
      }
      folder.files.push_back({name, static_cast<uint64_t>(info.st_size), FileStamp(path)});
      ++plan_.files;
      plan_.bytes += static_cast<uint64_t>(info.st_size);
    }
    std::sort(folder.files.begin(), folder.files.end(),
              [](const ImportFile& a, const ImportFile& b) { return LogicalLess(a.name, b.name); });
    std::sort(subfolders.begin(), subfolders.end(),
              [](const auto& a, const auto& b) { return LogicalLess(a.first, b.first); });
    for (const auto& [name, inode_of] : subfolders) {
      // The source folder is depth 0; with max_depth 64, folders down to depth 64 are kept, and
      // one at depth 65 is skipped with its whole tree.
      if (depth + 1 > limits_.max_depth) {
        Skip(folder.path + name + "/", "deeper than " + std::to_string(limits_.max_depth) + " folders");
        continue;
      }
      ImportFolder child;
      child.path = folder.path + name + "/";
      child.name = name;
      // Counted before the recursion, so plan_.folders equals the containers RunImport will try,
      // which is the divisor of ImportPercent.
      ++plan_.folders;
      Walk(child, depth + 1, inode_of);
      folder.children.push_back(std::move(child));
      // A cancelled child is still kept in children, partly filled, before the walk unwinds.
      if (plan_.cancelled) return;
    }
  }

 private:
  void Skip(const std::string& path, const std::string& reason) { plan_.skipped.push_back({path, reason}); }

  ImportPlan& plan_;
  const std::atomic<int>& state_;
  const ImportLimits& limits_;
  const dev_t device_;
  std::set<ino_t> seen_;
};

uint64_t FolderBytes(const ImportFolder& folder) {
  uint64_t bytes = 0;
  for (const ImportFile& file : folder.files) bytes += file.size;
  return bytes;
}

// The report starts with the walk's skips, so the run's own skips follow them.
class Runner {
 public:
  Runner(const ImportPlan& plan, ImportTarget& target, bool move, std::atomic<int>& state,
         const std::function<void(const ImportProgress&)>& progress)
      : plan_(plan), target_(target), move_(move), state_(state), progress_(progress) {
    report_.skipped = plan.skipped;
    started_ = std::chrono::steady_clock::now();
  }

  ImportReport Run(const ImportContainer& project) {
    Import(plan_.root, project);
    // Also true when MayGoOn found the service started, since that stores kImportCancelled.
    report_.cancelled = state_.load() == kImportCancelled;
    // Called after a cancel too, so whatever was written reaches the disk.
    if (!target_.SyncLogStore()) report_.stopped = "The imported files could not be flushed to disk";
    return std::move(report_);
  }

 private:
  // False when the run must end: cancelled, or the service was started.
  bool MayGoOn() {
    if (state_.load() != kImportRunning) return false;
    if (!target_.ServiceStopped()) {
      report_.stopped = "The project service was started: the import stops here";
      state_.store(kImportCancelled);
      return false;
    }
    return true;
  }

  // `log_done`: the folder's log was added with its container already.
  void Import(const ImportFolder& folder, const ImportContainer& container, bool log_done = false) {
    if (!MayGoOn()) return;
    ShowProgress(folder.path, container.address);
    if (!log_done && HasLog(folder)) {
      CountLog(folder, target_.AddLog(container, folder, move_));
      ShowProgress(folder.path, container.address);
    }
    // From the last to the first, each appended after its siblings: the
    // containers of a level stand in descending logical order.
    for (auto child = folder.children.rbegin(); child != folder.children.rend(); ++child) {
      if (!MayGoOn()) return;
      const bool with_log = HasLog(*child);
      bool log_added = false;
      // With a log, the target may add both in one step; log_added then says whether the log went
      // in, even when the container did.
      const std::optional<ImportContainer> added =
          with_log ? target_.AddContainerWithLog(container, *child, move_, log_added)
                   : target_.AddContainer(container, child->name);
      // A refused container drops its whole subtree, because the recursion below is never entered.
      if (!added) {
        report_.skipped.push_back(
            {child->path, "the container could not be added (skipped with its folders)"});
        continue;
      }
      ++report_.containers;
      if (with_log) CountLog(*child, log_added);
      ShowProgress(child->path, added->address);
      // with_log goes in as log_done, so the child's log is not added a second time.
      Import(*child, *added, with_log);
    }
  }

  static bool HasLog(const ImportFolder& folder) { return !folder.files.empty() || folder.has_body; }

  void CountLog(const ImportFolder& folder, bool added) {
    if (added) {
      ++report_.logs;
    } else {
      const std::string why = target_.LastLogFailure();
      report_.skipped.push_back(
          {folder.path, "its log could not be added" + (why.empty() ? "" : ": " + why)});
    }
    // Bytes count whether or not the log went in, so bytes_done can reach bytes_total.
    report_.bytes += FolderBytes(folder);
  }

  void ShowProgress(const std::string& source, const std::string& target) {
    if (!progress_) return;
    ImportProgress progress;
    progress.containers = report_.containers;
    progress.logs = report_.logs;
    progress.bytes_done = report_.bytes;
    progress.bytes_total = plan_.bytes;
    progress.percent = ImportPercent(report_.containers, plan_.folders);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    // A linear estimate: 10 s elapsed with 25 of 100 bytes done gives 10 * 75 / 25 = 30 s left.
    // The min keeps the unsigned remainder from wrapping.
    if (report_.bytes > 0 && elapsed > 0) {
      progress.seconds_left = elapsed *
                              static_cast<double>(plan_.bytes - std::min(plan_.bytes, report_.bytes)) /
                              static_cast<double>(report_.bytes);
    }
    progress.source = source;
    progress.target = target;
    progress_(progress);
  }

  const ImportPlan& plan_;
  ImportTarget& target_;
  const bool move_;
  std::atomic<int>& state_;
  // Held by reference, so the caller's function must outlive the Runner, as it does inside
  // RunImport.
  const std::function<void(const ImportProgress&)>& progress_;
  ImportReport report_;
  std::chrono::steady_clock::time_point started_;
};

}  // namespace

std::optional<ImportContainer> ImportTarget::AddContainerWithLog(const ImportContainer& parent,
                                                                 const ImportFolder& folder, bool move,
                                                                 bool& log_added) {
  // The log is tried only when the container was added; otherwise log_added is false and nullopt
  // is returned.
  std::optional<ImportContainer> added = AddContainer(parent, folder.name);
  log_added = added && AddLog(*added, folder, move);
  return added;
}

ImportPlan ScanImportTree(const std::string& source, const std::atomic<int>& state,
                          const ImportLimits& limits) {
  ImportPlan plan;
  plan.root.path = AddBackslash(source);
  struct stat info {};
  // With lstat, a source that is itself a symbolic link is refused as not a folder. Its device
  // becomes the one every entry must share.
  if (lstat(plan.root.path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    plan.skipped.push_back({plan.root.path, "not a folder"});
    return plan;
  }
  Walker walker(plan, state, limits, info.st_dev);
  walker.Walk(plan.root, 0, info.st_ino);
  return plan;
}

int ImportPercent(int64_t containers, int64_t folders) {
  if (folders <= 0 || containers <= 0) return 0;
  // Exact halves (containers * 200 an odd multiple of folders) go to even.
  const int64_t twice = containers * 200 / folders;
  const bool exact = containers * 200 % folders == 0;
  // (twice + 1) / 2 rounds half up, and the next line lowers exact odd halves. For 1 of 8: twice
  // 25, exact, 13 becomes 12. For 3 of 8: twice 75, giving 38, already even. For 1 of 3: twice 66,
  // not exact, giving 33.
  int64_t percent = (twice + 1) / 2;
  if (exact && twice % 2 == 1 && percent % 2 == 1) --percent;
  return static_cast<int>(percent);
}

ImportReport RunImport(const ImportPlan& plan, const ImportContainer& project, ImportTarget& target,
                       bool move, std::atomic<int>& state,
                       const std::function<void(const ImportProgress&)>& progress) {
  Runner runner(plan, target, move, state, progress);
  return runner.Run(project);
}

}  // namespace ksl
