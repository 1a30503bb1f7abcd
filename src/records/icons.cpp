/*
 * Looks up icon names with bounds checks and maps a status to its sort weight when logs are
 * ordered by priority.
 */
#include "records/icons.h"

namespace ksl {

std::string_view StatusIconName(int index) {
  if (index < 0 || index >= static_cast<int>(StatusIconNames.size())) return {};
  return StatusIconNames[static_cast<size_t>(index)];
}

std::string_view SupportIconName(int index) {
  if (index < 0 || index >= static_cast<int>(SupportIconNames.size())) return {};
  return SupportIconNames[static_cast<size_t>(index)];
}

int StatusOrderKey(int status, int def) {
  // Six statuses per stage; stage I is 0-5 and weighs the most among stages.
  if (status >= 0 && status <= 23) return 40 - (status / 6) * 10 + status % 6;
  // Codes past the four stages take fixed weights above every stage.
  switch (status) {
    case kStatusNotUsed:
      return 52;
    case kStatusDelete:
      return 53;
    case kStatusFinished:
      return 50;
    case kStatusNone:
      return 51;
    default:
      return def;
  }
}

}  // namespace ksl
