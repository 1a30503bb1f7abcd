// Folder steps of a change (store.h): folders of the log store that a change
// moves or removes follow the change's outcome. A folder is renamed at once,
// inside the change, and renamed back when the change rolls back; a folder
// tree that has to go is renamed into the trash and only deleted once the
// change is known committed and the group lock released, so a failed change
// never loses files and a long delete never holds the lock.
//
// Not thread safe: one request's thread uses a TrashBin; the changes that
// fill it hold the group lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/log_store_format.h"

namespace ksl {

class StoreTx;
class TDBControl;
class LogStoreLayout;

struct FolderMove {
  std::string from;
  std::string to;
};
// Renames the folder `from` to `to` as a step of the change; nothing when
// `from` does not exist. Creates the parent of `to` when missing. Throws
// std::runtime_error when `to` exists or the rename fails.
void MoveFolderInChange(StoreTx& tx, const FolderMove& move);

// A container's folder that a move between groups renames.
struct FolderMoveRecord {
  ContainerRef from;
  ContainerRef to;
};
// The record of a move's folders, written into the staging folder as
// "move-..." before they move (one line "G P C G P C" a folder, from and
// to), as a step of the change: deleted once the change is committed or
// rolled back, left for the start-up sweep when its outcome stays unknown
// or the process ends first. Throws std::runtime_error when it cannot be
// written.
void RecordFolderMoves(StoreTx& tx, const LogStoreLayout& layout, const std::vector<FolderMoveRecord>& moves);
// The records of such a file; empty when the text is not of that form.
std::vector<FolderMoveRecord> ParseMoveRecords(std::string_view text);

// The folder trees a request's changes remove. Each entry is named for what
// it was (TrashEntry, log_store_format.h), so that the start-up sweep can
// decide by the rows what a crash or an unknown commit outcome left there.
class TrashBin {
 public:
  explicit TrashBin(const LogStoreLayout& layout);
  // Empties the bin.
  ~TrashBin();
  TrashBin(const TrashBin&) = delete;
  TrashBin& operator=(const TrashBin&) = delete;

  // Renames the folder tree into the trash as a step of the change: back
  // when it rolls back, deleted by Empty once it is committed, and left in
  // the trash for the start-up sweep when its outcome stays unknown (the
  // change's landed check, registered by the caller, could not be read).
  // Nothing when the folder does not exist. Throws std::runtime_error when
  // the rename fails.
  void Take(StoreTx& tx, const std::string& path, const TrashEntry& what);
  // Renames the folder tree into the trash at once, outside any change (its
  // rows are gone already); the caller holds the group lock. Throws
  // std::runtime_error when the rename fails.
  void TakeNow(const std::string& path, const TrashEntry& what);
  // Deletes what committed changes put into the bin. Call it after the
  // change, outside the group lock. Entries left for the sweep stay.
  void Empty();

 private:
  // Renames an existing folder into the trash; its path there, or "" when
  // there was nothing to take.
  std::string MoveToTrash(const std::string& source, const TrashEntry& what);

  std::string trash_dir_;
  std::string bin_dir_;             // this bin's folder in the trash, made on first use
  int64_t next_ = 0;                // number of the next entry in it
  std::vector<std::string> taken_;  // paths inside the trash, deleted by Empty
};

// What the start-up sweep did with the trash.
struct TrashSweep {
  int deleted = 0;   // entries whose rows are gone (or that no row names)
  int restored = 0;  // entries whose rows are there: back in their place
  int kept = 0;      // entries it could not decide or put back: left, with a level-3 line
};

// Goes through the trash once, before any request is served: an entry whose
// rows are gone is deleted, one whose rows are there goes back to its place
// (merged into a folder made there since, never over a file of it), and one
// it cannot decide (a name of no known form, a failed read, a file in the
// way) stays where it is, named in a level-3 line.
TrashSweep SweepTrash(TDBControl& db, const LogStoreLayout& layout);

// Moves the folder tree `from` into `to`: a rename when `to` is missing,
// else each entry that `to` lacks, folder by folder; a number file on both
// sides keeps the larger number. What could not be moved stays in `from`.
// True when all of it moved (`from` is then gone).
bool MergeFolderInto(const FolderMove& move);

}  // namespace ksl
