// A log's files in the log store, and how new and changed files get there.
//
// A log's folder (LogDir) holds its body "logs_body.dat" and its attachments
// under "files/". Files from a client or a peer never go there directly:
// they arrive in an upload folder under the temporary folder (LogUpload),
// move into the store's own staging folder (root + "Staging/", on the log
// store's file system) before the change that commits them, and reach their
// final paths by renames tied to that change:
//   - a new log's staged folder is renamed after the log ("new-G-P-C-L")
//     inside the change and into its LogDir after the commit; a crash in
//     between (or a commit whose outcome stays unknown) leaves it for the
//     start-up sweep, which places it when the row is there and drops it
//     when not;
//   - changed files replace their namesakes one rename each inside the
//     change, the old ones kept in a folder named for the change
//     ("old-G-P-C-L-T"), and go back when it rolls back (or, after a crash
//     or an unknown outcome, when the sweep finds the row without the
//     change's LastUp T).
// Every file a change names, and the folders that hold the staged names, are
// flushed to disk before the change commits; the folders a placement after
// the commit changes are flushed after it. So no row is committed whose files
// a crash or a power cut can lose, and no file reaches a final path without
// its row.
//
// Not thread safe: a LogUpload belongs to one request's thread; the changes
// that place files hold the group lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "records/log.h"
#include "shared/datetime.h"
#include "store/folders.h"
#include "store/refs.h"

namespace ksl {

class StoreTx;
class TDBControl;
class LogStoreLayout;
class TrashBin;

// Root + "Staging/": where staged files wait for their change.
std::string StagingDir(const LogStoreLayout& layout);
// Temp folder + "Uploads/": where upload folders are made.
std::string UploadsDir(const std::string& temp_dir);

struct BodyInfo {
  bool exists = false;
  uint32_t age = 0;  // packed file date of the body; of `last_up` without one
  int32_t size = 0;
};
BodyInfo ReadBodyInfo(const std::string& log_dir, DateTime last_up);

// Every regular file directly in the folder's "files/": name, size, date;
// in byte order of the names. Empty when there is no such folder.
TFiles ListAttachments(const std::string& log_dir);

// Body plus attachments, bytes.
int64_t LogFilesSize(const std::string& log_dir);

// The header's body age, body size and attachment list from its folder.
void FillFileFields(TTaskLogHead& head, const std::string& log_dir);

// Writes a body made from the row's text ("VER" 101 and the text as "DATA")
// as the log's "logs_body.dat", in one step, creating the folder. False when
// it cannot be written.
bool WriteBodyFromContent(const LogStoreLayout& layout, const LogRef& ref, const std::string& content);

// The files of one request on their way into the log store. The upload
// folder is made at once; everything left of it (and of its staged copy) is
// deleted when the object goes.
class LogUpload {
 public:
  // Throws std::runtime_error when no upload folder can be made.
  LogUpload(const LogStoreLayout& layout, const std::string& temp_dir, std::string_view user_id);
  ~LogUpload();
  LogUpload(const LogUpload&) = delete;
  LogUpload& operator=(const LogUpload&) = delete;

  // Where frames are received: the folder, its body and an attachment by
  // its (bare) name.
  const std::string& Dir() const { return dir_; }
  std::string BodyPath() const;
  std::string AttachmentPath(const std::string& name) const;

  // Saves bytes as the body. False when they cannot be written.
  bool WriteBody(std::string_view bytes);
  bool HasBody() const;
  // Body plus attachments received so far, bytes.
  int64_t Size() const;

  // Moves the files into the store's staging folder: a rename, or, when
  // the temporary folder lies on another file system, a copy; either way
  // every file and folder is flushed to disk first. Call it before the
  // change, outside the group lock. Throws std::runtime_error.
  void MoveIntoStore();

