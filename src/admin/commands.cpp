/*
 * Parses KestrAdmin's command line and dispatches each command. RunAdmin first finds the command's
 * help text: one of the three kept here, else the upkeep lookup, else the manage lookup. A command
 * with no help text at all is unknown, and --help anywhere after a known command prints its text
 * without running anything. Backup, verify and restore parse their own switches here, call the
 * jobs and print their results for a person; the other commands go to their own handlers.
 * Exceptions thrown by a command are caught in RunAdmin and turned into a message on standard
 * error with an exit status of commands.h.
 */
#include "admin/commands.h"

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "admin/admin.h"
#include "admin/command_util.h"
#include "admin/manage.h"
#include "admin/progress.h"
#include "admin/upkeep.h"
#include "db/dbcontrol.h"
#include "shared/config.h"
#include "shared/fileutil.h"
#include "store/projects.h"

namespace ksl::admin {
namespace {

constexpr const char* kBackupHelp =
    "KestrAdmin [--home DIR] backup DIR [--copy]\n"
    "  Writes a backup of the installation into the new folder DIR while its services run:\n"
    "  the database (one consistent dump), the log store, every file of Conf/ and the main\n"
    "  service's distribution files (Users.dat, Groups.dat, Classid.dat), with a manifest of\n"
    "  sizes and checksums. Writers are held only while the log store is linked; put DIR on\n"
    "  another disk to have a copy that survives the first. On the log store's own file system\n"
    "  the backup's store is hard links to the live files (it says so): --copy copies them.\n"
    "  On a database cluster it is taken from the first node of DBH that answers, writers held\n"
    "  on every node.\n"
    "  Exit status: 0 done, 2 bad arguments, 3 failed (nothing is left in DIR).\n";

constexpr const char* kVerifyHelp =
    "KestrAdmin [--home DIR] verify [BACKUP] [--repair] [--server N]\n"
    "  Checks the installation (or the backup folder BACKUP) for log rows without their\n"
    "  folders, folders and files without rows (a file in a log's files/ that its row does\n"
    "  not count included), damaged number files, bodies that do not parse, log folders\n"
    "  whose size differs from their row, and log counts that differ from the log rows;\n"
    "  prints a summary and the list.\n"
    "  --repair    moves strays into the data folder's Quarantine/ and rewrites damaged\n"
    "              number files; rows are never changed (not for a backup)\n"
    "  --server N  checks only the projects the project server N of the server list keeps\n"
    "  Exit status: 0 all agree, 1 disagreements found, 2 bad arguments, 3 failed.\n";

constexpr const char* kRestoreHelp =
    "KestrAdmin [--home DIR] restore BACKUP [--no-config]\n"
    "  Restores the backup onto this installation, whose services must be stopped: the\n"
    "  database, the log store, the distribution files and the configuration (this machine's\n"
    "  database settings and folders are kept where it has a configuration file; other files\n"
    "  of Conf/ it has stay as they are). Everything is built beside what is in use, checked,\n"
    "  then switched; the former database, log store and configuration files are kept\n"
    "  under an \".old\" name. Says what became of each file, and runs verify at the end.\n"
    "  --no-config  keeps every configuration file of this installation as it is\n"
    "  Exit status: 0 done, 1 done but verify disagrees, 2 bad arguments, 3 failed (nothing\n"
    "  was changed), 4 refused because a service runs.\n";

// Any position counts, so "backup --help DIR" prints help instead of taking "--help" as a folder.
// RunAdmin calls this before a command parses its arguments.
bool WantsHelp(const std::vector<std::string>& args) {
  for (const std::string& a : args) {
    if (a == "--help" || a == "-h") return true;
  }
  return false;
}

int Verify(const CommandLine& line, const std::vector<std::string>& args) {
  VerifyOptions options;
  // Progress is shown only when standard error is a terminal, so redirected output gets no
  // carriage-return lines.
  options.on_terminal = Progress::Terminal();
  std::optional<std::string> dir;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--repair") {
      options.repair = true;
    } else if (args[i] == "--server") {
      // NextValue moves i onto the value, so the loop's ++i lands on the argument after it;
      // "--server" as the last argument is refused.
      const std::optional<std::string> text = NextValue(args, i);
      if (!text) return Usage("--server needs a server number");
      // ParseNo refuses signs and trailing characters, so "--server -1" or "--server 2x" gives a
      // usage error rather than a server number.
      options.server = ParseNo(*text);
      if (!options.server) return Usage("--server needs a server number, not \"" + *text + "\"");
    } else if (!args[i].empty() && args[i].front() == '-') {
      return Usage("verify does not know " + args[i]);
    } else if (dir) {
      return Usage("verify takes one backup folder");
    } else {
      dir = args[i];
    }
  }
  // This check waits until every argument is read, so the order of --repair and the folder does
  // not matter.
  if (dir && options.repair) return Usage("--repair is for an installation, not a backup");
  VerifyResult result;
  if (dir) {
    result = VerifyArchive(*dir, options);
  } else {
    // Without a folder the installation is checked: RequireInstallation throws before the
    // configuration is read when its configuration file is missing.
    RequireInstallation(line.program_dir);
    const TSvrPrjConfig config(line.program_dir);
    result = VerifyInstallation(config, options);
  }
  std::printf("%s", DescribeVerify(result).c_str());
  // Clean() decides between kExitOk and kExitDisagreements. A check that cannot run arrives as an
  // exception and is handled by RunAdmin.
  return result.Clean() ? kExitOk : kExitDisagreements;
}

