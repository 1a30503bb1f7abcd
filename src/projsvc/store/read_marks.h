// Read marks (tblUserReadLog): for one user, the change time of a container
// (ReadType "T", LogNo 0) or of a log (ReadType "L") when the user last saw
// it. A user has at most one mark per item: a unique key keeps it so, and a
// mark is written as an upsert.
//
// Functions take the connection a ProjStore lends (see store.h); statement
// failures throw DbError.
#pragma once

#include <cstdint>
#include <optional>

#include "projsvc/store/refs.h"
#include "shared/datetime.h"

namespace ksl {

class TDBControl;

// The user's mark of the container / of the log, if any.
std::optional<DateTime> ReadReadMark(TDBControl& db, int32_t user, const ContainerRef& ref);
std::optional<DateTime> ReadReadMark(TDBControl& db, int32_t user, const LogRef& ref);

// Makes the user's mark of the item equal `date` (the item's change time),
// whether or not there was one. The database keeps whole seconds.
void SetReadMark(TDBControl& db, int32_t user, const ContainerRef& ref, DateTime date);
void SetReadMark(TDBControl& db, int32_t user, const LogRef& ref, DateTime date);

}  // namespace ksl