  // Inside the change that inserts or relocates the log's row (after
  // MoveIntoStore): a leftover folder of the log's number goes into the bin,
  // the staged folder takes the log's name, and after the commit it becomes
  // the log's folder. Throws std::runtime_error when a rename fails.
  void PlaceAsNewLog(StoreTx& tx, TrashBin& trash, const LogStoreLayout& layout, const LogRef& ref);

  // Inside the change that updates an existing log (after MoveIntoStore):
  // each staged file (body, attachments) replaces its namesake in the log's
  // folder with one rename, and the attachments named in `deleted` go. The
  // row is locked and the change's LastUp returned: now, or a second past
  // the row's LastUp when that is not earlier, so each change of the log
  // has a LastUp of its own. The caller stamps the row with it in the same
  // change; that is how an unknown commit outcome is told (a landed check
  // on it), and how the start-up sweep tells it after a crash. A rollback
  // puts the old files back. nullopt, with nothing changed, when the log has
  // no row. Throws std::runtime_error.
  std::optional<DateTime> SwapInto(StoreTx& tx, const LogStoreLayout& layout, const LogRef& ref,
                                   const std::vector<std::string>& deleted);

 private:
  std::string dir_;           // where the files are now (upload folder, then staged folder)
  std::string staging_root_;  // StagingDir
  std::string backup_dir_;    // old files of a swap ("old-..."), until the upload goes
  std::string pending_dir_;   // the staged folder renamed after its log
};

// --- a log's row with its files: the one way a log comes into the store

struct NewLog;
struct AddLogResult;
struct RelocatedLog;
class ProjStore;

// Inside the caller's change, `upload` staged already (MoveIntoStore): the
// new log's row (AddTaskLog, logs.h) and its files as one log; the folder
// is placed after the commit, a rollback leaves neither.
void AddLogWithFiles(StoreTx& tx, TrashBin& trash, const LogStoreLayout& layout, const ContainerRef& at,
                     NewLog& log, LogUpload& upload, AddLogResult& result);

// The whole operation on its own: stages the upload (outside the server
// lock), adds the row with its files in one change, empties the bin.
// `result` holds what was reached when it throws.
void AddLogWithFiles(ProjStore& store, const LogStoreLayout& layout, const ContainerRef& at, NewLog& log,
                     LogUpload& upload, AddLogResult& result);

// The receiving side of a move: stages the upload, then one change
// relocates the row (RelocateLog, logs.h) and places the files as the log's
// new folder. Nothing is placed when the row is not found.
RelocatedLog MoveLogWithFiles(ProjStore& store, const LogStoreLayout& layout, LogUpload& upload,
                              const LogRef& from, const ContainerRef& to, int32_t ref_num);

// What the start-up sweep found.
struct StoreSweep {
  int placed = 0;    // staged new logs whose rows were committed: moved into place
  int dropped = 0;   // staged folders no row needs, and upload folders: deleted
  int reverted = 0;  // changes of logs that did not land: old files put back, moves undone
  int kept = 0;      // what it could not decide or place: left, each with a level-3 line
  TrashSweep trash;
};

// Run once at start-up, before any request is served, to make the files
// follow the rows after a crash or a commit whose outcome stayed unknown:
//   - a staged new log ("new-") whose row exists is placed; one whose row is
//     gone is deleted. When the log's folder exists already (a request made
//     it after the commit), the row's Size decides: the folder whose files
//     add up to it stays (the folder first: later edits win), the other
//     goes; when neither does, both stay. A folder that cannot be placed
//     stays in the staging folder: never deleted, it is the only copy;
//   - the old files of a change of a log ("old-") are put back when the
//     row's LastUp is earlier than the change's (it did not land), deleted
//     otherwise (it landed, or a later change followed it);
//   - a move between groups ("move-") leaves each folder where the rows say;
//   - the trash is swept by SweepTrash (folders.h);
//   - other staged folders and the upload folders are deleted.
// What it cannot decide it leaves, naming it in a level-3 line.
StoreSweep SweepLogStore(TDBControl& db, const LogStoreLayout& layout, const std::string& temp_dir);

}  // namespace ksl
