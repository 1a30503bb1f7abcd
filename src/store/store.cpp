#include "store/store.h"

#include <chrono>
#include <optional>
#include <thread>

#include "db/dbcontrol.h"
#include "db/dbpool.h"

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
    try {
      DbTransaction transaction(db);
      fn(tx);
      transaction.Commit();
    } catch (const DbError& e) {
      db.Rollback();
      RunUndo(tx.undo_);
      if (!IsLockConflict(e) || attempt >= kConflictRetries) throw;
      // Let the other side of the conflict finish before running again.
      std::this_thread::sleep_for(std::chrono::milliseconds(20 * (attempt + 1)));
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
