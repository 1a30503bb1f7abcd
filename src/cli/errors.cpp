#include "cli/errors.h"

namespace ksl::cli {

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

}  // namespace ksl::cli
