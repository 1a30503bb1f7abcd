// GroupLocks: the in-process lock of each project group.
//
// What a change of one group must not share with another request of this
// process is on disk, not in the database: the group's number file, the
// folders of its containers and logs, and the log threads whose folders a
// move or reorder rewrites. The database's own transaction and row locks
// already keep the rows consistent across processes (two services on one
// database), so the only in-process lock a change needs is its group's:
// changes of different groups run in parallel, and a long change (a move of
// thousands of containers) stalls only its own group.
//
// Lock order: a change that touches several groups (a log moved between
// groups) takes them in ascending group number, before its transaction
// begins; see ProjStore::RunChange. A group met only inside a change is
// tried without waiting, since the change may already hold row locks that
// the holder of that group waits for; when busy, the change rolls back and
// runs again with the group taken up front.
//
// Thread safety: For may be called from any thread. A group's mutex lives as
// long as the GroupLocks; groups are few, so none is ever freed.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace ksl {

class GroupLocks {
 public:
  GroupLocks() = default;
  GroupLocks(const GroupLocks&) = delete;
  GroupLocks& operator=(const GroupLocks&) = delete;

  // The group's mutex, made on first use.
  std::mutex& For(int32_t group);

 private:
  std::mutex map_lock_;  // guards locks_
  std::map<int32_t, std::unique_ptr<std::mutex>> locks_;
};

}  // namespace ksl
