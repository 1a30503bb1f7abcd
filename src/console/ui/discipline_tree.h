// Shows a discipline tree (TMessengerTree) in a tree widget and keeps the
// two in step as the Users dialog changes the data: disciplines with their
// counts, users captioned by the view mode, pictures by state, siblings
// sorted (disciplines before users, then by caption).
//
// Borrows both the widget and the data, which must outlive it. UI thread.
#pragma once

#include <QTreeWidget>
#include <set>
#include <unordered_map>

#include "console/core/messenger_tree.h"
#include "console/ui/people_common.h"

namespace ksl {

class DisciplineTreeBinding : public QObject {
  Q_OBJECT

 public:
  DisciplineTreeBinding(QTreeWidget* view, const TMessengerTree& data, QObject* parent = nullptr);

  // Builds every item anew; the disciplines named are expanded.
  void Rebuild(const std::set<int32_t>& expanded);
  UserCaptionMode Mode() const { return mode_; }
  // New captions for every user, and the siblings sorted again.
  void SetMode(UserCaptionMode mode);

  PeopleTreeItem* DisciplineItem(int32_t no) const;
  PeopleTreeItem* UserItem(int32_t no) const;
  std::set<int32_t> ExpandedDisciplines() const;

  // Mirror a change already made in the data.
  void AddDiscipline(int32_t no);
  void AddUser(int32_t no);
  // Places the item under its parent in the data, sorts there and updates
  // the counts of the old and new parent.
  void Reparent(PeopleTreeItem* item);
  void RemoveItem(PeopleTreeItem* item);
  // Caption and picture again, and its siblings sorted.
  void Refresh(PeopleTreeItem* item);

 private:
  PeopleTreeItem* MakeDisciplineItem(int32_t no);
  PeopleTreeItem* MakeUserItem(int32_t no);
  void FillChildren(PeopleTreeItem* parent, int32_t discipline);
  void ShowDiscipline(PeopleTreeItem* item) const;
  void ShowUser(PeopleTreeItem* item) const;
  // Sorts the item's siblings (the top level for a top item).
  void SortAround(QTreeWidgetItem* parent);

  QTreeWidget* view_;
  const TMessengerTree& data_;
  UserCaptionMode mode_ = UserCaptionMode::kName;
  std::unordered_map<int32_t, PeopleTreeItem*> disciplines_;
  std::unordered_map<int32_t, PeopleTreeItem*> users_;
};

}  // namespace ksl
