/*
 * Turns server and project rows into what the Servers dialog shows and checks, and moves a project
 * group together with its log-store folder. Captions join an address and a port and can be parsed
 * back. Kinds 1 to 4 get captions and placeholder addresses. MoveProblem checks a drag against the
 * project list already in memory. A group move first checks the group's children under row locks.
 * It then copies the group folder through a staging folder verified by size and CRC-32, switches
 * the rows in a second transaction, and only after that renames the old folder aside; the copy is
 * removed again if the switch fails.
 */
#include "console/core/servers_model.h"

#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <system_error>

#include "db/dbcontrol.h"
#include "shared/datetime.h"
#include "shared/fileutil.h"

namespace ksl {

namespace fs = std::filesystem;

std::string ServerCaption(std::string_view address, int32_t port) {
  return std::string(address) + ":" + std::to_string(port);
}

// Splits at the first colon only. "host:80" gives host and 80, and "host" gives host and 0.
// "host:", "host:8x" and "a:b:80" also keep port 0, because from_chars must succeed and consume
// the whole rest.
AddressPort ParseServerCaption(std::string_view caption) {
  AddressPort parsed;
  const size_t colon = caption.find(':');
  parsed.address = std::string(caption.substr(0, colon));
  if (colon == std::string_view::npos) return parsed;
  const std::string_view rest = caption.substr(colon + 1);
  int32_t port = 0;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), port);
  if (error == std::errc() && end == rest.data() + rest.size()) parsed.port = port;
  return parsed;
}

// Any value not matched by the four cases, including the main kind itself, gets the main caption.
std::string KindCaption(int32_t type) {
  switch (static_cast<SvrType>(type)) {
    case kSvrProject:
      return "Kestrelune Project";
    case kSvrRepository:
      return "Kestrelune Repository";
    case kSvrMessenger:
      return "Kestrelune Messenger";
    case kSvrUpgrade:
      return "Kestrelune Upgrade";
    default:
      return "Kestrelune Main";
  }
}

std::string PlaceholderAddress(int32_t type) {
  switch (static_cast<SvrType>(type)) {
    case kSvrProject:
      return "ProjectServerHostName";
    case kSvrRepository:
      return "RepositoryServerHostName";
    case kSvrMessenger:
      return "MessageServerHostName";
    case kSvrUpgrade:
      return "UpgradeServerHostName";
    default:
      return "MainServerHostName";
  }
}

// Kinds are tried as the numbers 1 to 4 in order, so the result is ascending. With servers only of
// kinds 1 and 3 it gives {2, 4}.
std::vector<int32_t> KindsWithoutServer(const std::vector<ServerRow>& servers) {
  std::vector<int32_t> kinds;
  for (int32_t type = 1; type <= 4; ++type) {
    if (std::none_of(servers.begin(), servers.end(), [type](const ServerRow& s) { return s.Type == type; })) {
      kinds.push_back(type);
    }
  }
  return kinds;
}

// Returns the first reason that applies, in this order: not found or not a main project; still
// enabled; already on the target (the project server for the project kind, else the repository
// server); and, for the project kind, any enabled child. An empty string means the move may go
// ahead.
std::string MoveProblem(const std::vector<ProjectRow>& projects, int32_t project, int32_t type,
                        int32_t target_server) {
  const auto found = std::find_if(projects.begin(), projects.end(),
                                  [project](const ProjectRow& p) { return p.No == project; });
  if (found == projects.end() || !found->IsMain()) return "Only a main project can be moved";
  if (found->Enabled) return "Please set project to be disable";
  const bool project_kind = type == kSvrProject;
  if ((project_kind ? found->ProjSvrNo : found->RepoSvrNo) == target_server)
    return "The project is on that server";
  if (project_kind) {
    // A main project has PNo equal to its own No, so this loop also meets the project itself,
    // which the check above has already found disabled.
    for (const ProjectRow& other : projects) {
      if (other.PNo == found->No && other.Enabled) return "Please set child project to be disable";
    }
  }
  return {};
}

