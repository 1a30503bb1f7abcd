/*
 * Builds a user's contact list from stored rows, links each contact to a user of the discipline
 * tree, derives its caption and picture index, and writes and checks the preset files.
 * LinkContacts sets linked_user, retires contacts whose user is gone and recounts the groups;
 * captions and pictures read what it set, so the list needs linking again after its contacts or
 * the users change. Writers emit counted records, and the parsers read them back, check every
 * field, and accept a list only when the bytes end right after the last record.
 */
#include "console/core/contacts_model.h"

#include <algorithm>
#include <map>
#include <set>

#include "console/core/text_codec.h"
#include "shared/streamdata.h"

namespace ksl {

namespace {

// Record keys of the contact fields, written after the node's own keys; ReadFrom must use the same
// keys as WriteTo.
constexpr int kKeyRefNo = 9;
constexpr int kKeyRefId = 5;
constexpr int kKeyGroup = 4;
constexpr int kKeyStatus = 10;
// Shared by both parsers for any structural failure.
constexpr const char* kDamaged = "The file is damaged or is not a preset of this kind";

// Reads a named integer exactly where the reader stands: the layout of the
// preset files is fixed, so a field anywhere else means a damaged file.
std::optional<int32_t> ReadCountHere(TStreamData& in, std::string_view name) {
  // An unmoved position, not the -1 default, marks the field as absent, so a stored -1 still comes
  // back as a value for the caller to refuse.
  const size_t before = in.Position();
  const int32_t value = in.ReadInteger(name, -1);
  if (in.Position() == before) return std::nullopt;
  return value;
}

}  // namespace

// BuddyNo becomes the node number; linked_user stays 0 until LinkContacts sets it.
TMyBuddy::TMyBuddy(const ContactRow& row)
    : TMessengerNode(kNodeContact, row.BuddyNo),
      RefNo(row.RefNo),
      RefID(row.RefID),
      GrpNo(row.GrpNo),
      Status(row.Status) {}

void TMyBuddy::WriteTo(TStreamData& out) const {
  // Base keys first, then the contact's, in the order ReadFrom reads them.
  TMessengerNode::WriteTo(out);
  out.WriteInteger(RefNo, kKeyRefNo);
  out.WriteShortString(ShortFieldText(RefID, "Contact ID"), kKeyRefId);
  out.WriteInteger(GrpNo, kKeyGroup);
  out.WriteByte(Status, kKeyStatus);
}

void TMyBuddy::ReadFrom(TStreamData& in) {
  TMessengerNode::ReadFrom(in);
  RefNo = in.ReadInteger(kKeyRefNo);
  RefID = in.ReadShortString(kKeyRefId);
  GrpNo = in.ReadInteger(kKeyGroup);
  Status = in.ReadByte(kKeyStatus);
}

const TMessengerGroup* ContactList::GroupOf(const TMyBuddy& contact) const {
  // A GrpNo of 0 or less means the contact is in no group.
  if (contact.GrpNo <= 0) return nullptr;
  for (const TMessengerGroup& group : groups) {
    if (group.No == contact.GrpNo) return &group;
  }
  return nullptr;
}

ContactList MakeContactList(const std::vector<ContactGroupRow>& groups,
                            const std::vector<ContactRow>& contacts, const TMessengerTree& users) {
  ContactList list;
  // Member and online counts start at 0 for LinkContacts to fill.
  for (const ContactGroupRow& group : groups) list.groups.emplace_back(group.GrpNo, group.GrpName, 0);
  for (const ContactRow& contact : contacts) list.contacts.emplace_back(contact);
  LinkContacts(list, users);
  return list;
}

void LinkContacts(ContactList& list, const TMessengerTree& users) {
  // Number-to-group index so each contact finds its group without a scan; with duplicate group
  // numbers only the last stays in the index.
  std::map<int32_t, TMessengerGroup*> groups;
  for (TMessengerGroup& group : list.groups) {
    // Counts are reset first, so linking again recounts instead of adding up.
    group.member_count = 0;
    group.online_count = 0;
    groups[group.No] = &group;
  }
  for (TMyBuddy& contact : list.contacts) {
    const TMessengerUser* user = users.User(contact.RefNo);
    // A matching number with a different ID means the number now belongs to someone else, so the
    // contact is retired too; only the in-memory Status changes, nothing is written back.
    if (user == nullptr || user->ID != contact.RefID) {
      contact.Status = kContactRetired;
      contact.linked_user = 0;
      continue;
    }
    contact.linked_user = user->No;
    const auto group = groups.find(contact.GrpNo);
    // Contacts in no group or in an unknown group stay linked but are counted nowhere.
    if (contact.GrpNo <= 0 || group == groups.end()) continue;
    ++group->second->member_count;
    if (user->Online()) ++group->second->online_count;
  }
}

std::string ContactCaption(const TMyBuddy& contact, const TMessengerTree& users, UserCaptionMode mode) {
  // An unlinked contact (linked_user 0) gets no lookup and is shown as retired by its RefID.
  const TMessengerUser* user = contact.linked_user != 0 ? users.User(contact.linked_user) : nullptr;
  std::string caption;
  if (user == nullptr || contact.Status == kContactRetired) {
    caption = contact.RefID + " - Retired";
  } else if (contact.Status == kContactNotApproved || contact.Status == kContactRequested) {
    // Both waiting states show as Not Approved.
    caption = user->Caption(mode) + " - Not Approved";
  } else if (contact.Status == kContactBlocked) {
    caption = user->Caption(mode) + " - Blocked";
  } else {
    caption = user->Caption(mode);
    if (UserImageIndex(user->State) == 5) caption += " - Away";
  }
  // The unread count follows any state suffix: RefID "j7", retired, unread 3 gives "j7 - Retired
  // (3)".
  if (contact.unread > 0) caption += " (" + std::to_string(contact.unread) + ")";
  return caption;
}

int ContactImageIndex(const TMyBuddy& contact, const TMessengerTree& users) {
  const TMessengerUser* user = contact.linked_user != 0 ? users.User(contact.linked_user) : nullptr;
  // Same unlinked-or-retired test as ContactCaption, so caption and picture agree; approved
  // contacts show their user's state picture and every other status shares index 2.
  if (user == nullptr || contact.Status == kContactRetired) return 6;
  if (contact.Status == kContactApproved) return UserImageIndex(user->State);
  return 2;
}

std::vector<ContactRow> NewContacts(const ContactList& list, int32_t owner, int32_t grp_no,
                                    const std::vector<const TMessengerUser*>& chosen) {
  std::set<int32_t> present;
  // Seeded with existing RefNos, so insert() rejects users already on the list and, as users are
  // added, repeats within chosen.
  for (const TMyBuddy& contact : list.contacts) present.insert(contact.RefNo);
  std::vector<ContactRow> rows;
  for (const TMessengerUser* user : chosen) {
    if (user == nullptr || user->No == owner || !present.insert(user->No).second) continue;
    // BuddyNo is 0 here; AddContacts assigns the stored numbers.
    rows.push_back({0, user->No, user->ID, grp_no, kContactApproved});
  }
  return rows;
}

std::string ContactListFileBytes(const ContactList& list) {
  TStreamData out;
  // Layout is VER, GRP_CNT, group records, USR_CNT, contact records, the order
  // ParseContactListFile expects.
  out.WriteWord("VER", 1);
  out.WriteInteger("GRP_CNT", static_cast<int32_t>(list.groups.size()));
  for (const TMessengerGroup& group : list.groups) {
    TStreamData record;
    group.WriteTo(record);
    // Each record goes in as its own stream, so the reader can take it whole and check it apart
    // from the rest.
    out.WriteStream(record);
  }
  out.WriteInteger("USR_CNT", static_cast<int32_t>(list.contacts.size()));
  for (const TMyBuddy& contact : list.contacts) {
    TStreamData record;
    contact.WriteTo(record);
    out.WriteStream(record);
  }
  return out.Bytes();
}

ContactFile ParseContactListFile(std::string_view bytes) {
  TStreamData in{std::string(bytes)};
  ContactFile result;
  // A missing VER reads as 0 and is refused like any other version.
  if (in.ReadWord("VER", 0) != 1) {
    result.problem = "The file is not a contact list of this version";
    return result;
  }
  ContactList list;
  // Shared reader for both sections: the count must stand right here and be non-negative, and any
  // short record or failed check stops the whole parse.
  const auto read_records = [&in](std::string_view count_name, auto&& take) -> bool {
    const auto count = ReadCountHere(in, count_name);
    if (!count || *count < 0) return false;
    for (int32_t i = 0; i < *count; ++i) {
      TStreamData record;
      if (!in.ReadStream(record)) return false;
      if (!take(record)) return false;
    }
    return true;
  };
  std::set<int32_t> group_numbers;
  const bool groups_ok = read_records("GRP_CNT", [&](TStreamData& record) {
    TMessengerGroup group;
    group.ReadFrom(record);
    // Only group records with a positive number not seen before are accepted.
    if (group.Kind != kNodeDiscipline || group.No <= 0 || !group_numbers.insert(group.No).second)
      return false;
    group.PNo = 0;
    list.groups.push_back(std::move(group));
    return true;
  });
  std::set<int32_t> contact_numbers;
  // Contacts are read only when the groups parsed, since their count follows the last group
  // record.
  const bool contacts_ok =
      groups_ok && read_records("USR_CNT", [&](TStreamData& record) {
        TMyBuddy contact;
        contact.ReadFrom(record);
        // Statuses above kContactBlocked are refused; a contact's GrpNo is not checked against the
        // file's groups.
        if (contact.Kind != kNodeContact || contact.No <= 0 || contact.RefNo <= 0 ||
            contact.Status > kContactBlocked || !contact_numbers.insert(contact.No).second) {
          return false;
        }
        list.contacts.push_back(std::move(contact));
        return true;
      });
  // Bytes after the last contact record count as damage too.
  if (!contacts_ok || !in.AtEnd()) {
    result.problem = kDamaged;
    return result;
  }
  result.value = std::move(list);
  return result;
}

ContactList ContactsToLoad(ContactList file_list, int32_t owner, const TMessengerTree& users) {
  // The first link retires contacts whose users are gone, so the filter can drop them.
  LinkContacts(file_list, users);
  std::erase_if(file_list.contacts, [owner](const TMyBuddy& contact) {
    return contact.RefNo == owner || contact.Status == kContactRetired;
  });
  // Linked again after the removal so the group counts cover only the contacts kept.
  LinkContacts(file_list, users);
  return file_list;
}

std::string CoordinatorFileBytes(const std::vector<int32_t>& coordinators) {
  TStreamData out;
  // Unnamed integers follow the count; ParseCoordinatorFile relies on each taking five bytes.
  out.WriteInteger("CNT", static_cast<int32_t>(coordinators.size()));
  for (const int32_t coordinator : coordinators) out.WriteInteger(coordinator);
  return out.Bytes();
}

CoordinatorFile ParseCoordinatorFile(std::string_view bytes) {
  TStreamData in{std::string(bytes)};
  CoordinatorFile result;
  const auto count = ReadCountHere(in, "CNT");
  // Each number takes five bytes: a count the file cannot hold is damage.
  if (!count || *count < 0 || static_cast<size_t>(*count) * 5 != bytes.size() - in.Position()) {
    // With CNT 3 exactly 15 bytes must follow the count, so 14 or 16 lead here.
    result.problem = kDamaged;
    return result;
  }
  std::vector<int32_t> coordinators;
  for (int32_t i = 0; i < *count; ++i) {
    const size_t before = in.Position();
    const int32_t no = in.ReadInteger();
    // Coordinator numbers must be positive; repeats are not checked here.
    if (in.Position() == before || no <= 0) {
      result.problem = kDamaged;
      return result;
    }
    coordinators.push_back(no);
  }
  result.value = std::move(coordinators);
  return result;
}

}  // namespace ksl
