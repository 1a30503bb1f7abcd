/*
 * Compares a log store's folder tree with a LogIndex read from the database and lists each
 * disagreement, and can repair some of them. CheckStore builds a Walker: its constructor maps each
 * (group, container) to a project from the index, then Run descends from the root through group,
 * container and log folders, accepting a name only when it is a store number the index knows, and
 * reports everything else as stray. After the walk it reports log rows whose folder was never seen
 * and LogCount values that differ from the row count. KeepLasting keeps the findings of a later
 * report that an earlier one also had. RepairStore rewrites damaged number files and moves stray
 * entries into a quarantine folder under the same relative path.
 */
#include "admin/store_check.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>

#include "shared/fileutil.h"
#include "shared/streamdata.h"
#include "store/log_store.h"

namespace ksl::admin {
namespace {

// Limit on the bytes read from one body (2 GiB); a body that cannot be read within it does not
// parse.
constexpr int64_t kMaxBodyBytes = int64_t{1} << 31;

// Both flags are false for a link or any other non-regular entry, so it is reported stray wherever
// it lies.
struct Entry {
  std::string name;
  bool folder = false;
  bool file = false;
  int64_t size = 0;
};

// The entries of a folder with what lstat says of them (links count as
// neither folder nor file), by name. Empty when it cannot be read.
std::vector<Entry> ReadEntries(const std::string& dir) {
  std::vector<Entry> entries;
  // The handle closes the folder on every return.
  std::unique_ptr<DIR, int (*)(DIR*)> handle(::opendir(dir.c_str()), ::closedir);
  if (!handle) return entries;
  while (const dirent* e = ::readdir(handle.get())) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::lstat((dir + name).c_str(), &st) != 0) continue;  // gone meanwhile
    entries.push_back({name, S_ISDIR(st.st_mode), S_ISREG(st.st_mode), static_cast<int64_t>(st.st_size)});
  }
  // Sorted by name so the walk, and so the order of findings, does not depend on readdir order.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return entries;
}

// A folder name that is a number as the store writes it (decimal, no sign,
// no leading zero).
std::optional<int32_t> StoreNumber(std::string_view name) {
  // Examples: "0" gives 0, "7" gives 7, "07" and "" give none, "-3" parses but is refused as
  // negative, "12a" stops early and is refused, and a number beyond int32_t fails in from_chars.
  if (name.empty() || (name.size() > 1 && name.front() == '0')) return std::nullopt;
  int32_t value = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), value);
  if (error != std::errc() || end != name.data() + name.size() || value < 0) return std::nullopt;
  return value;
}

// A body parses when it reads within the limit, is well formed, holds a non-negative VER (-1 is
// the value when it is missing) and a DATA stream.
bool BodyParses(const std::string& path) {
  std::string bytes;
  if (!ReadFileBytes(path, kMaxBodyBytes, bytes)) return false;
  TStreamData body;
  body.Stream().Write(bytes);
  body.Rewind();
  if (!body.WellFormed()) return false;
  if (body.ReadInteger("VER", -1) < 0) return false;
  MemoryStream data;
  return body.ReadStream("DATA", data);
}

// A number file as the store writes it: one unkeyed integer and nothing
// else. A missing file is healthy (it reads as "none issued yet").
bool NumberFileHealthy(const std::string& dir) {
  const std::string path = NumberFilePath(dir);
  struct stat st {};
  // Only a missing file is healthy here; any other lstat failure, or a link or folder in its
  // place, is damaged.
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  if (!S_ISREG(st.st_mode)) return false;
  std::string bytes;
  constexpr int64_t kMaxNumberFileBytes = 64;
  // A file over 64 bytes fails the read and counts as damaged.
  if (!ReadFileBytes(path, kMaxNumberFileBytes, bytes)) return false;
  // The file is healthy only when it is byte for byte what writing the value it reads would
  // produce, so trailing bytes or another encoding fail.
  TStreamData written;
  written.WriteInteger(ReadNumberFile(path));
  return written.Bytes() == bytes;
}

