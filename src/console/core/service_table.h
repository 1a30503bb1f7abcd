// What the console shows of the five services (shared/services.h, in list
// order) beyond their names: menu captions and the texts and images of their
// states. Plain constants: safe from any thread.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "shared/services.h"

namespace ksl {

// Captions of the menu items that open a service's log of the day.
inline constexpr std::array<std::string_view, kServiceCount> kLogItemCaptions = {
    "Main Service Log", "Project Service Log", "Repository Service Log", "Messenger Service Log",
    "Upgrade Service Log"};

inline constexpr std::string_view kConsoleLogSuffix = "_Console";
inline constexpr std::string_view kConsoleTitle = "Kestrelune Server Console";
inline constexpr std::string_view kConsoleVersion = "v0.9.49c (p148)";
inline constexpr std::string_view kConsoleBuild = "EF10-1211";
// The name a running console is found by (a local socket here).
inline constexpr std::string_view kSingleInstanceName = "Kestrelune_Svr_noDuplicate";

// Service state numbers as the service managers report them; 0 means the
// service could not be opened (not installed, no rights).
enum ServiceState : int {
  kStateUnknown = 0,
  kStateStopped = 1,
  kStateStartPending = 2,
  kStateStopPending = 3,
  kStateRunning = 4,
  kStateContinuePending = 5,
  kStatePausePending = 6,
  kStatePaused = 7,
};

// "STOPPED", "START/PENDING", ... and "UNKNOWN" for any other number.
std::string StateText(int state);
// Image of the state in the status list: 1 running, 2 start pending, else 0.
int StateImageIndex(int state);

// Suffix of the log a log menu item opens: the row's suffix for 0..4, the
// console's own for a negative tag.
std::string LogSuffixForTag(int tag);

}  // namespace ksl
