// Pieces shared by KestrAdmin's commands: the usage message, number
// arguments, and the connection to the installation's database with a hint
// for a person when there is none.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ksl {
class TDBControl;
class TSvrPrjConfig;
}  // namespace ksl

namespace ksl::admin {

// Prints "KestrAdmin: why" and the usage to standard error; returns
// kExitUsage.
int Usage(const std::string& why);

// A number as typed: decimal digits only, 0 or above.
std::optional<int32_t> ParseNo(const std::string& text);

// The value after args[i] (advancing i), or nullopt at the end.
std::optional<std::string> NextValue(const std::vector<std::string>& args, size_t& i);

// Throws std::runtime_error saying what to run when the program folder holds
// no installation (no "Conf/ProjSvc.cfg").
void RequireInstallation(const std::string& program_dir);

// A connection to the installation's database. Throws std::runtime_error
// with what to run when the database cannot be reached, DbError when it
// refuses otherwise.
std::unique_ptr<TDBControl> ConnectInstallation(const TSvrPrjConfig& config);

// The hint added to an error of a database that cannot be reached: how to
// start it, and how to name the installation.
std::string DatabaseHint(const std::string& program_dir);

// True for the client library's errors of a server that cannot be reached
// (no socket, no answer on the port, unknown host, connection lost at once).
bool IsUnreachable(unsigned code);

}  // namespace ksl::admin
