#include "console/core/console_db_runner.h"

#include <QEventLoop>
#include <QObject>
#include <QThreadPool>
#include <QTimer>
#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "db/dbcontrol.h"
#include "shared/strformat.h"

namespace ksl {

namespace detail {

// One piece of work, shared by its worker and the owner's thread.
struct DbJob {
  std::mutex lock;  // guards done and error
  std::condition_variable ended;
  bool done = false;
  std::string error;
  // Owner's thread only: what to do with the outcome once the worker ended.
  std::function<void(DbOutcome)> on_end;

  DbOutcome Outcome() {
    const std::scoped_lock hold(lock);
    return {error};
  }
};

}  // namespace detail

struct ConsoleDbRunner::Home {
  std::mutex lock;  // guards context
  // Lives on the owner's thread; null once the runner is gone.
  QObject* context = nullptr;
};

namespace {

// Workers of every runner. More than the cores: a worker held by a frozen
// database must not keep the next piece of work waiting.
QThreadPool& Workers() {
  static QThreadPool pool;
  pool.setMaxThreadCount(8);
  return pool;
}

// Short work ends within this without the caller entering a wait.
constexpr std::chrono::milliseconds kQuickWait{15};

unsigned Seconds(std::chrono::milliseconds limit) {
  return static_cast<unsigned>(std::chrono::ceil<std::chrono::seconds>(limit).count());
}

}  // namespace

std::string DbTimeOutText(std::chrono::milliseconds limit) {
  return StrFormat("The database did not answer in time (%u s); please try again later", Seconds(limit));
}

ConsoleDbRunner::ConsoleDbRunner(const TServerConfig& main)
    : settings_(std::make_unique<DbSettings>(DbSettings::FromConfig(main))), home_(std::make_shared<Home>()) {
  home_->context = new QObject;  // NOLINT(cppcoreguidelines-owning-memory): deleted by the destructor
}

ConsoleDbRunner::~ConsoleDbRunner() {
  QObject* context = nullptr;
  {
    const std::scoped_lock hold(home_->lock);
    context = std::exchange(home_->context, nullptr);
  }
  // Takes the outcomes already handed over with it, and ends a wait still
  // under way inside this runner.
  delete context;  // NOLINT(cppcoreguidelines-owning-memory)
}

void ConsoleDbRunner::SetTimeLimit(std::chrono::milliseconds limit) {
  limit_ = limit == kNoTimeLimit ? limit : std::max(limit, std::chrono::milliseconds(1000));
}

std::shared_ptr<detail::DbJob> ConsoleDbRunner::Launch(std::function<void(TDBControl&)> work, bool limited) {
  DbSettings settings = *settings_;
  if (limited) {
    // The connection gives up soon after the caller does (not before, so
    // the caller reports the time-out rather than a lost connection).
    const unsigned seconds = Seconds(limit_) + 1;
    settings.connect_timeout_s = std::min(settings.connect_timeout_s, seconds);
    settings.read_timeout_s = std::min(settings.read_timeout_s, seconds);
    settings.write_timeout_s = std::min(settings.write_timeout_s, seconds);
  }
  auto job = std::make_shared<detail::DbJob>();
  Workers().start([home = home_, job, settings = std::move(settings), work = std::move(work)]() mutable {
    std::string error;
    try {
      // Connected here, not by the constructor: its failure names the server.
      TDBControl db(std::move(settings));
      db.Connect();
      work(db);
    } catch (const std::exception& failure) {
      error = failure.what();
      if (error.empty()) error = "The database operation failed";
    }
    {
      const std::scoped_lock hold(job->lock);
      job->error = std::move(error);
      job->done = true;
    }
    job->ended.notify_all();
    const std::scoped_lock hold(home->lock);
    if (home->context == nullptr) return;
    QMetaObject::invokeMethod(
        home->context,
        [job] {
          if (job->on_end) std::exchange(job->on_end, nullptr)(job->Outcome());
        },
        Qt::QueuedConnection);
  });
  return job;
}

DbOutcome ConsoleDbRunner::Do(std::function<void(TDBControl&)> work) {
  const std::chrono::milliseconds limit = limit_;
  const bool limited = limit != kNoTimeLimit;
  const std::shared_ptr<detail::DbJob> job = Launch(std::move(work), limited);
  {
    std::unique_lock hold(job->lock);
    if (job->ended.wait_for(hold, kQuickWait, [&job] { return job->done; })) return {job->error};
  }

  // Kept apart from the members: the runner may be gone when the wait ends.
  const std::shared_ptr<Home> home = home_;
  const std::function<void(bool)> busy = busy_;
  ++running_;
  if (busy) busy(true);
  QEventLoop loop;
  job->on_end = [&loop](const DbOutcome&) { loop.quit(); };
  QObject::connect(home->context, &QObject::destroyed, &loop, &QEventLoop::quit);
  // A timer may fire a little early: the wait ends only once the limit
  // has passed.
  const auto end = std::chrono::steady_clock::now() + limit;
  QTimer deadline;
  deadline.setSingleShot(true);
  deadline.setTimerType(Qt::PreciseTimer);
  QObject::connect(&deadline, &QTimer::timeout, &loop, [&loop, &deadline, end] {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      loop.quit();
    } else {
      deadline.start(left);
    }
  });
  if (limited) deadline.start(limit);
  loop.exec();
  job->on_end = nullptr;
  if (busy) busy(false);
  bool gone = false;
  {
    const std::scoped_lock hold(home->lock);
    gone = home->context == nullptr;
  }
  if (!gone) --running_;

  const std::scoped_lock hold(job->lock);
  if (job->done) return {job->error};
  if (gone) return {"The window closed before the database answered"};
  return {DbTimeOutText(limit), true};
}

void ConsoleDbRunner::Start(std::function<void(TDBControl&)> work, std::function<void(DbOutcome)> done) {
  const std::shared_ptr<detail::DbJob> job = Launch(std::move(work), false);
  ++running_;
  // Set before any event is processed, so before the worker's outcome can
  // arrive; called only while this runner lives.
  job->on_end = [this, done = std::move(done)](DbOutcome outcome) {
    --running_;
    done(std::move(outcome));
  };
}

}  // namespace ksl
