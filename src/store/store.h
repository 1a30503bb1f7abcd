// ProjStore: how a request reaches the database. A request gets one; the
// operations of this folder (containers.h, logs.h, history.h, ...) are plain
// functions that take the connection (or the transaction) it lends them and
// return values: records, counts, std::optional. No open cursor and no
// column position leaves the store.
//
//   r.store.Read([&](TDBControl& db) { return ReadProjectGroup(db, project); });
//   r.store.Change([&](StoreTx& tx) {
//     const int32_t no = AllocateContainerNo(tx, layout, group);
//     ...  // every statement of the change
//   });
//
// Read lends a pooled connection for the call and gives it back afterwards,
// so a handler that moves files between its database steps never holds one
// while frames are in flight. Change runs its steps as one transaction under
// the locks of the project groups it touches (group_locks.h): the groups the
// request named with TouchGroup, taken up front in ascending order, and any
// group a step names with StoreTx::HoldGroup. A change of no group takes no
// lock: its rows are kept by the transaction alone. On any failure it rolls
// back and runs the undo steps registered with OnRollback (last first), then
// rethrows. A conflict runs the whole change again from its start, a few
// times: a deadlock or lock-wait time-out, a transaction the server closed
// under the change (a cluster aborting it for a write on another node), or
// a duplicate key (on a cluster, another node's change took the same number;
// a duplicate that is no race fails each run alike). A host that refuses work (a cluster node
// not ready) is left for the next one and the change runs there. A lost
// connection fails the change and the next request connects to the next
// host. When it was lost at the commit (also when the client's own read
// time-out gave up on a slow commit), whose outcome is then unknown, the
// change asks its landed checks on the next host (the same server when there
// is one): locking reads, which wait for a commit still running there. It
// then ends as committed or as rolled back (the error rethrown); when no
// answer comes, neither its undo nor its after-commit steps run, its files
// are left for the start-up sweep (attachments.h), which decides by the
// rows, and it throws CommitOutcomeUnknown.
// Once the rows are committed the change is done: an after-commit step that
// fails is written to the log at level 3 and Change still returns, and what
// the step left undone (a folder not placed) is finished by the sweep.
// Nested calls share the outer call's connection (and transaction).
//
// Ownership: borrows the pool and the group locks. Thread safety: one
// request's thread uses it; the pool and the group locks are shared.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "db/dbcontrol.h"

namespace ksl {

class TDBPool;
class GroupLocks;
class ProjStore;

// What Change throws when the answer to its commit was lost and no host
// could tell whether it landed: its rows may be there or not, so the caller
// must not run it again as if it had failed (it could be done twice). The
// connection's error, with its code.
class CommitOutcomeUnknown : public DbError {
 public:
  using DbError::DbError;
};

// The transaction of one Change call.
class StoreTx {
 public:
  explicit StoreTx(TDBControl& db, ProjStore* store = nullptr) : db_(db), store_(store) {}
  StoreTx(const StoreTx&) = delete;
  StoreTx& operator=(const StoreTx&) = delete;

  TDBControl& Db() const { return db_; }
  // A step that undoes something outside the database (a file moved into
  // place); run, last registered first, when the change rolls back.
  void OnRollback(std::function<void()> undo) { undo_.push_back(std::move(undo)); }
  // A step that must only happen once the change is committed (placing a
  // new log's folder); run in order after the commit, still under the group
  // locks. A step that throws is logged at level 3 and the change still
  // counts as done: its rows are committed, and the start-up sweep finishes
  // what the step left.
  void AfterCommit(std::function<void()> step) { after_commit_.push_back(std::move(step)); }
  // When the answer to the commit is lost, how to tell whether the change
  // landed: a read that finds what it wrote (run in a transaction whose
  // reads lock, so it waits for the commit in question). The change then
  // ends as committed (its after-commit steps run) or as rolled back (its
  // undo steps run). Without a check, or when no host answers it, the files
  // stay where they are: the `kept` steps run instead, leaving them to the
  // start-up sweep, which looks at the rows.
  void LandedIf(std::function<bool(TDBControl&)> check, std::function<void()> kept) {
    landed_checks_.push_back(std::move(check));
    kept_.push_back(std::move(kept));
  }
  // A `kept` step on its own: what a step of the change does when its
  // outcome stays unknown (a folder in the trash stays there for the sweep).
  void OnUndecided(std::function<void()> kept) { kept_.push_back(std::move(kept)); }
  // Makes sure the change holds the group's lock before it touches the
  // group's number file or folders. When another request holds it, the change
  // rolls back and runs again with the lock taken up front. Nothing for a
  // transaction outside a ProjStore.
  void HoldGroup(int32_t group);

