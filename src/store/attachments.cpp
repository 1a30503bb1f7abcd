#include "store/attachments.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>

#include "db/dbcontrol.h"
#include "shared/fileutil.h"
#include "shared/log.h"
#include "shared/streamdata.h"
#include "store/containers.h"
#include "store/folders.h"
#include "store/log_store.h"
#include "store/logs.h"
#include "store/store.h"

namespace ksl {
namespace {

std::string WithoutSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

bool StatPath(const std::string& path, struct stat& st) { return ::stat(path.c_str(), &st) == 0; }

int64_t SizeOf(const std::string& path) {
  struct stat st {};
  if (!StatPath(path, st) || !S_ISREG(st.st_mode)) return 0;
  return st.st_size;
}

void Flush(const std::string& path, bool folder) {
  if (!(folder ? FlushFolder(path) : FlushFile(path))) {
    throw std::runtime_error("Cannot flush " + path + ": " + std::strerror(errno));
  }
}

// Every file and folder of the tree on disk, the folders after what they hold.
void FlushTree(const std::string& dir) {
  StringList names;
  ListFileNames(dir, names);
  for (const std::string& name : names) Flush(AddBackslash(dir) + name, false);
  StringList folders;
  ListSubfolders(dir, folders);
  for (const std::string& folder : folders) FlushTree(WithoutSlash(folder));
  Flush(dir, true);
}

std::string ParentOf(const std::string& path) {
  const std::string bare = WithoutSlash(path);
  const size_t slash = bare.rfind('/');
  return slash == std::string::npos ? std::string() : bare.substr(0, slash + 1);
}

// Copies a regular file, its date kept, and flushes it to disk.
void CopyFileDurably(const std::string& from, const std::string& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) throw std::runtime_error("Cannot open " + from + ": " + std::strerror(errno));
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    ::close(in);
    throw std::runtime_error("Cannot create " + to + ": " + std::strerror(errno));
  }
  std::string buf(size_t{1} << 20, '\0');
  bool ok = true;
  for (;;) {
    const ssize_t got = ::read(in, buf.data(), buf.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) ok = false;
    if (got <= 0) break;
    ssize_t done = 0;
    while (ok && done < got) {
      const ssize_t put = ::write(out, buf.data() + done, static_cast<size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) ok = false;
      done += put > 0 ? put : 0;
    }
    if (!ok) break;
  }
  struct stat st {};
  if (ok && ::fstat(in, &st) == 0) {
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out, times);
  }
  ok = ok && FlushFd(out);
  ::close(in);
  ok = ::close(out) == 0 && ok;
  if (!ok) throw std::runtime_error("Cannot copy " + from + " to " + to);
}

// Copies a folder of files and folders (no links followed), every file and
// folder flushed.
void CopyTreeDurably(const std::string& from, const std::string& to) {
  if (::mkdir(to.c_str(), 0755) != 0 && errno != EEXIST) {
    throw std::runtime_error("Cannot create " + to + ": " + std::strerror(errno));
  }
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(from.c_str()), ::closedir);
  if (!dir) throw std::runtime_error("Cannot read " + from);
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string source = AddBackslash(from) + name;
    const std::string target = AddBackslash(to) + name;
    struct stat st {};
    if (::lstat(source.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      CopyTreeDurably(source, target);
    } else if (S_ISREG(st.st_mode)) {
      CopyFileDurably(source, target);
    }
  }
  Flush(to, true);
}

// Renames a file as a step of the change; the rollback renames it back.
void RenameInChange(StoreTx& tx, const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    throw std::runtime_error("Cannot move " + from + " to " + to + ": " + std::strerror(errno));
  }
  tx.OnRollback([from, to] { ::rename(to.c_str(), from.c_str()); });
}

// Puts the staged file at `final`, keeping the file it replaces in the
// backup folder until the change is committed; a rollback restores it.
void ReplaceInChange(StoreTx& tx, const std::string& staged, const std::string& final_path,
                     const std::string& backup) {
  const bool had_old = FileExists(final_path);
  if (had_old && ::link(final_path.c_str(), backup.c_str()) != 0) {
    throw std::runtime_error("Cannot keep " + final_path + ": " + std::strerror(errno));
  }
  if (::rename(staged.c_str(), final_path.c_str()) != 0) {
    throw std::runtime_error("Cannot move " + staged + " to " + final_path + ": " + std::strerror(errno));
  }
  tx.OnRollback([staged, final_path, backup, had_old] {
    ::rename(final_path.c_str(), staged.c_str());
    if (had_old) ::rename(backup.c_str(), final_path.c_str());
  });
}

