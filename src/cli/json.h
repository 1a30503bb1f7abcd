// The client's --json output uses the shared writer (KestrAdmin writes the
// same way).
#pragma once

#include "shared/json.h"

namespace ksl::cli {
using ksl::JsonWriter;
using ksl::ToUtf8;
}  // namespace ksl::cli
