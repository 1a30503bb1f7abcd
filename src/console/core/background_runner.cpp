#include "console/core/background_runner.h"

namespace ksl {

TBackgroundRunner::TBackgroundRunner(QObject* parent) : QObject(parent) {}

TBackgroundRunner::~TBackgroundRunner() {
  // Work may still Post() to this object; it must find it alive.
  pool_.waitForDone();
}

void TBackgroundRunner::Post(std::function<void()> call) {
  QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
}

}  // namespace ksl
