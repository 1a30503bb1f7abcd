// Runs the database work of the console's windows off the window's thread.
// Each piece of work opens its own connection with the main service's
// settings on a worker thread, so a slow or frozen database stalls only that
// worker, and comes back as plain values: the result, or the error's text
// (never holding the password).
//
// Two ways to run work:
// - Do() and Call() wait for it while the calling thread's events are still
//   processed (the window repaints, moves and answers). A wait longer than
//   the time limit is given up: the caller gets the time-out message, and
//   the worker ends when the connection's own time-outs (a second past the
//   limit) end it; what it returns then is dropped, though a change it made
//   may still be stored. Work must therefore capture its inputs by value,
//   never the caller's locals by reference.
// - Start() returns at once and hands the outcome to a callback on the
//   owner's thread later. It has no limit of the runner's own: the
//   connection's configured time-outs bound it (long work such as moving a
//   project's log store).
//
// One runner serves one window (its controllers borrow it); create and call
// it on that window's thread. Destroying it never waits for a worker:
// outcomes still on their way are dropped.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace ksl {

class TDBControl;
class TServerConfig;
struct DbSettings;

// How a piece of work ended: `error` is empty when it was done.
struct DbOutcome {
  std::string error;
  bool timed_out = false;
  bool Ok() const { return error.empty(); }
};

// A piece of work's value, set only when Ok().
template <typename T>
struct DbValue : DbOutcome {
  T value{};
};

namespace detail {
struct DbJob;
}

class ConsoleDbRunner {
 public:
  static constexpr std::chrono::milliseconds kDefaultTimeLimit{20000};
  // No limit of the runner's own for Do() and Call(): the wait ends when the
  // work does, which the connection's configured time-outs bound.
  static constexpr std::chrono::milliseconds kNoTimeLimit{0};

  // Copies the database settings of `main` as they are now.
  explicit ConsoleDbRunner(const TServerConfig& main);
  ~ConsoleDbRunner();
  ConsoleDbRunner(const ConsoleDbRunner&) = delete;
  ConsoleDbRunner& operator=(const ConsoleDbRunner&) = delete;

  // The longest wait of Do() and Call() (at least one second), or
  // kNoTimeLimit.
  void SetTimeLimit(std::chrono::milliseconds limit);
  std::chrono::milliseconds TimeLimit() const { return limit_; }
  // Called with true when a caller starts to wait for work that did not end
  // at once, and with false when the wait is over: a window takes no input
  // meanwhile, so no second change starts inside the wait.
  void SetBusyHandler(std::function<void(bool busy)> handler) { busy_ = std::move(handler); }
  // Whether work of this runner is still under way (waited for or started).
  bool Busy() const { return running_ > 0; }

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

  // Runs `work` and returns at once; `done` gets the outcome on the owner's
  // thread, unless the runner is gone by then.
  void Start(std::function<void(TDBControl&)> work, std::function<void(DbOutcome)> done);
  template <typename T>
  void Start(std::function<T(TDBControl&)> work, std::function<void(DbValue<T>)> done) {
    auto result = std::make_shared<T>();
    Start([work = std::move(work), result](TDBControl& db) { *result = work(db); },
          [result, done = std::move(done)](DbOutcome outcome) {
            DbValue<T> out;
            static_cast<DbOutcome&>(out) = std::move(outcome);
            if (out.Ok()) out.value = std::move(*result);
            done(std::move(out));
          });
  }

 private:
  // Hands `work` to a worker; with `limited`, its connection gives up soon
  // after the time limit.
  std::shared_ptr<detail::DbJob> Launch(std::function<void(TDBControl&)> work, bool limited);

  std::unique_ptr<DbSettings> settings_;
  std::chrono::milliseconds limit_ = kDefaultTimeLimit;
  std::function<void(bool)> busy_;
  int running_ = 0;
  // Where workers hand their outcomes to the owner's thread; shared with
  // them so they find it gone, not dangling, after this runner.
  struct Home;
  std::shared_ptr<Home> home_;
};

// The text of a time-out after `limit`.
std::string DbTimeOutText(std::chrono::milliseconds limit);

}  // namespace ksl