// Renames the folder into the log's folder (its parent made when missing),
// both parents flushed afterwards.
bool PlaceFolder(const FolderMove& move) {
  const std::string target = WithoutSlash(move.to);
  const std::string parent = ParentOf(target);
  if (!parent.empty() && !ForceFolder(parent)) return false;
  if (::rename(WithoutSlash(move.from).c_str(), target.c_str()) != 0) return false;
  FlushFolder(parent);
  FlushFolder(ParentOf(move.from));
  return true;
}

}  // namespace

std::string StagingDir(const LogStoreLayout& layout) { return layout.Root() + kStagingFolder; }

std::string UploadsDir(const std::string& temp_dir) { return AddBackslash(temp_dir) + kUploadsFolder; }

BodyInfo ReadBodyInfo(const std::string& log_dir, DateTime last_up) {
  BodyInfo info;
  const std::string path = LogBodyPath(log_dir);
  struct stat st {};
  if (StatPath(path, st) && S_ISREG(st.st_mode)) {
    info.exists = true;
    info.age = static_cast<uint32_t>(FileStamp(st));
    info.size = static_cast<int32_t>(st.st_size);
  } else {
    info.age = static_cast<uint32_t>(PackDosDateTime(last_up.Decode()));
  }
  return info;
}

TFiles ListAttachments(const std::string& log_dir) {
  TFiles files;
  const std::string dir = LogFilesDir(log_dir);
  StringList names;
  ListFileNames(dir, names);
  for (const std::string& name : names) {
    const std::string path = dir + name;
    files.Add(name, static_cast<uint32_t>(SizeOf(path)), static_cast<uint32_t>(FileStamp(path)));
  }
  return files;
}

int64_t LogFilesSize(const std::string& log_dir) {
  int64_t size = SizeOf(LogBodyPath(log_dir));
  const std::string dir = LogFilesDir(log_dir);
  StringList names;
  ListFileNames(dir, names);
  for (const std::string& name : names) size += SizeOf(dir + name);
  return size;
}

void FillFileFields(TTaskLogHead& head, const std::string& log_dir) {
  const BodyInfo body = ReadBodyInfo(log_dir, head.LastUp);
  head.BodyAge = body.age;
  head.BodySize = body.size;
  head.Files = ListAttachments(log_dir);
}

bool WriteBodyFromContent(const LogStoreLayout& layout, const LogRef& ref, const std::string& content) {
  const std::string log_dir = layout.LogDir(ref);
  if (!ForceFolder(log_dir)) return false;
  TStreamData body;
  body.WriteInteger("VER", 101);
  MemoryStream data;
  data.Write(content);
  body.WriteStream("DATA", data);
  return ReplaceFileContents(LogBodyPath(log_dir), body.Bytes());
}

LogUpload::LogUpload(const LogStoreLayout& layout, const std::string& temp_dir, std::string_view user_id)
    : staging_root_(StagingDir(layout)) {
  dir_ = CreateUploadDir(UploadsDir(temp_dir), user_id);
  if (dir_.empty() || !ForceFolder(LogFilesDir(dir_))) {
    throw std::runtime_error("Cannot create an upload folder in " + UploadsDir(temp_dir));
  }
}

LogUpload::~LogUpload() {
  for (const std::string* dir : {&dir_, &backup_dir_, &pending_dir_}) {
    if (!dir->empty() && FolderExists(WithoutSlash(*dir))) DeleteFolderTree(WithoutSlash(*dir));
  }
}

std::string LogUpload::BodyPath() const { return LogBodyPath(dir_); }

std::string LogUpload::AttachmentPath(const std::string& name) const { return LogFilesDir(dir_) + name; }

bool LogUpload::WriteBody(std::string_view bytes) { return ReplaceFileContents(BodyPath(), bytes); }

bool LogUpload::HasBody() const { return FileExists(BodyPath()); }

int64_t LogUpload::Size() const { return LogFilesSize(dir_); }

