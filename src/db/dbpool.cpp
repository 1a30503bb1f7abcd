/*
 * Runs a fixed-size pool of TDBControl entries, each with an atomic state (kFree, kTaken,
 * kProbing) that is switched by compare-exchange, so no lock guards the entries themselves.
 * Acquire lets one taker in at a time under lock_, scans with TakeFree and sleeps on freed_ until
 * GiveBack bumps frees_ or the deadline passes. It then pings or reconnects the entry before
 * lending it. Release closes, rolls back and frees through GiveBack. The monitor path probes the
 * server first through a separate connection with short time-outs, then lends free entries only
 * briefly as kProbing.
 */
#include "db/dbpool.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "shared/config.h"
#include "shared/log.h"

namespace ksl {
TDBPool::TDBPool(TServerConfig& config, std::chrono::milliseconds acquire_limit)
    : acquire_limit_(acquire_limit) {
  // The cap is applied before the floor, so any value over kMaxSize becomes 1000; both adjustments
  // are written back into config.
  if (config.db_pool > kMaxSize) {
    // Each entry costs memory and, once used, a server connection: a typing
    // error must not take the machine down.
    WriteLogNoThrow("DB Pool : DBPOOL " + std::to_string(config.db_pool) + " is over the limit of " +
                        std::to_string(kMaxSize) + ": the pool keeps " + std::to_string(kMaxSize) +
                        " connections",
                    kLogError);
    config.db_pool = kMaxSize;
  }
  // Small, zero or negative sizes rise to kMinSize: a db_pool of 2 becomes 5.
  config.db_pool = std::max(config.db_pool, kMinSize);
  const DbSettings settings = DbSettings::FromConfig(config);
  // The monitor gets a copy of the settings with all three time-outs cut, while pooled entries
  // keep the configured ones.
  DbSettings monitor_settings = settings;
  monitor_settings.connect_timeout_s = kMonitorTimeoutSeconds;
  monitor_settings.read_timeout_s = kMonitorTimeoutSeconds;
  monitor_settings.write_timeout_s = kMonitorTimeoutSeconds;
  monitor_ = std::make_unique<TDBControl>(monitor_settings);
  // Entries start unconnected, and the vector is never resized afterwards, so other methods walk
  // it without lock_.
  entries_.reserve(static_cast<size_t>(config.db_pool));
  for (int i = 0; i < config.db_pool; ++i) {
    entries_.push_back(std::make_unique<TDBControl>(settings));
  }
  WriteLogNoThrow("DB Pool : Create Database Connection Pool [Size:" + std::to_string(config.db_pool) + "]",
                  kLogMid);
}

TDBPool::~TDBPool() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    while (!entries_.empty()) entries_.pop_back();
  }
  WriteLogNoThrow("DB Pool : Clear Database Connection Pool", kLogMid);
}

TDBControl* TDBPool::TakeFree(int session_no) {
  for (const auto& entry : entries_) {
    uint8_t expected = TDBControl::kFree;
    // The compare-exchange claims the entry only if it is still kFree, so two takers never share
    // an entry and an entry being probed is skipped.
    if (entry->state_.compare_exchange_strong(expected, TDBControl::kTaken)) {
      entry->time_taken_ms_ = DateTime::Now().Millis();
      entry->session_no_ = session_no;
      return entry.get();
    }
  }
  return nullptr;
}

void TDBPool::GiveBack(TDBControl& entry) {
  // The state goes free before frees_ is bumped, so a taker that wakes on the new count finds the
  // entry free when it scans again.
  entry.state_.store(TDBControl::kFree);
  {
    std::lock_guard<std::mutex> wake(wake_lock_);
    ++frees_;
  }
  // Only Acquire waits on freed_, and it holds lock_ while waiting, so at most one taker sleeps
  // here.
  freed_.notify_all();
}

