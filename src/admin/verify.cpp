// The check of an installation and of a backup.
#include <memory>

#include "admin/admin.h"
#include "admin/log_index.h"
#include "admin/progress.h"
#include "admin/tree_copy.h"
#include "db/dbcontrol.h"
#include "shared/config.h"
#include "shared/datetime.h"
#include "shared/fileutil.h"
#include "store/log_store.h"

namespace ksl::admin {

// Reads the log index of options.server from the database and checks it against the files under
// the log store root. Only when that first check finds disagreements are the index and store read
// a second time, with KeepLasting combining both reports, so a clean first pass costs one check.
VerifyResult VerifyInstallation(const TSvrPrjConfig& config, const VerifyOptions& options) {
  TDBControl db(DbSettings::FromConfig(config));
  db.Connect();
  const std::string root = LogStoreRoot(config);
  VerifyResult result;
  result.store = CheckStore(ReadLogIndex(db, options.server), root);
  if (!result.store.Clean()) {
    result.store = KeepLasting(result.store, CheckStore(ReadLogIndex(db, options.server), root));
  }
  // Repair runs only on request, and only when the store is still not clean after the second
  // check. The quarantine folder sits under the data folder, is named by the current time to the
  // second, and is kept in the result so DescribeVerify can name it.
  if (options.repair && !result.store.Clean()) {
    result.quarantine =
        AddBackslash(config.data_dir) + "Quarantine/" + DateTime::Now().Format("yyyymmddhhnnss") + "/";
    result.repair = RepairStore(result.store, root, result.quarantine);
  }
  return result;
}

VerifyResult VerifyArchive(const std::string& dir, const VerifyOptions& options) {
  const Manifest manifest = ReadManifest(dir);
  VerifyResult result;
  {
    Progress progress("Checking files", manifest.store_bytes, options.on_terminal);
    result.archive_problems = CheckArchiveFiles(dir, manifest, &progress);
  }
  const std::string index_path = AddBackslash(dir) + kIndexFile;
  std::string text;
  // The index is read up to 1 << 32 bytes (4 GiB). A missing or unreadable index ends the check
  // with ArchiveError, while a log count that differs from the manifest is only recorded and the
  // store is still checked.
  if (!ReadFileBytes(index_path, int64_t{1} << 32, text)) {
    throw ArchiveError("No backup in " + dir + " (" + kIndexFile + " is missing or unreadable)");
  }
  const LogIndex index = ParseLogIndex(text);
  if (static_cast<int64_t>(index.logs.size()) != manifest.logs) {
    result.archive_problems.push_back("the log index holds " + std::to_string(index.logs.size()) +
                                      " logs, the manifest says " + std::to_string(manifest.logs));
  }
  result.store = CheckStore(index, AddBackslash(dir) + kArchiveStore);
  return result;
}

std::string DescribeVerify(const VerifyResult& result) {
  const StoreReport& s = result.store;
  std::string text = "Checked " + std::to_string(s.projects) + " projects, " + std::to_string(s.containers) +
                     " containers, " + std::to_string(s.logs) + " logs: " + std::to_string(s.log_folders) +
                     " log folders, " + std::to_string(s.bodies) + " bodies, " +
                     std::to_string(s.attachments) + " attachments, " +
                     Progress::Bytes(static_cast<double>(s.bytes)) + ".\n";
  // Store disagreements and archive file problems are counted together; archive problems are
  // listed first, and the repair lines appear only when a repair was run.
  const size_t count = s.found.size() + result.archive_problems.size();
  text += "Disagreements: " + std::to_string(count) + "\n";
  for (const std::string& problem : result.archive_problems) text += "  archive file " + problem + "\n";
  for (const Disagreement& d : s.found) {
    text += std::string("  ") + FindingText(d.kind) + ": " + d.path + " (" + d.detail + ")\n";
  }
  if (result.repair) {
    text += "Repair: " + std::to_string(result.repair->quarantined) + " moved to " + result.quarantine +
            ", " + std::to_string(result.repair->rewritten) +
            " number files rewritten; rows are never changed.\n";
    for (const std::string& failure : result.repair->failures) text += "  failed: " + failure + "\n";
  }
  return text;
}

}  // namespace ksl::admin
