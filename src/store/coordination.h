// The coordination view's own rows: teams (tblTeam) with their members
// (tblTeamMember, one team per member), and the users' queue orders
// (tblMyTaskQueueOrder, one row per user and container). The containers it
// lists are read by containers.h (ForEachClassTask); teams and members are
// global to the installation.
//
// Functions take the connection a ProjStore lends (see store.h), or its
// transaction where they must run inside one; statement failures throw
// DbError.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "records/team.h"
#include "store/refs.h"

namespace ksl {

class StoreTx;
class TDBControl;

// The project that holds the coordination containers.
inline constexpr int32_t kCoordinationProject = 0;
// Bytes a team name column holds (sql/schema.sql).
inline constexpr size_t kTeamNameSize = 1024;

// Every team, by number.
std::vector<TTeamData> ReadTeams(TDBControl& db);
// Every membership, by team and then member.
std::vector<TTeamMemberData> ReadTeamMembers(TDBControl& db);

// Adds a team and returns its number: one above every number a team, a
// membership or a team's permission row uses, so a new team never inherits
// the members or rows a deleted one left. Locks the coordination project's
// row and the team table's end until the change ends.
int32_t AddTeam(StoreTx& tx, const std::string& name);
// Renames the team; false when it has no row.
bool RenameTeam(TDBControl& db, int32_t team, const std::string& name);
// Deletes the team and every permission row that refers to it; its
// memberships stay.
void DeleteTeam(TDBControl& db, int32_t team);

// A membership: the user in the team.
struct Membership {
  int32_t team = 0;
  int32_t user = 0;
};
// Puts the user into the team: a user already in a team changes team (a
// member belongs to one team), one already in it stays as it is.
void AddTeamMember(TDBControl& db, const Membership& member);
// Sets the team of the user's membership; false when the user has none.
bool MoveTeamMember(TDBControl& db, const Membership& member);
// The coordination containers the user owns as a user owner.
int64_t CountOwnTasks(TDBControl& db, int32_t user);
// Deletes the user's membership and the permission rows that refer to the
// user as a member.
void RemoveTeamMember(TDBControl& db, int32_t user);

// One user's place for one container in the coordination queue.
struct QueueOrder {
  int32_t user = 0;
  ContainerRef task;    // project and container (group unused)
  int32_t order = 0;    // position
  ContainerRef parent;  // project and container it is queued under (group unused)
};
// The queue-order rows of the users, by user, project and container.
std::vector<QueueOrder> ReadQueueOrders(TDBControl& db, const std::vector<int32_t>& users);
// Writes the user's row for the container (one row per user and container:
// an existing row takes the new order and parent).
void SaveQueueOrder(TDBControl& db, const QueueOrder& row);
// Sets order and parent of the user's row for the container; false when
// there is no such row.
bool UpdateQueueOrder(TDBControl& db, const QueueOrder& row);

}  // namespace ksl
