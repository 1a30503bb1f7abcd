// Containers and projects: the group a project belongs to, container
// addresses, the log date and count stamps, and new container numbers.
//
// Functions take the connection a ProjStore lends (see store.h), or its
// transaction where they must run inside one; statement failures throw
// DbError. A ContainerRef's group is used only where files are touched.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "projsvc/store/refs.h"
#include "shared/datetime.h"

namespace ksl {

class StoreTx;
class TDBControl;
class TLogStore;
struct TTaskChangeLogData;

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

// A new container number for the group: never given out before in the
// group, by this or any other process sharing the database, not even when
// the highest container was deleted or moved away. Locks the group's project
// row until the change ends, takes the highest number in use anywhere in the
// group and the group folder's number file, and writes the new number into
// that file before returning it, so a change that rolls back afterwards
// wastes the number rather than letting it be reused. Throws DbError when
// the group has no project row, std::runtime_error when the number file
// cannot be written.
int32_t AllocateContainerNo(StoreTx& tx, const TLogStore& layout, int32_t group);

}  // namespace ksl
