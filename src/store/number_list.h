// Lists of numbers that clients send as text ("12,15,20") and that some
// statements need inside "in (...)". The text is never spliced: it is parsed
// into numbers and the list is rebuilt from them. Pure functions; thread safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ksl {

// Parses comma-separated decimal integers (optional sign, blanks around each
// item, empty items skipped, so "1, 2,3," reads as 1 2 3). False, with the
// output cleared, for anything else: letters, quotes, a number outside the
// 32-bit range.
bool ParseNumberList(std::string_view text, std::vector<int32_t>& numbers);

// The numbers joined by "," for an "in (...)" clause; "NULL" for an empty
// list, which keeps the clause valid and matching nothing.
std::string NumberListSql(const std::vector<int32_t>& numbers);

}  // namespace ksl
