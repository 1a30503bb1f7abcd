// schema check and schema upgrade.
#include <cstdio>
#include <memory>

#include "admin/command_util.h"
#include "admin/commands.h"
#include "admin/upkeep.h"
#include "db/dbcontrol.h"
#include "shared/log.h"
#include "store/schema.h"

namespace ksl::admin {

// Help text by command name: "schema" and "adopt" have one each, every other name gets an empty
// string.
const char* UpkeepHelp(const std::string& command) {
  if (command == "schema") {
    return "KestrAdmin [--home DIR] schema check\n"
           "KestrAdmin [--home DIR] schema upgrade [--dry-run]\n"
           "  check compares the installation's database with the schema this version needs and names\n"
           "  every difference: missing tables and columns, columns of another type, missing keys and\n"
           "  keys of an older form (it loads the schema into a scratch database <name>_schema_check,\n"
           "  so the database user needs the right to create one). upgrade runs the numbered steps of\n"
           "  this version in order; each is safe to run again and goes to the log (Logs/, \"_Admin\").\n"
           "  On a database cluster it runs through the first node of DBH; the nodes apply each step\n"
           "  in turn. --dry-run says which steps would run and changes nothing. Run it with the\n"
           "  services stopped: a step that rebuilds a key holds the table while it runs.\n"
           "  Exit status: 0 the database has the schema, 1 differences remain, 2 bad arguments,\n"
           "  3 failed.\n";
  }
  if (command == "adopt") {
    return "KestrAdmin [--home DIR] adopt FOLDER [--dry-run] [--copy]\n"
           "  Takes a program folder copied from an existing installation (of this machine or another,\n"
           "  its configuration files holding Windows paths or another machine's paths) into this\n"
           "  home: the folder settings of its configuration files point at this home's folders (the\n"
           "  database settings, ports, versions and other options stay), its data folder (log store\n"
           "  and distribution files), logs and upgrade folders are moved in (--copy copies them),\n"
           "  never over anything; names that differ only in letter case are listed. Then schema\n"
           "  check and verify run and say what is left to do. --dry-run only says what it would do.\n"
           "  Exit status: 0 adopted and all agree, 1 adopted with findings, 2 bad arguments,\n"
           "  3 failed.\n";
  }
  return "";
}

// The first argument picks check or upgrade; only upgrade takes --dry-run and any other word is
// refused, so "schema check --dry-run" is a usage error.
int SchemaCommand(const CommandLine& line, const std::vector<std::string>& args) {
  if (args.empty() || (args[0] != "check" && args[0] != "upgrade"))
    return Usage("schema takes check or upgrade");
  bool dry_run = false;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[0] == "upgrade" && args[i] == "--dry-run") {
      dry_run = true;
    } else {
      return Usage("schema " + args[0] + " does not know " + args[i]);
    }
  }
  RequireInstallation(line.program_dir);
  const TSvrPrjConfig config(line.program_dir);
  if (args[0] == "check") {
    // Reached first, so an unreachable database says what to run.
    ConnectInstallation(config)->Disconnect();
    // CompareSchema receives the settings, not a connection; the test connection above is already
    // closed.
    const std::vector<std::string> differences = store::CompareSchema(DbSettings::FromConfig(config));
    if (differences.empty()) {
      std::printf("The database %s has the schema this version needs.\n", config.db_name.c_str());
      return kExitOk;
    }
    std::printf("The database %s differs from the schema this version needs in %zu points:\n",
                config.db_name.c_str(), differences.size());
    for (const std::string& d : differences) std::printf("  %s\n", d.c_str());
    std::printf("Run KestrAdmin schema upgrade (--dry-run shows the steps first).\n");
    // The differences are listed and the exit status says they remain; nothing is changed by
    // check.
    return kExitDisagreements;
  }

  const std::unique_ptr<TDBControl> db = ConnectInstallation(config);
  // Each step goes to the installation's log as well as to the terminal.
  InitLog(config.logs_dir, "_Admin");
  // The begin line is written only for a real run; a dry run writes nothing to the log.
  if (!dry_run) WriteLogNoThrow("Schema upgrade of " + config.db_name + " begins", kLogHigh);
  // Counts only the steps that really ran, for the summary when differences remain.
  int ran = 0;
  // Example: 1 gives "1 statement", 3 gives "3 statements".
  const auto statements = [](int n) { return std::to_string(n) + (n == 1 ? " statement" : " statements"); };
  // Called once per step with one of three outcomes: not needed, would run (dry run) or ran; each
  // line goes to the terminal and, outside a dry run, to the log.
  store::UpgradeSchema(*db, dry_run, [&](const store::StepOutcome& step) {
    std::string text;
    if (!step.ran) {
      text = step.file + ": not needed";
    } else if (dry_run) {
      text = step.file + ": would run " + statements(step.statements);
    } else {
      ++ran;
      char seconds[32];
      // The time of a step with two decimals, so 1.5 s prints as "1.50".
      std::snprintf(seconds, sizeof seconds, "%.2f", step.seconds);
      text = step.file + ": ran " + statements(step.statements) + " in " + seconds + " s";
    }
    std::printf("%s\n", text.c_str());
    if (!dry_run) WriteLogNoThrow("Schema upgrade step " + text, kLogHigh);
  });
  // A dry run returns before the second comparison, since nothing changed.
  if (dry_run) {
    std::printf("Nothing was changed (--dry-run).\n");
    return kExitOk;
  }
  // The connection is closed before comparing again, as check does.
  db->Disconnect();
  const std::vector<std::string> left = store::CompareSchema(DbSettings::FromConfig(config));
  // Steps ran but differences remain: they are printed, logged as an error, and the exit status is
  // the same as check's for differences.
  if (!left.empty()) {
    std::printf("%zu steps ran; the database still differs from this version's schema:\n",
                static_cast<size_t>(ran));
    for (const std::string& d : left) std::printf("  %s\n", d.c_str());
    WriteLogNoThrow(
        "Schema upgrade of " + config.db_name + " left " + std::to_string(left.size()) + " differences",
        kLogError);
    return kExitDisagreements;
  }
  std::printf("The database %s has the schema this version needs.\n", config.db_name.c_str());
  WriteLogNoThrow("Schema upgrade of " + config.db_name + " done", kLogHigh);
  return kExitOk;
}

}  // namespace ksl::admin
