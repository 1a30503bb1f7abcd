// The "Communication" and "Coordinate" pages of the Users dialog for the
// selected user: the messenger contact list (groups, contacts and their
// approval, written at once) with its ".usr" presets, and the coordinators
// the user may assign containers to (written on "Save") with their
// ".coord" presets.
//
// UI thread only; borrow the dialog (PeopleHost).
#pragma once

#include <QWidget>

#include "console/core/contacts_controller.h"
#include "console/core/contacts_model.h"
#include "console/ui/people_common.h"

class QAction;
class QMenu;
class QPushButton;
class QTreeWidget;

namespace ksl {

class PeopleHost;

class ContactsPage final : public QWidget {
  Q_OBJECT

 public:
  ContactsPage(PeopleHost& host, QWidget* parent = nullptr);

  // Shows the user's list (nothing for owner number 0).
  void ShowUser(const ContactOwner& owner);
  void Reload();
  // The view mode changed: captions and order again.
  void RefreshCaptions();
  const ContactList& List() const { return list_; }

  void CreateGroup();
  void RenameGroup();
  void AddContact();
  void SetStatus(uint8_t status);
  void DeleteSelected();
  void DropContacts(const PeopleDrag& drag, QTreeWidgetItem* target);
  void SavePreset();
  void LoadPreset();

 private:
  void Rebuild();
  void UpdateMenus();
  // The group of the current item: itself, or the group of a contact.
  int32_t CurrentGroup(bool group_only) const;
  QString PresetFolder() const;

  PeopleHost& host_;
  ContactsController db_;
  ContactOwner owner_;
  ContactList list_;

  PeopleTreeWidget* tvBuddy_ = nullptr;
  QMenu* popBuddy_ = nullptr;
  QAction* actRenameGroup_ = nullptr;
  QAction* actAddContact_ = nullptr;
  QAction* actDeleteContact_ = nullptr;
};

class CoordinatePage final : public QWidget {
  Q_OBJECT

 public:
  CoordinatePage(PeopleHost& host, QWidget* parent = nullptr);

  // Lists the other administrators and coordinators, the user's own ones
  // checked (nothing for user 0).
  void ShowUser(int32_t user, const std::string& user_id);
  std::vector<int32_t> Checked() const;

  void Save();
  void Toggle();
  void SavePreset();
  void LoadPreset();

 private:
  QString PresetFolder() const;

  PeopleHost& host_;
  ContactsController db_;
  int32_t user_ = 0;
  std::string user_id_;
  QTreeWidget* lvCoordinator_ = nullptr;
};

}  // namespace ksl
