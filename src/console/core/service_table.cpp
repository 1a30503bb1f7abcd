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

int ServiceRowByName(std::string_view service_name) {
  for (int row = 0; row < kServiceCount; ++row) {
    if (kServices[row].service_name == service_name) return row;
  }
  return -1;
}

std::string LogSuffixForTag(int tag) {
  if (tag < 0 || tag >= kServiceCount) return std::string(kConsoleLogSuffix);
  return std::string(kServices[tag].log_suffix);
}

}  // namespace ksl
