/*
 * Wraps each users and disciplines operation of the store in a lambda that the borrowed
 * ConsoleDbRunner runs, returning a DbValue or DbOutcome in place of the raw result. Every lambda
 * captures its arguments by value, so it owns its own copies however late the runner calls it.
 */
#include "console/core/users_controller.h"

namespace ksl {

DbValue<UsersController::Everything> UsersController::ReadAll() {
  return db_.Call<Everything>([](TDBControl& db) {
    Everything all;
    all.units = ReadUnits(db);
    all.users = ReadAllUsers(db);
    return all;
  });
}

DbValue<std::optional<TUserRec>> UsersController::ReadUser(int32_t user) {
  // The :: qualification is needed because, inside the class, an unqualified ReadUser would name
  // this member rather than the store's free function.
  return db_.Call<std::optional<TUserRec>>([user](TDBControl& db) { return ::ksl::ReadUser(db, user); });
}

DbValue<std::optional<TUserRec>> UsersController::AddUser(const TUserRec& user,
                                                          const std::string& password_hash) {
  return db_.Call<std::optional<TUserRec>>([user, password_hash](TDBControl& db) -> std::optional<TUserRec> {
    // The store's add gives the new number or nothing. The record is then read back inside the
    // same call, so the caller gets it exactly as stored.
    const std::optional<int32_t> no = ::ksl::AddUser(db, user, password_hash);
    if (!no) return std::nullopt;
    return ::ksl::ReadUser(db, *no);
  });
}

DbOutcome UsersController::ModifyUser(const TUserRec& user, const std::optional<std::string>& password_hash) {
  return db_.Do([user, password_hash](TDBControl& db) { ::ksl::ModifyUser(db, user, password_hash); });
}

DbValue<bool> UsersController::DeleteUser(int32_t user) {
  return db_.Call<bool>([user](TDBControl& db) { return ::ksl::DeleteUser(db, user); });
}

DbOutcome UsersController::MoveIntoUnit(const std::vector<int32_t>& units, const std::vector<int32_t>& users,
                                        int32_t target) {
  return db_.Do([units, users, target](TDBControl& db) { ::ksl::MoveIntoUnit(db, units, users, target); });
}

DbValue<std::vector<int32_t>> UsersController::ImportUsers(const std::vector<UserImportChange>& changes) {
  return db_.Call<std::vector<int32_t>>(
      [changes](TDBControl& db) { return ::ksl::ImportUsers(db, changes); });
}

DbValue<int32_t> UsersController::AddUnit(const std::string& name, int32_t parent) {
  return db_.Call<int32_t>([name, parent](TDBControl& db) { return ::ksl::AddUnit(db, name, parent); });
}

DbOutcome UsersController::RenameUnit(int32_t unit, const std::string& name) {
  return db_.Do([unit, name](TDBControl& db) { ::ksl::RenameUnit(db, unit, name); });
}

DbValue<bool> UsersController::DeleteUnit(int32_t unit) {
  return db_.Call<bool>([unit](TDBControl& db) { return ::ksl::DeleteUnit(db, unit); });
}

}  // namespace ksl
