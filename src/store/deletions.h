// Deletion records (tblDeletedTaskLog): what clients read to learn which
// logs and containers disappeared since they last looked. An item keeps at
// most one record.
//
// Functions take the connection a ProjStore lends (see store.h); statement
// failures throw DbError.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "shared/datetime.h"
#include "store/refs.h"

namespace ksl {

class TDBControl;
struct MoveSet;

// Rows a page of deletion records holds.
inline constexpr int kDeletedPageRows = 10;

// Records that the container (type "T", log 0) or the log (type "L") was
// deleted or moved away, stamped with the database's now(). A container's
// record replaces every earlier record of it and of its logs; a log's, the
// earlier record of that log. The ref's group is stored as the record's PNo.
void RecordDeletion(TDBControl& db, const ContainerRef& ref);
void RecordDeletion(TDBControl& db, const LogRef& ref);

// Records that the containers of a move left their project (when the move
// changes project), each replacing the earlier records of it and its logs.
void RecordMovedAway(TDBControl& db, const MoveSet& move);

// Deletes the records of a whole project / of a container with its logs' /
// of one log. Return the rows gone.
int64_t ClearProjectDeletions(TDBControl& db, int32_t project);
int64_t ClearContainerDeletions(TDBControl& db, const ContainerRef& ref);
int64_t ClearLogDeletions(TDBControl& db, const LogRef& ref);

// What a deleted-since list covers: the containers of a group, or the logs
// of one container.
struct DeletionScope {
  bool logs = false;
  int32_t group = 0;  // containers: the group's main project
  ContainerRef at;    // logs: their container

  static DeletionScope Containers(int32_t group) { return {false, group, {}}; }
  static DeletionScope Logs(const ContainerRef& at) { return {true, 0, at}; }
};

struct DeletedList {
  // What the client sends back as its next `since`: the date of the page's
  // last record, `since` for an empty page, the time now for a first look.
  DateTime del_date;
  std::vector<int32_t> numbers;  // newest first
};

// The numbers deleted in the scope after `since`, one page at a time. The
// page holds the 10 oldest records after `since`; when it is full, every
// other record sharing the date of its last row is added too, so a page never
// ends in the middle of one second's deletions. With `since` zero (the
// client's first look): the time now and no numbers, without a query.
DeletedList DeletedSince(TDBControl& db, const DeletionScope& scope, DateTime since);

// One deletion record: the log's or container's number and its date.
struct DeletionRecord {
  int32_t number = 0;
  DateTime date;
};
// The select of a container's first page of log deletion records after
// :DELDATE (:PRJNO, :TASKNO; the table's alias is d), with the columns
// given, for a statement that reads it beside other rows; the records it
// found go to DeletedSince below.
std::string LogDeletionsPageSelect(const std::string& columns);
// DeletedSince with the first page already read (in any order; a full page
// is completed to the end of its last second, as above).
DeletedList DeletedSince(TDBControl& db, const DeletionScope& scope, DateTime since,
                         std::vector<DeletionRecord> page);

}  // namespace ksl