// ---------------------------------------------------------------- log store moves

namespace {

// Size and CRC-32 of one file; two trees match only when every relative path maps to an equal
// pair.
struct FileDigest {
  uintmax_t size = 0;
  uLong crc = 0;
  bool operator==(const FileDigest&) const = default;
};

// Every regular file below `root` by its relative path, with size and
// checksum; nullopt when something could not be read.
std::optional<std::map<std::string, FileDigest>> TreeDigest(const std::string& root) {
  std::map<std::string, FileDigest> digest;
  std::error_code error;
  // The error-code form of the iterator does not throw. The loop stops at the first iteration
  // error, and the check after the loop turns that into nullopt.
  for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
    if (!it->is_regular_file(error) || it->is_symlink(error)) continue;
    std::ifstream in(it->path(), std::ios::binary);
    if (!in) return std::nullopt;
    FileDigest file;
    // crc32 with a null buffer yields the seed value, into which each 64 KiB block is then folded
    // in order.
    file.crc = crc32(0L, Z_NULL, 0);
    std::vector<char> buffer(1 << 16);
    // A last short read sets failbit but still reports its bytes in gcount, so the body runs once
    // more for them; the loop ends when gcount is 0.
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
      file.crc =
          crc32(file.crc, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<uInt>(in.gcount()));
      file.size += static_cast<uintmax_t>(in.gcount());
    }
    // bad() marks a real read failure, unlike the eof and fail flags that a normal end of file
    // sets.
    if (in.bad()) return std::nullopt;
    // Keys are relative to the root and use forward slashes, so the source and staging trees
    // compare path by path wherever each one lies.
    digest[fs::relative(it->path(), root).generic_string()] = file;
  }
  if (error) return std::nullopt;
  return digest;
}

// Recurses depth first, creating each target folder before its entries. It stops at the first
// failure and returns its message, leaving whatever was already copied for the caller to delete.
std::string CopyTree(const fs::path& source, const fs::path& target) {
  std::error_code error;
  fs::create_directories(target, error);
  if (error) return "Cannot create " + target.string() + " : " + error.message();
  for (const fs::directory_entry& entry : fs::directory_iterator(source, error)) {
    const fs::path to = target / entry.path().filename();
    const fs::file_status status = entry.symlink_status(error);
    // symlink_status does not follow links, so a link to a folder or file is neither a directory
    // nor a regular file here and is skipped.
    if (fs::is_directory(status)) {
      if (std::string problem = CopyTree(entry.path(), to); !problem.empty()) return problem;
    } else if (fs::is_regular_file(status)) {
      // copy_options::none makes an existing target file an error instead of overwriting it.
      fs::copy_file(entry.path(), to, fs::copy_options::none, error);
      if (error) return "Cannot copy " + entry.path().string() + " : " + error.message();
      // Carries the source's modification time over to the copy.
      fs::last_write_time(to, fs::last_write_time(entry.path(), error), error);
    }
    // Links and other special files are not part of a log store: left out.
  }
  if (error) return "Cannot read " + source.string() + " : " + error.message();
  return {};
}

}  // namespace

