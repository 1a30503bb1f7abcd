// Permission rows of projects (tblPrjUsers): which user or group holds which
// permission text on a container (RefType 0), a coordination team (1) or a
// team member (2) of a project; and the project's stamp of their last change
// (tblProject.UsersDate).
//
// Functions take the connection a ProjStore lends (see store.h); statement
// failures throw DbError.
#pragma once

#include <cstdint>
#include <vector>

#include "records/project.h"
#include "shared/datetime.h"
#include "store/refs.h"

namespace ksl {

class TDBControl;
struct MoveSet;

// What RefType says RefNo means.
inline constexpr uint8_t kRefContainer = 0;
inline constexpr uint8_t kRefTeam = 1;
inline constexpr uint8_t kRefMember = 2;
// Bytes the permission text column holds (sql/schema.sql).
inline constexpr size_t kPermissionColumnSize = 64;

// The item a set of permission rows belongs to.
struct PermissionItem {
  int32_t project = 0;
  int32_t ref_no = 0;  // 0 or above
  uint8_t ref_type = kRefContainer;
};

// Every permission row of the project, as the database returns them.
std::vector<TPrjUser> ReadProjectUsers(TDBControl& db, int32_t project);

// A project's permission row with its project.
struct ProjectPermission {
  int32_t project = 0;
  TPrjUser row;
};
// The permission rows of the projects that reach the user: the user's own
// rows (Type 1) and every row for everyone (other Types), by project and
// RefNo.
std::vector<ProjectPermission> ReadUserPermissions(TDBControl& db, const std::vector<int32_t>& projects,
                                                   int32_t user);

// Deletes the permission rows that refer to the team (RefType 1) / to the
// user as a team member (RefType 2), in every project.
void DeleteTeamRows(TDBControl& db, int32_t team);
void DeleteMemberRows(TDBControl& db, int32_t user);

// Deletes the rows of one item. Returns the rows gone.
int64_t DeleteItemUsers(TDBControl& db, const PermissionItem& item);
// Adds one row to the project.
void InsertPrjUser(TDBControl& db, int32_t project, const TPrjUser& row);
// Stamps the project's UsersDate.
void TouchUsersDate(TDBControl& db, int32_t project, DateTime date);

// The container rows of the containers of a move follow them.
void MovePrjUsers(TDBControl& db, const MoveSet& move);

}  // namespace ksl
