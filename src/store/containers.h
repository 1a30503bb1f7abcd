// Containers and projects: the group a project belongs to, container
// addresses, the log date and count stamps, and new container numbers.
//
// Functions take the connection a ProjStore lends (see store.h), or its
// transaction where they must run inside one; statement failures throw
// DbError. A ContainerRef's group is used only where files are touched.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "records/history.h"
#include "records/task.h"
#include "shared/datetime.h"
#include "store/refs.h"

namespace ksl {

class StoreTx;
class TDBControl;
class LogStoreLayout;
class TrashBin;
struct MoveSet;

// The main project of a project's group (tblProject.PNo), or nullopt when
// the project has no row. Requests name the group themselves ("PARENT");
// this is what they are checked against.
std::optional<int32_t> ReadProjectGroup(TDBControl& db, int32_t project);

// Where a container stands in its project, read from the database.
struct ContainerAddress {
  std::string name;  // the container's own name; the project's for container 0
  int32_t owner_no = -1;
  bool group_owner = false;
  int32_t parent = -1;  // TreeParent; -1 for the project itself
  // Names path including the container: project name + "\" + the names of
  // the ancestors and of the container, each followed by "\".
  std::string address;
  // Numbers path including the container: "0|" + numbers, each + "|".
  std::string addr_nos;
  // The same two paths of the parent (the project's for a top-level
  // container; empty for the project itself). parent_nos is the container's
  // stored TreeParentNos.
  std::string parent_address;
  std::string parent_nos;
};

// The address procedures of the container rows. Reads the container's row
// and then its ancestors, the ones its TreeParentNos names, with one query
// by their numbers: never the whole project. The project's own row is read
// once per project and kept, so a request that asks about many containers
// of one project reads it once. One per request; not thread safe.
class TTaskAddrProc {
 public:
  // The container's address, or nullopt when the container has no row
  // (container 0: when the project has none either; a missing project row
  // otherwise reads as an empty name and owner -1). An ancestor that has
  // vanished ends the walk up at it, as a container whose chain is broken
  // still has the part of its address below the gap.
  std::optional<ContainerAddress> Address(TDBControl& db, const ContainerRef& ref);

  // Fills the change-log record's name, owner, group-owner flag, Address and
  // AddrNos from the database for its PrjNo and TaskNo; false, with both
  // paths empty, when the container does not exist. The handlers take empty
  // AddrNos to mean the container is missing (215).
  bool ChangeAddress(TDBControl& db, TTaskChangeLogData& record);

  // True when the parent (a container of the project; 0 for the project
  // itself) is 0, or when its row exists and `addr_nos` equals its
  // TreeParentNos followed by its number and "|": the client's view of the
  // tree above the parent is current.
  static bool CheckTaskAddress(TDBControl& db, const ContainerRef& parent, const std::string& addr_nos);

 private:
  struct ProjectRow {
    int32_t no = -1;
    std::string name;
    int32_t owner_no = -1;
    bool group_owner = false;
    bool exists = false;
  };
  const ProjectRow& Project(TDBControl& db, int32_t project);

