// Read marks (tblUserReadLog): for one user, the change time of a container
// (type "T", log 0) or a log (type "L") when the user last saw it. Callers
// pass log -1 to mean the container's mark.
//
// Every operation runs on the caller's TDBControl (one thread at a time);
// statement failures throw DbError. Marks are written without locking: two
// requests of one user may both insert a mark for the same item, and reads
// then take the first row.
#pragma once

#include <cstdint>
#include <optional>

#include "shared/datetime.h"

namespace ksl {

class TDBControl;

// The user's mark of the container (log -1) or of the log, if any.
std::optional<DateTime> ReadReadMark(TDBControl& db, int32_t project, int32_t user, int32_t log,
                                     int32_t container);
// Log -1 stores type "T" with LogNo 0.
void InsertReadMark(TDBControl& db, int32_t project, int32_t user, DateTime date, int32_t log,
                    int32_t container);
void UpdateReadMark(TDBControl& db, int32_t project, int32_t user, DateTime date, int32_t log,
                    int32_t container);

// Makes the user's mark of the item equal `date` (the item's change time):
// inserts one when there is none, updates one whose date differs, and writes
// nothing when it already holds that date. The database keeps whole seconds,
// so `date` is compared without its milliseconds.
void SetReadMark(TDBControl& db, int32_t user, int32_t project, DateTime date, int32_t log,
                 int32_t container);

}  // namespace ksl
