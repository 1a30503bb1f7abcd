/*
 * Forwards each permission-group operation to a store function through the runner: reads go
 * through db_.Call and come back as a value, changes go through db_.Do and come back as an
 * outcome. Each lambda captures its arguments by value, so the work holds its own copies of rows,
 * names and number lists.
 */
#include "console/core/groups_controller.h"

namespace ksl {

DbValue<std::vector<RoleGroupRow>> GroupsController::ReadGroups() {
  return db_.Call<std::vector<RoleGroupRow>>([](TDBControl& db) { return ReadRoleGroups(db); });
}

DbValue<std::vector<TUserRec>> GroupsController::ReadMembers(int32_t grp_no) {
  return db_.Call<std::vector<TUserRec>>([grp_no](TDBControl& db) { return ReadUsersOfGroup(db, grp_no); });
}

DbValue<RoleGroupRow> GroupsController::AddGroup(const RoleGroupRow& row, int32_t floor) {
  return db_.Call<RoleGroupRow>([row, floor](TDBControl& db) { return AddRoleGroup(db, row, floor); });
}

DbOutcome GroupsController::RenameGroup(int32_t grp_no, const std::string& name) {
  return db_.Do([grp_no, name](TDBControl& db) { RenameRoleGroup(db, grp_no, name); });
}

// `link` picks the statement: a link row is deleted by its own number, while a group is deleted by
// its group number together with its links and members.
DbOutcome GroupsController::DeleteRow(int32_t no, int32_t grp_no, bool link) {
  return db_.Do([no, grp_no, link](TDBControl& db) {
    if (link) {
      DeleteRoleGroupLink(db, no);
    } else {
      DeleteRoleGroup(db, grp_no);
    }
  });
}

DbOutcome GroupsController::MoveGroup(int32_t no, int32_t parent, const std::vector<RoleGroupStep>& steps) {
  return db_.Do([no, parent, steps](TDBControl& db) { MoveRoleGroup(db, no, parent, steps); });
}

DbOutcome GroupsController::AddMembers(int32_t grp_no, const std::vector<int32_t>& users) {
  return db_.Do([grp_no, users](TDBControl& db) { AddGroupMembers(db, grp_no, users); });
}

DbOutcome GroupsController::RemoveMembers(int32_t grp_no, const std::vector<int32_t>& users) {
  return db_.Do([grp_no, users](TDBControl& db) { RemoveGroupMembers(db, grp_no, users); });
}

DbValue<std::vector<std::pair<int32_t, int32_t>>> GroupsController::ReadAllMemberships() {
  // The qualified name is needed because, inside this member, an unqualified ReadAllMemberships
  // would find the member itself rather than the store function.
  return db_.Call<std::vector<std::pair<int32_t, int32_t>>>(
      [](TDBControl& db) { return ::ksl::ReadAllMemberships(db); });
}

}  // namespace ksl
