/*
 * Shared helpers for KestrAdmin's commands: printing usage with the matching exit status, parsing
 * plain decimal numbers and switch values from the argument list, and opening the installation's
 * database. ConnectInstallation first checks through RequireInstallation that the configuration
 * file exists, then connects. It turns only the unreachable-server error codes into a
 * runtime_error that carries DatabaseHint; every other DbError passes through unchanged.
 */
#include "admin/command_util.h"

#include <charconv>
#include <cstdio>
#include <stdexcept>

#include "admin/commands.h"
#include "db/dbcontrol.h"
#include "shared/config.h"
#include "shared/fileutil.h"

namespace ksl::admin {

namespace {

constexpr const char* kUsage =
    "usage: KestrAdmin [--home DIR] backup DIR [--copy]\n"
    "       KestrAdmin [--home DIR] verify [DIR] [--repair] [--server N]\n"
    "       KestrAdmin [--home DIR] restore DIR [--no-config]\n"
    "       KestrAdmin [--home DIR] schema check | upgrade [--dry-run]\n"
    "       KestrAdmin [--home DIR] adopt FOLDER [--dry-run] [--copy]\n"
    "       KestrAdmin [--home DIR] project create NAME [--owner USER_ID] [--server N] [--parent GROUP_NO]\n"
    "       KestrAdmin [--home DIR] project list [--json]\n"
    "       KestrAdmin [--home DIR] project rename NO NAME\n"
    "       KestrAdmin [--home DIR] project enable|disable NO\n"
    "       KestrAdmin [--home DIR] user add ID --name NAME [--discipline NO] [--admin]\n"
    "       KestrAdmin [--home DIR] user list [--json] | passwd ID | delete ID\n"
    "       KestrAdmin [--home DIR] discipline add NAME [--parent NO]\n"
    "       KestrAdmin [--home DIR] distribute\n"
    "       KestrAdmin COMMAND --help\n";

}  // namespace

int Usage(const std::string& why) {
  // An empty reason means help was asked for, so the usage goes to standard output with kExitOk;
  // any reason goes to standard error with kExitUsage.
  if (why.empty()) {
    std::printf("%s", kUsage);
    return kExitOk;
  }
  std::fprintf(stderr, "KestrAdmin: %s\n%s", why.c_str(), kUsage);
  return kExitUsage;
}

std::optional<int32_t> ParseNo(const std::string& text) {
  int32_t no = 0;
  // Checking the first character rejects a sign or a leading space before from_chars sees the
  // text, so "-3" and "+3" give nullopt even though from_chars alone would accept "-3".
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), no);
  // A trailing non-digit, as in "12a", leaves end short of the text and is rejected. A value
  // beyond int32_t gives result_out_of_range, so "3000000000" is refused too.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return no;
}

std::optional<std::string> NextValue(const std::vector<std::string>& args, size_t& i) {
  // i stays unchanged when no value follows, so the caller's loop still ends after the last
  // argument.
  if (i + 1 >= args.size()) return std::nullopt;
  return args[++i];
}

std::string DatabaseHint(const std::string& program_dir) {
  return "Start the installation's database first (scripts/run.sh db starts only the database, "
         "scripts/run.sh everything), or name the installation with --home DIR (now " +
         program_dir + ").";
}

void RequireInstallation(const std::string& program_dir) {
  const TSvrPrjConfig config(program_dir);
  if (FileExists(config.ConfigFile())) return;
  throw std::runtime_error("No installation in " + program_dir + " (" + config.ConfigFile() +
                           " is missing): name one with --home DIR (scripts/run.sh makes run/home)");
}

bool IsUnreachable(unsigned code) {
  // CR_CONNECTION_ERROR, CR_CONN_HOST_ERROR, CR_UNKNOWN_HOST, CR_SERVER_LOST
  return code == 2002 || code == 2003 || code == 2005 || code == 2013;
}

std::unique_ptr<TDBControl> ConnectInstallation(const TSvrPrjConfig& config) {
  RequireInstallation(config.ProgramDir());
  auto db = std::make_unique<TDBControl>(DbSettings::FromConfig(config));
  try {
    db->Connect();
  } catch (const DbError& e) {
    // Only unreachable-server codes get the hint. A login or permission refusal is rethrown as the
    // original DbError.
    if (!IsUnreachable(e.Code())) throw;
    throw std::runtime_error("Cannot reach the database (" + config.db_host + "): " + e.what() + "\n" +
                             DatabaseHint(config.ProgramDir()));
  }
  return db;
}

}  // namespace ksl::admin
