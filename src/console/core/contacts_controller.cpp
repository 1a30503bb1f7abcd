/*
 * Each operation wraps one contacts-store call in a closure that captures its arguments by value,
 * so the closure owns its inputs while the runner executes it; Call hands back the read value and
 * Do only success or the error text.
 */
#include "console/core/contacts_controller.h"

namespace ksl {

// Groups and then contacts are read on the same connection inside one piece of work, so one Call
// returns both.
DbValue<ContactsController::StoredList> ContactsController::ReadList(int32_t owner) {
  return db_.Call<StoredList>([owner](TDBControl& db) {
    StoredList list;
    list.groups = ReadContactGroups(db, owner);
    list.contacts = ReadContacts(db, owner);
    return list;
  });
}

// AddContactGroup returns the new group's number, but Do passes on only whether it succeeded.
DbOutcome ContactsController::AddGroup(int32_t owner, const std::string& name) {
  return db_.Do([owner, name](TDBControl& db) { AddContactGroup(db, owner, name); });
}

DbOutcome ContactsController::RenameGroup(int32_t owner, const ContactGroupRow& group) {
  return db_.Do([owner, group](TDBControl& db) { RenameContactGroup(db, owner, group); });
}

// AddContacts numbers the rows and returns them; only the outcome reaches the page.
DbOutcome ContactsController::Add(const ContactOwner& owner, const std::vector<ContactRow>& contacts) {
  return db_.Do([owner, contacts](TDBControl& db) { AddContacts(db, owner, contacts); });
}

DbOutcome ContactsController::SetStatus(int32_t owner, const std::vector<int32_t>& buddies, uint8_t status) {
  return db_.Do([owner, buddies, status](TDBControl& db) { SetContactStatus(db, owner, buddies, status); });
}

DbOutcome ContactsController::Delete(int32_t owner, const std::vector<int32_t>& buddies,
                                     const std::vector<int32_t>& groups) {
  // The store keeps groups that still hold contacts and returns how many, but that count is not
  // passed back.
  return db_.Do([owner, buddies, groups](TDBControl& db) { DeleteContacts(db, owner, buddies, groups); });
}

DbOutcome ContactsController::Move(int32_t owner, const std::vector<int32_t>& buddies, int32_t grp_no) {
  return db_.Do([owner, buddies, grp_no](TDBControl& db) { MoveContacts(db, owner, buddies, grp_no); });
}

DbOutcome ContactsController::ReplaceList(const ContactOwner& owner, const StoredList& list) {
  // The store clears and rewrites the owner's whole list inside one transaction.
  return db_.Do([owner, list](TDBControl& db) { ReplaceContactList(db, owner, list.groups, list.contacts); });
}

DbValue<ContactsController::Coordinators> ContactsController::ReadCoordinators(int32_t user) {
  return db_.Call<Coordinators>([user](TDBControl& db) {
    Coordinators coordinators;
    coordinators.candidates = ReadCoordinatorCandidates(db, user);
    // Qualified with ::ksl:: because the unqualified name would find this member function rather
    // than the store's free function; the same holds for the other qualified calls below.
    coordinators.chosen = ::ksl::ReadCoordinators(db, user);
    return coordinators;
  });
}

DbOutcome ContactsController::SaveCoordinators(int32_t user, const std::vector<int32_t>& coordinators) {
  // Replaces the user's stored coordinators with exactly these numbers.
  return db_.Do([user, coordinators](TDBControl& db) { ::ksl::SaveCoordinators(db, user, coordinators); });
}

DbValue<std::vector<ContactRequest>> ContactsController::ReadPendingRequests() {
  // Reads the waiting requests of every user, not of one owner.
  return db_.Call<std::vector<ContactRequest>>([](TDBControl& db) { return ::ksl::ReadPendingRequests(db); });
}

DbOutcome ContactsController::DecideRequests(const std::vector<ContactRequest>& approved,
                                             const std::vector<ContactRequest>& refused) {
  // Both vectors are applied in one store transaction.
  return db_.Do([approved, refused](TDBControl& db) { ::ksl::DecideRequests(db, approved, refused); });
}

}  // namespace ksl
