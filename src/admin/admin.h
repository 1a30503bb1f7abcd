// The three jobs of KestrAdmin on an installation (a program folder whose
// "Conf/" holds the configuration files): a backup taken while the services
// run, the check of an installation or of a backup, and the restore of a
// backup onto a stopped installation.
//
// Each job is a function that runs to its end on the caller's thread and
// throws std::runtime_error (ArchiveError for a missing or damaged archive,
// RestoreRefused when the installation's services run, DbError when the
// database refuses) with a message for a person. Nothing half-done is left
// in place by a job that throws.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "admin/archive.h"
#include "admin/store_check.h"
#include "admin/tree_copy.h"

namespace ksl {

class TSvrPrjConfig;

namespace admin {

// --- verify

struct VerifyOptions {
  bool repair = false;
  std::optional<int32_t> server;  // only the projects this project server keeps
  bool on_terminal = false;       // progress of the archive's checksums
};

struct VerifyResult {
  StoreReport store;
  std::vector<std::string> archive_problems;  // a backup: files that disagree with the manifest
  std::optional<RepairOutcome> repair;
  std::string quarantine;  // where a repair moved strays

  bool Clean() const { return store.Clean() && archive_problems.empty(); }
};

// Checks the installation's database against its log store. A disagreement
// is reported only when a second look finds it too, since the services may
// be changing both meanwhile. With `repair`, moves strays into the data
// folder's "Quarantine/<time>/" and rewrites damaged number files.
VerifyResult VerifyInstallation(const TSvrPrjConfig& config, const VerifyOptions& options);

// Checks a backup folder: every file against the manifest, then the log
// store copy against the snapshot's rows. Throws ArchiveError when it has no
// readable manifest or log index.
VerifyResult VerifyArchive(const std::string& dir, const VerifyOptions& options);

// The summary and the list, as printed by the command.
std::string DescribeVerify(const VerifyResult& result);

// --- backup

struct BackupOptions {
  std::string dir;  // the archive folder to make; must not exist
  bool on_terminal = false;
  // Copies the log store into the archive even when it lies on the store's
  // file system, where it would otherwise share the files' blocks.
  bool copy = false;
  // Runs while writers are held, after the database snapshot began (tests
  // use it to let changes pile up behind the hold).
  std::function<void()> while_held;
  // Runs between the first pass over the log store and the hold (tests let
  // changes land there, which the hold must catch up with).
  std::function<void()> after_first_pass;
  // How long to wait for the running changes to finish before the hold.
  int hold_wait_seconds = 30;
  // Logs stamped this long before the first pass began are linked again
  // while writers are held: a change stamps LastUp before its last
  // statements, which may wait for row locks up to the server's lock wait
  // time-out (50 s by default), and places its files up to its commit.
  int change_slack_seconds = 120;
};

struct BackupResult {
  Manifest manifest;
  double held_seconds = 0;  // how long writers were held
  TreeStats first_pass;     // linked while the writers ran
  int64_t relinked = 0;     // log folders linked again while they were held
  double seconds = 0;       // the whole backup
  int64_t placed = 0;       // logs committed just before the hold whose folders were still staged
  int64_t left_out = 0;     // folders and files of the store without a row in the snapshot
  StoreReport store;        // the archive's store against the snapshot's rows after that
  std::string node;         // on a database cluster: the node the backup was taken from
  int cluster_members = 0;  // on a database cluster: how many nodes were held
  // The archive's log store is hard links to the live files: the same
  // blocks, so a disk fault takes both.
  bool shares_blocks = false;
};

BackupResult Backup(const TSvrPrjConfig& config, const BackupOptions& options);

// --- restore

class RestoreRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct RestoreOptions {
  std::string dir;   // the archive folder
  std::string home;  // the installation's program folder
  bool on_terminal = false;
  bool keep_config = false;  // the installation's configuration files stay as they are
};

struct RestoreResult {
  std::string database;      // the database the installation now uses
  std::string old_database;  // where its former tables were moved ("" when it had none)
  std::string store;         // the log store now in use
  std::string old_store;     // the former log store ("" when there was none)
  VerifyResult verify;       // of the installation after the switch
  // What became of each configuration and distribution file, one line each.
  std::vector<std::string> files;
  // The backup held no distribution files: they must be written anew.
  bool no_distribution = false;
};

RestoreResult Restore(const RestoreOptions& options);

// True when something accepts connections on 127.0.0.1:port.
bool PortAnswers(int port);

}  // namespace admin
}  // namespace ksl
