// The statements of the Users dialog: users (tblUser) and disciplines
// (tblUnit), and the removal of everything that belongs to a user.
//
// Plain functions over the caller's connection that return values; every
// value is bound. A change of several statements runs in one transaction
// (whole or not at all); the functions that open one must be called outside
// a transaction. Statement failures throw DbError.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "console/core/messenger_tree.h"
#include "shared/datetime.h"

namespace ksl {

class TDBControl;

// One user as read from and written to tblUser. The password is never part
// of it: it is written only in its stored form, and never read back.
struct TUserRec {
  int32_t No = 0;
  std::string ID;
  std::string Name;
  char Gender = 'M';
  std::string Email;
  std::string Mobile;
  std::string Tel;
  std::string Address;
  int32_t State = 1;
  DateTime Birthday;
  int32_t UnitNo = 0;
  bool Admin = false;
  bool Coordinator = false;
  bool CanArrange = false;

  bool operator==(const TUserRec&) const = default;
};

using UnitRow = TMessengerTree::UnitRow;

// Users not marked deleted, by discipline and ID.
std::vector<TUserRec> ReadAllUsers(TDBControl& db);
// The user (deleted or not); nullopt when there is no such row.
std::optional<TUserRec> ReadUser(TDBControl& db, int32_t user_no);
// The members of a permission group (its GrpNo), by discipline and ID.
std::vector<TUserRec> ReadUsersOfGroup(TDBControl& db, int32_t grp_no);
// Whether a user not marked deleted has this ID (letter case ignored).
bool UserIdTaken(TDBControl& db, const std::string& id);

// Adds the user with the next number and the stored password form; the ID
// also as the name when the name is empty; then purges the older rows
// marked deleted. Returns the new number, or nullopt (nothing written) when
// the ID is taken. The ID check and the insert hold their locks together, so
// two consoles cannot add one ID twice.
std::optional<int32_t> AddUser(TDBControl& db, const TUserRec& user, const std::string& password_hash);
// Stores the account details (not ID, discipline or state); the password
// only when a new stored form is given.
void ModifyUser(TDBControl& db, const TUserRec& user, const std::optional<std::string>& password_hash);
void MoveUser(TDBControl& db, int32_t user_no, int32_t unit_no);
// Moves disciplines and users into the discipline `target`, in one
// transaction.
void MoveIntoUnit(TDBControl& db, const std::vector<int32_t>& units, const std::vector<int32_t>& users,
                  int32_t target);
// Removes every row of the user in one transaction: read marks, group
// memberships, repository and project permissions, own categories with
// their members, own favourites, notes, contact lists (the user's own and
// the entries of others that name the user), team membership with its
// permission rows, coordinators, queue order; then the user row itself,
// except that the row of the largest number stays, marked deleted, so that
// number is never given out again. False when there is no such user.
bool DeleteUser(TDBControl& db, int32_t user_no);

// Disciplines in number order. An empty table first gets the discipline
// "your company name" (No 1, its own parent).
std::vector<UnitRow> ReadUnits(TDBControl& db);
// Adds a discipline under `parent` (0: at the top, where it is its own
// parent) with the next number; returns it.
int32_t AddUnit(TDBControl& db, const std::string& name, int32_t parent);
void RenameUnit(TDBControl& db, int32_t unit, const std::string& name);
// `parent` 0 makes the discipline a top-level one.
void MoveUnit(TDBControl& db, int32_t unit, int32_t parent);
// Deletes the discipline when no discipline and no user is in it; false
// (nothing deleted) otherwise.
bool DeleteUnit(TDBControl& db, int32_t unit);

// One row of an import: an existing user to update (No set) or a new one.
struct UserImportChange {
  TUserRec user;
  std::optional<std::string> password_hash;
};
// Applies the rows in one transaction: every new user gets the next number,
// every existing one its details and discipline. Throws (nothing written)
// when a new ID has been taken meanwhile. Returns the numbers of the new
// users in row order.
std::vector<int32_t> ImportUsers(TDBControl& db, const std::vector<UserImportChange>& changes);

}  // namespace ksl