// The one folder argument of backup and restore with its one switch.
std::optional<std::string> FolderAndSwitch(const std::vector<std::string>& args, const char* flag,
                                           bool& set) {
  std::optional<std::string> dir;
  for (const std::string& a : args) {
    if (a == flag) {
      set = true;
    } else if (a.empty() || a.front() == '-' || dir) {
      return std::nullopt;
    } else {
      dir = a;
    }
  }
  return dir;
}

int BackupCommand(const CommandLine& line, const std::vector<std::string>& args) {
  BackupOptions options;
  // options.copy is set through the reference only when "--copy" appears; otherwise it keeps the
  // value BackupOptions starts with.
  const std::optional<std::string> dir = FolderAndSwitch(args, "--copy", options.copy);
  if (!dir) return Usage("backup takes one new folder and --copy");
  // Arguments are checked before the installation, so a usage mistake is reported even from a
  // folder with no installation.
  RequireInstallation(line.program_dir);
  const TSvrPrjConfig config(line.program_dir);
  options.dir = *dir;
  options.on_terminal = Progress::Terminal();
  const BackupResult r = Backup(config, options);
  std::printf(
      "Backup written to %s: %lld logs, %lld files of the log store (%s), database %s.\n", dir->c_str(),
      static_cast<long long>(r.manifest.logs), static_cast<long long>(r.manifest.store_files),
      Progress::Bytes(static_cast<double>(r.manifest.store_bytes)).c_str(), r.manifest.database.c_str());
  // The cluster line appears only when Backup names the node the backup was taken from.
  if (!r.node.empty()) {
    std::printf("Taken from the cluster node %s, with all %d nodes held.\n", r.node.c_str(),
                r.cluster_members);
  }
  std::printf("Writers were held for %.3f s (%lld log folders linked again); the backup took %.1f s.\n",
              r.held_seconds, static_cast<long long>(r.relinked), r.seconds);
  if (r.placed > 0)
    std::printf("%lld logs committed just before the snapshot were taken from staging.\n",
                static_cast<long long>(r.placed));
  if (r.left_out > 0)
    std::printf("%lld folders or files without a row were left out.\n", static_cast<long long>(r.left_out));
  if (r.shares_blocks) {
    std::printf(
        "The backup's log store lies on the installation's file system and shares the files' blocks\n"
        "(hard links): a fault of that disk takes both. Put the backup on another disk, or run the\n"
        "backup with --copy for copies of its own.\n");
  }
  // A store that disagrees does not fail the backup. Its result is wrapped in an otherwise empty
  // VerifyResult so DescribeVerify can print it, and the exit status stays kExitOk.
  if (!r.store.Clean()) {
    VerifyResult shown;
    shown.store = r.store;
    std::printf("The installation disagrees with itself; the backup keeps it as it is:\n%s",
                DescribeVerify(shown).c_str());
  }
  return kExitOk;
}

