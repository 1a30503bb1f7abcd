/*
 * Sorts a container's sub-containers and carries out a move of containers together with their
 * subtrees. SortChildren orders the ChildOrder rows, and ReorderChildren writes the positions 1,
 * 2, ... back as TreeOrder. TMoveTaskProc::Run checks and locks the target parent and locks each
 * listed subtree. It drops listed roots that lie inside another listed subtree, then walks each
 * remaining subtree depth first to build one MovedEntry per container. The entries are loaded into
 * the temporary kMovedTable, and each area's statement then joins against that table to relocate
 * its rows. When the group changes, the folders are renamed before any row moves.
 */
#include "store/moves.h"

#include <algorithm>
#include <climits>
#include <set>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "db/dbcontrol.h"
#include "records/history.h"
#include "shared/fileutil.h"
#include "store/categories.h"
#include "store/deletions.h"
#include "store/favourites.h"
#include "store/folders.h"
#include "store/history.h"
#include "store/log_store.h"
#include "store/logs.h"
#include "store/move_set.h"
#include "store/permissions.h"
#include "store/read_marks.h"
#include "store/store.h"

namespace ksl {
namespace {

// Descending natural order: true when a sorts before b.
int Descending(const std::string& a, const std::string& b) { return NaturalCompare(b, a); }

// The period a container's dates span for the date sort; nullopt without dates.
struct Span {
  DateTime start;
  DateTime end;
};
// A point container spans its whole start day, from DateOnly() to 86,400,000 − 1 ms after it.
// Period and period-block containers span start to end, and every other Gantt type has no span.
std::optional<Span> DatesOf(const ChildOrder& child) {
  switch (child.gant_type) {
    case kGantPeriod:
    case kGantPeriodBlock:
      return Span{child.start, child.end};
    case kGantPoint:
      return Span{child.start, child.start.DateOnly().AddMillis(86'400'000 - 1)};
    default:
      return std::nullopt;
  }
}

// One container of a move: where it is and where it goes.
struct MovedEntry {
  int32_t old_no = 0;
  int32_t new_no = 0;
  int32_t new_parent = 0;
  std::string new_parent_nos;
  int32_t new_order = -1;
  std::string old_address;
  std::string new_address;
  std::string new_addr_nos;
  std::string history;
};

// Creates the table on its first use in the connection and empties it, so rows from an earlier
// move never join this one. Rows go in batches of up to 100 per insert, and each row binds
// parameters suffixed with its index in the batch: row 2 of a batch binds :O2 through :H2. With
// 250 entries this runs inserts of 100, 100 and 50 rows.
void FillMovedTable(TDBControl& db, const std::vector<MovedEntry>& entries) {
  db.SetSQL(std::string("create temporary table if not exists ") + kMovedTable +
            " (OldNo int not null primary key, NewNo int not null, NewParent int not null,"
            " NewParentNos longtext, NewOrder int not null, NewAddress longtext, NewAddrNos longtext,"
            " History longtext) engine=InnoDB");
  db.ExecSQL();
  db.SetSQL(std::string("delete from ") + kMovedTable);
  db.ExecSQL();
  constexpr size_t kRowsPerInsert = 100;
  for (size_t first = 0; first < entries.size(); first += kRowsPerInsert) {
    const size_t count = std::min(kRowsPerInsert, entries.size() - first);
    std::string sql =
        std::string("insert into ") + kMovedTable +
        " (OldNo, NewNo, NewParent, NewParentNos, NewOrder, NewAddress, NewAddrNos, History) values ";
    for (size_t i = 0; i < count; ++i) {
      const std::string n = std::to_string(i);
      sql.append(i > 0 ? ",(" : "(");
      for (const char* column : {":O", ",:N", ",:P", ",:Q", ",:R", ",:A", ",:B", ",:H"})
        sql.append(column).append(n);
      sql.append(")");
    }
    db.SetSQL(sql);
    for (size_t i = 0; i < count; ++i) {
      const MovedEntry& e = entries[first + i];
      const std::string n = std::to_string(i);
      db.SetParam("O" + n, e.old_no);
      db.SetParam("N" + n, e.new_no);
      db.SetParam("P" + n, e.new_parent);
      db.SetParam("Q" + n, e.new_parent_nos);
      db.SetParam("R" + n, e.new_order);
      db.SetParam("A" + n, e.new_address);
      db.SetParam("B" + n, e.new_addr_nos);
      db.SetParam("H" + n, e.history);
    }
    db.ExecSQL();
  }
}

}  // namespace

void SortChildren(std::vector<ChildOrder>& children, uint16_t order_type) {
  const auto by_name = [](const ChildOrder& a, const ChildOrder& b) {
    // When the names compare equal, the tie goes to class_id, also in descending natural order.
    if (const int c = Descending(a.name, b.name); c != 0) return c < 0;
    return Descending(a.class_id, b.class_id) < 0;
  };
  switch (order_type) {
    case kOrderByName:
      std::stable_sort(children.begin(), children.end(), by_name);
      break;
    case kOrderByOwner:
      std::stable_sort(children.begin(), children.end(), [&](const ChildOrder& a, const ChildOrder& b) {
        if (const int c = Descending(a.owner_id, b.owner_id); c != 0) return c < 0;
        return by_name(a, b);
      });
      break;
    case kOrderByDate:
      std::stable_sort(children.begin(), children.end(), [](const ChildOrder& a, const ChildOrder& b) {
        const std::optional<Span> sa = DatesOf(a);
        const std::optional<Span> sb = DatesOf(b);
        // If either child has no span, a precedes b only when a is undated and b is dated. Two
        // undated children therefore compare equal, and stable_sort keeps their order.
        if (!sa || !sb) return !sa && sb;  // undated first
        // Compared as numbers: ordering DateTime values trips clang-tidy over the defaulted <=>.
        if (sa->start.Millis() != sb->start.Millis()) return sa->start.Millis() > sb->start.Millis();
        if (sa->end.Millis() != sb->end.Millis()) return sa->end.Millis() < sb->end.Millis();
        return Descending(a.name, b.name) < 0;
      });
      break;
    default:
      break;  // the order they stand in
  }
}

void ReorderChildren(TDBControl& db, const ContainerRef& parent, uint16_t order_type) {
  std::vector<ChildOrder> children = ReadChildContainers(db, parent);
  SortChildren(children, order_type);
  // Only children whose TreeOrder differs from their 1-based position are written, so a list that
  // is already in order writes nothing.
  for (size_t i = 0; i < children.size(); ++i) {
    const auto order = static_cast<int32_t>(i + 1);
    if (children[i].order != order) SetTreeOrder(db, {parent.group, parent.project, children[i].no}, order);
  }
}

// Every return before the folder and row writes below leaves the database unchanged, which is why
// all the checks come first.
TMoveTaskProc::Outcome TMoveTaskProc::Run(StoreTx& tx, const LogStoreLayout& layout, TrashBin& trash) {
  tx.HoldGroup(source.group);
  tx.HoldGroup(target.group);
  moved_ = 0;
  TDBControl& db = tx.Db();
  TTaskAddrProc addresses;

  // Where they go: the target parent as it stands, locked so it stays there.
  TreePlace target_place;
  // A project target has no container row, so its place comes from the address lookup alone. A
  // container target is row-locked, and its numbers path (the parent's path plus its own number
  // and "|") must equal the path the client saw.
  if (target.IsProject()) {
    const std::optional<ContainerAddress> project = addresses.Address(db, target);
    if (!project) return Outcome::kTargetMoved;
    target_place = {project->address, project->addr_nos};
  } else {
    const std::optional<TreeRow> row = LockContainerRow(tx, target);
    if (!row) return Outcome::kTargetMoved;
    target_place.addr_nos = row->parent_nos + std::to_string(target.container) + "|";
    if (target_parent_nos != target_place.addr_nos) return Outcome::kTargetMoved;
    const std::optional<ContainerAddress> address = addresses.Address(db, target);
    if (!address) return Outcome::kTargetMoved;
    target_place.address = address->address;
  }

  // What moves, from the database: each listed container with its subtree.
  // A listed container below another listed one moves with it, once.
  std::vector<int32_t> roots;
  // listed drops duplicate numbers from the request, while roots keeps the first-seen order that
  // later sets the TreeOrder offsets.
  std::set<int32_t> listed;
  for (const int32_t no : containers) {
    if (listed.insert(no).second) roots.push_back(no);
  }
  std::vector<std::vector<TreeRow>> subtrees = LockSubtrees(tx, source, roots);
  std::set<int32_t> below;
  for (const std::vector<TreeRow>& rows : subtrees) {
    // Each subtree comes back with its root first. An empty one means the listed container has no
    // row in the source project.
    if (rows.empty()) return Outcome::kSourceMissing;
    for (size_t i = 1; i < rows.size(); ++i) below.insert(rows[i].no);
  }
  // Drops whole subtrees whose root also appears below another listed root, so those containers
  // move once, with their ancestor. For example, listing 4 and its child 7 leaves only the subtree
  // of 4.
  std::erase_if(subtrees, [&below](const std::vector<TreeRow>& rows) { return below.count(rows[0].no) > 0; });
  if (source.project == target.project) {
    for (const auto& rows : subtrees) {
      // Within one project, a numbers path for the target that contains "|n|" for a moved root n
      // means the target is that root or lies below it.
      if (target_place.addr_nos.find("|" + std::to_string(rows[0].no) + "|") != std::string::npos) {
        return Outcome::kIntoOwnSubtree;
      }
    }
  }

  size_t total = 0;
  for (const auto& rows : subtrees) total += rows.size();
  // Only a move to another group hands out new numbers; inside a group NewNo equals OldNo.
  const bool renumber = source.group != target.group;
  int32_t next_no = 0;
  if (renumber) {
    // The target group stays locked: the numbers after the first are free too.
    next_no = AllocateContainerNo(tx, layout, target.group);
    // The move uses the numbers next_no through next_no + total − 1, and the 64-bit sum catches a
    // run past INT32_MAX. For example, next_no = INT32_MAX − 1 with 3 containers would end at
    // INT32_MAX + 1.
    if (int64_t{next_no} + static_cast<int64_t>(total) - 1 > INT32_MAX) {
      throw std::runtime_error("The container numbers of group " + std::to_string(target.group) +
                               " are used up");
    }
  }

  std::vector<MovedEntry> entries;
  entries.reserve(total);
  for (size_t s = 0; s < subtrees.size(); ++s) {
    const std::vector<TreeRow>& rows = subtrees[s];
    std::unordered_map<int32_t, std::vector<const TreeRow*>> children;
    // Children are indexed by their parent's number, skipping the root, so the walk below can find
    // them.
    for (size_t i = 1; i < rows.size(); ++i) children[rows[i].parent].push_back(&rows[i]);
    // Only the root's present address is looked up. The old address of each descendant is built
    // from it by appending names.
    const std::optional<ContainerAddress> root_address =
        addresses.Address(db, {source.group, source.project, rows[0].no});
    if (!root_address) return Outcome::kSourceMissing;

    // Depth first from the root; a container's entry comes before its children's.
    struct Visit {
      const TreeRow* row;
      size_t parent_entry;  // index into entries; SIZE_MAX for the root
    };
    // A stack of pending visits: each visit's parent entry is already in entries when the visit is
    // popped.
    std::vector<Visit> stack{{&rows[0], SIZE_MAX}};
    while (!stack.empty()) {
      const Visit visit = stack.back();
      stack.pop_back();
      MovedEntry e;
      e.old_no = visit.row->no;
      // Numbers are handed out in visit order and run on across all subtrees.
      e.new_no = renumber ? next_no++ : e.old_no;
      if (visit.parent_entry == SIZE_MAX) {
        e.new_parent = target.container;
        e.new_parent_nos = target_place.addr_nos;
        // The roots take target_order, target_order + 1, ... in subtree order. Descendants keep
        // new_order −1 and so keep their own orders.
        e.new_order = target_order >= 0 ? target_order + static_cast<int32_t>(s) : -1;
        e.old_address = root_address->address;
        // Each path ends with a backslash, so a child's path is its parent's path plus its name
        // and "\".
        e.new_address = target_place.address + visit.row->name + "\\";
      } else {
        const MovedEntry& parent = entries[visit.parent_entry];
        e.new_parent = parent.new_no;
        e.new_parent_nos = parent.new_addr_nos;
        e.old_address = parent.old_address + visit.row->name + "\\";
        e.new_address = parent.new_address + visit.row->name + "\\";
      }
      e.new_addr_nos = e.new_parent_nos + std::to_string(e.new_no) + "|";
      TTaskHistoryLog history;
      // A move that keeps the names path writes no Move lines, and the entry's history stays empty
      // only when no new owner is given either.
      if (e.old_address != e.new_address) {
        history.AddLine("Move : From \"" + e.old_address + "\"");
        history.AddLine("       To   \"" + e.new_address + "\"");
      }
      if (new_owner) history.AddLine("Owner : " + new_owner->id);
      e.history = std::move(history.Content);
      entries.push_back(std::move(e));
      const auto kids = children.find(visit.row->no);
      if (kids == children.end()) continue;
      // Children record the parent by index into entries, because an index stays valid while the
      // vector grows.
      for (const TreeRow* kid : kids->second) stack.push_back({kid, entries.size() - 1});
    }
  }

  // Folders first: a statement failing after them still puts them back.
  if (renumber) {
    int32_t highest = 0;
    for (const MovedEntry& e : entries) highest = std::max(highest, e.old_no);
    KeepRemovedNo(layout, {source.group, source.project, highest});
    std::vector<FolderMoveRecord> records;
    records.reserve(entries.size());
    for (const MovedEntry& e : entries) {
      records.push_back({{source.group, source.project, e.old_no}, {target.group, target.project, e.new_no}});
    }
    RecordFolderMoves(tx, layout, records);
    // After a lost commit answer: landed when the first container has its row
    // under its new number (never given out before); else the folders go
    // back, and when it cannot be told the record leaves them to the sweep.
    const ContainerRef first{target.group, target.project, entries.front().new_no};
    tx.LandedIf([first](TDBControl& check) { return ContainerExists(check, first); }, [] {});
    for (const MovedEntry& e : entries) {
      const std::string to = layout.ContainerDir({target.group, target.project, e.new_no});
      // Never a number given out before: a stray folder.
      if (FolderExists(to)) trash.Take(tx, to, {TrashEntry::Kind::kStray, {}});
      MoveFolderInChange(tx, {layout.ContainerDir({source.group, source.project, e.old_no}), to});
    }
  }
  // The table is filled after the folders are renamed and before every joined statement below, all
  // of which read it.
  FillMovedTable(db, entries);
  // Called with the number of moved roots, which is how many TreeOrder values the roots take from
  // target_order on.
  if (target_order >= 0) ShiftTreeOrder(db, target, target_order, static_cast<int32_t>(subtrees.size()));

  const MoveSet move{source, target, new_owner};
  RelocateTaskRows(tx, move);
  MoveChangeLogRows(db, move);
  MoveFavouriteLinks(db, move);
  // Project-keyed side tables follow only when the project changes. Within one project, only the
  // container rows and the tables moved above are relocated.
  if (move.ChangesProject()) {
    DeleteMovedCategoryLinks(db, move);
    RecordMovedAway(db, move);
    if (source.project == 0) {
      DeleteMovedQueueOrders(db, move);  // coordination queues do not leave the coordination project
    } else {
      MoveQueueOrders(db, move);
    }
    MovePrjUsers(db, move);
    MoveHistory(db, move);
    MoveReadMarks(db, move);
    MoveLogs(db, move);
    MoveRepoTaskPrefix(db, move);
  }
  AddMoveHistory(db, move, user_id, ChangeTimeNow());

  // Counts every container moved, descendants included; a failed run leaves 0 from the start of
  // Run.
  moved_ = entries.size();
  return Outcome::kMoved;
}

}  // namespace ksl