void LogUpload::MoveIntoStore() {
  if (!ForceFolder(staging_root_)) throw std::runtime_error("Cannot create " + staging_root_);
  // Uploads reach staging side by side: the rename (or the mkdir) claims a
  // name, never a look for a free one, so two of them cannot meet in one folder.
  std::string target;
  struct stat from {};
  struct stat to {};
  if (StatPath(WithoutSlash(dir_), from) && StatPath(WithoutSlash(staging_root_), to) &&
      from.st_dev == to.st_dev) {
    // The files a change will name are on disk before it commits.
    FlushTree(WithoutSlash(dir_));
    target = MoveToUniqueFolder(WithoutSlash(dir_), staging_root_, "up");
    // The staging folder may have just gone with the record of a move that
    // had made it: made again, once.
    if (target.empty() && ForceFolder(staging_root_)) {
      target = MoveToUniqueFolder(WithoutSlash(dir_), staging_root_, "up");
    }
    if (target.empty()) throw std::runtime_error("Cannot move " + dir_ + " into " + staging_root_);
  } else {
    // Another file system: a copy on disk first, so that the rename into
    // the staging name only ever shows a whole folder.
    const std::string copy = CreateUniqueFolder(staging_root_, "copy");
    if (copy.empty()) throw std::runtime_error("Cannot create a folder in " + staging_root_);
    try {
      CopyTreeDurably(WithoutSlash(dir_), copy);
    } catch (...) {
      DeleteFolderTree(copy);
      throw;
    }
    target = MoveToUniqueFolder(copy, staging_root_, "up");
    if (target.empty()) {
      DeleteFolderTree(copy);
      throw std::runtime_error("Cannot move " + copy + " into " + staging_root_);
    }
    DeleteFolderTree(WithoutSlash(dir_));
  }
  Flush(staging_root_, true);
  dir_ = target + "/";
}

void LogUpload::PlaceAsNewLog(StoreTx& tx, TrashBin& trash, const LogStoreLayout& layout, const LogRef& ref) {
  tx.HoldGroup(ref.at.group);
  const std::string log_dir = layout.LogDir(ref);
  // A new number: whatever is there has no row.
  trash.Take(tx, log_dir, {TrashEntry::Kind::kStray, {}});
  const std::string pending = staging_root_ + NewLogName(ref);
  const std::string staged = WithoutSlash(dir_);
  if (!MoveFolder(staged, pending)) throw std::runtime_error("Cannot move " + staged + " to " + pending);
  // The name the sweep places it by is on disk before the row is committed.
  Flush(staging_root_, true);
  pending_dir_ = pending + "/";
  dir_.clear();
  tx.OnRollback([this, staged, pending] {
    if (MoveFolder(pending, staged)) dir_ = staged + "/";
    pending_dir_.clear();
  });
  tx.LandedIf([ref](TDBControl& db) { return LogExists(db, ref); },
              [this] { pending_dir_.clear(); });  // the start-up sweep places or drops it
  tx.AfterCommit([this, pending, log_dir] {
    // The row is committed: from now on the folder is the row's, and a
    // failed rename leaves it for the start-up sweep rather than deleting it.
    pending_dir_.clear();
    if (!PlaceFolder({pending, log_dir})) {
      throw std::runtime_error("Cannot move " + pending + " to " + log_dir + " (placed at the next start)");
    }
  });
}

std::optional<DateTime> LogUpload::SwapInto(StoreTx& tx, const LogStoreLayout& layout, const LogRef& ref,
                                            const std::vector<std::string>& deleted) {
  const std::optional<LogStamp> stamp = ReadLogStamp(tx.Db(), ref, true);
  if (!stamp) return std::nullopt;
  // A LastUp of its own: what tells this change's files from the ones before.
  DateTime last_up = ChangeTimeNow();
  if (last_up.Millis() <= stamp->last_up.Millis()) last_up = stamp->last_up.AddMillis(1000);
  const int64_t generation = last_up.ToUnix();

  const std::string log_dir = layout.LogDir(ref);
  if (!ForceFolder(LogFilesDir(log_dir))) throw std::runtime_error("Cannot create " + LogFilesDir(log_dir));
  // The old files of an earlier attempt went back when it rolled back.
  if (!backup_dir_.empty()) DeleteFolderTree(WithoutSlash(backup_dir_));
  backup_dir_ = staging_root_ + OldFilesFolderName({ref, generation}) + "/";
  if (FolderExists(WithoutSlash(backup_dir_))) DeleteFolderTree(WithoutSlash(backup_dir_));
  if (!ForceFolder(LogFilesDir(backup_dir_))) throw std::runtime_error("Cannot create " + backup_dir_);

  StringList names;
  ListFileNames(LogFilesDir(dir_), names);
  // Attachments without an old namesake: what putting the old files back
  // removes. Written before any of them arrives.
  std::string added;
  for (const std::string& name : names) {
    if (!FileExists(LogFilesDir(log_dir) + name)) added += name + "\n";
  }
  if (!ReplaceFileContents(backup_dir_ + kAddedListName, added)) {
    throw std::runtime_error("Cannot write " + backup_dir_ + kAddedListName);
  }

  for (const std::string& name : deleted) {
    const std::string path = LogFilesDir(log_dir) + name;
    if (FileExists(path)) RenameInChange(tx, path, LogFilesDir(backup_dir_) + name);
  }
  if (HasBody()) ReplaceInChange(tx, BodyPath(), LogBodyPath(log_dir), LogBodyPath(backup_dir_));
  for (const std::string& name : names) {
    ReplaceInChange(tx, AttachmentPath(name), LogFilesDir(log_dir) + name, LogFilesDir(backup_dir_) + name);
  }
  // The renames on disk before the row that names the new files commits.
  Flush(LogFilesDir(log_dir), true);
  Flush(log_dir, true);
  FlushTree(WithoutSlash(backup_dir_));
  Flush(staging_root_, true);

  tx.LandedIf(
      [ref, last_up](TDBControl& db) {
        const std::optional<LogStamp> now = ReadLogStamp(db, ref);
        return now && now->last_up.Millis() == last_up.Millis();
      },
      [this] { backup_dir_.clear(); });  // the sweep puts them back or drops them
  return last_up;
}

