// The command line of KestrAdmin:
//   KestrAdmin [--home DIR] backup DIR
//   KestrAdmin [--home DIR] verify [DIR] [--repair] [--server N]
//   KestrAdmin [--home DIR] restore DIR
//   KestrAdmin [--home DIR] project create|list|rename|enable|disable ...
// each with --help. The installation is the program folder (--home, else
// the executable's folder).
#pragma once

namespace ksl::admin {

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitDisagreements = 1;  // verify found something
inline constexpr int kExitUsage = 2;          // bad arguments
inline constexpr int kExitFailed = 3;         // the job could not be done (archive, disk, database)
inline constexpr int kExitRefused = 4;        // the installation's state refuses it (restore: its
                                              // services run; a taken name, an unknown owner, ...)

// Runs the command; messages go to standard output and standard error.
int RunAdmin(int argc, const char* const* argv);

}  // namespace ksl::admin
