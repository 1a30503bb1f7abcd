// Runs the database operations of the console's windows off the window's
// thread. Each operation opens its own connection with the main service's
// settings on a worker thread, while the calling thread waits with its
// events still processed (the window repaints, moves and answers), and
// comes back as plain values: done, or the error's text.
//
// An operation that takes longer than the time limit is given up: the
// caller gets the time-out message, and the worker ends when the
// connection's own time-outs (a second past the limit) end it; what it
// returns then is dropped, though a change it made may still be stored.
// Work must therefore capture its inputs by value, never the caller's
// locals by reference.
//
// One runner serves one window; call it from that window's thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace ksl {

class TDBControl;
class TServerConfig;
struct DbSettings;

// How an operation ended: `error` is empty when it was done.
struct DbOutcome {
  std::string error;
  bool timed_out = false;
  bool Ok() const { return error.empty(); }
};

// An operation's value, set only when Ok().
template <typename T>
struct DbValue : DbOutcome {
  T value{};
};

class ConsoleDbRunner {
 public:
  static constexpr std::chrono::milliseconds kDefaultTimeLimit{20000};
  // No limit of the runner's own: the wait ends when the work does, which
  // the connection's configured time-outs bound. Work may then refer to the
  // caller's locals.
  static constexpr std::chrono::milliseconds kNoTimeLimit{0};

  // Copies the settings of `main`.
  explicit ConsoleDbRunner(const TServerConfig& main);
  ~ConsoleDbRunner();
  ConsoleDbRunner(const ConsoleDbRunner&) = delete;
  ConsoleDbRunner& operator=(const ConsoleDbRunner&) = delete;

  // The longest wait for one operation (at least one second), or
  // kNoTimeLimit.
  void SetTimeLimit(std::chrono::milliseconds limit);
  std::chrono::milliseconds TimeLimit() const { return limit_; }
  // Called with true when the caller starts to wait for an operation that
  // did not end at once, and with false when the wait is over.
  void SetBusyHandler(std::function<void(bool busy)> handler) { busy_ = std::move(handler); }

  // Runs `work` and waits for it (see above).
  DbOutcome Do(std::function<void(TDBControl&)> work);

  template <typename T>
  DbValue<T> Call(std::function<T(TDBControl&)> work) {
    // Shared: a worker that outlives a time-out writes here, not into a
    // frame that is gone.
    auto result = std::make_shared<T>();
    DbValue<T> out;
    static_cast<DbOutcome&>(out) =
        Do([work = std::move(work), result](TDBControl& db) { *result = work(db); });
    if (out.Ok()) out.value = std::move(*result);
    return out;
  }

 private:
  std::unique_ptr<DbSettings> settings_;
  std::chrono::milliseconds limit_ = kDefaultTimeLimit;
  std::function<void(bool)> busy_;
};

// The text of a time-out after `limit`.
std::string DbTimeOutText(std::chrono::milliseconds limit);

}  // namespace ksl