void AddLogWithFiles(StoreTx& tx, TrashBin& trash, const LogStoreLayout& layout, const ContainerRef& at,
                     NewLog& log, LogUpload& upload, AddLogResult& result) {
  AddTaskLog(tx, layout, at, log, result);
  if (result.container_found) upload.PlaceAsNewLog(tx, trash, layout, {at, result.no});
}

void AddLogWithFiles(ProjStore& store, const LogStoreLayout& layout, const ContainerRef& at, NewLog& log,
                     LogUpload& upload, AddLogResult& result) {
  upload.MoveIntoStore();
  TrashBin trash(layout);
  store.Change([&](StoreTx& tx) { AddLogWithFiles(tx, trash, layout, at, log, upload, result); });
  trash.Empty();
}

RelocatedLog MoveLogWithFiles(ProjStore& store, const LogStoreLayout& layout, LogUpload& upload,
                              const LogRef& from, const ContainerRef& to, int32_t ref_num) {
  upload.MoveIntoStore();
  TrashBin trash(layout);
  const RelocatedLog moved = store.Change([&](StoreTx& tx) {
    const RelocatedLog out = RelocateLog(tx, layout, from, to, ref_num);
    if (out.found) upload.PlaceAsNewLog(tx, trash, layout, {to, out.no});
    return out;
  });
  trash.Empty();
  return moved;
}

