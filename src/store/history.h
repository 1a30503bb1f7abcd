// What a container remembers of its changes: the change-log row that tells
// the suite's other services what changed last (tblTaskChangeLog, one row
// per container), and the history entries shown to users (tblTaskHistory);
// and the other side tables that follow a container: the users' queue orders
// (tblMyTaskQueueOrder) and the repository service's rows
// (tblRepoTaskPrefix).
//
// Functions take the connection a ProjStore lends (see store.h), or its
// transaction where they must run inside one; statement failures throw
// DbError.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "shared/datetime.h"
#include "store/refs.h"

namespace ksl {

class StoreTx;
class TDBControl;
class TTaskHistoryLog;
struct MoveSet;
struct TTaskChangeLogData;

// Makes the record the container's one change-log row (replacing an older
// one), stamped with the record's date and the user's number.
void WriteChangeLog(TDBControl& db, const TTaskChangeLogData& record, int32_t user_no);

// The change-log row of a change of the container's logs at `date`: its
// name, owner and paths read from the database. False, writing nothing, when
// the container has no row.
bool WriteContainerChange(TDBControl& db, const ContainerRef& ref, DateTime date, int32_t user_no);

// Deletes the container's change-log row.
void DeleteChangeLogRow(TDBControl& db, const ContainerRef& ref);

// The change-log rows at and below the container (found by its old numbers
// path) get the new paths in place of the old prefix, and the new project;
// with skip_self, the container's own row stays.
void MoveChangeLogAddresses(TDBControl& db, const PlaceChange& change);

// The change-log rows of the containers of a move follow them: new project,
// numbers and paths, and the new owner when the move gives one.
void MoveChangeLogRows(TDBControl& db, const MoveSet& move);

// Stores the entry as the container's next history entry (1 for its first)
// and returns that number; an entry without text stores nothing and returns
// 0. Locks the container's row (its history rows when it has none) until
// the change ends, so two additions never take one number.
int32_t AddHistory(StoreTx& tx, const ContainerRef& ref, const TTaskHistoryLog& entry);

// The container's history entries, newest first.
std::vector<TTaskHistoryLog> ReadHistory(TDBControl& db, const ContainerRef& ref);
// Deletes every history entry of the container / the entry with that number.
// Return the rows gone.
int64_t DeleteHistory(TDBControl& db, const ContainerRef& ref);
int64_t DeleteHistoryEntry(TDBControl& db, const ContainerRef& ref, int32_t no);

// The history of the containers of a move follows them, and each gets the
// move's entry (its History column in the move's table, when not empty) by
// the user at the date.
void MoveHistory(TDBControl& db, const MoveSet& move);
void AddMoveHistory(TDBControl& db, const MoveSet& move, const std::string& user_id, DateTime date);

// Deletes the users' queue-order rows of the container and those queued
// under it.
void DeleteQueueOrders(TDBControl& db, const ContainerRef& ref);
// The queue-order rows of the containers of a move, and those queued under
// them, follow them; DeleteMovedQueueOrders deletes them instead.
void MoveQueueOrders(TDBControl& db, const MoveSet& move);
void DeleteMovedQueueOrders(TDBControl& db, const MoveSet& move);

// Deletes the repository service's row of the container (of its group).
void DeleteRepoTaskPrefix(TDBControl& db, const ContainerRef& ref);
// The repository rows of the containers of a move follow them, to the
// target's group too.
void MoveRepoTaskPrefix(TDBControl& db, const MoveSet& move);

}  // namespace ksl
