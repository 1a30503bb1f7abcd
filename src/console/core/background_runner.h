// Runs blocking work (requests to the services) off the window's thread and
// hands each outcome back to the thread this object lives in, so a window
// stays usable while a service takes its time.
//
// Work runs on the runner's own threads. The outcome callbacks and Post()ed
// calls run on the owner's thread from its event loop, and are dropped when
// the runner is destroyed first. The destructor waits for work still
// running: work must end promptly once asked to (shut down its socket
// before the runner goes).
#pragma once

#include <QObject>
#include <QThreadPool>
#include <functional>
#include <memory>

namespace ksl {

class BackgroundRunner final : public QObject {
  Q_OBJECT

 public:
  explicit BackgroundRunner(QObject* parent = nullptr);
  ~BackgroundRunner() override;

  // Runs `work` on a worker thread, then `done` with its result on the
  // owner's thread.
  template <typename Result>
  void Run(std::function<Result()> work, std::function<void(Result)> done) {
    pool_.start([this, work = std::move(work), done = std::move(done)] {
      auto result = std::make_shared<Result>(work());
      Post([done, result] { done(std::move(*result)); });
    });
  }

  // Any thread: runs `call` on the owner's thread.
  void Post(std::function<void()> call);

 private:
  QThreadPool pool_;
};

}  // namespace ksl
