// Signing in with a password, for programs that act on a user's behalf (the
// web gateway): the user's row by login ID and the projects the user may see.
//
// Functions take a connection (see store.h); statement failures throw DbError.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ksl {

class TDBControl;

// Who signed in.
struct SignedInUser {
  int32_t no = 0;
  std::string id;
  std::string name;
  bool admin = false;
};

// The user with that login ID whose stored password (tblUser.PW) is the
// stored form of `password`; nothing when there is no such user, the user
// is deleted, has no password, or the password does not match. The password
// itself never reaches the database: only its stored form is compared, here.
std::optional<SignedInUser> CheckUserPassword(TDBControl& db, std::string_view id, std::string_view password);

// The projects the user may see: every project for an administrator, else
// the projects the user owns or has a permission row in. Ascending numbers;
// the coordination project (0) is never listed.
std::vector<int32_t> VisibleProjects(TDBControl& db, const SignedInUser& user);

}  // namespace ksl