class Walker {
 public:
  // groups_ is the set of group numbers any project has. Container rows are assigned first; log
  // rows only emplace, so they add a container the container rows lack but never override one.
  // Container 0 is left out: it is a project's own "P<project>" folder. Rows whose project has no
  // group are skipped.
  Walker(const LogIndex& index, const std::string& root) : index_(index), layout_(root) {
    for (const auto& [project, group] : index.groups) groups_.insert(group);
    for (const auto& [project, container] : index.containers) {
      const auto group = index.groups.find(project);
      if (group != index.groups.end()) container_project_[{group->second, container}] = project;
    }
    for (const auto& [project, container, log] : index.logs) {
      const auto group = index.groups.find(project);
      if (group != index.groups.end() && container != 0) {
        container_project_.emplace(std::make_pair(group->second, container), project);
      }
    }
  }

  StoreReport Run() {
    // These counts come from the index, not from the folders.
    report_.projects = static_cast<int64_t>(index_.groups.size());
    report_.containers = static_cast<int64_t>(index_.containers.size());
    report_.logs = static_cast<int64_t>(index_.logs.size());
    const std::string& root = layout_.Root();
    for (const Entry& e : ReadEntries(root)) {
      // Staging and Trash folders at the root are not walked; a file with either name is still
      // stray.
      if (e.folder && (e.name == "Staging" || e.name == "Trash")) continue;
      const std::optional<int32_t> group = StoreNumber(e.name);
      if (e.folder && group && groups_.count(*group) > 0) {
        WalkGroup(*group);
      } else {
        Stray(e, root, e.folder ? "no project has this group" : "no file belongs here");
      }
    }
    CheckRows();
    CheckLogCounts();
    return std::move(report_);
  }

 private:
  void Stray(const Entry& e, const std::string& dir, const std::string& why) {
    if (e.folder) {
      report_.found.push_back({Finding::kFolderWithoutRow, dir + e.name + "/", why});
    } else {
      report_.found.push_back({Finding::kFileWithoutRow, dir + e.name, why});
    }
  }

  // A group folder may hold its number file, "P<project>" folders of the group's own projects, and
  // numbered container folders. Example: "P12" in group 5 where project 12 is in group 5 walks
  // container {5, 12, 0}; the same name in group 6, or a folder named "0", is stray.
  void WalkGroup(int32_t group) {
    const std::string dir = layout_.GroupDir(group);
    for (const Entry& e : ReadEntries(dir)) {
      if (e.name == kNumberFileName) {
        // The lambda defers the search for the highest number until the file is found damaged.
        CheckNumberFile(dir, [&] { return HighestContainer(group); });
        continue;
      }
      std::optional<ContainerRef> at;
      if (e.folder && e.name.size() > 1 && e.name.front() == 'P') {
        const std::optional<int32_t> project = StoreNumber(std::string_view(e.name).substr(1));
        if (project && index_.groups.count(*project) > 0 && index_.groups.at(*project) == group) {
          at = ContainerRef{group, *project, 0};
        }
      } else if (const std::optional<int32_t> no = StoreNumber(e.name); e.folder && no && *no != 0) {
        const auto found = container_project_.find({group, *no});
        if (found != container_project_.end()) at = ContainerRef{group, found->second, *no};
      }
      if (at) {
        WalkContainer(*at);
      } else {
        Stray(e, dir,
              e.folder ? "no container or project of the group has this folder" : "no file belongs here");
      }
    }
  }

  void WalkContainer(const ContainerRef& at) {
    const std::string dir = layout_.ContainerDir(at);
    for (const Entry& e : ReadEntries(dir)) {
      if (e.name == kNumberFileName) {
        CheckNumberFile(dir, [&] { return HighestLog(at); });
        continue;
      }
      const std::optional<int32_t> log = StoreNumber(e.name);
      if (e.folder && log && index_.HasLog({at, *log})) {
        WalkLog({at, *log});
      } else {
        Stray(e, dir, e.folder ? "no log row has this folder" : "no file belongs here");
      }
    }
  }

