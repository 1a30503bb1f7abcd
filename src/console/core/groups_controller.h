// The database work of the permission groups, run through the window's
// ConsoleDbRunner: each operation hands back plain values or the error's
// text for the page to show. Borrows the runner.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "console/core/console_db_runner.h"
#include "console/core/groups_store.h"
#include "console/core/users_store.h"

namespace ksl {

class GroupsController {
 public:
  explicit GroupsController(ConsoleDbRunner& db) : db_(db) {}

  DbValue<std::vector<RoleGroupRow>> ReadGroups();
  DbValue<std::vector<TUserRec>> ReadMembers(int32_t grp_no);
  // The row as stored (see AddRoleGroup).
  DbValue<RoleGroupRow> AddGroup(const RoleGroupRow& row, int32_t floor);
  DbOutcome RenameGroup(int32_t grp_no, const std::string& name);
  // A link row alone, or the group with its links and members.
  DbOutcome DeleteRow(int32_t no, int32_t grp_no, bool link);
  DbOutcome MoveGroup(int32_t no, int32_t parent, const std::vector<RoleGroupStep>& steps);
  DbOutcome AddMembers(int32_t grp_no, const std::vector<int32_t>& users);
  DbOutcome RemoveMembers(int32_t grp_no, const std::vector<int32_t>& users);
  // (GroupNo, UserNo) of every membership.
  DbValue<std::vector<std::pair<int32_t, int32_t>>> ReadAllMemberships();

 private:
  ConsoleDbRunner& db_;
};

}  // namespace ksl
