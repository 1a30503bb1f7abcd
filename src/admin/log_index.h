// What the database says the log store must hold: the projects with their
// groups, the containers and the log rows, with the byte count each log row
// keeps of its files and the log count each container and project keeps. The check of a store (store_check.h)
// compares a folder tree against one; a backup keeps the one of its snapshot
// as "logs.idx", so a backup can be checked without a database.
//
// Plain values; not thread safe.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>

#include "store/refs.h"

namespace ksl {

class TDBControl;

namespace admin {

struct LogIndex {
  std::map<int32_t, int32_t> groups;                     // project -> its group (tblProject.PNo)
  std::set<std::pair<int32_t, int32_t>> containers;      // (project, container) of tblTask
  std::set<std::tuple<int32_t, int32_t, int32_t>> logs;  // (project, container, log) of tblTaskLog
  // tblTaskLog.Size of each log: its body plus its attachments, bytes.
  std::map<std::tuple<int32_t, int32_t, int32_t>, int64_t> sizes;
  // LogCount of each container, and of each project as (project, 0).
  std::map<std::pair<int32_t, int32_t>, int64_t> log_counts;

  // The container of a project with its group; nullopt when the project
  // has no row.
  std::optional<ContainerRef> Container(int32_t project, int32_t container) const;
  bool HasLog(const LogRef& ref) const;
};

// Reads the rows. With `server` only the projects that project server keeps
// (tblProject.ProjSvrNo), as a log store holds only those. Runs inside
// whatever transaction the connection has open, so a snapshot reads the
// snapshot's rows. Throws DbError.
LogIndex ReadLogIndex(TDBControl& db, std::optional<int32_t> server = std::nullopt);

// The text form kept in a backup: one line per row, "P project group",
// "C project container", "L project container log", then "S project
// container log size" and "K project container count" (an index without
// them, from an older backup, has no sizes and counts to check).
std::string FormatLogIndex(const LogIndex& index);
// Throws std::runtime_error naming the line that does not parse.
LogIndex ParseLogIndex(const std::string& text);

}  // namespace admin
}  // namespace ksl
