// The stored form of a user's password (tblUser.PW): the 16-hex-digit form of
// the database server's old password function, which the main service
// compares against at sign-in. Computed here so that a password never has to
// travel inside SQL text. Pure function; thread safe.
#pragma once

#include <string>
#include <string_view>

namespace ksl {

// Two 31-bit hash words as 16 lower-case hex digits. Blanks and tabs do not
// count, as in the server's function; an empty password gives an empty text.
std::string OldPasswordHash(std::string_view password);

}  // namespace ksl
