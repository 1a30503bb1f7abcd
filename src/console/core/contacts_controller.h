// The database work of a user's contacts and coordinators and of the
// contact requests, run through the window's ConsoleDbRunner: each
// operation hands back plain values or the error's text for the page to
// show. Borrows the runner.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "console/core/console_db_runner.h"
#include "console/core/contacts_store.h"

namespace ksl {

class ContactsController {
 public:
  explicit ContactsController(ConsoleDbRunner& db) : db_(db) {}

  struct StoredList {
    std::vector<ContactGroupRow> groups;
    std::vector<ContactRow> contacts;
  };
  DbValue<StoredList> ReadList(int32_t owner);
  DbOutcome AddGroup(int32_t owner, const std::string& name);
  DbOutcome RenameGroup(int32_t owner, const ContactGroupRow& group);
  DbOutcome Add(const ContactOwner& owner, const std::vector<ContactRow>& contacts);
  DbOutcome SetStatus(int32_t owner, const std::vector<int32_t>& buddies, uint8_t status);
  DbOutcome Delete(int32_t owner, const std::vector<int32_t>& buddies, const std::vector<int32_t>& groups);
  DbOutcome Move(int32_t owner, const std::vector<int32_t>& buddies, int32_t grp_no);
  DbOutcome ReplaceList(const ContactOwner& owner, const StoredList& list);

  struct Coordinators {
    std::vector<int32_t> candidates;
    std::vector<int32_t> chosen;
  };
  DbValue<Coordinators> ReadCoordinators(int32_t user);
  DbOutcome SaveCoordinators(int32_t user, const std::vector<int32_t>& coordinators);

  DbValue<std::vector<ContactRequest>> ReadPendingRequests();
  DbOutcome DecideRequests(const std::vector<ContactRequest>& approved,
                           const std::vector<ContactRequest>& refused);

 private:
  ConsoleDbRunner& db_;
};

}  // namespace ksl