 private:
  friend class ProjStore;
  TDBControl& db_;
  ProjStore* store_;
  std::vector<std::function<void()>> undo_;
  std::vector<std::function<void()>> after_commit_;
  std::vector<std::function<bool(TDBControl&)>> landed_checks_;
  std::vector<std::function<void()>> kept_;
};

class ProjStore {
 public:
  // session_no tags the pool entries with the network connection's handle.
  ProjStore(TDBPool& pool, int session_no, GroupLocks& group_locks)
      : pool_(pool), session_no_(session_no), group_locks_(group_locks) {}
  ProjStore(const ProjStore&) = delete;
  ProjStore& operator=(const ProjStore&) = delete;

  // fn(TDBControl&); returns what fn returns.
  template <typename Fn>
  auto Read(Fn&& fn) -> std::invoke_result_t<Fn, TDBControl&>;
  // fn(StoreTx&); returns what fn returns.
  template <typename Fn>
  auto Change(Fn&& fn) -> std::invoke_result_t<Fn, StoreTx&>;

  // Names a project group whose files the request's changes touch: every
  // later Change of this request takes the group's lock up front. Inside a
  // change, the same as StoreTx::HoldGroup.
  void TouchGroup(int32_t group);

 private:
  friend class StoreTx;
  void RunRead(const std::function<void(TDBControl&)>& fn);
  void RunChange(const std::function<void(StoreTx&)>& fn);
  void RunAttempts(const std::function<void(StoreTx&)>& fn);
  // After a commit whose answer was lost: true or false when its checks
  // could be read on another host, nothing when none answered.
  static std::optional<bool> Landed(TDBControl& db, const StoreTx& tx);
  // The after-commit steps; a failing one is logged, not thrown.
  static void RunAfterCommit(StoreTx& tx);
  void HoldGroup(int32_t group);

  TDBPool& pool_;
  const int session_no_;
  GroupLocks& group_locks_;
  std::vector<int32_t> touched_;  // TouchGroup's groups, ascending
  // The group locks the change in progress holds.
  std::vector<std::pair<int32_t, std::unique_lock<std::mutex>>> held_;
  TDBControl* lent_ = nullptr;  // the connection of the outermost call in progress
  StoreTx* tx_ = nullptr;       // the transaction of the outermost Change in progress
};

template <typename Fn>
auto ProjStore::Read(Fn&& fn) -> std::invoke_result_t<Fn, TDBControl&> {
  using Result = std::invoke_result_t<Fn, TDBControl&>;
  if constexpr (std::is_void_v<Result>) {
    RunRead([&fn](TDBControl& db) { fn(db); });
  } else {
    std::optional<Result> result;
    RunRead([&fn, &result](TDBControl& db) { result.emplace(fn(db)); });
    return std::move(*result);
  }
}

template <typename Fn>
auto ProjStore::Change(Fn&& fn) -> std::invoke_result_t<Fn, StoreTx&> {
  using Result = std::invoke_result_t<Fn, StoreTx&>;
  if constexpr (std::is_void_v<Result>) {
    RunChange([&fn](StoreTx& tx) { fn(tx); });
  } else {
    std::optional<Result> result;
    RunChange([&fn, &result](StoreTx& tx) { result.emplace(fn(tx)); });
    return std::move(*result);
  }
}

}  // namespace ksl
