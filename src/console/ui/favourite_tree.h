// Favourites in a tree widget: at most two header bands, "Public Project
// Favourites" and "My Project Favourites", their groups and links, and the
// operations both favourite editors share (groups, links, ".fav" files),
// each for one owner: a public preset or a user's own favourites. Every
// change goes to the database at once.
//
// Borrows the widget and the configuration. UI thread only.
#pragma once

#include <QDialog>
#include <QObject>
#include <QTreeWidgetItem>
#include <functional>
#include <map>
#include <optional>

#include "console/core/favourites_controller.h"
#include "console/core/favourites_model.h"
#include "console/ui/people_common.h"

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;

namespace ksl {

class TFavouriteTree final : public QObject {
  Q_OBJECT

 public:
  // Borrows the runner for its whole life.
  TFavouriteTree(QTreeWidget* view, const TServerConfig& main, ConsoleDbRunner& db, QWidget* dialog_parent);
  void SetFilePicker(FilePicker picker) { pick_file_ = std::move(picker); }

  // Removes every node.
  void Clear();
  // Shows the owner's groups and links under the root of its kind (in place
  // of what that root held).
  void Load(const FavouriteOwner& owner);
  // Removes the root of that kind with all below it.
  void RemoveKind(bool is_public);

  void AddGroup(const FavouriteOwner& owner);
  void RenameGroup(const FavouriteOwner& owner);
  void DeleteGroups(const FavouriteOwner& owner);
  void AddLink(const FavouriteOwner& owner);
  void ChangeLink(const FavouriteOwner& owner);
  void DeleteLinks(const FavouriteOwner& owner);
  void LoadFromFile(const FavouriteOwner& owner);
  void SaveToFile(const FavouriteOwner& owner);

  // Whether the root of that kind is the current node.
  bool RootSelected(bool is_public) const;
  // The groups and links of a kind in tree order, as a ".fav" file holds them.
  FavouriteSet SetOf(bool is_public) const;

 private:
  enum class Node { kRoot, kGroup, kLink };
  class Item;

  Item* Root(bool is_public, bool create);
  Item* Current() const;
  std::vector<Item*> Selected(Node node, bool is_public) const;
  Item* GroupItem(bool is_public, int32_t no) const;
  void ShowLink(Item* item, const TFavouriteLink& link);
  // The group the current node stands in (itself, or a link's group), with
  // the messages of a wrong selection. nullptr after a message.
  Item* GroupForAction(bool is_public);
  QString PresetFolder() const;

  QTreeWidget* view_;
  const TServerConfig& main_;
  ConsoleDbRunner& runner_;
  FavouritesController db_;
  QWidget* parent_;
  FilePicker pick_file_;
  // Links by kind and number.
  std::map<std::pair<bool, int32_t>, TFavouriteLink> links_;
};

// The link editor "Favourites": name, address (with the hierarchy it
// resolves to), the notices and the keyword filter. OK resolves a changed
// address through the database.
class TfrmAddFavourite final : public QDialog {
  Q_OBJECT

 public:
  // `link` empty: a new link.
  // Borrows the runner for its whole life.
  TfrmAddFavourite(ConsoleDbRunner& db, const std::optional<TFavouriteLink>& link, QWidget* parent = nullptr);
  // The link as edited (number and group as given).
  const TFavouriteLink& Link() const { return link_; }

 private:
  void AddressChanged();
  void UpdateEnabled();
  void BtnOkClick();

  FavouritesController db_;
  TFavouriteLink link_;
  std::string old_address_;
  QLineEdit* edtFavName_ = nullptr;
  QLineEdit* edtAddress_ = nullptr;
  QLineEdit* edtHierarchy_ = nullptr;
  QCheckBox* chkCheckNew_ = nullptr;
  QCheckBox* chkCheckSub_ = nullptr;
  QPlainTextEdit* memFilter_ = nullptr;
  QPushButton* btnAddMe_ = nullptr;
};

}  // namespace ksl
