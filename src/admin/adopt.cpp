// adopt: a program folder copied from an existing installation, on this
// machine or another (whose configuration files may hold Windows paths),
// taken into this installation's home.
//
// Only the folder settings of the configuration files change: each points
// at the new home's folder of the same name (the old file system ignored
// letter case, so "data" is our "Data/"). The folders those settings named,
// found in the copied folder by the same name, and the upgrade folders, are
// moved in (or copied with --copy); nothing is overwritten. Then the schema
// check and verify tell what the adopted installation still needs.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>

#include "admin/admin.h"
#include "admin/command_util.h"
#include "admin/commands.h"
#include "admin/tree_copy.h"
#include "admin/upkeep.h"
#include "db/dbcontrol.h"
#include "shared/fileutil.h"
#include "shared/strformat.h"
#include "store/schema.h"

namespace ksl::admin {
namespace {

namespace fs = std::filesystem;

// Folds letters one byte at a time through std::tolower. The cast to unsigned char keeps bytes
// above 0x7F from reaching tolower as negative values, which would be undefined behaviour.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The last folder name of a path of either kind ("C:\Kestrelune\Data\",
// "/opt/kestrelune/Data/", "Data"); "" for a bare drive or root.
std::string LastFolderName(std::string path) {
  // Backslashes become slashes so that Windows and POSIX paths split the same way. Trailing
  // separators are then dropped, so "C:\Kestrelune\Data\" ends in "Data".
  std::replace(path.begin(), path.end(), '\\', '/');
  while (!path.empty() && path.back() == '/') path.pop_back();
  const size_t slash = path.rfind('/');
  std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
  // "C:\" reduces to "C:", which names a drive rather than a folder, so it gives "".
  if (last.size() == 2 && last[1] == ':') return {};  // "C:"
  return last;
}

// An entry of `dir` whose name equals `name` but for letter case; "" when
// there is none.
std::string FindIgnoringCase(const std::string& dir, const std::string& name) {
  // With the error_code overload, an unreadable or missing dir makes the loop run zero times
  // instead of throwing.
  std::error_code error;
  // The exact name is checked first, so it wins over any variant that differs only in case.
  if (FolderExists(AddBackslash(dir) + name)) return name;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir, error)) {
    std::string found = entry.path().filename().string();
    // Returns the first case-insensitive match in directory order. When twins exist, which one
    // comes back is unspecified.
    if (Lower(found) == Lower(name)) return found;
  }
  return {};
}

// Folders below `root` holding names that differ only in letter case.
void FindCaseTwins(const std::string& root, std::vector<std::string>& twins) {
  std::error_code error;
  // Names are grouped under their lower-cased form, so any group of two or more is a set of twins.
  std::map<std::string, std::vector<std::string>> by_lower;
  std::vector<std::string> subfolders;
  for (const fs::directory_entry& entry : fs::directory_iterator(root, error)) {
    const std::string name = entry.path().filename().string();
    by_lower[Lower(name)].push_back(name);
    // Symbolic links to folders are not descended into, so a link cycle cannot recurse forever.
    if (entry.is_directory(error) && !entry.is_symlink(error)) subfolders.push_back(entry.path().string());
  }
  for (const auto& [lower, names] : by_lower) {
    if (names.size() < 2) continue;
    // Each twin set becomes one line: the folder path, a colon, then every quoted name in the
    // group.
    std::string line = AddBackslash(root) + ":";
    for (const std::string& name : names) line += " \"" + name + "\"";
    twins.push_back(line);
  }
  // Recursion happens after the whole folder is listed, so the lines of a parent come before those
  // of its children.
  for (const std::string& sub : subfolders) FindCaseTwins(sub, twins);
}

// One planned move of a folder from the copied tree into the new home.
struct FolderMove {
  std::string from;  // in the copied folder
  std::string to;    // in the new home
};

}  // namespace

// Keeps the old folder's last name unless it matches the default ignoring case or is a bare drive.
// For example, with home "/opt/k/", old "C:\Old\DATA\" and default "Data", this gives
// "/opt/k/Data/", while old "D:\Store\Archive\" gives "/opt/k/Archive/".
std::string AdoptedFolder(const std::string& old_value, const std::string& default_name,
                          const std::string& home) {
  std::string last = LastFolderName(old_value);
  if (last.empty() || Lower(last) == Lower(default_name)) last = default_name;
  return AddBackslash(home) + last + "/";
}

