/*
 * Builds the permission-group tree in memory from stored rows and answers the questions the dialog
 * asks of it: parents, depths, display order, and whether an add, drop or delete is allowed. Its
 * change methods are called after the matching database change succeeds, so the tree follows the
 * database. The file also writes "Groups.dat", one record per node with its members. It also keeps
 * a group-number mark file, which only ever rises.
 */
#include "console/core/groups_model.h"

#include <algorithm>
#include <set>

#include "shared/fileutil.h"
#include "shared/streamdata.h"

namespace ksl {

namespace {

constexpr const char* kRootName = "Permission Groups";
constexpr const char* kEveryoneName = "Everyone";
constexpr const char* kNumberMarkFile = "GroupNo.dat";

}  // namespace

TRoleGroupTree::TRoleGroupTree() { Build({}); }

// Passing no rows leaves only the root and "Everyone", which is the state the constructor starts
// from.
void TRoleGroupTree::Build(const std::vector<RoleGroupRow>& rows) {
  nodes_.clear();
  children_.clear();
  nodes_[kRootGroupNo] = {kRootGroupNo, kRootGroupNo, kRootGroupNo, kRootName, {}};
  nodes_[kEveryoneGroupNo] = {kEveryoneGroupNo, kEveryoneGroupNo, kRootGroupNo, kEveryoneName, {}};
  children_[kRootGroupNo].push_back(kEveryoneGroupNo);
  for (const RoleGroupRow& row : rows) {
    // Rows that reuse the numbers of the two in-memory rows are dropped, and so is any later row
    // with an already-seen number.
    if (row.No <= kEveryoneGroupNo || nodes_.count(row.No) != 0) continue;
    nodes_[row.No] = {row.No, row.GrpNo, row.PNo, row.Name, {}};
  }
  // Every row first goes under the root, so each node sits in some child list before the next pass
  // moves it.
  for (const RoleGroupRow& row : rows) {
    if (row.No <= kEveryoneGroupNo) continue;
    Attach(row.No, kRootGroupNo);
  }
  // Parents are looked up by number whatever order the rows came in; a row
  // whose parent is missing, cannot hold groups, or whose chain loops stays
  // at the top.
  for (const RoleGroupRow& row : rows) {
    if (row.No <= kEveryoneGroupNo) continue;
    const auto parent = nodes_.find(row.PNo);
    if (parent == nodes_.end() || row.PNo <= kEveryoneGroupNo || parent->second.IsLink()) continue;
    // If the intended parent is already below this row, attaching it would close a loop, so the
    // row stays at the top.
    if (IsInside(row.PNo, row.No)) continue;
    // Detach must come first: it finds the old sibling list through the current PNo, which the
    // following Attach then overwrites.
    Detach(row.No);
    Attach(row.No, row.PNo);
  }
  // Makes each PNo name the parent actually used, so a row left at the top reports the root even
  // when its stored PNo named something else.
  for (auto& [no, node] : nodes_) {
    if (no > kEveryoneGroupNo) node.PNo = ParentOf(no);
  }
}

const TRoleGroup* TRoleGroupTree::Node(int32_t no) const {
  const auto found = nodes_.find(no);
  return found == nodes_.end() ? nullptr : &found->second;
}

int32_t TRoleGroupTree::ParentOf(int32_t no) const {
  const auto found = nodes_.find(no);
  // An unknown number falls back to the root, so the walks in Depth and IsInside always reach an
  // end.
  return found == nodes_.end() || no == kRootGroupNo ? kRootGroupNo : found->second.PNo;
}

int TRoleGroupTree::Depth(int32_t no) const {
  int depth = 0;
  // The size bound stops the walk if the chain ever loops. Example: a group under a top-level
  // group counts itself, then its parent, then stops at the root, giving depth 2.
  for (int32_t at = no; at != kRootGroupNo && depth <= static_cast<int>(nodes_.size()); at = ParentOf(at)) {
    ++depth;
  }
  return depth;
}

// A node counts as inside itself: IsInside(n, n) is true.
bool TRoleGroupTree::IsInside(int32_t no, int32_t ancestor) const {
  int32_t at = no;
  for (size_t steps = 0; steps <= nodes_.size(); ++steps) {
    if (at == ancestor) return true;
    if (at == kRootGroupNo) return false;
    at = ParentOf(at);
  }
  return false;
}

std::vector<int32_t> TRoleGroupTree::Children(int32_t no) const {
  const auto found = children_.find(no);
  if (found == children_.end()) return {};
  std::vector<int32_t> list = found->second;
  std::sort(list.begin(), list.end(), [this](int32_t a, int32_t b) {
    if ((a == kEveryoneGroupNo) != (b == kEveryoneGroupNo)) return a == kEveryoneGroupNo;
    const int order = NaturalCompare(Node(a)->Name, Node(b)->Name);
    return order != 0 ? order < 0 : a < b;
  });
  return list;
}

bool TRoleGroupTree::HasChildren(int32_t no) const {
  const auto found = children_.find(no);
  return found != children_.end() && !found->second.empty();
}

std::vector<int32_t> TRoleGroupTree::Subtree(int32_t no) const {
  std::vector<int32_t> order;
  if (Node(no) == nullptr) return order;
  std::vector<int32_t> pending{no};
  while (!pending.empty()) {
    const int32_t at = pending.back();
    pending.pop_back();
    order.push_back(at);
    const std::vector<int32_t> children = Children(at);
    // The children go onto the stack in reverse, so the first child in display order is popped
    // next; this yields pre-order in display order.
    pending.insert(pending.end(), children.rbegin(), children.rend());
  }
  return order;
}

std::vector<int32_t> TRoleGroupTree::PreOrder() const { return Subtree(kRootGroupNo); }

std::vector<int32_t> TRoleGroupTree::RowsOfGroup(int32_t grp_no) const {
  std::vector<int32_t> rows;
  for (const auto& [no, node] : nodes_) {
    if (node.GrpNo == grp_no && no > kEveryoneGroupNo) rows.push_back(no);
  }
  return rows;
}

std::string TRoleGroupTree::AddGroupProblem(const TRoleGroup& target) {
  if (target.No == kEveryoneGroupNo) return "Cannot have any user or sub Group";
  if (target.IsLink()) return "Cannot move or add";
  return {};
}

std::string TRoleGroupTree::AddMembersProblem(int32_t target) const {
  // Refuses the root, "Everyone" and unknown numbers; unlike AddGroupProblem, it does not check
  // for a link.
  if (target <= kEveryoneGroupNo || Node(target) == nullptr) return "Cannot have any user or sub Group";
  return {};
}

GroupDropCheck TRoleGroupTree::CheckDrop(int32_t dragged, int32_t target) const {
  const TRoleGroup* from = Node(dragged);
  const TRoleGroup* onto = Node(target);
  // The last test also refuses dropping a node onto itself, because IsInside counts a node as
  // inside itself.
  if (from == nullptr || onto == nullptr || dragged == kRootGroupNo || ParentOf(dragged) == target ||
      IsInside(target, dragged)) {
    return {GroupDrop::kRefused, "Cannot move."};
  }
  if (dragged == kEveryoneGroupNo || target == kEveryoneGroupNo || onto->IsLink()) {
    return {GroupDrop::kRefused, "Cannot move or add"};
  }
  // A group may not come to lie below itself, not even through a link.
  std::set<int32_t> above;
  // Collects the group numbers of the target and all its ancestors. A link repeats its group's
  // number, so a match below the dragged node means the same group would appear twice on one line
  // of descent.
  for (int32_t at = target; at != kRootGroupNo && at != kEveryoneGroupNo; at = ParentOf(at)) {
    above.insert(Node(at)->GrpNo);
  }
  for (const int32_t no : Subtree(dragged)) {
    if (above.count(Node(no)->GrpNo) != 0) {
      return {GroupDrop::kRefused, "Cannot add Group (" + Node(no)->Name + " Group already exists in " +
                                       onto->Name + " Group or Parents)"};
    }
  }
  // A drop onto the root, or the move of a link, needs no question; any other allowed drop lets
  // the user choose between moving and linking.
  if (target == kRootGroupNo || from->IsLink()) return {GroupDrop::kMove, {}};
  return {GroupDrop::kAsk, {}};
}

void TRoleGroupTree::Attach(int32_t no, int32_t parent) {
  nodes_[no].PNo = parent;
  children_[parent].push_back(no);
}

void TRoleGroupTree::Detach(int32_t no) {
  std::vector<int32_t>& siblings = children_[ParentOf(no)];
  siblings.erase(std::remove(siblings.begin(), siblings.end(), no), siblings.end());
}

void TRoleGroupTree::AddRow(const RoleGroupRow& row) {
  nodes_[row.No] = {row.No, row.GrpNo, row.PNo, row.Name, {}};
  Attach(row.No, Node(row.PNo) != nullptr ? row.PNo : kRootGroupNo);
}

void TRoleGroupTree::Rename(int32_t grp_no, const std::string& name) {
  for (const int32_t no : RowsOfGroup(grp_no)) nodes_[no].Name = name;
}

std::vector<RoleGroupStep> TRoleGroupTree::StepsAfterMove(int32_t no, int32_t parent) const {
  std::vector<RoleGroupStep> steps;
  // Uses the current depths, so call this before Move. Example: a node at depth 3 moved under a
  // parent at depth 1 gives base -1, so the node becomes depth 2 and its child at depth 4 becomes
  // depth 3.
  const int base = Depth(parent) + 1 - Depth(no);
  for (const int32_t at : Subtree(no)) steps.push_back({at, Depth(at) + base});
  return steps;
}

void TRoleGroupTree::Move(int32_t no, int32_t parent) {
  // Unknown nodes, or a parent that lies inside the node, leave the tree unchanged.
  if (Node(no) == nullptr || Node(parent) == nullptr || IsInside(parent, no)) return;
  Detach(no);
  Attach(no, parent);
}

bool TRoleGroupTree::Remove(int32_t no) {
  const TRoleGroup* node = Node(no);
  if (node == nullptr || no <= kEveryoneGroupNo) return false;
  // A link is removed alone; a main row takes every link of its group with it, and is refused if
  // any of those rows still has rows beneath it.
  const std::vector<int32_t> rows = node->IsLink() ? std::vector<int32_t>{no} : RowsOfGroup(node->GrpNo);
  if (std::any_of(rows.begin(), rows.end(), [this](int32_t row) { return HasChildren(row); })) return false;
  for (const int32_t row : rows) {
    Detach(row);
    children_.erase(row);
    nodes_.erase(row);
  }
  return true;
}

std::string TRoleGroupTree::GroupsFileBytes(
    const std::vector<std::pair<int32_t, int32_t>>& memberships) const {
  // Memberships are grouped per group number, keeping the input order of users within each group.
  std::map<int32_t, std::vector<int32_t>> members;
  for (const auto& [group, user] : memberships) members[group].push_back(user);
  TStreamData out;
  out.WriteWord("VER", 1);
  out.WriteInteger("CNT", static_cast<int32_t>(nodes_.size()));
  // Records follow the display order, and each one carries its depth so a reader can rebuild the
  // nesting.
  for (const int32_t no : PreOrder()) {
    const TRoleGroup& node = nodes_.at(no);
    TStreamData record;
    record.WriteInteger(Depth(no));
    record.WriteInteger(node.No);
    record.WriteInteger(node.GrpNo);
    record.WriteInteger(node.PNo);
    record.WriteLongString(node.Name);
    // The main row is the one whose No is the group's number.
    const auto listed = node.IsLink() ? members.end() : members.find(node.No);
    const int32_t count = listed == members.end() ? 0 : static_cast<int32_t>(listed->second.size());
    record.WriteInteger(count);
    if (listed != members.end()) {
      for (const int32_t user : listed->second) record.WriteInteger(user);
    }
    out.WriteStream(record);
  }
  return out.Bytes();
}

bool DistributeGroups(const TRoleGroupTree& tree, const std::vector<std::pair<int32_t, int32_t>>& memberships,
                      const std::string& path) {
  return ReplaceFileContents(path, tree.GroupsFileBytes(memberships));
}

int32_t ReadGroupNumberMark(const std::string& data_dir) {
  // A negative value read from the file counts as 0.
  return std::max(0, ReadNumberFile(AddBackslash(data_dir) + kNumberMarkFile));
}

bool RaiseGroupNumberMark(const std::string& data_dir, int32_t no) {
  const std::string path = AddBackslash(data_dir) + kNumberMarkFile;
  // The mark only rises: a number not above it returns true without writing anything.
  if (ReadNumberFile(path) >= no) return true;
  return ForceFolder(data_dir) && WriteNumberFile(path, no);
}

}  // namespace ksl
