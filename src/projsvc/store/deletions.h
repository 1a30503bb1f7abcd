// Deletion records (tblDeletedTaskLog): what clients read to learn which
// logs and containers disappeared since they last looked. An item keeps at
// most one record: callers clear the old ones before recording a new one.
//
// Every operation runs on the caller's TDBControl (one thread at a time);
// statement failures throw DbError. Prepare* leave the statement unopened.
#pragma once

#include <cstdint>

#include "shared/datetime.h"

namespace ksl {

class TDBControl;
class TStreamData;

inline constexpr char kDeletedLog = 'L';
inline constexpr char kDeletedContainer = 'T';

// Scopes of ClearDeletions.
inline constexpr char kClearProject = 'P';    // every record of a project
inline constexpr char kClearContainer = 'T';  // a container's, its logs' included
inline constexpr char kClearLog = 'L';        // one log's

// Rows a page of deletion records holds.
inline constexpr int kDeletedPageRows = 10;

// Records the deletion of a log (type 'L') or of a container (type 'T', log
// 0), stamped with the database's now(). `parent` is the main project.
void RecordDeletion(TDBControl& db, int32_t project, int32_t parent, int32_t container, int32_t log,
                    char del_type);

// Deletes the records of a project, a container or a log (scope 'P', 'T',
// 'L'); the numbers a scope does not use are ignored. Returns the rows gone.
int64_t ClearDeletions(TDBControl& db, int32_t project, int32_t container, int32_t log, char scope);

// Columns LogNo, DelDate of the logs of one container deleted after `since`
// (oldest first, at most kDeletedPageRows), or with `on_date`, deleted at
// exactly `since`.
void PrepareDeletedLogs(TDBControl& db, int32_t project, int32_t container, DateTime since, bool on_date);
// Columns TaskNo, DelDate of the containers deleted anywhere in the group of
// main project `parent`, in the same two forms.
void PrepareDeletedContainers(TDBControl& db, int32_t parent, DateTime since, bool on_date);

// What a deleted-since list covers: the containers of a group, or the logs
// of one container.
struct DeletionScope {
  char kind = kDeletedContainer;
  int32_t parent = 0;     // for containers
  int32_t project = 0;    // for logs
  int32_t container = 0;  // for logs

  static DeletionScope Containers(int32_t parent) { return {kDeletedContainer, parent, 0, 0}; }
  static DeletionScope Logs(int32_t project, int32_t container) {
    return {kDeletedLog, 0, project, container};
  }
};

// Appends to `out` the named date-time "DEL_DATE", the named integer "CNT"
// and CNT unkeyed integers: the numbers deleted in the scope after `since`,
// newest first, one page at a time. The page holds the 10 oldest records
// after `since`; when it is full, every other record sharing the date of its
// last row is added too, so a page never ends in the middle of one second's
// deletions. "DEL_DATE" is the date of the page's last row (`since` when the
// page is empty) and is what the client sends back as its next `since`.
// With `since` zero: "DEL_DATE" = `now`, "CNT" 0 and no query.
void DeletedSinceList(TDBControl& db, const DeletionScope& scope, DateTime since, DateTime now,
                      TStreamData& out);

}  // namespace ksl
