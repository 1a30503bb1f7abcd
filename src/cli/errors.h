// How the command-line client ends: one exit status per kind of failure, and
// the error that carries it from wherever the failure is found to main.
#pragma once

#include <stdexcept>
#include <string>

#include "client/error.h"

namespace ksl::cli {

// Documented in `kestrel --help`, docs/cli.md and the README; scripts rely
// on these numbers, so they never change meaning.
enum class ExitCode : int {
  kOk = 0,
  kFailed = 1,        // anything not covered below (a reply that cannot be read)
  kUsage = 2,         // bad arguments, settings or configuration values
  kNoConnection = 3,  // a service cannot be reached or the connection broke
  kRefused = 4,       // a service answered with a result other than 1
  kLocalFile = 5,     // a local file or folder cannot be read or written
  kNotFound = 6,      // a project, container, log or attachment name names nothing, or more than one thing
};

// The name of the kind, as the JSON error object spells it.
const char* ExitKindName(ExitCode code);

class CliError : public std::runtime_error {
 public:
  // `result` is the service's result code for kRefused (0 otherwise).
  CliError(ExitCode code, const std::string& message, int result = 0)
      : std::runtime_error(message), code_(code), result_(result) {}
  ExitCode Code() const { return code_; }
  int Result() const { return result_; }

 private:
  ExitCode code_;
  int result_;
};

// The client library's failure as the client's own: its exit status, and
// for people a hint at the setting to change.
CliError ToCliError(const client::ClientError& e);

[[noreturn]] inline void Fail(ExitCode code, const std::string& message) { throw CliError(code, message); }

}  // namespace ksl::cli
