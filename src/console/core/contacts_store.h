// The statements of a user's messenger contacts (tblBuddyGroup,
// tblBuddyUser), of the contact requests that wait for the administrator,
// and of a user's coordinators (tblMyCoordinator).
//
// Plain functions over the caller's connection; every value bound; a change
// of several statements runs in one transaction. Statement failures throw
// DbError.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ksl {

class TDBControl;

// Contact states.
constexpr uint8_t kContactNotApproved = 0;
constexpr uint8_t kContactRequested = 1;  // waits for the administrator
constexpr uint8_t kContactApproved = 2;
constexpr uint8_t kContactRetired = 3;
constexpr uint8_t kContactBlocked = 4;

// The user whose contact list it is.
struct ContactOwner {
  int32_t No = 0;
  std::string ID;
};

struct ContactGroupRow {
  int32_t GrpNo = 0;
  std::string GrpName;
  bool operator==(const ContactGroupRow&) const = default;
};

struct ContactRow {
  int32_t BuddyNo = 0;
  int32_t RefNo = 0;
  std::string RefID;
  int32_t GrpNo = 0;
  uint8_t Status = kContactApproved;
  bool operator==(const ContactRow&) const = default;
};

std::vector<ContactGroupRow> ReadContactGroups(TDBControl& db, int32_t owner);
// By group.
std::vector<ContactRow> ReadContacts(TDBControl& db, int32_t owner);

// Adds a group with the owner's next group number; returns it.
int32_t AddContactGroup(TDBControl& db, int32_t owner, const std::string& name);
void RenameContactGroup(TDBControl& db, int32_t owner, const ContactGroupRow& group);

// Adds contacts (RefNo, RefID, GrpNo and Status of each) with the owner's
// next contact numbers, in one transaction; returns the rows as stored.
std::vector<ContactRow> AddContacts(TDBControl& db, const ContactOwner& owner,
                                    std::vector<ContactRow> contacts);
void SetContactStatus(TDBControl& db, int32_t owner, const std::vector<int32_t>& buddies, uint8_t status);
// Moves the contacts into the group, in one transaction.
void MoveContacts(TDBControl& db, int32_t owner, const std::vector<int32_t>& buddies, int32_t grp_no);
// Deletes the contacts, then each of the groups that no contact is left in,
// in one transaction. Returns how many of the groups were kept because
// contacts are still in them.
int DeleteContacts(TDBControl& db, int32_t owner, const std::vector<int32_t>& buddies,
                   const std::vector<int32_t>& groups = {});
// Replaces the owner's whole list (groups and contacts with their numbers)
// in one transaction.
void ReplaceContactList(TDBControl& db, const ContactOwner& owner, const std::vector<ContactGroupRow>& groups,
                        const std::vector<ContactRow>& contacts);

// --- contact requests that wait for the administrator (Status 1)
struct ContactRequest {
  int32_t BuddyNo = 0;
  int32_t UserNo = 0;  // who asks
  std::string UserID;
  int32_t RefNo = 0;  // whom
  std::string RefID;
  bool operator==(const ContactRequest&) const = default;
};
std::vector<ContactRequest> ReadPendingRequests(TDBControl& db);
// Approves (Status 0) and refuses (Status 4) requests in one transaction;
// only rows that still wait are changed.
void DecideRequests(TDBControl& db, const std::vector<ContactRequest>& approved,
                    const std::vector<ContactRequest>& refused);

// --- coordinators
std::vector<int32_t> ReadCoordinators(TDBControl& db, int32_t user);
// Administrators and coordinators other than the user.
std::vector<int32_t> ReadCoordinatorCandidates(TDBControl& db, int32_t user);
// Replaces the user's coordinators in one transaction.
void SaveCoordinators(TDBControl& db, int32_t user, const std::vector<int32_t>& coordinators);

}  // namespace ksl