TDBControl* TDBPool::Acquire(int session_no) {
  TDBControl* taken = nullptr;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // The deadline starts once lock_ is won, so time queued behind other takers is not counted
    // against acquire_limit_.
    const auto deadline = std::chrono::steady_clock::now() + acquire_limit_;
    std::unique_lock<std::mutex> wake(wake_lock_);
    for (;;) {
      // Counted before the scan: an entry given back during it changes the
      // count, so the wait below cannot miss it.
      const std::uint64_t seen = frees_;
      // wake_lock_ is dropped during the scan so GiveBack can count frees meanwhile.
      wake.unlock();
      taken = TakeFree(session_no);
      if (taken != nullptr) break;
      wake.lock();
      // This returns false only when the deadline passes with frees_ still equal to seen; a free
      // that happened during the scan makes the predicate true at once and forces a rescan.
      if (!freed_.wait_until(wake, deadline, [&] { return frees_ != seen; })) {
        WriteLogNoThrow("DB Pool [Time out] : Can not Acquire Database Connection", kLogError);
        break;
      }
    }
  }
  // Thrown after lock_ is released, so the next taker is not held up.
  if (taken == nullptr) throw DbError("DB Pool : Can not Acquire Database Connection");

  bool alive = false;
  // The ping runs outside the pool lock, so a slow server delays only this taker.
  if (taken->IsConnected()) {
    alive = taken->Ping();
    if (!alive) {
      WriteLogNoThrow("DB Pool [Ping] : Lost Connection", kLogLow);
      // Of several hosts, the next one first: this one just failed.
      taken->LeaveHost();
    }
  }
  // Reached on the first take of an entry or after a failed ping.
  if (!alive) {
    try {
      taken->Connect();
    } catch (...) {
      // Free the entry again: a holder that never got it cannot give it back,
      // and a run of failed takes would otherwise drain the pool.
      taken->last_connected_ = false;
      // Release accepts the entry because it is still kTaken; last_connected_ false makes the
      // monitor report it as not connected.
      Release(taken);
      throw;
    }
  }
  taken->last_connected_ = true;
  return taken;
}

void TDBPool::Release(TDBControl* entry) noexcept {
  if (entry == nullptr) return;
  // Pointers not owned by this pool are rejected by a linear search of the fixed vector.
  const bool ours =
      std::any_of(entries_.begin(), entries_.end(), [entry](const auto& e) { return e.get() == entry; });
  // A second release of the same entry finds it kFree and does nothing, so DbLease and
  // ReleaseSession can both release it.
  if (!ours || entry->state_.load() != TDBControl::kTaken) return;
  try {
    // Close errors are swallowed to keep noexcept, and Rollback still runs.
    entry->Close();
  } catch (...) {
  }
  // The next taker must never inherit half a change.
  entry->Rollback();
  entry->session_no_ = 0;
  GiveBack(*entry);
}

void TDBPool::ReleaseSession(int session_no) noexcept {
  for (const auto& entry : entries_) {
    if (entry->state_.load() == TDBControl::kTaken && entry->session_no_.load() == session_no) {
      Release(entry.get());
    }
  }
}

bool TDBPool::ProbeConnected(TDBControl& entry) {
  uint8_t expected = TDBControl::kFree;
  // A taken entry, or one another thread is probing, reports its last recorded connection state.
  if (!entry.state_.compare_exchange_strong(expected, TDBControl::kProbing)) {
    return entry.last_connected_.load();
  }
  const bool connected = entry.IsConnected() && entry.Ping();
  entry.last_connected_ = connected;
  GiveBack(entry);
  return connected;
}

bool TDBPool::ServerAnswers() {
  // While another thread probes, this returns the stored answer instead of waiting behind that
  // probe's time-outs.
  std::unique_lock lock(monitor_lock_, std::try_to_lock);
  if (!lock.owns_lock()) return server_answered_.load();
  bool answers = false;
  try {
    if (!monitor_->IsConnected()) monitor_->Connect();
    answers = monitor_->Ping();
  } catch (...) {
    answers = false;
  }
  if (!answers) monitor_->Disconnect();  // a fresh connection next time
  server_answered_ = answers;
  return answers;
}

DbPoolEntryInfo TDBPool::EntryInfo(int index) { return EntryInfo(index, ServerAnswers()); }

DbPoolEntryInfo TDBPool::EntryInfo(int index, bool server_answers) {
  if (index < 0 || index >= Count()) {
    throw std::out_of_range("DB pool entry " + std::to_string(index) + " does not exist");
  }
  TDBControl& entry = *entries_[static_cast<size_t>(index)];
  DbPoolEntryInfo info;
  info.busy = entry.Busy();
  info.time_taken = entry.TimeTaken();
  info.session_no = entry.SessionNo();
  // A busy entry also goes through ProbeConnected, whose compare-exchange fails and returns
  // last_connected_ without touching the entry.
  if (server_answers || info.busy) {
    info.connected = ProbeConnected(entry);  // a busy entry is not touched
  } else {
    info.connected = false;  // a ping would wait out the entry's long time-out
    entry.last_connected_ = false;
  }
  return info;
}

std::vector<DbPoolEntryInfo> TDBPool::PoolInfo() {
  // The server is checked once for the whole listing, rather than once per entry as the public
  // EntryInfo does.
  const bool server_answers = ServerAnswers();
  std::vector<DbPoolEntryInfo> entries;
  entries.reserve(entries_.size());
  for (int i = 0; i < Count(); ++i) entries.push_back(EntryInfo(i, server_answers));
  return entries;
}

}  // namespace ksl
