// The database connection pool of a service: a fixed set of TDBControl
// entries, each taken by one request at a time and tagged with the handle of
// the network connection it serves.
//
// Ownership: the pool owns its entries; Acquire lends one until Release or
// ReleaseSession.
//
// Thread safety: every method may be called from any thread. Takers are
// serialised by the pool lock and hold it while they wait for a free entry,
// so they are served in turn; an entry given back wakes the waiting taker at
// once. Release, ReleaseSession and the monitor (EntryInfo, PoolInfo)
// take only the short wake lock: the entries never change after
// construction and their state is atomic.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "db/dbcontrol.h"
#include "shared/datetime.h"

namespace ksl {

class TServerConfig;

// One entry as the "DB Pool Monitor" shows it.
struct DbPoolEntryInfo {
  bool busy = false;
  DateTime time_taken;  // of the last take
  int session_no = 0;   // 0 when free
  bool connected = false;

  bool operator==(const DbPoolEntryInfo&) const = default;
};

class TDBPool {
 public:
  static constexpr int kMinSize = 5;
  static constexpr int kMaxSize = 1000;
  // The monitor's own connection gives up after this many seconds, so a
  // frozen server never holds a monitor request for long.
  static constexpr unsigned kMonitorTimeoutSeconds = 3;
  static constexpr std::chrono::milliseconds kAcquireLimit{30000};

  // Builds config.db_pool unconnected entries (the first take connects),
  // raised to kMinSize or cut to kMaxSize with a level-3 line, and writes
  // that size back into config.db_pool. A taker waits up to acquire_limit
  // for a free entry.
  explicit TDBPool(TServerConfig& config, std::chrono::milliseconds acquire_limit = kAcquireLimit);
  // Closes every connection, last entry first.
  ~TDBPool();
  TDBPool(const TDBPool&) = delete;
  TDBPool& operator=(const TDBPool&) = delete;

  // Takes the first free entry for a session and makes sure its connection
  // answers, reconnecting when it does not (to the next of several hosts).
  // Throws DbError "DB Pool : Can not Acquire Database Connection" when no
  // entry is free within the limit, or the connection error when the entry
  // cannot be connected (the entry is then free again).
  TDBControl* Acquire(int session_no);
  // Closes the entry's query, rolls back a transaction it left open, and
  // frees it. Ignores null, entries of other
  // pools and entries that are not taken. Never throws.
  void Release(TDBControl* entry) noexcept;
  // Releases every entry taken by that session. Never throws.
  void ReleaseSession(int session_no) noexcept;

  int Count() const { return static_cast<int>(entries_.size()); }
  // Busy flag, time taken and session of an entry, and whether its
  // connection answers now. A busy entry is not touched (its holder may be
  // using the connection); it reports the state found when it was taken.
  // A free entry is pinged only when the server answered the monitor's own
  // short-timed probe; otherwise it counts as not connected. So the call
  // waits a few seconds at most, however the server fares.
  // Throws std::out_of_range for a bad index.
  DbPoolEntryInfo EntryInfo(int index);
  // EntryInfo of every entry in order, with one check of the server for
  // all: what the "DB Pool Monitor" shows.
  std::vector<DbPoolEntryInfo> PoolInfo();

 private:
  // Lends a free entry to the monitor for a ping; false when it is taken.
  bool ProbeConnected(TDBControl& entry);
  // The first free entry, taken for the session; null when all are taken.
  TDBControl* TakeFree(int session_no);
  // Marks a taken entry free and wakes the waiting taker.
  void GiveBack(TDBControl& entry);
  DbPoolEntryInfo EntryInfo(int index, bool server_answers);
  // Whether the server answers the monitor's own connection now. While
  // another thread probes, its last answer stands.
  bool ServerAnswers();

  const std::chrono::milliseconds acquire_limit_;
  std::mutex monitor_lock_;              // guards monitor_ and its use
  std::unique_ptr<TDBControl> monitor_;  // short time-outs, never lent
  std::atomic<bool> server_answered_{true};
  std::mutex lock_;                // the pool lock: serialises takers, held while they wait
  std::mutex wake_lock_;           // guards frees_; never held while waiting for lock_
  std::condition_variable freed_;  // signalled by GiveBack
  std::uint64_t frees_ = 0;        // entries given back so far
  std::vector<std::unique_ptr<TDBControl>> entries_;  // fixed after construction
};

// One pool entry for the length of a scope: taken on construction (throwing
// as Acquire does), given back on destruction, whatever leaves the scope.
class DbLease {
 public:
  DbLease(TDBPool& pool, int session_no) : pool_(pool), entry_(pool.Acquire(session_no)) {}
  ~DbLease() { pool_.Release(entry_); }
  DbLease(const DbLease&) = delete;
  DbLease& operator=(const DbLease&) = delete;

  TDBControl& operator*() const { return *entry_; }
  TDBControl* operator->() const { return entry_; }

 private:
  TDBPool& pool_;
  TDBControl* entry_;
};

}  // namespace ksl
