/*
 * The registry holds its entries as unique_ptrs in one vector under lock_ and lends raw pointers
 * to callers. Abort is the single walk behind the four Abort* calls, which differ only in their
 * match predicate and in whether closed connections count. Entries leave only through EndTransfer
 * or DropConnectionTransfers.
 */
#include "projsvc/transfers.h"

#include <algorithm>
#include <thread>

namespace ksl {

TProjTransProc* TProjTransProcs::RegisterTransfer(int kind, int32_t parent,
                                                  std::shared_ptr<TransferLink> link, std::string file_name,
                                                  int32_t log, int32_t container, int32_t project) {
  // The entry is filled before locking, so only the push runs under the lock. The returned pointer
  // survives vector growth because reallocation moves the unique_ptr, not the entry.
  auto entry = std::make_unique<TProjTransProc>();
  entry->kind = kind;
  entry->parent = parent;
  entry->project = project;
  entry->container = container;
  entry->log = log;
  entry->file_name = std::move(file_name);
  entry->link = std::move(link);
  std::scoped_lock lock(lock_);
  entries_.push_back(std::move(entry));
  return entries_.back().get();
}

void TProjTransProcs::EndTransfer(TProjTransProc* entry) {
  // Declared before the lock, gone is destroyed after it is released, so the entry and possibly
  // the last reference to its link are freed outside the lock.
  std::unique_ptr<TProjTransProc> gone;  // freed after the lock is released
  std::scoped_lock lock(lock_);
  const auto it =
      std::find_if(entries_.begin(), entries_.end(), [entry](const auto& e) { return e.get() == entry; });
  // A pointer already removed, for instance by DropConnectionTransfers, returns without effect.
  if (it == entries_.end()) return;
  gone = std::move(*it);
  entries_.erase(it);
}

void TProjTransProcs::SetFileName(TProjTransProc* entry, std::string file_name) {
  std::scoped_lock lock(lock_);
  // The pointer is matched against the list instead of being dereferenced, so a freed entry is
  // ignored.
  for (const auto& e : entries_) {
    if (e.get() == entry) {
      e->file_name = std::move(file_name);
      return;
    }
  }
}

template <typename Match>
int TProjTransProcs::Abort(Match match, bool count_closed) {
  int count = 0;
  {
    std::scoped_lock lock(lock_);
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
      const TProjTransProc& entry = **it;
      if (!match(entry)) continue;
      // A connection counts when it was actually cut. With count_closed, an entry whose link is
      // missing or closed counts too, so AbortLogTransfers also reports entries still registered.
      if (entry.link && entry.link->Connected()) {
        entry.link->Disconnect();
        ++count;
      } else if (count_closed) {
        ++count;
      }
    }
  }
  // The cut-off threads need the lock to drop their entries, so the wait
  // happens after it is released.
  if (count > 0) std::this_thread::sleep_for(kAbortSettle);
  return count;
}

int TProjTransProcs::AbortFileTransfers(int kind, int32_t project, const std::string& file_name, int32_t log,
                                        int32_t container) {
  return Abort(
      [&](const TProjTransProc& e) {
        // kTransferAny skips the kind test. Every other field must match exactly, so an entry with
        // container or log -1 only matches a call passing -1.
        return (kind == kTransferAny || e.kind == kind) && e.project == project && e.container == container &&
               e.log == log && e.file_name == file_name;
      },
      false);
}

int TProjTransProcs::AbortLogTransfers(int32_t project, int32_t container, int32_t log) {
  return Abort(
      [&](const TProjTransProc& e) {
        return e.project == project && e.container == container && e.log == log;
      },
      true);
}

int TProjTransProcs::AbortContainerTransfers(int32_t project, int32_t container) {
  return Abort([&](const TProjTransProc& e) { return e.project == project && e.container == container; },
               false);
}

int TProjTransProcs::AbortProjectTransfers(int32_t parent, int32_t project) {
  return Abort(
      [&](const TProjTransProc& e) {
        // With parent 5 and project 5, every entry whose main project is 5 matches. With parent 5
        // and project 9, only entries of project 9 match.
        return e.project == project || (parent == project && e.parent == parent);
      },
      false);
}

void TProjTransProcs::DropConnectionTransfers(int handle) {
  std::vector<std::unique_ptr<TProjTransProc>> gone;  // freed after the lock is released
  std::scoped_lock lock(lock_);
  for (auto it = entries_.begin(); it != entries_.end();) {
    // Entries are erased without Disconnect since their connection is already closing. erase
    // returns the next position, so the walk continues.
    if ((*it)->link && (*it)->link->Handle() == handle) {
      gone.push_back(std::move(*it));
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
}

int TProjTransProcs::Count() const {
  std::scoped_lock lock(lock_);
  return static_cast<int>(entries_.size());
}

}  // namespace ksl