  // Marking the log seen keeps CheckRows from reporting its row; body and attachment sizes add to
  // the report's byte total.
  void WalkLog(const LogRef& ref) {
    seen_.insert({ref.at.project, ref.at.container, ref.log});
    ++report_.log_folders;
    const std::string dir = layout_.LogDir(ref);
    int64_t body_bytes = 0;
    bool body_damaged = false;
    std::vector<Entry> attachments;
    for (const Entry& e : ReadEntries(dir)) {
      if (e.file && e.name == kLogBodyFileName) {
        body_bytes = e.size;
        ++report_.bodies;
        report_.bytes += e.size;
        // An empty body is not parsed, so it is never reported as damaged.
        if (e.size > 0 && !BodyParses(dir + e.name)) {
          body_damaged = true;
          report_.found.push_back({Finding::kDamagedBody, dir + e.name, "does not parse as a log body"});
        }
      } else if (e.folder && e.name + "/" == kLogFilesFolder) {
        const std::string files = LogFilesDir(dir);
        for (const Entry& f : ReadEntries(files)) {
          if (f.file) {
            ++report_.attachments;
            report_.bytes += f.size;
            attachments.push_back(f);
          } else {
            Stray(f, files, "attachments are files");
          }
        }
      } else {
        Stray(e, dir, "a log folder holds only its body and \"files/\"");
      }
    }
    // A damaged body is one fault; its size saying so again would be noise.
    if (!body_damaged) CheckLogSize(ref, body_bytes, attachments);
  }

  // Each log row whose folder the walk did not reach is reported. Without a container the folder
  // path cannot be built, so the finding names "log p/c/l" instead of a path.
  void CheckRows() {
    for (const auto& [project, container, log] : index_.logs) {
      if (seen_.count({project, container, log}) > 0) continue;
      const std::optional<ContainerRef> at = index_.Container(project, container);
      const std::string name =
          std::to_string(project) + "/" + std::to_string(container) + "/" + std::to_string(log);
      if (!at) {
        report_.found.push_back({Finding::kRowWithoutFolder, "log " + name,
                                 "its project has no row, so its folder cannot be found"});
      } else {
        report_.found.push_back({Finding::kRowWithoutFolder, layout_.LogDir({*at, log}), "log " + name});
      }
    }
  }

  // Every number file of the store is judged when its folder is walked; the
  // highest number in use is what a repair writes into a damaged one.
  template <typename InUse>
  void CheckNumberFile(const std::string& dir, InUse in_use_fn) {
    if (NumberFileHealthy(dir)) return;
    // in_use travels with the finding so RepairStore can write it into the file.
    const int32_t in_use = in_use_fn();
    report_.found.push_back({Finding::kDamagedNumberFile, dir,
                             "\"MaxNo.dat\" is not a number file or cannot be read; " +
                                 std::to_string(in_use) + " is the highest number in use",
                             in_use});
  }

  // Highest container of the group that has a container row; pairs known only from log rows do not
  // count. 0 when there is none.
  int32_t HighestContainer(int32_t group) const {
    int32_t high = 0;
    for (const auto& [key, project] : container_project_) {
      if (key.first == group && index_.containers.count({project, key.second}) > 0)
        high = std::max(high, key.second);
    }
    return high;
  }

  int32_t HighestLog(const ContainerRef& at) const {
    int32_t high = 0;
    // logs is ordered by (project, container, log), so the scan starts at log 0 of this container
    // and stops at the first other prefix. Example: rows (3,1,4), (3,1,9), (3,2,1) give 9 for
    // container 1 of project 3.
    const auto from = index_.logs.lower_bound({at.project, at.container, 0});
    for (auto it = from;
         it != index_.logs.end() && std::get<0>(*it) == at.project && std::get<1>(*it) == at.container;
         ++it) {
      high = std::max(high, std::get<2>(*it));
    }
    return high;
  }

  // The bytes of a log folder against its row's Size. A file the row does
  // not count is named when it alone makes the difference; a row whose size
  // was clamped to 32 bits is not compared.
  void CheckLogSize(const LogRef& ref, int64_t body_bytes, const std::vector<Entry>& attachments) {
    const auto row = index_.sizes.find({ref.at.project, ref.at.container, ref.log});
    // No size in the index means no comparison; sizes at INT32_MAX or above count as clamped.
    if (row == index_.sizes.end() || row->second >= INT32_MAX) return;
    int64_t total = body_bytes;
    for (const Entry& f : attachments) total += f.size;
    if (total == row->second) return;
    const std::string files = LogFilesDir(layout_.LogDir(ref));
    // Example: the row says 1000, the body has 600 bytes and attachments 400 and 250, so total is
    // 1250 and extra 250: the 250-byte file is named. When no single file matches (or extra is
    // negative) the sizes are reported as disagreeing.
    const int64_t extra = total - row->second;
    for (const Entry& f : attachments) {
      if (f.size == extra) {
        report_.found.push_back(
            {Finding::kFileWithoutRow, files + f.name,
             "its log's row counts " + std::to_string(row->second) + " bytes without it"});
        return;
      }
    }
    report_.found.push_back({Finding::kSizeDisagrees, layout_.LogDir(ref),
                             "the row says " + std::to_string(row->second) + " bytes, the folder holds " +
                                 std::to_string(total)});
  }

