// What a container remembers of its changes: the change-log row that tells
// the suite's other services what changed last (tblTaskChangeLog, one row
// per container), and the history entries shown to users (tblTaskHistory).
//
// Functions take the connection a ProjStore lends (see store.h), or its
// transaction where they must run inside one; statement failures throw
// DbError.
#pragma once

#include <cstdint>

#include "projsvc/store/refs.h"

namespace ksl {

class StoreTx;
class TDBControl;
class TTaskHistoryLog;
struct TTaskChangeLogData;

// Makes the record the container's one change-log row (replacing an older
// one), stamped with the record's date and the user's number.
void WriteChangeLog(TDBControl& db, const TTaskChangeLogData& record, int32_t user_no);

// Stores the entry as the container's next history entry (1 for its first)
// and returns that number; an entry without text stores nothing and returns
// 0. Holds the container's history rows until the change ends, so two
// additions never take one number.
int32_t AddHistory(StoreTx& tx, const ContainerRef& ref, const TTaskHistoryLog& entry);

}  // namespace ksl
