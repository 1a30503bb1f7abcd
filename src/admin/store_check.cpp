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

constexpr int64_t kMaxBodyBytes = int64_t{1} << 31;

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
  std::unique_ptr<DIR, int (*)(DIR*)> handle(::opendir(dir.c_str()), ::closedir);
  if (!handle) return entries;
  while (const dirent* e = ::readdir(handle.get())) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::lstat((dir + name).c_str(), &st) != 0) continue;  // gone meanwhile
    entries.push_back({name, S_ISDIR(st.st_mode), S_ISREG(st.st_mode), static_cast<int64_t>(st.st_size)});
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return entries;
}

// A folder name that is a number as the store writes it (decimal, no sign,
// no leading zero).
std::optional<int32_t> StoreNumber(std::string_view name) {
  if (name.empty() || (name.size() > 1 && name.front() == '0')) return std::nullopt;
  int32_t value = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), value);
  if (error != std::errc() || end != name.data() + name.size() || value < 0) return std::nullopt;
  return value;
}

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

class Walker {
 public:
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
    report_.projects = static_cast<int64_t>(index_.groups.size());
    report_.containers = static_cast<int64_t>(index_.containers.size());
    report_.logs = static_cast<int64_t>(index_.logs.size());
    const std::string& root = layout_.Root();
    for (const Entry& e : ReadEntries(root)) {
      if (e.folder && (e.name == "Staging" || e.name == "Trash")) continue;
      const std::optional<int32_t> group = StoreNumber(e.name);
      if (e.folder && group && groups_.count(*group) > 0) {
        WalkGroup(*group);
      } else {
        Stray(e, root, e.folder ? "no project has this group" : "no file belongs here");
      }
    }
    CheckRows();
    CheckNumberFiles();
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

  void WalkGroup(int32_t group) {
    const std::string dir = layout_.GroupDir(group);
    for (const Entry& e : ReadEntries(dir)) {
      if (e.file && e.name == kNumberFileName) continue;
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
      if (e.file && e.name == kNumberFileName) continue;
      const std::optional<int32_t> log = StoreNumber(e.name);
      if (e.folder && log && index_.HasLog({at, *log})) {
        WalkLog({at, *log});
      } else {
        Stray(e, dir, e.folder ? "no log row has this folder" : "no file belongs here");
      }
    }
  }

  void WalkLog(const LogRef& ref) {
    seen_.insert({ref.at.project, ref.at.container, ref.log});
    ++report_.log_folders;
    const std::string dir = layout_.LogDir(ref);
    for (const Entry& e : ReadEntries(dir)) {
      if (e.file && e.name == kLogBodyFileName) {
        ++report_.bodies;
        report_.bytes += e.size;
        if (!BodyParses(dir + e.name)) {
          report_.found.push_back({Finding::kDamagedBody, dir + e.name, "does not parse as a log body"});
        }
      } else if (e.folder && e.name + "/" == kLogFilesFolder) {
        const std::string files = LogFilesDir(dir);
        for (const Entry& f : ReadEntries(files)) {
          if (f.file) {
            ++report_.attachments;
            report_.bytes += f.size;
          } else {
            Stray(f, files, "attachments are files");
          }
        }
      } else {
        Stray(e, dir, "a log folder holds only its body and \"files/\"");
      }
    }
  }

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

  void CheckNumber(const std::string& dir, int32_t in_use) {
    const int32_t kept = ReadMaxNo(dir);
    if (kept >= in_use) return;
    const std::string held = kept < 0 ? "is missing" : "holds " + std::to_string(kept);
    report_.found.push_back({Finding::kNumberFileBelow, dir,
                             "\"MaxNo.dat\" " + held + ", " + std::to_string(in_use) + " is in use", in_use});
  }

  void CheckNumberFiles() {
    std::map<int32_t, int32_t> group_max;
    for (const auto& [key, project] : container_project_) {
      if (index_.containers.count({project, key.second}) == 0) continue;
      int32_t& high = group_max[key.first];
      high = std::max(high, key.second);
    }
    for (const auto& [group, high] : group_max) CheckNumber(layout_.GroupDir(group), high);

    std::map<std::pair<int32_t, int32_t>, int32_t> log_max;
    for (const auto& [project, container, log] : index_.logs) {
      int32_t& high = log_max[{project, container}];
      high = std::max(high, log);
    }
    for (const auto& [key, high] : log_max) {
      const std::optional<ContainerRef> at = index_.Container(key.first, key.second);
      if (at) CheckNumber(layout_.ContainerDir(*at), high);
    }
  }

  const LogIndex& index_;
  LogStoreLayout layout_;
  std::set<int32_t> groups_;
  std::map<std::pair<int32_t, int32_t>, int32_t> container_project_;  // (group, container) -> project
  std::set<std::tuple<int32_t, int32_t, int32_t>> seen_;
  StoreReport report_;
};

std::string WithoutSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

const char* FindingText(Finding kind) {
  switch (kind) {
    case Finding::kRowWithoutFolder:
      return "row without folder";
    case Finding::kFolderWithoutRow:
      return "folder without row";
    case Finding::kFileWithoutRow:
      return "file without row";
    case Finding::kNumberFileBelow:
      return "number file below";
    case Finding::kDamagedBody:
      return "damaged body";
  }
  return "?";
}

StoreReport CheckStore(const LogIndex& index, const std::string& root) { return Walker(index, root).Run(); }

StoreReport KeepLasting(const StoreReport& first, StoreReport second) {
  std::erase_if(second.found, [&first](const Disagreement& d) {
    return std::find(first.found.begin(), first.found.end(), d) == first.found.end();
  });
  return second;
}

RepairOutcome RepairStore(const StoreReport& report, const std::string& root, const std::string& quarantine) {
  RepairOutcome outcome;
  const std::string base = AddBackslash(root);
  for (const Disagreement& d : report.found) {
    if (d.kind == Finding::kNumberFileBelow) {
      if (SaveMaxNo(d.path, d.in_use)) {
        ++outcome.raised;
      } else {
        outcome.failures.push_back("Cannot write the number file in " + d.path);
      }
      continue;
    }
    if (d.kind != Finding::kFolderWithoutRow && d.kind != Finding::kFileWithoutRow) continue;
    if (d.path.rfind(base, 0) != 0) continue;
    const std::string from = WithoutSlash(d.path);
    const std::string to = AddBackslash(quarantine) + from.substr(base.size());
    const std::string parent = to.substr(0, to.rfind('/') + 1);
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