// The order matters. The target must not exist, not even as a dangling link. The copy goes into a
// uniquely named, dot-prefixed staging folder under the same parent, so the last step is a rename.
// Both trees are digested only after the copy has finished, and the staging folder is renamed into
// place only when they match, so the target never holds a partial copy.
std::string CopyVerifiedTree(const std::string& source, const std::string& target) {
  const fs::path to(target);
  std::error_code error;
  if (fs::exists(fs::symlink_status(to, error))) return "The folder already exists: " + target;
  // A bare folder name has an empty parent, so staging then happens in the current folder.
  const fs::path parent = to.parent_path().empty() ? fs::path(".") : to.parent_path();
  if (!ForceFolder(parent.string())) return "Cannot create " + parent.string();
  const std::string staging = AddBackslash(parent.string()) +
                              UniqueFolderName(parent.string(), "." + to.filename().string() + ".incoming");
  std::string problem = CopyTree(source, staging);
  if (problem.empty()) {
    const auto copied = TreeDigest(staging);
    const auto original = TreeDigest(source);
    if (!copied || !original) {
      problem = "Cannot read the copy of " + source + " to verify it";
    } else if (*copied != *original) {
      problem = "The copy of " + source + " differs from the original";
    } else if (!MoveFolder(staging, target)) {
      problem = "Cannot rename " + staging + " to " + target;
    }
  }
  // Any failure, whether in the copy, the check or the rename, removes the staging folder, so
  // nothing from this attempt stays beside the target.
  if (!problem.empty()) DeleteFolderTree(staging);
  return problem;
}

// Runs in four steps. First the child check runs in its own transaction. Next comes the verified
// copy, outside any transaction. Then the check repeats and the rows switch in a committed
// transaction. Last, the old folder is renamed aside. A failure in the first two steps returns
// before any row changes; a failure in the third removes the copy just placed.
GroupMoveOutcome MoveProjectGroup(TDBControl& db, const GroupMove& move) {
  GroupMoveOutcome outcome;
  const std::string group = std::to_string(move.group);
  // An empty root leaves the path empty; otherwise the group's folder is named by its number under
  // the root, e.g. group 7 gives a folder named 7.
  const std::string source =
      move.source_root.empty() ? std::string() : AddBackslash(move.source_root) + group;
  const std::string target =
      move.target_root.empty() ? std::string() : AddBackslash(move.target_root) + group;
  const bool copy = !source.empty() && !target.empty();
  // The projects must stay disabled while their files are on the way: the
  // check is repeated with their rows locked, inside the switch.
  const auto check = [&]() -> std::string {
    db.SetSQL("select count(*) from tblProject where PNo=:PARENT and ProjEnabled=:YES_FLAG for update");
    db.SetParam("PARENT", move.group);
    db.SetParam("YES_FLAG", true);
    // Counts the group's enabled projects and locks the rows it reads. A main project's PNo is its
    // own No, so the main project is counted too.
    return db.ReadInt64().value_or(0) > 0 ? "Please set child project to be disable" : "";
  };
  {
    DbTransaction tx(db);
    outcome.problem = check();
    if (!outcome.problem.empty()) return outcome;
  }
  bool placed = false;
  // Without both roots, or when the source has no folder for this group, only the rows switch.
  // placed stays false, so no backup and no cleanup follow.
  if (copy && FolderExists(source)) {
    outcome.problem = CopyVerifiedTree(source, target);
    if (!outcome.problem.empty()) return outcome;
    placed = true;
  }
  try {
    DbTransaction tx(db);
    outcome.problem = check();
    if (outcome.problem.empty()) {
      MoveGroupToProjectServer(db, move.group, move.target_server);
      tx.Commit();
    }
  } catch (const DbError& error) {
    outcome.problem = error.what();
  }
  if (!outcome.problem.empty()) {
    if (placed) DeleteFolderTree(target);
    return outcome;
  }
  outcome.moved = true;
  outcome.files_copied = copy;
  // The backup name is the group, the current time and a suffix passed through UniqueFolderName.
  // If the rename fails, the move still counts as done and backup stays empty.
  if (placed) {
    const std::string backup =
        AddBackslash(move.source_root) +
        UniqueFolderName(move.source_root,
                         group + ".moved-" + DateTime::Now().Format("yyyymmddhhnnss") + "-");
    // The copy is in place and the rows point at it; the old folder stays
    // whole beside it, out of the way of a later move back.
    if (MoveFolder(source, backup)) outcome.backup = backup;
  }
  return outcome;
}

}  // namespace ksl
