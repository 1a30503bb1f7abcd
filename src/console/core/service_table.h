// The five services the console controls, in list order, and the texts and
// images of their states. Plain constants: safe from any thread.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace ksl {

// The row of a service in the console's list; also the index of its
// configuration and of its monitor tab.
enum ServiceRow : int {
  kRowMain = 0,
  kRowProject = 1,
  kRowRepository = 2,
  kRowMessenger = 3,
  kRowUpgrade = 4,
};
constexpr int kServiceCount = 5;

struct ServiceRowInfo {
  std::string_view caption;       // list caption
  std::string_view service_name;  // name known to the service manager
  std::string_view log_suffix;    // suffix of the service's daily log
  std::string_view executable;    // program beside the console; empty: none ships here
  std::string_view log_item;      // caption of the menu item opening today's log
};

inline constexpr std::array<ServiceRowInfo, kServiceCount> kServices = {{
    {"Kestrelune Main", "KestreluneMainSrv", "_Main", "KestrMainSvr", "Main Service Log"},
    {"Kestrelune Project", "KestreluneProjSrv", "_Proj", "KestrProjSvr", "Project Service Log"},
    {"Kestrelune Repository", "KestreluneRepoSrv", "_Repo", "", "Repository Service Log"},
    {"Kestrelune Messenger", "KestreluneMsgSrv", "_Mesg", "", "Messenger Service Log"},
    {"Kestrelune Upgrade", "KestreluneUpgdSrv", "_Upgd", "KestrUpgdSvr", "Upgrade Service Log"},
}};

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

// Index of a service by its service name; -1 when unknown.
int ServiceRowByName(std::string_view service_name);

// Suffix of the log a log menu item opens: the row's suffix for 0..4, the
// console's own for a negative tag.
std::string LogSuffixForTag(int tag);

}  // namespace ksl