int RestoreCommand(const CommandLine& line, const std::vector<std::string>& args) {
  RestoreOptions options;
  // Unlike backup, restore does not call RequireInstallation here; the home folder is passed to
  // Restore in options.home instead.
  const std::optional<std::string> dir = FolderAndSwitch(args, "--no-config", options.keep_config);
  if (!dir) return Usage("restore takes one backup folder and --no-config");
  options.dir = *dir;
  options.home = line.program_dir;
  options.on_terminal = Progress::Terminal();
  const RestoreResult r = Restore(options);
  std::printf("Restored %s: database %s, log store %s.\n", dir->c_str(), r.database.c_str(), r.store.c_str());
  for (const std::string& file : r.files) std::printf("  %s\n", file.c_str());
  if (r.no_distribution) {
    std::printf(
        "The backup holds no distribution files (Users.dat, Groups.dat): write them with KestrAdmin "
        "distribute.\n");
  }
  if (!r.old_database.empty())
    std::printf("The former tables are kept in the database %s.\n", r.old_database.c_str());
  if (!r.old_store.empty()) std::printf("The former log store is kept in %s.\n", r.old_store.c_str());
  std::printf("%s", DescribeVerify(r.verify).c_str());
  // Restore has already run verify, so a restore that finished but disagrees exits with
  // kExitDisagreements rather than kExitFailed.
  return r.verify.Clean() ? kExitOk : kExitDisagreements;
}

}  // namespace

int RunAdmin(int argc, const char* const* argv) {
  const CommandLine line = ReadCommandLine(argc, argv);
  // An empty argument list is a usage error with kExitUsage, not a request for help.
  if (line.args.empty()) return Usage("no command");
  const std::string& command = line.args.front();
  const std::vector<std::string> args(line.args.begin() + 1, line.args.end());
  // The bare help words print the full usage to standard output through Usage("") with kExitOk.
  if (command == "--help" || command == "-h" || command == "help") return Usage("");
  // UpkeepHelp is called twice: once to test for an empty text and once to return it. A command
  // known to neither lookup ends with ManageHelp, whose "" marks it unknown below.
  const char* help = command == "backup"            ? kBackupHelp
                     : command == "verify"          ? kVerifyHelp
                     : command == "restore"         ? kRestoreHelp
                     : *UpkeepHelp(command) != '\0' ? UpkeepHelp(command)
                                                    : ManageHelp(command);
  if (*help == '\0') return Usage("unknown command \"" + command + "\"");
  // Help is checked only after the command is known, so "frobnicate --help" still reports an
  // unknown command.
  if (WantsHelp(args)) {
    std::printf("%s", help);
    return kExitOk;
  }
  try {
    if (command == "backup") return BackupCommand(line, args);
    if (command == "verify") return Verify(line, args);
    if (command == "restore") return RestoreCommand(line, args);
    if (command == "project") return ProjectCommand(line, args);
    if (command == "schema") return SchemaCommand(line, args);
    if (command == "adopt") return AdoptCommand(line, args);
    // Any other command with a help text, such as user, discipline or distribute, goes to
    // PeopleCommand with its name.
    return PeopleCommand(line, command, args);
  } catch (const RestoreRefused& e) {
    std::fprintf(stderr, "KestrAdmin %s: %s\n", command.c_str(), e.what());
    return kExitRefused;
  } catch (const ProjectRefused& e) {
    std::fprintf(stderr, "KestrAdmin %s: %s\n", command.c_str(), e.what());
    return kExitRefused;
  } catch (const DbError& e) {
    // An unreachable-server error thrown by a command without going through ConnectInstallation
    // gets the same hint here. Any other DbError is reported as a refusal, and both exit with
    // kExitFailed.
    if (IsUnreachable(e.Code())) {
      std::fprintf(stderr, "KestrAdmin %s: cannot reach the database: %s\n%s\n", command.c_str(), e.what(),
                   DatabaseHint(line.program_dir).c_str());
      return kExitFailed;
    }
    std::fprintf(stderr, "KestrAdmin %s: the database refused: %s\n", command.c_str(), e.what());
    return kExitFailed;
  } catch (const std::exception& e) {
    // Any other std::exception, including the runtime_errors of RequireInstallation and
    // ConnectInstallation, is a job that failed.
    std::fprintf(stderr, "KestrAdmin %s: %s\n", command.c_str(), e.what());
    return kExitFailed;
  }
}

}  // namespace ksl::admin
