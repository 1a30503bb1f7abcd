/*
 * Checks ParseNumberList, which reads comma-separated 32-bit integers while allowing blanks around
 * them and empty items. On any other text it returns false and leaves the list empty.
 * NumberListSql writes numbers back as a comma list, or "NULL" when there are none.
 */
#include "store/number_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ksl {
namespace {

TEST(NumberListTest, ReadsCommaSeparatedNumbers) {
  struct Case {
    std::string text;
    std::vector<int32_t> numbers;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"7", {7}},
      {"1,2,3", {1, 2, 3}},
      {" 12 , 15,\t20 ", {12, 15, 20}},
      {"1,2,", {1, 2}},
      {",,5,,", {5}},
      {"-1,+4", {-1, 4}},
      {"2147483647,-2147483648", {2147483647, -2147483648}},
  };
  for (const Case& c : cases) {
    // Starting from 99 shows that a parse replaces the list rather than appending to it.
    std::vector<int32_t> numbers{99};
    EXPECT_TRUE(ParseNumberList(c.text, numbers)) << c.text;
    EXPECT_EQ(numbers, c.numbers) << c.text;
  }
}

TEST(NumberListTest, RefusesAnythingElse) {
  const std::vector<std::string> refused = {
      "1,2) or (1=1",
      "1;drop table tblProject",
      "1 2",
      "0x10",
      "1.5",
      "abc",
      "1,'2'",
      "2147483648",
      "-2147483649",
      "+",
      "-",
      "1,--",
      std::string("1\0002", 3),
  };
  for (const std::string& text : refused) {
    // The list is empty even when the leading items were valid, as in "1,--".
    std::vector<int32_t> numbers{99};
    EXPECT_FALSE(ParseNumberList(text, numbers)) << text;
    EXPECT_TRUE(numbers.empty()) << text;
  }
}

TEST(NumberListTest, RebuildsTheListFromNumbers) {
  EXPECT_EQ(NumberListSql({1, -2, 30}), "1,-2,30");
  EXPECT_EQ(NumberListSql({}), "NULL") << "keeps \"in (...)\" valid and matching nothing";
}

}  // namespace
}  // namespace ksl
