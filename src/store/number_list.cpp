/*
 * Turns client number lists into integers and rebuilds SQL "in" lists from those integers alone.
 */
#include "store/number_list.h"

#include <charconv>

namespace ksl {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

// Walks the text one comma at a time and skips blank items, so an empty text or ",," yields an
// empty list and true. A lone "+" is empty after the sign and is refused. "1 2" is refused because
// from_chars stops at the blank.
bool ParseNumberList(std::string_view text, std::vector<int32_t>& numbers) {
  numbers.clear();
  while (true) {
    const size_t comma = text.find(',');
    std::string_view item = Trim(text.substr(0, comma));
    if (!item.empty()) {
      if (item.front() == '+') item.remove_prefix(1);
      int32_t value = 0;
      const auto [end, error] = std::from_chars(item.data(), item.data() + item.size(), value);
      if (item.empty() || error != std::errc() || end != item.data() + item.size()) {
        numbers.clear();
        return false;
      }
      numbers.push_back(value);
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return true;
}

std::string NumberListSql(const std::vector<int32_t>& numbers) {
  // For an empty list, returns "NULL" so that "in (NULL)" stays valid SQL and matches no row.
  if (numbers.empty()) return "NULL";
  std::string out;
  for (size_t i = 0; i < numbers.size(); ++i) {
    if (i > 0) out += ',';
    out += std::to_string(numbers[i]);
  }
  return out;
}

}  // namespace ksl
