// The statements of the permission groups: the rows of tblRoleGroup (a
// group's main row and its links), the members in tblRoleGroupUsers, and the
// owner columns of the containers and projects a group owns.
//
// Plain functions over the caller's connection; every value bound; a change
// of several statements runs in one transaction. Statement failures throw
// DbError.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ksl {

class TDBControl;

struct RoleGroupRow {
  int32_t No = 0;
  int32_t GrpNo = 0;
  int32_t PNo = 0;
  int32_t Step = 1;
  std::string Name;

  bool operator==(const RoleGroupRow&) const = default;
};

// Every row, parents before children as far as their stored depth says.
std::vector<RoleGroupRow> ReadRoleGroups(TDBControl& db);

// Adds a row with a new number: above the largest row number, above `floor`
// (the highest number ever issued, kept by the caller) and never below 2.
// A new group when `grp_no` is 0 (GrpNo = its own No), else a link of that
// group. Returns the row as stored.
RoleGroupRow AddRoleGroup(TDBControl& db, const RoleGroupRow& row, int32_t floor);

// A row's new depth, for a move.
struct RoleGroupStep {
  int32_t No = 0;
  int32_t Step = 1;
};
// Moves the row under `parent` (0: the top) and stores the depth of every
// row of the moved subtree, in one transaction.
void MoveRoleGroup(TDBControl& db, int32_t no, int32_t parent, const std::vector<RoleGroupStep>& steps);

// Renames every row of the group and the owner ID of the containers and
// projects it owns, in one transaction.
void RenameRoleGroup(TDBControl& db, int32_t grp_no, const std::string& name);
// Deletes one link row.
void DeleteRoleGroupLink(TDBControl& db, int32_t no);
// Deletes the group: its members, every row of it (main row and links), and
// its ownership of containers and projects (owner 0, "unassigned"), in one
// transaction.
void DeleteRoleGroup(TDBControl& db, int32_t grp_no);

// Adds the users not yet members, in one transaction; returns how many were
// added.
int AddGroupMembers(TDBControl& db, int32_t grp_no, const std::vector<int32_t>& users);
void RemoveGroupMembers(TDBControl& db, int32_t grp_no, const std::vector<int32_t>& users);
// (GroupNo, UserNo) of every membership, by group and user.
std::vector<std::pair<int32_t, int32_t>> ReadAllMemberships(TDBControl& db);

}  // namespace ksl
