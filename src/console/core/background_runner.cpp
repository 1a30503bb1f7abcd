#include "console/core/background_runner.h"

namespace ksl {

BackgroundRunner::BackgroundRunner(QObject* parent) : QObject(parent) {}

BackgroundRunner::~BackgroundRunner() {
  // Work may still Post() to this object; it must find it alive.
  pool_.waitForDone();
}

void BackgroundRunner::Post(std::function<void()> call) {
  QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
}

}  // namespace ksl