namespace {

void SweepLine(const std::string& text, int level) { WriteLogNoThrow("Log store at start : " + text, level); }

int32_t SizeOnDisk(const std::string& dir) {
  return static_cast<int32_t>(std::min<int64_t>(LogFilesSize(dir), INT32_MAX));
}

// A staged new log whose row is there. `path` is the staged folder.
void SweepStagedLog(const LogStoreLayout& layout, const std::string& path, const LogRef& ref,
                    const LogStamp& row, StoreSweep& sweep) {
  const std::string log_dir = WithoutSlash(layout.LogDir(ref));
  if (FolderExists(log_dir)) {
    // A request made the log's folder after the commit (an edit, a body
    // made from the row's text): the row's size tells which files it
    // describes, the live ones first, since a later edit wins.
    if (SizeOnDisk(log_dir) == row.size) {
      DeleteFolderTree(path);
      ++sweep.dropped;
      SweepLine(path + " dropped: " + log_dir + " was changed after it and matches its row", kLogHigh);
      return;
    }
    if (SizeOnDisk(path) != row.size) {
      ++sweep.kept;
      SweepLine(path + " kept: neither it nor " + log_dir + " matches the size of its row", kLogError);
      return;
    }
    DeleteFolderTree(log_dir);
  }
  if (PlaceFolder({path, log_dir})) {
    ++sweep.placed;
    return;
  }
  // Its row is committed: the staged folder is the only copy of its files.
  ++sweep.kept;
  SweepLine(path + " kept: cannot move it to " + log_dir + ": " + std::strerror(errno), kLogError);
}

// The old files of a change of a log: back when the change did not land.
void SweepOldFiles(TDBControl& db, const LogStoreLayout& layout, const std::string& path,
                   const OldFilesName& old, StoreSweep& sweep) {
  const std::optional<LogStamp> row = ReadLogStamp(db, old.log);
  if (!row || row->last_up.ToUnix() >= old.last_up) {
    // Gone with its log, or replaced by the change (or a later one) for good.
    DeleteFolderTree(path);
    ++sweep.dropped;
    return;
  }
  const std::string log_dir = layout.LogDir(old.log);
  const std::string files = LogFilesDir(log_dir);
  std::string added;
  bool ok = ReadFileBytes(AddBackslash(path) + kAddedListName, 1 << 24, added);
  for (size_t at = 0; ok && at < added.size();) {
    const size_t end = added.find('\n', at);
    const std::string name = added.substr(at, end - at);
    at = end == std::string::npos ? added.size() : end + 1;
    if (IsBareFileName(name) && FileExists(files + name)) ok = ::unlink((files + name).c_str()) == 0;
  }
  StringList names;
  ListFileNames(LogFilesDir(path), names);
  if (ok && !names.empty()) ok = ForceFolder(files);
  for (const std::string& name : names) {
    ok = ok && ::rename((LogFilesDir(path) + name).c_str(), (files + name).c_str()) == 0;
  }
  if (ok && FileExists(LogBodyPath(path))) {
    ok = ::rename(LogBodyPath(path).c_str(), LogBodyPath(log_dir).c_str()) == 0;
  }
  if (!ok) {
    ++sweep.kept;
    SweepLine(path + " kept: cannot put the old files of " + log_dir + " back", kLogError);
    return;
  }
  FlushFolder(files);
  FlushFolder(log_dir);
  DeleteFolderTree(path);
  ++sweep.reverted;
  SweepLine(log_dir + " : the change whose commit was not confirmed did not land; its old files are back",
            kLogHigh);
}

// A move between groups: each folder goes where the rows say.
void SweepMove(TDBControl& db, const LogStoreLayout& layout, const std::string& path, StoreSweep& sweep) {
  std::string text;
  bool decided = ReadFileBytes(path, 1 << 24, text);
  bool moved_back = false;
  for (const FolderMoveRecord& move : ParseMoveRecords(text)) {
    const std::string from = WithoutSlash(layout.ContainerDir(move.from));
    const std::string to = WithoutSlash(layout.ContainerDir(move.to));
    if (ContainerExists(db, move.to)) {
      if (FolderExists(from) && !FolderExists(to)) decided = MergeFolderInto({from, to}) && decided;
    } else if (ContainerExists(db, move.from)) {
      if (FolderExists(to) && !FolderExists(from)) {
        decided = MergeFolderInto({to, from}) && decided;
        moved_back = true;
      }
    }
    if (FolderExists(from) && FolderExists(to)) decided = false;
  }
  if (!decided) {
    ++sweep.kept;
    SweepLine(path + " kept: the folders of its move cannot all be put where the rows say", kLogError);
    return;
  }
  ::unlink(path.c_str());
  if (moved_back) ++sweep.reverted;
}

}  // namespace

StoreSweep SweepLogStore(TDBControl& db, const LogStoreLayout& layout, const std::string& temp_dir) {
  StoreSweep sweep;
  const std::string staging = StagingDir(layout);
  StringList folders;
  ListSubfolders(staging, folders);
  for (const std::string& folder : folders) {
    const std::string path = WithoutSlash(folder);
    const std::string name = path.substr(path.rfind('/') + 1);
    try {
      if (const std::optional<LogRef> ref = ParseNewLogName(name)) {
        const std::optional<LogStamp> row = ReadLogStamp(db, *ref);
        if (row) {
          SweepStagedLog(layout, path, *ref, *row, sweep);
          continue;
        }
      } else if (const std::optional<OldFilesName> old = ParseOldFilesName(name)) {
        SweepOldFiles(db, layout, path, *old, sweep);
        continue;
      }
    } catch (const DbError& e) {
      ++sweep.kept;
      SweepLine(path + " kept: its row cannot be read: " + e.what(), kLogError);
      continue;
    }
    DeleteFolderTree(path);
    ++sweep.dropped;
  }
  StringList files;
  ListFileNames(staging, files);
  for (const std::string& name : files) {
    if (name.rfind(kMovePrefix, 0) != 0) continue;
    try {
      SweepMove(db, layout, staging + name, sweep);
    } catch (const DbError& e) {
      ++sweep.kept;
      SweepLine(staging + name + " kept: its rows cannot be read: " + e.what(), kLogError);
    }
  }
  StringList uploads;
  ListSubfolders(UploadsDir(temp_dir), uploads);
  for (const std::string& folder : uploads) {
    DeleteFolderTree(WithoutSlash(folder));
    ++sweep.dropped;
  }
  sweep.trash = SweepTrash(db, layout);
  return sweep;
}

}  // namespace ksl
