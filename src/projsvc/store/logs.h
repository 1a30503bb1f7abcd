// Logs (tblTaskLog): counts and new log numbers, and what container
// deletion and moves do to a container's logs. The rest of the log
// operations join this file with the log requests.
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
class TLogStore;
struct MoveSet;

// The number of logs of the container (of the project's own logs for
// container 0).
int32_t CountLogs(TDBControl& db, const ContainerRef& ref);

// A new log number for the container: never given out before in it, by this
// or any other process sharing the database, not even when its highest log
// was deleted or moved away. Locks the container's row (the project's row
// for container 0) until the change ends, takes the highest number in use and
// the container folder's number file, and writes the new number into that
// file before returning it. Throws DbError when the container has no row,
// std::runtime_error when the number file cannot be written.
int32_t AllocateLogNo(StoreTx& tx, const TLogStore& layout, const ContainerRef& ref);

// Deletes every log row of the container. Returns the rows gone.
int64_t DeleteContainerLogs(TDBControl& db, const ContainerRef& ref);

// The logs of the containers of a move follow them.
void MoveLogs(TDBControl& db, const MoveSet& move);

}  // namespace ksl
