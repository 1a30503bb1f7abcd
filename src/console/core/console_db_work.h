// Database work of the console's administration areas, run off the window's
// thread: each piece of work opens its own connection with the main
// service's settings on a worker thread, so a slow or frozen database stalls
// only that worker; the connection's time-outs (the main service's
// "connect"/"read" settings) end the wait with an error.
//
// Outcomes come back as plain values: the result, or the database's message
// (never holding the password). Owner's thread only; Wait() processes the
// owner's events while it waits, so the windows keep answering.
#pragma once

#include <QEventLoop>
#include <QPointer>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "console/core/background_runner.h"

namespace ksl {

class TDBControl;
class TServerConfig;
struct DbSettings;

template <typename T>
struct DbResult {
  std::optional<T> value;
  std::string error;  // set when value is not
  bool Ok() const { return value.has_value(); }
};

// The outcome of work that gives nothing back.
struct DbNoValue {};

class ConsoleDbWork {
 public:
  // Takes the database settings of `main` as they are now.
  explicit ConsoleDbWork(const TServerConfig& main);
  ~ConsoleDbWork();
  ConsoleDbWork(const ConsoleDbWork&) = delete;
  ConsoleDbWork& operator=(const ConsoleDbWork&) = delete;

  // Called with true when Wait() begins to wait and with false when it
  // returns: a dialog takes no input meanwhile, so no second change starts
  // inside the wait.
  void SetWaitHandler(std::function<void(bool waiting)> handler) { wait_handler_ = std::move(handler); }
  bool Busy() const { return running_ > 0; }

  // Runs `work` on a worker thread, then `done` with its outcome on the
  // owner's thread (dropped when this object is gone first).
  template <typename T>
  void Run(std::function<T(TDBControl&)> work, std::function<void(DbResult<T>)> done) {
    ++running_;
    const std::shared_ptr<const DbSettings> settings = settings_;
    runner_->Run<DbResult<T>>(
        [settings, work = std::move(work)]() -> DbResult<T> {
          DbResult<T> outcome;
          try {
            WithConnection(*settings, [&outcome, &work](TDBControl& db) { outcome.value = work(db); });
          } catch (const std::exception& error) {
            outcome.error = error.what();
          }
          return outcome;
        },
        [this, done = std::move(done)](DbResult<T> outcome) {
          --running_;
          done(std::move(outcome));
        });
  }
  void Run(std::function<void(TDBControl&)> work, std::function<void(DbResult<DbNoValue>)> done) {
    Run<DbNoValue>(Discard(std::move(work)), std::move(done));
  }

  // Runs `work` on a worker thread and waits for its outcome, processing the
  // owner's events meanwhile.
  template <typename T>
  DbResult<T> Wait(std::function<T(TDBControl&)> work) {
    DbResult<T> result;
    result.error = "The console closed before the database answered";
    QEventLoop loop;
    QPointer<QEventLoop> waiting(&loop);
    bool ended = false;
    Run<T>(std::move(work), [&result, &ended, waiting](DbResult<T> outcome) {
      result = std::move(outcome);
      ended = true;
      if (waiting) waiting->quit();
    });
    QObject::connect(runner_.get(), &QObject::destroyed, &loop, &QEventLoop::quit);
    if (!ended) {
      if (wait_handler_) wait_handler_(true);
      const std::weak_ptr<const bool> alive = alive_;
      loop.exec();
      // Gone meanwhile (the loop ended on the runner's destruction): touch
      // nothing of this object.
      if (alive.expired()) return result;
      if (wait_handler_) wait_handler_(false);
    }
    return result;
  }
  DbResult<DbNoValue> Wait(std::function<void(TDBControl&)> work) {
    return Wait<DbNoValue>(Discard(std::move(work)));
  }

 private:
  // Connects and runs `work`; throws DbError when the database cannot be
  // reached or a statement fails.
  static void WithConnection(const DbSettings& settings, const std::function<void(TDBControl&)>& work);
  static std::function<DbNoValue(TDBControl&)> Discard(std::function<void(TDBControl&)> work) {
    return [work = std::move(work)](TDBControl& db) {
      work(db);
      return DbNoValue{};
    };
  }
  std::shared_ptr<const DbSettings> settings_;
  std::function<void(bool)> wait_handler_;
  int running_ = 0;
  std::unique_ptr<BackgroundRunner> runner_;
  std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};

}  // namespace ksl
