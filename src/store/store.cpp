#include "store/store.h"

#include <algorithm>
#include <optional>

#include "db/dbcontrol.h"
#include "db/dbpool.h"
#include "shared/log.h"
#include "store/group_locks.h"

namespace ksl {
namespace {

// Restores a pointer member when the scope that set it ends.
template <typename T>
class Restore {
 public:
  Restore(T*& slot, T* value) : slot_(slot), old_(slot) { slot_ = value; }
  ~Restore() { slot_ = old_; }
  Restore(const Restore&) = delete;
  Restore& operator=(const Restore&) = delete;

 private:
  T*& slot_;
  T* old_;
};

void RunUndo(std::vector<std::function<void()>>& undo) {
  for (auto it = undo.rbegin(); it != undo.rend(); ++it) {
    try {
      (*it)();
    } catch (...) {
      // An undo step that fails must not hide the failure being undone, nor
      // stop the other undo steps.
    }
  }
  undo.clear();
}

// Thrown by a step that needs a group another request holds; not a
// std::exception, so no step's handler mistakes it for a failure.
struct GroupBusy {
  int32_t group;
};

void AddGroup(std::vector<int32_t>& groups, int32_t group) {
  const auto at = std::lower_bound(groups.begin(), groups.end(), group);
  if (at == groups.end() || *at != group) groups.insert(at, group);
}

}  // namespace

void StoreTx::HoldGroup(int32_t group) {
  if (store_ != nullptr) store_->HoldGroup(group);
}

void ProjStore::TouchGroup(int32_t group) {
  if (tx_ != nullptr) {
    HoldGroup(group);
    return;
  }
  AddGroup(touched_, group);
}

void ProjStore::HoldGroup(int32_t group) {
  for (const auto& [held, lock] : held_) {
    if (held == group) return;
  }
  // The change may hold row locks the group's holder is waiting for: never
  // wait here.
  std::unique_lock<std::mutex> lock(group_locks_.For(group), std::try_to_lock);
  if (!lock.owns_lock()) throw GroupBusy{group};
  held_.emplace_back(group, std::move(lock));
}

void ProjStore::RunRead(const std::function<void(TDBControl&)>& fn) {
  if (lent_ != nullptr) {
    fn(*lent_);
    return;
  }
  DbLease lease(pool_, session_no_);
  Restore<TDBControl> lent(lent_, &*lease);
  fn(*lease);
}

void ProjStore::RunChange(const std::function<void(StoreTx&)>& fn) {
  if (tx_ != nullptr) {
    fn(*tx_);  // joins the outer change
    return;
  }
  std::vector<int32_t> groups = touched_;
  for (;;) {
    // The group locks come before the pooled connection: a request waiting
    // for a group must not sit on a connection its holder may need.
    struct Release {
      std::vector<std::pair<int32_t, std::unique_lock<std::mutex>>>& held;
      ~Release() { held.clear(); }
    } release{held_};
    for (const int32_t group : groups) held_.emplace_back(group, std::unique_lock(group_locks_.For(group)));
    try {
      RunAttempts(fn);
      return;
    } catch (const GroupBusy& busy) {
      AddGroup(groups, busy.group);  // and run again, this time holding it from the start
    }
  }
}

namespace {

// Runs a session setting; a server without it (no cluster) ignores it.
void TrySet(TDBControl& db, const std::string& sql) {
  try {
    db.SetSQL(sql);
    db.ExecSQL();
  } catch (const DbError&) {
  }
}

// How often a landed check whose rows are still locked waits again; each
// wait stays below the connection's read time-out.
constexpr int kLandedWaits = 3;

}  // namespace

std::optional<bool> ProjStore::Landed(TDBControl& db, const StoreTx& tx) {
  if (tx.landed_checks_.empty()) return std::nullopt;
  try {
    db.Connect();  // the next host: LeaveHost moved past the one that failed
    // On a cluster node, wait until it has applied what the cluster
    // committed before the read; a plain server has no such setting.
    TrySet(db, "set session wsrep_sync_wait=1");
    // A commit whose answer only timed out may still be running on this very
    // server, holding the locks of the rows it wrote: the checks read with
    // locks (serializable reads are locking reads), so they wait for it
    // instead of reading around it. Each wait ends before the read time-out.
    const unsigned wait = std::max(1U, db.Settings().read_timeout_s - 1);
    db.SetSQL("set session innodb_lock_wait_timeout=" + std::to_string(wait));
    db.ExecSQL();
    std::optional<bool> landed;
    for (int round = 0; !landed; ++round) {
      try {
        db.SetSQL("set transaction isolation level serializable");
        db.ExecSQL();
        DbTransaction read(db);  // rolled back: it only reads
        bool all = true;
        for (const auto& check : tx.landed_checks_) all = all && check(db);
        landed = all;
      } catch (const DbError& e) {
        if (!IsLockConflict(e) || round + 1 >= kLandedWaits) throw;
      }
    }
    TrySet(db, "set session innodb_lock_wait_timeout=default");
    TrySet(db, "set session wsrep_sync_wait=default");
    return landed;
  } catch (const DbError& e) {
    WriteLogNoThrow(std::string("DB : Cannot tell whether the unanswered commit landed : ") + e.what(),
                    kLogError);
    db.Disconnect();
    return std::nullopt;
  }
}

void ProjStore::RunAfterCommit(StoreTx& tx) {
  for (const auto& step : tx.after_commit_) {
    try {
      step();
    } catch (const std::exception& e) {
      // The rows are committed and are the truth: the change is done, and
      // what the step could not do is left for the start-up sweep.
      WriteLogNoThrow(std::string("DB : The change is committed, but a step after it failed : ") + e.what(),
                      kLogError);
    }
  }
}

void ProjStore::RunAttempts(const std::function<void(StoreTx&)>& fn) {
  std::optional<DbLease> lease;
  if (lent_ == nullptr) lease.emplace(pool_, session_no_);
  TDBControl& db = lease ? **lease : *lent_;
  Restore<TDBControl> lent(lent_, &db);
  for (int attempt = 0;; ++attempt) {
    StoreTx tx(db, this);
    Restore<StoreTx> current(tx_, &tx);
    bool committing = false;
    try {
      db.Connect();  // again, on another host, after one refused the change
      DbTransaction transaction(db);
      fn(tx);
      committing = true;
      transaction.Commit();
    } catch (const DbError& e) {
      if (committing && ClassifyDbError(e) == DbFailure::kHostGone) {
        // The commit may have landed: undoing its files would break the rows
        // that name them, and running it again could do it twice.
        db.LeaveHost();
        WriteLogNoThrow(std::string("DB : Commit outcome unknown, the change is not run again : ") + e.what(),
                        kLogError);
        const std::optional<bool> landed = Landed(db, tx);
        if (landed == true) {
          WriteLogNoThrow("DB : The change whose commit was unanswered has landed", kLogHigh);
          RunAfterCommit(tx);
          return;
        }
        if (landed == false) {
          WriteLogNoThrow("DB : The change whose commit was unanswered has not landed", kLogHigh);
          RunUndo(tx.undo_);
          throw;
        }
        for (const auto& keep : tx.kept_) {
          try {
            keep();
          } catch (...) {
            // Leaving files alone must not hide the failure being reported.
          }
        }
        throw CommitOutcomeUnknown(e.what(), e.Code());
      }
      db.Rollback();
      RunUndo(tx.undo_);
      if (!db_detail::PrepareRetry(db, e, attempt)) throw;
      continue;
    } catch (...) {
      db.Rollback();
      RunUndo(tx.undo_);
      throw;
    }
    RunAfterCommit(tx);
    return;
  }
}

}  // namespace ksl
