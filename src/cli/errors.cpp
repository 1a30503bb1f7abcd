/*
 * Gives each exit status the short kind name used in the JSON error object. It also converts the
 * client library's errors into CliError with the matching exit status, adding a hint for people
 * where a setting might help.
 */
#include "cli/errors.h"

#include "shared/frame_format.h"

namespace ksl::cli {

// The return after the switch covers a value outside the listed enumerators, such as one cast from
// an arbitrary int.
const char* ExitKindName(ExitCode code) {
  switch (code) {
    case ExitCode::kOk:
      return "ok";
    case ExitCode::kFailed:
      return "failed";
    case ExitCode::kUsage:
      return "usage";
    case ExitCode::kNoConnection:
      return "connect";
    case ExitCode::kRefused:
      return "refused";
    case ExitCode::kLocalFile:
      return "file";
    case ExitCode::kNotFound:
      return "not-found";
  }
  return "failed";
}

CliError ToCliError(const client::ClientError& e) {
  const std::string message = e.what();
  switch (e.Kind()) {
    case client::ErrorKind::kConnect:
      return CliError(
          ExitCode::kNoConnection,
          message +
              ". Is the service running there? Check --server, --project-server or the configuration "
              "file.");
    // A lost connection gets the --timeout hint only when the I/O code is the timeout code. Any
    // other loss keeps the bare message.
    case client::ErrorKind::kLost:
      return CliError(ExitCode::kNoConnection, e.IoCode() == kIoTimeout
                                                   ? message + " (raise --timeout if the service is busy)"
                                                   : message);
    // Only refusals carry the service's result code on, which EndJson later writes as "result".
    case client::ErrorKind::kRefused:
      return CliError(ExitCode::kRefused, message, e.Result());
    case client::ErrorKind::kLocalData:
      return CliError(ExitCode::kLocalFile, message);
    // An unreadable reply, and any kind not listed here, ends as the generic kFailed.
    case client::ErrorKind::kBadReply:
      break;
  }
  return CliError(ExitCode::kFailed, message);
}

}  // namespace ksl::cli
