/*
 * Maps service state numbers to the status list's texts and images, and a log menu item's tag to
 * the suffix of the log file it opens.
 */
#include "console/core/service_table.h"

namespace ksl {

std::string StateText(int state) {
  switch (state) {
    case kStateStopped:
      return "STOPPED";
    case kStateStartPending:
      return "START/PENDING";
    case kStateStopPending:
      return "STOP/PENDING";
    case kStateRunning:
      return "RUNNING";
    case kStateContinuePending:
      return "CONTINUE/PENDING";
    case kStatePausePending:
      return "PAUSE/PENDING";
    case kStatePaused:
      return "PAUSED";
    default:
      return "UNKNOWN";
  }
}

int StateImageIndex(int state) {
  switch (state) {
    case kStateRunning:
      return 1;
    case kStateStartPending:
      return 2;
    default:
      return 0;
  }
}

// Tags outside 0 to kServiceCount-1, negative ones included, fall back to the console's own
// suffix. Other tags are cast to SvrType to look up their service's texts.
std::string LogSuffixForTag(int tag) {
  if (tag < 0 || tag >= kServiceCount) return std::string(kConsoleLogSuffix);
  return std::string(TextsOf(static_cast<SvrType>(tag)).log_suffix);
}

}  // namespace ksl
