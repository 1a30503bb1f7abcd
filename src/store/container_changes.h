// What every change of a container leaves behind, written by one call so no
// change forgets a part: the requester's read mark (the requester has seen
// what they changed), the container's change-log row (which tells the
// suite's other services what changed last) and the history entry shown to
// users.
//
// Runs inside the caller's change (see store.h); statement failures throw
// DbError.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/history.h"
#include "shared/datetime.h"
#include "store/refs.h"

namespace ksl {

class StoreTx;

// How the change-log row names the container when the change itself decides
// it (a new name, a new place, a new owner).
struct ChangedAs {
  std::string name;
  TreePlace place;
  Owner owner;  // only no and group are kept
};

struct ContainerChange {
  ContainerRef ref;
  DateTime date;        // the change time, in whole seconds (ChangeTimeNow)
  int32_t user_no = 0;  // the requester: read mark and change-log row
  std::string user_id;  // the requester: history entry
  // The logs of the container that changed: the requester's marks go to
  // them instead of to the container.
  std::vector<int32_t> logs;
  // The change-log row's name, paths and owner; read from the database when
  // not given.
  std::optional<ChangedAs> as;
  // The history entry's lines (CR LF between them); no entry when empty.
  std::string history;
  // False: a change the container's readers are not told of (no read mark,
  // no change-log row), only its history entry.
  bool announce = true;
};

// Writes what the change leaves behind. False, writing nothing, when the
// change-log row is to be read from the database and the container has no
// row.
bool ContainerChanged(StoreTx& tx, const ContainerChange& change);

// The lines of the history entry of a change of the properties `changes`
// with the values of `task`, as ContainerChange::history takes them.
std::string HistoryLines(const ChangeSet& changes, const TTaskInfoData& task);

}  // namespace ksl
