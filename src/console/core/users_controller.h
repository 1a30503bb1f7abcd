// The database work of the Users dialog's users and disciplines, run through
// the window's ConsoleDbRunner: each operation hands back plain values or
// the error's text for the dialog to show. Borrows the runner.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "console/core/console_db_runner.h"
#include "console/core/users_store.h"

namespace ksl {

class UsersController {
 public:
  explicit UsersController(ConsoleDbRunner& db) : db_(db) {}

  struct Everything {
    std::vector<UnitRow> units;
    std::vector<TUserRec> users;
  };
  // The disciplines and the users not marked deleted.
  DbValue<Everything> ReadAll();
  // nullopt when the user is no longer stored.
  DbValue<std::optional<TUserRec>> ReadUser(int32_t user);
  // The user as stored, or nullopt (nothing written) when the ID is taken.
  DbValue<std::optional<TUserRec>> AddUser(const TUserRec& user, const std::string& password_hash);
  DbOutcome ModifyUser(const TUserRec& user, const std::optional<std::string>& password_hash);
  // False when there was no such user.
  DbValue<bool> DeleteUser(int32_t user);
  DbOutcome MoveIntoUnit(const std::vector<int32_t>& units, const std::vector<int32_t>& users,
                         int32_t target);
  // The numbers of the new users.
  DbValue<std::vector<int32_t>> ImportUsers(const std::vector<UserImportChange>& changes);

  DbValue<int32_t> AddUnit(const std::string& name, int32_t parent);
  DbOutcome RenameUnit(int32_t unit, const std::string& name);
  // False (nothing deleted) when something is in it.
  DbValue<bool> DeleteUnit(int32_t unit);

 private:
  ConsoleDbRunner& db_;
};

}  // namespace ksl
