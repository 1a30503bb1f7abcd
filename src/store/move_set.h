// The containers that one move relocates, as every area's statements see
// them. The move procedure (moves.h) lists them in the connection's
// temporary table kMovedTable, and each area moves its rows with one
// statement joined against it, so a subtree of any size moves with a few
// statements per table. Its columns:
//   OldNo         the container's number in the source project (key)
//   NewNo         its number in the target project (the same within a group)
//   NewParent     its TreeParent afterwards
//   NewParentNos  its TreeParentNos afterwards
//   NewOrder      its TreeOrder afterwards; -1 keeps the order it has
//   NewAddress    its names path afterwards
//   NewAddrNos    its numbers path afterwards
//   History       the text of its history entry for the move; empty for none
// The table lives as long as the connection and holds one move at a time;
// it is filled and read inside the move's change.
#pragma once

#include <optional>

#include "store/refs.h"

namespace ksl {

inline constexpr const char* kMovedTable = "tmpMovedTask";

struct MoveSet {
  ContainerRef from;  // source group and project (container unused)
  ContainerRef to;    // target group and project
  std::optional<Owner> new_owner;

  bool ChangesProject() const { return from.project != to.project; }
};

}  // namespace ksl
