#include "store/folders.h"

#include <unistd.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <utility>

#include "db/dbcontrol.h"
#include "shared/fileutil.h"
#include "shared/log.h"
#include "store/containers.h"
#include "store/log_store.h"
#include "store/logs.h"
#include "store/store.h"

namespace ksl {
namespace {

// The parent folder of a folder path ("a/b/c/" -> "a/b/").
std::string ParentOf(std::string path) {
  while (!path.empty() && path.back() == '/') path.pop_back();
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string WithoutSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// A rename of a folder, its old and new parent flushed, so that it survives
// a power cut once the rows that name its new place are committed.
bool MoveFolderDurably(const std::string& source, const std::string& target) {
  if (!MoveFolder(source, target)) return false;
  FlushFolder(ParentOf(target));
  if (ParentOf(source) != ParentOf(target)) FlushFolder(ParentOf(source));
  return true;
}

}  // namespace

void MoveFolderInChange(StoreTx& tx, const FolderMove& move) {
  const std::string source = WithoutSlash(move.from);
  const std::string target = WithoutSlash(move.to);
  if (!FolderExists(source)) return;
  if (FolderExists(target) || FileExists(target)) {
    throw std::runtime_error("Cannot move folder " + source + ": " + target + " exists");
  }
  const std::string parent = ParentOf(target);
  if (!parent.empty() && !ForceFolder(parent)) throw std::runtime_error("Cannot create folder " + parent);
  if (!MoveFolderDurably(source, target)) {
    throw std::runtime_error("Cannot move folder " + source + " to " + target);
  }
  tx.OnRollback([source, target] { MoveFolderDurably(target, source); });
}

void RecordFolderMoves(StoreTx& tx, const LogStoreLayout& layout,
                       const std::vector<FolderMoveRecord>& moves) {
  if (moves.empty()) return;
  std::string text;
  for (const FolderMoveRecord& m : moves) {
    for (const int32_t n :
         {m.from.group, m.from.project, m.from.container, m.to.group, m.to.project, m.to.container}) {
      text += std::to_string(n) + " ";
    }
    text.back() = '\n';
  }
  const std::string staging = layout.Root() + kStagingFolder;
  const bool made = !FolderExists(staging);
  if (!ForceFolder(staging)) throw std::runtime_error("Cannot create " + staging);
  const std::string path = TempFileIn(staging, std::string(kMovePrefix));
  if (!ReplaceFileContents(path, text)) {
    ::unlink(path.c_str());
    throw std::runtime_error("Cannot write " + path);
  }
  // Registered before the folder steps: its undo runs after theirs.
  const auto drop = [path, staging, made] {
    ::unlink(path.c_str());
    FlushFolder(staging);
    // A staging folder made for the record alone goes with it (only when
    // empty: an upload may have moved in meanwhile).
    if (made) ::rmdir(WithoutSlash(staging).c_str());
  };
  tx.OnRollback(drop);
  tx.AfterCommit(drop);
}

std::vector<FolderMoveRecord> ParseMoveRecords(std::string_view text) {
  std::vector<FolderMoveRecord> moves;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string line(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    for (char& c : line) c = c == ' ' ? '-' : c;
    int32_t n[6] = {};
    if (!format_detail::ReadNumbers(std::string_view(line), n, 6)) return {};
    moves.push_back({{n[0], n[1], n[2]}, {n[3], n[4], n[5]}});
  }
  return moves;
}

TrashBin::TrashBin(const LogStoreLayout& layout) : trash_dir_(TrashDir(layout)) {}

TrashBin::~TrashBin() { Empty(); }

void TrashBin::Take(StoreTx& tx, const std::string& path, const TrashEntry& what) {
  const std::string source = WithoutSlash(path);
  const std::string target = MoveToTrash(source, what);
  if (target.empty()) return;
  const auto forget = [this, target] {
    taken_.erase(std::remove(taken_.begin(), taken_.end(), target), taken_.end());
  };
  tx.OnRollback([source, target, forget] {
    forget();
    if (!MoveFolderDurably(target, source)) {
      // Its rows are still there: never deleted, the sweep tries again.
      WriteLogNoThrow("Cannot put back " + source + " from the trash; kept as " + target, kLogError);
    }
  });
  tx.OnUndecided(forget);  // the sweep decides by the rows
}

void TrashBin::TakeNow(const std::string& path, const TrashEntry& what) {
  MoveToTrash(WithoutSlash(path), what);
}

std::string TrashBin::MoveToTrash(const std::string& source, const TrashEntry& what) {
  if (!FolderExists(source)) return {};
  if (bin_dir_.empty()) {
    // A folder of this bin's own, so that its entries are named by a counter
    // instead of a search for a free name among everything in the trash.
    if (!ForceFolder(trash_dir_)) throw std::runtime_error("Cannot create the trash folder " + trash_dir_);
    const std::string dir = CreateUniqueFolder(trash_dir_, "bin");
    if (dir.empty()) throw std::runtime_error("Cannot create a folder in the trash " + trash_dir_);
    bin_dir_ = dir + "/";
  }
  std::string target = bin_dir_ + TrashEntryName(next_++, what);
  // Durable before the change commits: a power cut must not bring back a
  // folder whose rows are gone, nor lose the name the sweep decides by.
  if (!MoveFolderDurably(source, target)) {
    throw std::runtime_error("Cannot move folder " + source + " to the trash");
  }
  taken_.push_back(target);
  return target;
}

void TrashBin::Empty() {
  for (const std::string& path : taken_) DeleteFolderTree(path);
  taken_.clear();
  if (!bin_dir_.empty()) {
    // Only when nothing is left in it for the sweep.
    ::rmdir(WithoutSlash(bin_dir_).c_str());
    bin_dir_.clear();
  }
}

bool MergeFolderInto(const FolderMove& move) {
  const std::string source = WithoutSlash(move.from);
  const std::string target = WithoutSlash(move.to);
  if (!FolderExists(target)) {
    const std::string parent = ParentOf(target);
    return (parent.empty() || ForceFolder(parent)) && MoveFolderDurably(source, target);
  }
  StringList folders;
  ListSubfolders(source, folders);
  for (const std::string& folder : folders) {
    const std::string name = WithoutSlash(folder).substr(source.size() + 1);
    MergeFolderInto({folder, AddBackslash(target) + name});
  }
  StringList files;
  ListFileNames(source, files);
  for (const std::string& name : files) {
    const std::string there = AddBackslash(target) + name;
    const std::string here = AddBackslash(source) + name;
    if (name == kNumberFileName && FileExists(there)) {
      // A high-water mark: the larger of the two stands.
      const int32_t kept = std::max(ReadNumberFile(here), ReadNumberFile(there));
      if (WriteNumberFile(there, kept)) ::unlink(here.c_str());
      continue;
    }
    if (!FileExists(there) && !FolderExists(there) && ::rename(here.c_str(), there.c_str()) == 0) {
      FlushFolder(target);
    }
  }
  // Gone only when empty: what is left could not be merged.
  return ::rmdir(source.c_str()) == 0;
}

namespace {

// Whether the entry's rows are gone (true), there (false), or nothing when
// it cannot be told. Throws DbError when the rows cannot be read.
std::optional<bool> RowsGone(TDBControl& db, const TrashEntry& e) {
  switch (e.kind) {
    case TrashEntry::Kind::kStray:
      return true;
    case TrashEntry::Kind::kLog:
      return !LogExists(db, e.ref);
    case TrashEntry::Kind::kContainer:
      return !ContainerExists(db, e.ref.at);
    case TrashEntry::Kind::kFiles: {
      // Removed because its project is gone or switched off: gone while it is.
      const std::optional<ProjectState> state = ReadProjectState(db, e.ref.at.project);
      return !state || !state->enabled;
    }
    case TrashEntry::Kind::kGroup:
      return !GroupHasEnabledProject(db, e.ref.at.group);
  }
  return std::nullopt;
}

std::string PlaceOf(const LogStoreLayout& layout, const TrashEntry& e) {
  switch (e.kind) {
    case TrashEntry::Kind::kLog:
      return layout.LogDir(e.ref);
    case TrashEntry::Kind::kContainer:
    case TrashEntry::Kind::kFiles:
      return layout.ContainerDir(e.ref.at);
    case TrashEntry::Kind::kGroup:
      return layout.GroupDir(e.ref.at.group);
    case TrashEntry::Kind::kStray:
      break;
  }
  return {};
}

}  // namespace

TrashSweep SweepTrash(TDBControl& db, const LogStoreLayout& layout) {
  TrashSweep sweep;
  const std::string trash = TrashDir(layout);
  StringList bins;
  ListSubfolders(trash, bins);
  for (const std::string& bin : bins) {
    StringList entries;
    ListSubfolders(bin, entries);
    for (const std::string& entry : entries) {
      const std::string path = WithoutSlash(entry);
      const std::string name = path.substr(path.rfind('/') + 1);
      const std::optional<TrashEntry> what = ParseTrashEntryName(name);
      std::optional<bool> gone;
      std::string why = "its name says no rows to decide by";
      if (what) {
        try {
          gone = RowsGone(db, *what);
        } catch (const DbError& e) {
          why = std::string("its rows cannot be read: ") + e.what();
        }
      }
      if (gone == true) {
        DeleteFolderTree(path);
        ++sweep.deleted;
        continue;
      }
      if (gone == false) {
        const std::string place = PlaceOf(layout, *what);
        if (MergeFolderInto({path, place})) {
          WriteLogNoThrow("Log store at start : " + place + " put back from the trash: its rows are there",
                          kLogHigh);
          ++sweep.restored;
          continue;
        }
        why = "its rows are there, but files of " + place + " are in the way";
      }
      WriteLogNoThrow("Log store at start : " + path + " kept in the trash: " + std::move(why), kLogError);
      ++sweep.kept;
    }
    ::rmdir(WithoutSlash(bin).c_str());  // only when empty
  }
  return sweep;
}

}  // namespace ksl
