#include "store/store.h"

#include <optional>

#include "db/dbcontrol.h"
#include "db/dbpool.h"
#include "shared/log.h"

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

}  // namespace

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
  std::scoped_lock lock(server_lock_);
  std::optional<DbLease> lease;
  if (lent_ == nullptr) lease.emplace(pool_, session_no_);
  TDBControl& db = lease ? **lease : *lent_;
  Restore<TDBControl> lent(lent_, &db);
  for (int attempt = 0;; ++attempt) {
    StoreTx tx(db);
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
        throw;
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
    for (const auto& step : tx.after_commit_) step();
    return;
  }
}

}  // namespace ksl
