/*
 * Mirrors a TMessengerTree in a tree widget. Rebuild creates every item from the data's top
 * disciplines down, and each new item is recorded in one of two maps keyed by discipline or user
 * number, which every later lookup and edit relies on. AddDiscipline, AddUser, Reparent,
 * RemoveItem and Refresh expect the data to have changed already, and they place, recaption and
 * re-sort only the items concerned. Discipline pictures follow the expanded state through the
 * view's signals, while user captions depend on the current mode.
 */
#include "console/ui/discipline_tree.h"

#include "console/core/text_codec.h"
#include "console/ui/qt_child.h"

namespace ksl {

DisciplineTreeBinding::DisciplineTreeBinding(QTreeWidget* view, const TMessengerTree& data, QObject* parent)
    : QObject(parent), view_(view), data_(data) {
  // Expanding or collapsing changes only a discipline's picture: index 1 when open and 0 when
  // closed, the same pair ShowDiscipline uses. User items and items that are not people items are
  // left alone.
  connect(view_, &QTreeWidget::itemExpanded, this, [](QTreeWidgetItem* item) {
    if (const PeopleTreeItem* node = AsPeopleItem(item); node != nullptr && node->Kind() == kNodeDiscipline) {
      item->setIcon(0, PeopleImage(1));
    }
  });
  connect(view_, &QTreeWidget::itemCollapsed, this, [](QTreeWidgetItem* item) {
    if (const PeopleTreeItem* node = AsPeopleItem(item); node != nullptr && node->Kind() == kNodeDiscipline) {
      item->setIcon(0, PeopleImage(0));
    }
  });
}

// The item is registered under its number before it is shown, so DisciplineItem finds it at once.
// A second item with the same number replaces the map entry.
PeopleTreeItem* DisciplineTreeBinding::MakeDisciplineItem(int32_t no) {
  auto* item = QtChild<PeopleTreeItem>(kNodeDiscipline, no);
  disciplines_[no] = item;
  ShowDiscipline(item);
  return item;
}

PeopleTreeItem* DisciplineTreeBinding::MakeUserItem(int32_t no) {
  auto* item = QtChild<PeopleTreeItem>(kNodeUser, no);
  users_[no] = item;
  ShowUser(item);
  return item;
}

// An item whose number the data no longer knows keeps its old caption and picture.
void DisciplineTreeBinding::ShowDiscipline(PeopleTreeItem* item) const {
  const TMessengerGroup* group = data_.Group(item->No());
  if (group == nullptr) return;
  item->setText(0, ShowText(group->Caption()));
  item->setIcon(0, PeopleImage(item->isExpanded() ? 1 : 0));
}

// The caption depends on mode_, and the picture comes from the user's state through
// UserImageIndex.
void DisciplineTreeBinding::ShowUser(PeopleTreeItem* item) const {
  const TMessengerUser* user = data_.User(item->No());
  if (user == nullptr) return;
  item->setText(0, ShowText(user->Caption(mode_)));
  item->setIcon(0, PeopleImage(UserImageIndex(user->State)));
}

// Works depth first. Child disciplines, each filled recursively, are placed before the
// discipline's users, all added in one addChildren call in the order the data returns them, with
// no sorting here.
void DisciplineTreeBinding::FillChildren(PeopleTreeItem* parent, int32_t discipline) {
  QList<QTreeWidgetItem*> children;
  for (const int32_t child : data_.ChildDisciplines(discipline)) {
    PeopleTreeItem* item = MakeDisciplineItem(child);
    FillChildren(item, child);
    children.append(item);
  }
  for (const int32_t user : data_.UsersOf(discipline, mode_)) children.append(MakeUserItem(user));
  parent->addChildren(children);
}

// Repaints stay off while the whole tree is rebuilt. The maps are cleared along with the widget
// because clear() deletes the items they point to. The saved expansion is applied only once the
// items are in the view, and numbers with no item are skipped.
void DisciplineTreeBinding::Rebuild(const std::set<int32_t>& expanded) {
  view_->setUpdatesEnabled(false);
  view_->clear();
  disciplines_.clear();
  users_.clear();
  QList<QTreeWidgetItem*> top;
  for (const int32_t discipline : data_.TopDisciplines()) {
    PeopleTreeItem* item = MakeDisciplineItem(discipline);
    FillChildren(item, discipline);
    top.append(item);
  }
  view_->addTopLevelItems(top);
  for (const int32_t no : expanded) {
    if (PeopleTreeItem* item = DisciplineItem(no)) item->setExpanded(true);
  }
  view_->setUpdatesEnabled(true);
}

// Only user captions depend on the mode, so only users are shown again. Every discipline's
// children are re-sorted because the new captions can change their order, while the top level
// holds only disciplines and is left as it is.
void DisciplineTreeBinding::SetMode(UserCaptionMode mode) {
  mode_ = mode;
  for (auto& [no, item] : users_) ShowUser(item);
  for (auto& [no, item] : disciplines_) item->sortChildren(0, Qt::AscendingOrder);
}

PeopleTreeItem* DisciplineTreeBinding::DisciplineItem(int32_t no) const {
  const auto found = disciplines_.find(no);
  return found == disciplines_.end() ? nullptr : found->second;
}

PeopleTreeItem* DisciplineTreeBinding::UserItem(int32_t no) const {
  const auto found = users_.find(no);
  return found == users_.end() ? nullptr : found->second;
}

std::set<int32_t> DisciplineTreeBinding::ExpandedDisciplines() const {
  std::set<int32_t> expanded;
  for (const auto& [no, item] : disciplines_) {
    if (item->isExpanded()) expanded.insert(no);
  }
  return expanded;
}

void DisciplineTreeBinding::SortAround(QTreeWidgetItem* parent) {
  // Only the direct children: the levels below are in order already.
  (parent != nullptr ? parent : view_->invisibleRootItem())->sortChildren(0, Qt::AscendingOrder);
}

// A parent number of 0, or a parent with no item, places the discipline at the top level. The new
// item gets no children here.
void DisciplineTreeBinding::AddDiscipline(int32_t no) {
  PeopleTreeItem* item = MakeDisciplineItem(no);
  const int32_t parent = data_.ParentOf(no);
  if (PeopleTreeItem* parent_item = parent != 0 ? DisciplineItem(parent) : nullptr) {
    parent_item->addChild(item);
    SortAround(parent_item);
  } else {
    view_->addTopLevelItem(item);
    SortAround(nullptr);
  }
}

// A user whose discipline has no item is not shown and not registered. Showing the parent again
// updates its caption for the new child.
void DisciplineTreeBinding::AddUser(int32_t no) {
  const TMessengerUser* user = data_.User(no);
  PeopleTreeItem* parent = user != nullptr ? DisciplineItem(user->UnitNo) : nullptr;
  if (parent == nullptr) return;
  parent->addChild(MakeUserItem(no));
  ShowDiscipline(parent);
  SortAround(parent);
}

// The new parent is read from the data, so the data must be changed first. The item is detached
// from its old parent or from the top level, attached and sorted at the new place, and both
// parents are shown again. An unknown user leaves the item where it is, and the map entries stay
// valid because they are keyed by number.
void DisciplineTreeBinding::Reparent(PeopleTreeItem* item) {
  QTreeWidgetItem* old_parent = item->parent();
  int32_t new_parent = 0;
  if (item->Kind() == kNodeUser) {
    const TMessengerUser* user = data_.User(item->No());
    if (user == nullptr) return;
    new_parent = user->UnitNo;
  } else {
    new_parent = data_.ParentOf(item->No());
  }
  if (old_parent != nullptr) {
    old_parent->removeChild(item);
  } else {
    view_->takeTopLevelItem(view_->indexOfTopLevelItem(item));
  }
  PeopleTreeItem* target = new_parent != 0 ? DisciplineItem(new_parent) : nullptr;
  if (target != nullptr) {
    target->addChild(item);
    ShowDiscipline(target);
  } else {
    view_->addTopLevelItem(item);
  }
  SortAround(target);
  if (PeopleTreeItem* old_node = AsPeopleItem(old_parent)) ShowDiscipline(old_node);
}

// The map entry is erased before the delete so no lookup can return the freed pointer. The parent
// is read beforehand because the item cannot be used after deletion.
void DisciplineTreeBinding::RemoveItem(PeopleTreeItem* item) {
  (item->Kind() == kNodeUser ? users_ : disciplines_).erase(item->No());
  QTreeWidgetItem* parent = item->parent();
  delete item;  // NOLINT(cppcoreguidelines-owning-memory): the widget owned it
  if (PeopleTreeItem* parent_node = AsPeopleItem(parent)) ShowDiscipline(parent_node);
}

// A changed caption can move the item among its siblings, so they are sorted again, at the top
// level when the item has no parent.
void DisciplineTreeBinding::Refresh(PeopleTreeItem* item) {
  if (item->Kind() == kNodeUser) {
    ShowUser(item);
  } else {
    ShowDiscipline(item);
  }
  SortAround(item->parent());
}

}  // namespace ksl