  // Log rows are counted per (project, container) and compared with each kept LogCount; container
  // 0 is the project's own count. Only pairs that have a LogCount entry are compared.
  void CheckLogCounts() {
    std::map<std::pair<int32_t, int32_t>, int64_t> rows;
    for (const auto& [project, container, log] : index_.logs) ++rows[{project, container}];
    for (const auto& [key, kept] : index_.log_counts) {
      const auto counted = rows.find(key);
      const int64_t actual = counted == rows.end() ? 0 : counted->second;
      if (kept == actual) continue;
      const std::string what =
          key.second == 0 ? "project " + std::to_string(key.first)
                          : "container " + std::to_string(key.first) + "/" + std::to_string(key.second);
      report_.found.push_back(
          {Finding::kLogCountWrong, what,
           "LogCount holds " + std::to_string(kept) + ", it has " + std::to_string(actual) + " log rows"});
    }
  }

  const LogIndex& index_;
  LogStoreLayout layout_;
  std::set<int32_t> groups_;
  std::map<std::pair<int32_t, int32_t>, int32_t> container_project_;  // (group, container) -> project
  std::set<std::tuple<int32_t, int32_t, int32_t>> seen_;
  StoreReport report_;
};

// Trailing slashes go, but "/" alone stays.
std::string WithoutSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

// "?" is for a value outside the listed kinds.
const char* FindingText(Finding kind) {
  switch (kind) {
    case Finding::kRowWithoutFolder:
      return "row without folder";
    case Finding::kFolderWithoutRow:
      return "folder without row";
    case Finding::kFileWithoutRow:
      return "file without row";
    case Finding::kDamagedNumberFile:
      return "damaged number file";
    case Finding::kDamagedBody:
      return "damaged body";
    case Finding::kSizeDisagrees:
      return "size disagrees";
    case Finding::kLogCountWrong:
      return "log count wrong";
  }
  return "?";
}

StoreReport CheckStore(const LogIndex& index, const std::string& root) { return Walker(index, root).Run(); }

// A finding of the second report survives only when the first holds an equal one; findings new in
// the second are dropped.
StoreReport KeepLasting(const StoreReport& first, StoreReport second) {
  std::erase_if(second.found, [&first](const Disagreement& d) {
    return std::find(first.found.begin(), first.found.end(), d) == first.found.end();
  });
  return second;
}

// Damaged number files get in_use written back; rows without folders, damaged bodies, size and
// count findings are left alone; stray folders and files under root are moved. Example: root
// "/s/Logs" and finding "/s/Logs/5/77/" give from "/s/Logs/5/77", to the quarantine path plus
// "5/77", with its parent folder created first.
RepairOutcome RepairStore(const StoreReport& report, const std::string& root, const std::string& quarantine) {
  RepairOutcome outcome;
  const std::string base = AddBackslash(root);
  for (const Disagreement& d : report.found) {
    if (d.kind == Finding::kDamagedNumberFile) {
      if (SaveMaxNo(d.path, d.in_use)) {
        ++outcome.rewritten;
      } else {
        outcome.failures.push_back("Cannot write the number file in " + d.path);
      }
      continue;
    }
    if (d.kind != Finding::kFolderWithoutRow && d.kind != Finding::kFileWithoutRow) continue;
    // A path that does not start with the root (such as "log p/c/l") is never moved.
    if (d.path.rfind(base, 0) != 0) continue;
    const std::string from = WithoutSlash(d.path);
    const std::string to = AddBackslash(quarantine) + from.substr(base.size());
    const std::string parent = to.substr(0, to.rfind('/') + 1);
    // A failed move is recorded and the loop goes on; the entry stays where it was.
    if (!ForceFolder(parent) || ::rename(from.c_str(), to.c_str()) != 0) {
      std::string failure = "Cannot move " + from;
      failure += " to " + to + ": " + std::strerror(errno);
      outcome.failures.push_back(std::move(failure));
      continue;
    }
    ++outcome.quarantined;
  }
  return outcome;
}

}  // namespace ksl::admin
