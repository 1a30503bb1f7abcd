// The permission groups apart from their widgets: the tree of group rows
// with the two rows that exist only in memory (the root "Permission
// Groups" and "Everyone"), the rules for adding, moving, linking and
// deleting, and "Groups.dat", through which the main service learns the
// groups and their members.
//
// Not thread safe; the Users dialog owns one on the window's thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "console/core/groups_store.h"

namespace ksl {

constexpr int32_t kRootGroupNo = 0;
constexpr int32_t kEveryoneGroupNo = 1;

struct TRoleGroup {
  int32_t No = 0;
  int32_t GrpNo = 0;
  int32_t PNo = 0;
  std::string Name;
  std::vector<int32_t> Members;  // filled only for distributing

  // A link stands for its group at another place.
  bool IsLink() const { return No != GrpNo; }
};

// What a drop of one group node onto another does.
enum class GroupDrop {
  kRefused,  // with the message
  kMove,     // moves without asking
  kAsk,      // "Would you like to move?" Yes moves, No adds a link
};
struct GroupDropCheck {
  GroupDrop action = GroupDrop::kRefused;
  std::string message;
};

class TRoleGroupTree {
 public:
  TRoleGroupTree();

  // Rebuilds from the stored rows: each under the row its PNo names when
  // that exists and the chain of parents does not loop, else at the top.
  void Build(const std::vector<RoleGroupRow>& rows);

  const TRoleGroup* Node(int32_t no) const;
  int32_t ParentOf(int32_t no) const;
  // The root is at depth 0, "Everyone" and the top-level groups at 1.
  int Depth(int32_t no) const;
  bool IsInside(int32_t no, int32_t ancestor) const;
  // Children in display order: "Everyone" first, then by name.
  std::vector<int32_t> Children(int32_t no) const;
  bool HasChildren(int32_t no) const;
  // Every node from the root down, in display order.
  std::vector<int32_t> PreOrder() const;
  // The main row and the links of a group.
  std::vector<int32_t> RowsOfGroup(int32_t grp_no) const;
  // The node and everything below it, in display order.
  std::vector<int32_t> Subtree(int32_t no) const;

  // The message that refuses adding a group (or members) to the node, or
  // empty: "Everyone" cannot have any, and neither can a link.
  static std::string AddGroupProblem(const TRoleGroup& target);
  std::string AddMembersProblem(int32_t target) const;
  // The checks of dragging `dragged` onto `target`.
  GroupDropCheck CheckDrop(int32_t dragged, int32_t target) const;

  // Changes, mirrored from the database by the caller.
  void AddRow(const RoleGroupRow& row);
  void Rename(int32_t grp_no, const std::string& name);
  // The depths the moved subtree gets under `parent`.
  std::vector<RoleGroupStep> StepsAfterMove(int32_t no, int32_t parent) const;
  void Move(int32_t no, int32_t parent);
  // Removes the row, or for a main row every row of its group. False (and
  // nothing removed) when one of those rows has rows below it.
  bool Remove(int32_t no);

  // "Groups.dat": "VER" 1, "CNT" nodes (root and "Everyone" included), one
  // embedded stream per node in display order; a group's members are listed
  // under its main row only.
  std::string GroupsFileBytes(const std::vector<std::pair<int32_t, int32_t>>& memberships) const;

 private:
  void Attach(int32_t no, int32_t parent);
  void Detach(int32_t no);

  std::map<int32_t, TRoleGroup> nodes_;
  std::map<int32_t, std::vector<int32_t>> children_;
};

// Writes "Groups.dat" (temporary file, then renamed over the old one).
// False when it could not be written; the old file then stays.
bool DistributeGroups(const TRoleGroupTree& tree, const std::vector<std::pair<int32_t, int32_t>>& memberships,
                      const std::string& path);

// The highest group number ever issued, kept beside "Groups.dat" so that
// the number of a deleted group is never given to a new one: read (0 when
// there is none yet) and raised after a new row.
int32_t ReadGroupNumberMark(const std::string& data_dir);
bool RaiseGroupNumberMark(const std::string& data_dir, int32_t no);

}  // namespace ksl
