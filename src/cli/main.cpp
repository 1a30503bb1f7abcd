// kestrel: the command-line client of the project service (see kestrel --help).
#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "cli/kestrel.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  const std::vector<std::string> args(argv + 1, argv + argc);
  // Progress bars are drawn only when stderr is a terminal; data stays null, so raw download bytes
  // go to std::cout.
  ksl::cli::Io io{std::cout, std::cerr, ::isatty(STDERR_FILENO) == 1, &std::cin, ::isatty(STDIN_FILENO) == 1};
  const ksl::cli::EnvFn env = [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
  const int status = ksl::cli::RunKestrel(args, env, io);
  // With stdio sync turned off, std::cout keeps its own buffer, so everything is written out
  // before the status is returned.
  std::cout.flush();
  return status;
}