  ProjectRow project_;
};

// "0|3|9|" -> 3, 9. nullopt when the text is not a numbers path.
std::optional<std::vector<int32_t>> ParseNumbersPath(const std::string& path);

// Touch: sets LogDate of the container, or of the project for container 0.
void UpdateLogDate(TDBControl& db, const ContainerRef& ref, DateTime date);
// Sets LogDate and LogCount of the container, or of the project.
void UpdateLogDateCount(TDBControl& db, const ContainerRef& ref, DateTime date, int32_t count);
// Count and stamp: counts the container's logs, stores the count with the
// date, and returns it.
int32_t RecountLogs(TDBControl& db, const ContainerRef& ref, DateTime date);

// A new container number for the group: above every number a container of
// the group has or ever had, in this or any other process sharing the
// database. Locks the group's project row until the change ends (the next
// allocator in the group, in any process, waits for this change) and takes
// the highest number in use in the group's projects, the highest the group
// issued (its row's LastTaskNo) and the group folder's number file, which
// keeps the numbers of containers that are gone (KeepRemovedNo). Writes the
// number into LastTaskNo, so that on a database cluster, where the row lock
// holds on one node only, two nodes' allocations in the group conflict at
// commit and one runs again. A change that rolls back leaves no trace of its
// number, so the number may come again. As the group stays locked, the
// numbers after it are free for the same change too.
// Throws DbError when the group has no project row, std::runtime_error when
// the numbers are used up.
int32_t AllocateContainerNo(StoreTx& tx, const LogStoreLayout& layout, int32_t group);

// Before a change deletes a container or moves it out of its group: keeps
// its number in the group folder's number file when the file holds a lower
// one, so that the number is never given again. Throws std::runtime_error
// when the file cannot be written.
void KeepRemovedNo(const LogStoreLayout& layout, const ContainerRef& ref);

// The time of a change as the database keeps it: now, in whole seconds.
DateTime ChangeTimeNow();

// Bytes the text columns of container and project rows hold
// (sql/schema.sql); longer values are refused, never cut.
inline constexpr size_t kNameColumnSize = 1024;  // Name
inline constexpr size_t kIdColumnSize = 255;     // OwnerID, CoordinatorID, ClassID

// --- reading rows

// The project's own row as a container record: No 0, tree parent and order
// 0; nullopt when the project has no row.
std::optional<TTaskInfoData> ReadProjectInfo(TDBControl& db, int32_t project);

// Hands every container of the project to fn, ordered by TreeParent and
// then TreeOrder descending. The rows stream from the server, so a project
// of any size is never held whole; fn must not use the connection. Returns
// the number of rows.
int64_t ForEachProjectTask(TDBControl& db, int32_t project, const std::function<void(TTaskInfoData&)>& fn);

// Which class-typed containers (UseClassID) a coordination list holds: those
// of the coordination project, or of every other project, owned by one of
// the users (as a user owner) or one of the groups (as a group owner); with
// the reader's container mark of each.
struct ClassTaskQuery {
  bool coordination = false;
  std::vector<int32_t> users;
  std::vector<int32_t> groups;
  int32_t reader = 0;
};
// fn(container, the reader's mark of it if any). The record is refilled for
// every row; fn must not use the connection.
using ClassTaskFn = std::function<void(TTeamTaskData&, const std::optional<DateTime>&)>;
// Hands the containers to fn ordered by project and TreeParentNos, streamed
// from the server. Returns the number of rows.
int64_t ForEachClassTask(TDBControl& db, const ClassTaskQuery& query, const ClassTaskFn& fn);

// How many containers the list holds and the bytes of their text columns,
// for sizing a reply before the rows are streamed into it.
struct ClassTaskSize {
  int64_t rows = 0;
  int64_t text_bytes = 0;
};
ClassTaskSize MeasureClassTasks(TDBControl& db, const ClassTaskQuery& query);

// Whether the container (or, for container 0, the project) has a row.
bool ContainerExists(TDBControl& db, const ContainerRef& ref);

// The numbers of every container of the project.
std::vector<int32_t> ReadContainerNos(TDBControl& db, int32_t project);

// A container's place in its tree as its row stores it.
struct TreeRow {
  int32_t no = 0;
  std::string name;
  int32_t parent = 0;
  std::string parent_nos;  // TreeParentNos
  int32_t order = 0;
};

// Locks the container's row until the change ends (a change that adds
// below it, moves it or deletes it waits) and returns it; nullopt when the
// container has no row.
std::optional<TreeRow> LockContainerRow(StoreTx& tx, const ContainerRef& ref);

// Locks the row that stands for the container (for 0: the project's own
// row) until the change ends; false when that row is gone.
bool LockRowOf(StoreTx& tx, const ContainerRef& ref);

// Whether the container (for 0: the project) still has a row. A
// container's row stays locked until the change ends, so a deletion of it
// waits for the change.
bool LockExisting(StoreTx& tx, const ContainerRef& ref);

// Each listed container of the project with everything below it, locked
// until the change ends: the project's tree is read once without locks, and
// then only the rows of the subtrees are locked, by key, with the ranges of
// their children (a container added below one of them waits). Per listed
// container its rows, itself first and the rest by number; empty when it has
// no row. When the tree changed between the read and the locks, throws a
// DbError that counts as a lock conflict, so the change runs again.
std::vector<std::vector<TreeRow>> LockSubtrees(StoreTx& tx, const ContainerRef& project,
                                               const std::vector<int32_t>& roots);

// The listed containers of the project and the numbers of everything below
// them, from one read of the project's tree; a container without a row adds
// nothing.
std::vector<int32_t> ReadSubtreeNos(TDBControl& db, const ContainerRef& project,
                                    const std::vector<int32_t>& roots);

// The sub-containers of a container (of the project for 0), as they stand
// now (a locking read: a change adding one meanwhile is waited for).
int64_t CountChildTasks(StoreTx& tx, const ContainerRef& parent);

// --- adding

// How ADD_TASK places a new container among its siblings.
enum class TaskPos : uint16_t {
  kAfter = 0,  // after the reference position: its TreeOrder + 1
  kAt = 1,     // at the reference position; the siblings from there move up
  kLast = 2,   // after every sibling
};

struct AddTaskInput {
  TTaskInfoData record;   // TreeParent names the parent, TreeOrder the reference position
  uint16_t position = 0;  // a TaskPos; other values keep TreeOrder as given
  // The parent's numbers path as the client sees it, checked against the
  // database; without it the parent only has to exist.
  std::optional<std::string> client_parent_nos;
  int32_t user_no = 0;  // the creator: change log, read mark
  std::string user_id;  // the creator: history
};

struct AddTaskResult {
  bool parent_found = false;  // false: the parent is missing or moved (215); nothing was written
  int32_t no = 0;             // set as soon as the number is taken
  int32_t order = 0;
  DateTime log_date;
};

// Adds a container under the record's TreeParent in project ref.project of
// group ref.group (ref.container unused): checks the parent's place, takes a
// new number, makes room among the siblings, inserts the row, marks it read
// for the creator, writes its change-log row and a history entry with every
// property line. Runs inside the caller's change; statement failures throw,
// with `result` holding what was reached (the number taken).
void AddTask(StoreTx& tx, const LogStoreLayout& layout, const ContainerRef& ref, const AddTaskInput& input,
             AddTaskResult& result);

// --- changing rows (container 0: the project's row)

// Sets Name and LogDate.
void RenameContainer(TDBControl& db, const ContainerRef& ref, const std::string& name, DateTime date);

struct Colors {
  int32_t font = 0;
  int32_t background = 0;
};
void UpdateColors(TDBControl& db, const ContainerRef& ref, const Colors& colors);
// Sets the owner and LogDate.
void UpdateOwner(TDBControl& db, const ContainerRef& ref, const Owner& owner, DateTime date);
// Sets the coordinator (a user: no and id) and LogDate.
void UpdateCoordinator(TDBControl& db, const ContainerRef& ref, const Owner& coordinator, DateTime date);

// Sets MiniTree of one container; false when it has no row.
bool SetMiniTree(TDBControl& db, const ContainerRef& ref, bool value);
// Clears MiniTree on every container of the project that has it.
void ClearMiniTree(TDBControl& db, int32_t project);

// Which columns UpdateInfoFields writes.
struct InfoFields {
  ChangeSet fields;           // bit 18 writes nothing
  bool with_formula = false;  // bit 6 also writes FormulaFields
  bool set_log_date = false;  // also writes the record's LogDate
};
// Writes the columns named by the change set from the record into the row
// of ref (the record's No is not used). Nothing when no column is named.
void UpdateInfoFields(TDBControl& db, const ContainerRef& ref, const TTaskInfoData& record,
                      const InfoFields& what);

// The sub-containers of a container with what their sorts need, in the
// order they stand (TreeOrder, then number).
struct ChildOrder {
  int32_t no = 0;
  std::string name;
  std::string owner_id;
  DateTime start;
  DateTime end;
  int32_t order = 0;
  uint8_t gant_type = 0;
  std::string class_id;
};
std::vector<ChildOrder> ReadChildContainers(TDBControl& db, const ContainerRef& parent);
// Sets the TreeOrder of one container.
void SetTreeOrder(TDBControl& db, const ContainerRef& ref, int32_t order);
// Opens a gap: every sub-container of parent whose TreeOrder is at least
// `from` moves up by `by`.
void ShiftTreeOrder(TDBControl& db, const ContainerRef& parent, int32_t from, int32_t by);

// Takes a container of the coordination project out of its place: its
// sub-containers move up to its parent, the paths below it lose its number
// (tree rows, change-log rows, favourite links), and it becomes a top-level
// container. `place` is its address before. Returns its new place.
TreePlace DetachContainer(StoreTx& tx, const ContainerRef& ref, const ContainerAddress& place);

// Moves the rows of the containers of a move (move_set.h) to their new
// project, numbers, parents, paths, owner and orders.
void RelocateTaskRows(StoreTx& tx, const MoveSet& move);

// Deletes the container's row.
void DeleteTaskRow(TDBControl& db, const ContainerRef& ref);

// --- deleting

enum class DeleteOutcome {
  kDeleted,
  kMissing,      // the container has no row (215)
  kHasChildren,  // it still has sub-containers (214); nothing was deleted
};

// Deletes a container that has no sub-containers, with everything that
// belongs to it: its logs, permission rows, category links, read marks,
// change-log row, favourite links, repository row, history and queue orders,
// and its folder (into the bin). Records its deletion for the group's
// clients. Runs inside the caller's change.
DeleteOutcome DeleteContainer(StoreTx& tx, const LogStoreLayout& layout, TrashBin& trash,
                              const ContainerRef& ref);

// What DEL_ALL_DATA needs to know of a project's row.
struct ProjectState {
  int32_t group = 0;  // PNo
  bool enabled = false;
};
std::optional<ProjectState> ReadProjectState(TDBControl& db, int32_t project);
// Whether any enabled project lies in the group.
bool GroupHasEnabledProject(TDBControl& db, int32_t group);

// Removes the stored files of a project whose rows go elsewhere: for a main
// project (ref.project == ref.group) the whole group folder; for a
// sub-project the folder of each of its containers, each container recorded
// as deleted for the group's clients, and the folder of the project's own
// logs. Folders go into the bin. Runs inside the caller's change.
void DeleteProjectStore(StoreTx& tx, const LogStoreLayout& layout, TrashBin& trash, const ContainerRef& ref);

}  // namespace ksl
