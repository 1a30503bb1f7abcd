// The check of a log store against the rows that describe it: log rows
// without their folder, folders and files that no row accounts for, number
// files that are damaged or unreadable, bodies that do not parse as a log
// body (a field stream with "VER" and "DATA"; an empty body is a log without
// text), log folders whose bytes differ from their row's Size, and log
// counts that differ from the log rows. A number file that lags the highest
// number in use is healthy: the allocator takes the larger of the two. And
// the repair the administrator may ask for: strays go to a quarantine
// folder, damaged number files are rewritten; rows are never touched.
//
// The store's own working folders ("Staging", "Trash") are left out: the
// service's start-up sweep looks after them. Plain functions; the caller makes
// sure nothing else repairs the same store at the same time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "admin/log_index.h"

namespace ksl::admin {

enum class Finding {
  kRowWithoutFolder,   // a log row whose folder is missing
  kFolderWithoutRow,   // a group, container or log folder no row accounts for
  kFileWithoutRow,     // a file in a place where no file belongs, or one its log's row does not count
  kDamagedNumberFile,  // "MaxNo.dat" that is not a number file, or cannot be read
  kDamagedBody,        // "logs_body.dat" that does not parse
  kSizeDisagrees,      // a log folder's bytes differ from its row's Size
  kLogCountWrong,      // a container's or project's LogCount differs from its log rows
};
// "row without folder", "folder without row", ...
const char* FindingText(Finding kind);

struct Disagreement {
  Finding kind;
  std::string path;    // the folder or file concerned; for a number file its folder
  std::string detail;  // what a person needs to know about it
  int32_t in_use = 0;  // kDamagedNumberFile: the highest number in use, written by a repair
  bool operator==(const Disagreement& other) const { return kind == other.kind && path == other.path; }
};

struct StoreReport {
  int64_t projects = 0;  // rows
  int64_t containers = 0;
  int64_t logs = 0;
  int64_t log_folders = 0;  // found on disk
  int64_t bodies = 0;
  int64_t attachments = 0;
  int64_t bytes = 0;  // bodies plus attachments
  std::vector<Disagreement> found;

  bool Clean() const { return found.empty(); }
};

// Walks the store under `root` (a log store root, with or without "/").
// A missing root is an empty store.
StoreReport CheckStore(const LogIndex& index, const std::string& root);

// A running installation changes while it is checked: keeps only what both
// checks found, with the second check's counts.
StoreReport KeepLasting(const StoreReport& first, StoreReport second);

struct RepairOutcome {
  int quarantined = 0;
  int rewritten = 0;                  // damaged number files written anew
  std::vector<std::string> failures;  // one message per step that failed
};
// Moves the strays of the report into `quarantine` (their paths below the
// root kept) and rewrites damaged number files with the highest number in
// use. Rows without folders, damaged bodies, sizes and counts are left for
// the administrator.
RepairOutcome RepairStore(const StoreReport& report, const std::string& root, const std::string& quarantine);

}  // namespace ksl::admin
