// kestrel, the command-line client of the project service: the whole
// program as one call, so tests can run it in-process.
#pragma once

#include <string>
#include <vector>

#include "cli/output.h"
#include "cli/settings.h"

namespace ksl::cli {

// Runs one command line (without the program name) and returns the exit
// status (ExitCode). Writes results to io.out, messages to io.err; with
// --json, io.out receives exactly one JSON object (also on failure). Never
// throws.
int RunKestrel(const std::vector<std::string>& args, const EnvFn& env, Io& io);

}  // namespace ksl::cli
