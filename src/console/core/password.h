// User passwords as tblUser.PW keeps them: the 16-hex-digit form of the
// database server's old password function, which the main service compares
// against at sign-in. Computed here so that a password never has to travel
// inside SQL text. Plain functions; thread safe.
#pragma once

#include <string>
#include <string_view>

namespace ksl {

// The longest password the dialogs take (characters).
constexpr int kPasswordMaxLength = 20;

// The stored form of a password: two 31-bit hash words as 16 lower-case hex
// digits. Blanks and tabs do not count, as in the server's function; an empty
// password gives an empty text.
std::string OldPasswordHash(std::string_view password);

// Empty when the password may be stored; else the message for the
// administrator. `required` refuses an empty password (a new account).
std::string PasswordProblem(std::string_view password, bool required);

// A password of `length` letters and digits, from the system's random
// source, without the characters that are easily mistaken for one another.
std::string GeneratePassword(int length = 12);

}  // namespace ksl
