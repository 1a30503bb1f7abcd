// User passwords as tblUser.PW keeps them: the 16-hex-digit form of the
// database server's old password function, which the main service compares
// against at sign-in. Computed here so that a password never has to travel
// inside SQL text. Plain functions; thread safe.
#pragma once

#include <string>
#include <string_view>

#include "shared/password_hash.h"  // OldPasswordHash, the stored form

namespace ksl {

// The longest password the dialogs take (characters).
constexpr int kPasswordMaxLength = 20;

// Empty when the password may be stored; else the message for the
// administrator. `required` refuses an empty password (a new account).
std::string PasswordProblem(std::string_view password, bool required);

// A password of `length` letters and digits, from the system's random
// source, without the characters that are easily mistaken for one another.
std::string GeneratePassword(int length = 12);

}  // namespace ksl