int AdoptCommand(const CommandLine& line, const std::vector<std::string>& args) {
  bool dry_run = false;
  bool copy = false;
  std::string folder;
  for (const std::string& a : args) {
    if (a == "--dry-run") {
      dry_run = true;
    } else if (a == "--copy") {
      copy = true;
    } else if (a.empty() || a.front() == '-' || !folder.empty()) {
      return Usage("adopt takes one folder, --dry-run and --copy");
    } else {
      folder = a;
    }
  }
  if (folder.empty()) return Usage("adopt needs the copied program folder");
  // The path is made absolute, normalised and given a trailing separator, so later code can append
  // names directly.
  folder = AddBackslash(fs::absolute(folder).lexically_normal().string());
  const std::string home = line.program_dir;
  if (!FolderExists(folder + "Conf")) {
    throw std::runtime_error(folder +
                             " holds no Conf/ folder: name the copied program folder (the one with Conf/, "
                             "Data/ and Update/)");
  }
  std::error_code error;
  // When the copied folder is the home itself, nothing is moved and only the settings are
  // rewritten. If the comparison fails, the error_code overload returns false.
  const bool in_place = fs::equivalent(folder, home, error);
  const std::string conf = FindIgnoringCase(folder, "Conf");

  // The configuration files, their folder settings pointed at the new home.
  std::vector<std::unique_ptr<TServerConfig>> configs;
  std::vector<FolderMove> moves;
  // Finds the folder that the old setting named inside the copied tree. Duplicate sources are
  // skipped, so two settings naming one folder move it once, to the first setting's target.
  const auto bring = [&](const std::string& old_value, const std::string& new_value) {
    const std::string name = FindIgnoringCase(folder, LastFolderName(old_value));
    if (name.empty() || in_place) return;
    const FolderMove move{folder + name, new_value};
    for (const FolderMove& m : moves) {
      if (m.from == move.from) return;
    }
    moves.push_back(move);
  };
  std::printf("Adopting %s into %s%s:\n", folder.c_str(), home.c_str(),
              dry_run ? " (dry run: nothing changes)" : "");
  // Each service's configuration file is looked up ignoring case, and a service without a file is
  // skipped.
  for (int s = 0; s < kServiceCount; ++s) {
    const SvrType service = static_cast<SvrType>(s);
    const std::string file = FindIgnoringCase(folder + conf, std::string(TextsOf(service).config_file));
    if (file.empty()) continue;
    // The config object is created for the new home and then filled from the copied file. A file
    // that cannot be read stops the command before anything changes.
    std::unique_ptr<TServerConfig> config = MakeServerConfig(service, home);
    const std::string path = StrFormat("%s%s/%s", folder.c_str(), conf.c_str(), file.c_str());
    if (!config->LoadConfig(path))
      throw std::runtime_error("Cannot read " + path + ": " + config->LoadProblem());
    // Prints only the settings that change. bring must run before value is overwritten, because it
    // looks up the source folder by the old value.
    const auto rewrite = [&](const char* key, std::string& value, const char* default_name) {
      const std::string adopted = AdoptedFolder(value, default_name, home);
      if (adopted != value)
        std::printf("  %s %s: %s -> %s\n", file.c_str(), key, value.c_str(), adopted.c_str());
      bring(value, adopted);
      value = adopted;
    };
    rewrite("LOGS", config->logs_dir, "Logs");
    rewrite("DATA", config->data_dir, "Data");
    rewrite("TEMP", config->temp_dir, "Temp");
    // Only the messenger's configuration has the extra chat-log folder setting.
    if (auto* messenger = dynamic_cast<TSvrMesgConfig*>(config.get())) {
      rewrite("CHATLOGS", messenger->chat_logs_dir, "ChatLogs");
    }
    configs.push_back(std::move(config));
  }
  if (configs.empty())
    throw std::runtime_error(folder + conf + " holds none of the services' configuration files");
  const std::string update = FindIgnoringCase(folder, "Update");
  if (!update.empty() && !in_place) moves.push_back({folder + update, AddBackslash(home) + "Update/"});
  // Temporary files are not worth bringing.
  std::erase_if(moves, [&](const FolderMove& m) { return Lower(LastFolderName(m.from)) == "temp"; });

  // Files in Conf/ that match no loaded service's file name, ignoring case, are copied across
  // unchanged further down.
  std::vector<std::string> other_files;
  StringList names;
  ListFileNames(folder + conf, names);
  for (const std::string& name : names) {
    const bool service_file = std::any_of(configs.begin(), configs.end(),
                                          [&](const auto& c) { return Lower(c->FileName()) == Lower(name); });
    if (!service_file) other_files.push_back(name);
  }

  // Every target is checked before any change is made. A non-empty target stops the command, while
  // an empty one is allowed and is removed before its move.
  for (const FolderMove& m : moves) {
    if (FolderExists(m.to)) {
      StringList inside;
      ListFileNames(m.to, inside);
      StringList sub;
      ListSubfolders(m.to, sub);
      if (!inside.empty() || !sub.empty()) {
        throw std::runtime_error(m.to +
                                 " is not empty: adopt into a new home, or move what is there away first");
      }
    }
    std::printf("  %s %s -> %s\n", copy ? "copy" : "move", m.from.c_str(), m.to.c_str());
  }
  for (const std::string& name : other_files) std::printf("  copy Conf/%s as it is\n", name.c_str());
  // A dry run ends after printing the plan, before the home or any folder is touched.
  if (dry_run) {
    std::printf("Nothing was changed (--dry-run).\n");
    return kExitOk;
  }

  ForceFolder(home);
  for (const FolderMove& m : moves) {
    const std::string from = m.from;
    std::string to = m.to;
    while (to.size() > 1 && to.back() == '/') to.pop_back();
    // The empty target is removed so that the rename or the copy creates the folder under exactly
    // that name.
    if (FolderExists(to)) ::rmdir(to.c_str());
    ForceFolder(fs::path(to).parent_path().string());
    // With --copy the rename is never tried. A rename that fails with EXDEV, meaning another file
    // system, falls back to a copy, and any other failure throws.
    if (copy || ::rename(from.c_str(), to.c_str()) != 0) {
      if (!copy && errno != EXDEV)
        throw std::runtime_error(
            StrFormat("Cannot move %s to %s: %s", from.c_str(), to.c_str(), OsError(errno).c_str()));
      // Another file system: copied, and the copy is left for the administrator to delete.
      CopyTree(from, to, nullptr);
    }
  }
  // Configurations are saved only after the folders are in place. Each folder setting is then
  // created if no source folder supplied it.
  for (const std::unique_ptr<TServerConfig>& config : configs) {
    if (!config->SaveConfig()) throw std::runtime_error("Cannot write " + config->ConfigFile());
    for (const std::string* dir : {&config->logs_dir, &config->data_dir, &config->temp_dir})
      ForceFolder(*dir);
  }
  for (const std::string& name : other_files) {
    CopyFileKeepingDate(StrFormat("%s%s/%s", folder.c_str(), conf.c_str(), name.c_str()),
                        StrFormat("%sConf/%s", AddBackslash(home).c_str(), name.c_str()));
  }
  std::printf(
      "The configuration files were written; database settings, ports and the other settings are "
      "kept.\n");
  // WebSvc.cfg is not among the files loaded above, so its LOGS setting was left as it was.
  if (std::find(other_files.begin(), other_files.end(), "WebSvc.cfg") != other_files.end()) {
    std::printf("Conf/WebSvc.cfg was copied as it is: check its LOGS with KestrWeb --home %s -CONFIG.\n",
                home.c_str());
  }

  std::vector<std::string> twins;
  // Twins are looked for where each folder now lives: the source when it stayed or was copied,
  // otherwise the target. In place, moves is empty, so the next line scans the whole folder.
  for (const FolderMove& m : moves) FindCaseTwins(in_place || copy ? m.from : m.to, twins);
  if (in_place) FindCaseTwins(folder, twins);
  if (!twins.empty()) {
    std::printf(
        "Names that differ only in letter case (one name on the old file system; check which is meant):\n");
    for (const std::string& t : twins) std::printf("  %s\n", t.c_str());
  }

  // What the adopted installation still needs.
  int status = twins.empty() ? kExitOk : kExitDisagreements;
  // Reads the project configuration that was just written into the home.
  const TSvrPrjConfig project(home);
  try {
    // The first connection makes an unreachable database fail early, so control goes straight to
    // the catch below.
    ConnectInstallation(project)->Disconnect();
    const std::vector<std::string> differences = store::CompareSchema(DbSettings::FromConfig(project));
    if (differences.empty()) {
      std::printf("Schema check: the database %s has the schema this version needs.\n",
                  project.db_name.c_str());
    } else {
      status = kExitDisagreements;
      std::printf("Schema check: %zu differences; run KestrAdmin --home %s schema upgrade:\n",
                  differences.size(), home.c_str());
      for (const std::string& d : differences) std::printf("  %s\n", d.c_str());
    }
    const VerifyResult verify = VerifyInstallation(project, {});
    std::printf("Verify:\n%s", DescribeVerify(verify).c_str());
    if (!verify.Clean()) status = kExitDisagreements;
  } catch (const std::exception& e) {
    std::printf(
        "The checks could not run: %s\nLoad the old database's dump, then run KestrAdmin --home %s "
        "schema check and verify.\n",
        e.what(), home.c_str());
    status = kExitDisagreements;
  }
  return status;
}

}  // namespace ksl::admin
