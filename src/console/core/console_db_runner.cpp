#include "console/core/console_db_runner.h"

#include <QEventLoop>
#include <QThreadPool>
#include <QTimer>
#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "db/dbcontrol.h"
#include "shared/strformat.h"

namespace ksl {

namespace {

// Workers of every runner. More than the cores: a worker held by a frozen
// database must not keep the next operation waiting.
QThreadPool& Workers() {
  static QThreadPool pool;
  pool.setMaxThreadCount(8);
  return pool;
}

// What a worker hands back; `lock` guards the rest.
struct WorkState {
  std::mutex lock;
  std::condition_variable ended;
  bool done = false;
  std::string error;
};

// Short operations end within this without the caller entering a wait.
constexpr std::chrono::milliseconds kQuickWait{15};
// How often a waiting caller looks whether the worker ended.
constexpr std::chrono::milliseconds kPollInterval{10};

unsigned Seconds(std::chrono::milliseconds limit) {
  return static_cast<unsigned>(std::chrono::ceil<std::chrono::seconds>(limit).count());
}

}  // namespace

std::string DbTimeOutText(std::chrono::milliseconds limit) {
  return StrFormat("The database did not answer in time (%u s); please try again later", Seconds(limit));
}

ConsoleDbRunner::ConsoleDbRunner(const TServerConfig& main)
    : settings_(std::make_unique<DbSettings>(DbSettings::FromConfig(main))) {}

ConsoleDbRunner::~ConsoleDbRunner() = default;

void ConsoleDbRunner::SetTimeLimit(std::chrono::milliseconds limit) {
  limit_ = limit == kNoTimeLimit ? limit : std::max(limit, std::chrono::milliseconds(1000));
}

DbOutcome ConsoleDbRunner::Do(std::function<void(TDBControl&)> work) {
  DbSettings settings = *settings_;
  const bool limited = limit_ != kNoTimeLimit;
  if (limited) {
    // The connection gives up soon after the caller does (not before, so
    // the caller reports the time-out rather than a lost connection).
    const unsigned seconds = Seconds(limit_) + 1;
    settings.connect_timeout_s = std::min(settings.connect_timeout_s, seconds);
    settings.read_timeout_s = std::min(settings.read_timeout_s, seconds);
    settings.write_timeout_s = std::min(settings.write_timeout_s, seconds);
  }
  auto state = std::make_shared<WorkState>();
  Workers().start([state, settings = std::move(settings), work = std::move(work)]() mutable {
    std::string error;
    try {
      TDBControl db(std::move(settings), true);
      work(db);
    } catch (const std::exception& failure) {
      error = failure.what();
      if (error.empty()) error = "The database operation failed";
    }
    {
      const std::scoped_lock hold(state->lock);
      state->error = std::move(error);
      state->done = true;
    }
    state->ended.notify_all();
  });
  const auto finished = [&state] {
    const std::scoped_lock hold(state->lock);
    return state->done;
  };
  {
    std::unique_lock hold(state->lock);
    if (state->ended.wait_for(hold, kQuickWait, [&state] { return state->done; })) return {state->error};
  }

  if (busy_) busy_(true);
  const auto deadline = std::chrono::steady_clock::now() + limit_;
  QEventLoop loop;
  QTimer poll;
  poll.setInterval(kPollInterval);
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (finished() || (limited && std::chrono::steady_clock::now() >= deadline)) loop.quit();
  });
  poll.start();
  loop.exec();
  poll.stop();
  if (busy_) busy_(false);

  const std::scoped_lock hold(state->lock);
  if (state->done) return {state->error};
  return {DbTimeOutText(limit_), true};
}

}  // namespace ksl
