// A user's contacts and coordinators apart from their widgets: the contact
// list with its groups, linked to the users of the discipline tree, the
// captions and pictures the Communication page shows, and the preset files
// (".usr" contact lists, ".coord" coordinator lists).
//
// A preset file is read whole and checked before anything is changed: a
// damaged or foreign file is refused with a message and the user's list
// stays as it was.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/core/contacts_store.h"
#include "console/core/messenger_tree.h"
#include "console/core/preset_file.h"

namespace ksl {

// One contact of a user's list.
class TMyBuddy : public TMessengerNode {
 public:
  TMyBuddy() : TMessengerNode(kNodeContact, 0) {}
  explicit TMyBuddy(const ContactRow& row);
  ContactRow Row() const { return {No, RefNo, RefID, GrpNo, Status}; }

  // No (key 2), kind (key 1), RefNo (key 9), RefID (key 5), GrpNo (key 4),
  // Status (key 10).
  void WriteTo(TStreamData& out) const override;
  void ReadFrom(TStreamData& in) override;

  int32_t RefNo = 0;
  std::string RefID;
  int32_t GrpNo = 0;
  uint8_t Status = kContactApproved;
  // The user of the discipline tree this contact is (0 when none).
  int32_t linked_user = 0;
  int unread = 0;
};

// A user's contact list: groups (with their counts) and contacts.
struct ContactList {
  std::vector<TMessengerGroup> groups;
  std::vector<TMyBuddy> contacts;

  const TMessengerGroup* GroupOf(const TMyBuddy& contact) const;
};

// Builds the list from the stored rows and links it (LinkContacts).
ContactList MakeContactList(const std::vector<ContactGroupRow>& groups,
                            const std::vector<ContactRow>& contacts, const TMessengerTree& users);
// Links each contact to the user whose number is its RefNo; a contact
// without such a user, or whose user now has another ID, is retired (in
// memory only). Group counts then take the linked contacts only.
void LinkContacts(ContactList& list, const TMessengerTree& users);

// "caption - Not Approved", "... - Away", "RefID - Retired", "... - Blocked".
std::string ContactCaption(const TMyBuddy& contact, const TMessengerTree& users, UserCaptionMode mode);
int ContactImageIndex(const TMyBuddy& contact, const TMessengerTree& users);

// The candidates of "Add New Contact": the chosen users other than the
// owner who are not yet contacts, as new rows of the group (approved).
std::vector<ContactRow> NewContacts(const ContactList& list, int32_t owner, int32_t grp_no,
                                    const std::vector<const TMessengerUser*>& chosen);

// --- contact list files (".usr")
std::string ContactListFileBytes(const ContactList& list);
using ContactFile = PresetFile<ContactList>;
// Reads and checks a whole file: "VER" 1, counts the file can hold, group
// and contact records of the right kind, positive and unique numbers,
// known states, nothing after the last record.
ContactFile ParseContactListFile(std::string_view bytes);
// What loading a preset stores for the owner: the file's groups, and its
// contacts linked to the users of today, without the owner himself and
// without the retired ones.
ContactList ContactsToLoad(ContactList file_list, int32_t owner, const TMessengerTree& users);

// --- coordinator files (".coord")
std::string CoordinatorFileBytes(const std::vector<int32_t>& coordinators);
using CoordinatorFile = PresetFile<std::vector<int32_t>>;
CoordinatorFile ParseCoordinatorFile(std::string_view bytes);

}  // namespace ksl
