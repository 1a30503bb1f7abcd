/*
 * Keeps disciplines and users in maps keyed by their numbers, with placement held apart in places_
 * (parent, child disciplines, users) and top_ listing the top-level disciplines. Build fills
 * everything from database rows. The edit methods then mirror later changes while keeping each
 * discipline's member and online counts. Lookups and sorted child lists feed the display.
 * UsersFileBytes walks the same placement in pre-order and writes each node as a depth-tagged
 * embedded record. Attach and Detach are the only places that change the child lists, and every
 * move calls Detach before Attach.
 */
#include "console/core/messenger_tree.h"

#include <algorithm>

#include "console/core/text_codec.h"
#include "shared/fileutil.h"
#include "shared/streamdata.h"

namespace ksl {

namespace {

// Numbered keys of the node records.
constexpr int kKeyDepth = 0;
constexpr int kKeyKind = 1;
constexpr int kKeyNo = 2;
constexpr int kKeyName = 3;
constexpr int kKeyParent = 4;
constexpr int kKeyId = 5;
constexpr int kKeyUnit = 6;

// Removes every occurrence of value; a value not in the list leaves it unchanged.
void EraseValue(std::vector<int32_t>& list, int32_t value) {
  list.erase(std::remove(list.begin(), list.end(), value), list.end());
}

}  // namespace

// Derived classes call this first, so every record carries the number and kind before its own
// fields.
void TMessengerNode::WriteTo(TStreamData& out) const {
  out.WriteInteger(No, kKeyNo);
  out.WriteByte(Kind, kKeyKind);
}

void TMessengerNode::ReadFrom(TStreamData& in) {
  No = in.ReadInteger(kKeyNo);
  Kind = in.ReadByte(kKeyKind);
}

void TMessengerGroup::WriteTo(TStreamData& out) const {
  TMessengerNode::WriteTo(out);
  out.WriteShortString(ShortFieldText(Name, "Group name"), kKeyName);
  out.WriteInteger(PNo, kKeyParent);
}

void TMessengerGroup::ReadFrom(TStreamData& in) {
  TMessengerNode::ReadFrom(in);
  Name = in.ReadShortString(kKeyName);
  PNo = in.ReadInteger(kKeyParent);
}

std::string TMessengerGroup::Caption() const {
  // A discipline named Sales with 3 of its 10 users online gives "Sales (3/10)".
  return Name + " (" + std::to_string(online_count) + "/" + std::to_string(member_count) + ")";
}

void TMessengerUser::WriteTo(TStreamData& out) const {
  TMessengerNode::WriteTo(out);
  out.WriteShortString(ShortFieldText(ID, "User ID"), kKeyId);
  out.WriteShortString(ShortFieldText(Name, "User name"), kKeyName);
  out.WriteInteger(UnitNo, kKeyUnit);
}

void TMessengerUser::ReadFrom(TStreamData& in) {
  TMessengerNode::ReadFrom(in);
  ID = in.ReadShortString(kKeyId);
  Name = in.ReadShortString(kKeyName);
  UnitNo = in.ReadInteger(kKeyUnit);
}

// kName, and any value the switch does not list, fall through to the name.
std::string TMessengerUser::Caption(UserCaptionMode mode) const {
  switch (mode) {
    case UserCaptionMode::kId:
      return ID;
    case UserCaptionMode::kNameAndId:
      return Name + " (" + ID + ")";
    case UserCaptionMode::kName:
      break;
  }
  return Name;
}

// States 1 and 2 share a picture, as do 4 and 5; any state outside 0 to 6 gets -1.
int UserImageIndex(int32_t state) {
  switch (state) {
    case 0:
      return 2;
    case 1:
    case 2:
      return 3;
    case 3:
      return 4;
    case 4:
    case 5:
      return 5;
    case 6:
      return 6;
    default:
      return -1;
  }
}

// Strict ordering for std::sort: true only when NaturalCompare puts a before b.
bool CaptionLess(std::string_view a, std::string_view b) { return NaturalCompare(a, b) < 0; }

// The member and online counts go with the destroyed group objects.
void TMessengerTree::Clear() {
  groups_.clear();
  places_.clear();
  top_.clear();
  users_.clear();
}

// The first pass puts every discipline at the top, so the second can find a parent wherever it
// appears in units. Example: unit 1 with parent 2 and unit 2 with parent 1. Unit 1 moves under 2,
// because 2 is still at the top. For unit 2, IsInside(1, 2) is then true, so 2 stays at the top.
void TMessengerTree::Build(const std::vector<UnitRow>& units, const std::vector<TMessengerUser>& users) {
  Clear();
  for (const UnitRow& unit : units) {
    groups_[unit.No] = std::make_unique<TMessengerGroup>(unit.No, unit.Name, unit.PUnitNo);
    places_[unit.No] = Place{};
    top_.push_back(unit.No);
  }
  for (const UnitRow& unit : units) {
    // A discipline that names itself, or a parent that is not among the units, stays at the top.
    if (unit.PUnitNo == unit.No || groups_.count(unit.PUnitNo) == 0) continue;
    // A chain of parents that loops back stays at the top instead of
    // vanishing from the tree.
    if (IsInside(unit.PUnitNo, unit.No)) continue;
    // Leaves top_ before joining the parent, so the discipline is listed once.
    Detach(unit.No);
    Attach(unit.No, unit.PUnitNo);
  }
  // The files carry the parent the tree shows.
  for (auto& [no, group] : groups_) group->PNo = ParentOf(no) == 0 ? no : ParentOf(no);
  // Users come after the placement, so AddUser can count them into their discipline and send those
  // with a missing one to the lowest-numbered top-level discipline.
  for (const TMessengerUser& user : users) AddUser(user);
}

// Null for a number that is not in the tree.
const TMessengerGroup* TMessengerTree::Group(int32_t no) const {
  const auto found = groups_.find(no);
  return found == groups_.end() ? nullptr : found->second.get();
}

const TMessengerUser* TMessengerTree::User(int32_t no) const {
  const auto found = users_.find(no);
  return found == users_.end() ? nullptr : found->second.get();
}

// 0 both for a top-level discipline and for an unknown number.
int32_t TMessengerTree::ParentOf(int32_t discipline) const {
  const auto found = places_.find(discipline);
  return found == places_.end() ? 0 : found->second.parent;
}

// Counts the ancestors: a child of a top-level discipline gives 1.
int TMessengerTree::Depth(int32_t discipline) const {
  int depth = 0;
  for (int32_t at = ParentOf(discipline); at != 0; at = ParentOf(at)) ++depth;
  return depth;
}

bool TMessengerTree::IsInside(int32_t discipline, int32_t ancestor) const {
  // Bounded by the number of disciplines, so a damaged chain cannot loop.
  int32_t at = discipline;
  // At most groups_.size() + 1 steps, however the parents are chained.
  for (size_t steps = 0; at != 0 && steps <= groups_.size(); ++steps) {
    // Checked before the first step, so a discipline counts as inside itself.
    if (at == ancestor) return true;
    at = ParentOf(at);
  }
  return false;
}

int32_t TMessengerTree::FirstDiscipline() const {
  // The lowest number, not the first by name.
  return top_.empty() ? 0 : *std::min_element(top_.begin(), top_.end());
}

std::vector<int32_t> TMessengerTree::TopDisciplines() const {
  std::vector<int32_t> list = top_;
  // Group() is dereferenced without a check; top_ holds only disciplines added by Build or
  // AddDiscipline and not since removed.
  std::sort(list.begin(), list.end(),
            [this](int32_t a, int32_t b) { return CaptionLess(Group(a)->Name, Group(b)->Name); });
  return list;
}

std::vector<int32_t> TMessengerTree::ChildDisciplines(int32_t discipline) const {
  const auto found = places_.find(discipline);
  // An unknown discipline has no children.
  if (found == places_.end()) return {};
  std::vector<int32_t> list = found->second.child_groups;
  std::sort(list.begin(), list.end(),
            [this](int32_t a, int32_t b) { return CaptionLess(Group(a)->Name, Group(b)->Name); });
  return list;
}

std::vector<int32_t> TMessengerTree::UsersOf(int32_t discipline, UserCaptionMode mode) const {
  const auto found = places_.find(discipline);
  if (found == places_.end()) return {};
  std::vector<int32_t> list = found->second.users;
  std::sort(list.begin(), list.end(), [this, mode](int32_t a, int32_t b) {
    const int order = NaturalCompare(User(a)->Caption(mode), User(b)->Caption(mode));
    // Equal captions fall back to the user number: two users named Kim, numbered 9 and 4, list 4
    // first, so the order never depends on insertion.
    return order != 0 ? order < 0 : a < b;
  });
  return list;
}

bool TMessengerTree::HasChildren(int32_t discipline) const {
  const auto found = places_.find(discipline);
  // True when the discipline holds subdisciplines or users; false for an unknown number.
  return found != places_.end() && (!found->second.child_groups.empty() || !found->second.users.empty());
}

// In user-number order, since users_ is a map.
std::vector<const TMessengerUser*> TMessengerTree::AllUsers() const {
  std::vector<const TMessengerUser*> list;
  list.reserve(users_.size());
  for (const auto& [no, user] : users_) list.push_back(user.get());
  return list;
}

// Adds without removing the discipline from any earlier place; the caller detaches first, or it
// would be listed twice.
void TMessengerTree::Attach(int32_t discipline, int32_t parent) {
  places_[discipline].parent = parent;
  if (parent == 0) {
    top_.push_back(discipline);
  } else {
    // operator[] creates the parent's Place if it has none.
    places_[parent].child_groups.push_back(discipline);
  }
}

void TMessengerTree::Detach(int32_t discipline) {
  const int32_t parent = ParentOf(discipline);
  // Removes the discipline from the list its current parent holds: top_ when that parent is 0.
  EraseValue(parent == 0 ? top_ : places_[parent].child_groups, discipline);
}

void TMessengerTree::AddDiscipline(int32_t no, const std::string& name, int32_t parent) {
  // An unknown parent puts the new discipline at the top.
  if (parent != 0 && groups_.count(parent) == 0) parent = 0;
  groups_[no] = std::make_unique<TMessengerGroup>(no, name, parent == 0 ? no : parent);
  places_[no] = Place{};
  Attach(no, parent);
}

void TMessengerTree::RenameDiscipline(int32_t no, const std::string& name) {
  if (auto found = groups_.find(no); found != groups_.end()) found->second->Name = name;
}

bool TMessengerTree::MoveDiscipline(int32_t no, int32_t parent) {
  // Refuses an unknown discipline, an unknown parent, and a parent lying inside the discipline,
  // which includes the discipline itself.
  if (groups_.count(no) == 0 || (parent != 0 && (groups_.count(parent) == 0 || IsInside(parent, no)))) {
    return false;
  }
  Detach(no);
  Attach(no, parent);
  // Keeps the stored parent equal to the shown one, using its own number at the top as Build does.
  groups_[no]->PNo = parent == 0 ? no : parent;
  return true;
}

// Neither the discipline's users nor its subdisciplines are touched, hence the rule in the header
// that it be empty.
void TMessengerTree::RemoveDiscipline(int32_t no) {
  if (groups_.count(no) == 0) return;
  Detach(no);
  places_.erase(no);
  groups_.erase(no);
}

// Uses user.UnitNo, so callers adjust the counts before and after changing it; a user whose
// discipline is gone changes no count.
void TMessengerTree::CountUser(const TMessengerUser& user, int delta) {
  if (auto found = groups_.find(user.UnitNo); found != groups_.end()) {
    found->second->member_count += delta;
    // Only states 3 to 5 count as online.
    if (user.Online()) found->second->online_count += delta;
  }
}

void TMessengerTree::AddUser(const TMessengerUser& user) {
  auto node = std::make_unique<TMessengerUser>(user);
  // A user whose discipline is unknown goes to the lowest-numbered top-level discipline.
  if (groups_.count(node->UnitNo) == 0) node->UnitNo = FirstDiscipline();
  if (node->UnitNo == 0) return;  // no discipline at all: nowhere to show it
  places_[node->UnitNo].users.push_back(node->No);
  CountUser(*node, 1);
  users_[node->No] = std::move(node);
}

void TMessengerTree::UpdateUser(int32_t no, const std::string& name) {
  if (auto found = users_.find(no); found != users_.end()) found->second->Name = name;
}

void TMessengerTree::MoveUser(int32_t no, int32_t discipline) {
  const auto found = users_.find(no);
  if (found == users_.end() || groups_.count(discipline) == 0) return;
  TMessengerUser& user = *found->second;
  // Removed from the old discipline's counts while UnitNo still names it, then added again under
  // the new one.
  CountUser(user, -1);
  EraseValue(places_[user.UnitNo].users, no);
  user.UnitNo = discipline;
  places_[discipline].users.push_back(no);
  CountUser(user, 1);
}

void TMessengerTree::RemoveUser(int32_t no) {
  const auto found = users_.find(no);
  if (found == users_.end()) return;
  // Counts and the place list are updated while found is still valid.
  CountUser(*found->second, -1);
  EraseValue(places_[found->second->UnitNo].users, no);
  users_.erase(found);
}

// Each node is its own embedded stream, with the depth under key 0 ahead of the node's fields, so
// a reader can rebuild the nesting.
void TMessengerTree::WriteNode(TStreamData& out, int depth, const TMessengerNode& node) const {
  TStreamData record;
  record.WriteInteger(depth, kKeyDepth);
  node.WriteTo(record);
  out.WriteStream(record);
}

// Pre-order: the discipline at depth d, its subdisciplines from d+1 down, then its users at d+1. A
// top discipline with one subdiscipline and one user writes depths 0, 1 (subdiscipline), then 1
// (user).
void TMessengerTree::WriteSubtree(TStreamData& out, int32_t discipline, int depth) const {
  WriteNode(out, depth, *Group(discipline));
  for (int32_t child : ChildDisciplines(discipline)) WriteSubtree(out, child, depth + 1);
  // By name whatever the window shows, so the file does not change with the
  // view; the number settles equal names.
  for (int32_t user : UsersOf(discipline, UserCaptionMode::kName)) WriteNode(out, depth + 1, *User(user));
}

std::string TMessengerTree::UsersFileBytes() const {
  TStreamData out;
  out.WriteWord("VER", 1);
  // The count of all disciplines plus all users, written before the nodes.
  out.WriteInteger("CNT", static_cast<int32_t>(groups_.size() + users_.size()));
  for (int32_t top : TopDisciplines()) WriteSubtree(out, top, 0);
  return out.Bytes();
}

}  // namespace ksl
