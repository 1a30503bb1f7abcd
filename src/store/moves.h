// Rearranging containers: the order of the sub-containers of a container
// (REORDER_SUBTASK), and moving containers with everything below them to
// another parent, project or group (MOV_TASK).
//
// Functions take the connection a ProjStore lends (see store.h), or its
// transaction where they must run inside one; statement failures throw
// DbError, failed folder moves std::runtime_error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/containers.h"
#include "store/refs.h"

namespace ksl {

class StoreTx;
class TDBControl;
class LogStoreLayout;
class TrashBin;

// How REORDER_SUBTASK sorts; any other type keeps the order the children
// stand in.
inline constexpr uint16_t kOrderByName = 0;
inline constexpr uint16_t kOrderByOwner = 2;
inline constexpr uint16_t kOrderByDate = 3;

// Sorts sub-containers for an order type: the first of the list gets
// TreeOrder 1, and since lists show the highest TreeOrder first it is shown
// last. By name: name, then type, each descending in natural order (Z before
// A, 10 before 9, letter case ignored). By owner: owner ID, name, type, each
// descending. By date: containers without dates first, then later start
// first, then earlier end first, then name descending. Equal keys keep
// their order.
void SortChildren(std::vector<ChildOrder>& children, uint16_t order_type);

// Renumbers the sub-containers of the parent 1, 2, ... in the sorted order.
void ReorderChildren(TDBControl& db, const ContainerRef& parent, uint16_t order_type);

// Moves containers, each with everything below it, under a target parent:
// within a project, to another project of the group (numbers kept), or to
// another group (new numbers, folders moved). Their side tables follow
// (logs, history, read marks, permission rows, change-log rows, favourite
// links, queue orders, repository rows); leaving a project also takes them
// out of its categories and records them as gone there. Each moved container
// whose names path changes gets a history entry.
class TMoveTaskProc {
 public:
  enum class Outcome {
    kMoved,
    kTargetMoved,     // the target parent is missing or not where the client saw it (215)
    kSourceMissing,   // a listed container has no row in the source project
    kIntoOwnSubtree,  // the target parent is a moved container or below one
  };

  ContainerRef source;  // group and project of the containers
  ContainerRef target;  // group, project and parent container to move under
  // The target parent's numbers path as the client saw it.
  std::string target_parent_nos;
  std::vector<int32_t> containers;  // the containers to move, in order
  // The TreeOrder of the first moved container; the next get the following
  // ones. Negative: they keep their orders.
  int32_t target_order = -1;
  std::optional<Owner> new_owner;  // given to every moved container
  std::string user_id;             // the mover, for the history

  // Runs the move inside the change. Nothing is written unless it returns
  // kMoved. Folders that move are renamed inside the change (back when it
  // rolls back); a stray folder in the way goes to the bin.
  Outcome Run(StoreTx& tx, const LogStoreLayout& layout, TrashBin& trash);

  // How many containers the last run moved, those below the listed ones
  // included.
  size_t Moved() const { return moved_; }

 private:
  size_t moved_ = 0;
};

}  // namespace ksl
