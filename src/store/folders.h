// Folder steps of a change (store.h): folders of the log store that a change
// moves or removes follow the change's outcome. A folder is renamed at once,
// inside the change, and renamed back when the change rolls back; a folder
// tree that has to go is renamed into the trash and only deleted once the
// change is committed and the group lock released, so a failed change never
// loses files and a long delete never holds the lock.
//
// Not thread safe: one request's thread uses a TrashBin; the changes that
// fill it hold the group lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ksl {

class StoreTx;
class LogStoreLayout;

struct FolderMove {
  std::string from;
  std::string to;
};
// Renames the folder `from` to `to` as a step of the change; nothing when
// `from` does not exist. Creates the parent of `to` when missing. Throws
// std::runtime_error when `to` exists or the rename fails.
void MoveFolderInChange(StoreTx& tx, const FolderMove& move);

// The folder trees a request's changes remove.
class TrashBin {
 public:
  explicit TrashBin(const LogStoreLayout& layout);
  // Empties the bin.
  ~TrashBin();
  TrashBin(const TrashBin&) = delete;
  TrashBin& operator=(const TrashBin&) = delete;

  // Renames the folder tree into the trash as a step of the change (back when
  // it rolls back); nothing when the folder does not exist. Throws
  // std::runtime_error when the rename fails.
  void Take(StoreTx& tx, const std::string& path);
  // Renames the folder tree into the trash at once, outside any change (its
  // rows are gone already); the caller holds the group lock. Throws
  // std::runtime_error when the rename fails.
  void TakeNow(const std::string& path);
  // Deletes what committed changes put into the bin. Call it after the
  // change, outside the group lock.
  void Empty();

 private:
  // Renames an existing folder into the trash; its path there, or "" when
  // there was nothing to take.
  std::string MoveToTrash(const std::string& source);

  std::string trash_dir_;
  std::string bin_dir_;             // this bin's folder in the trash, made on first use
  int64_t next_ = 0;                // name of the next entry in it
  std::vector<std::string> taken_;  // paths inside the trash
};

}  // namespace ksl
