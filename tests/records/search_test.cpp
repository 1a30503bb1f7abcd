// The date window of a search, fixed against "now" before the search runs.
#include "records/search.h"

#include <gtest/gtest.h>

#include <vector>

#include "shared/datetime.h"

namespace ksl {
namespace {

// Types 1 to 7 replace From and To with a window that ends at now, while types 0, 8 and 255 keep
// the From and To passed in. Type 1 starts one hour back and type 2 twelve hours back, both
// keeping the milliseconds. Types 3 to 6 start at midnight 1, 2, 3 and 7 days back, and type 7 at
// midnight 30 days back.
TEST(SearchDateRange, EveryType) {
  // 2024 is a leap year: 30 days before 15 March is 14 February.
  const DateTime now = DateTime::FromParts(2024, 3, 15, 15, 30, 45, 250);
  const DateTime sent_from = DateTime::FromParts(2020, 1, 1);
  const DateTime sent_to = DateTime::FromParts(2020, 2, 2);
  struct Case {
    uint8_t type;
    DateTime from;
    DateTime to;
  };
  const std::vector<Case> cases = {
      {0, sent_from, sent_to},
      {1, DateTime::FromParts(2024, 3, 15, 14, 30, 45, 250), now},
      {2, DateTime::FromParts(2024, 3, 15, 3, 30, 45, 250), now},
      {3, DateTime::FromParts(2024, 3, 14), now},
      {4, DateTime::FromParts(2024, 3, 13), now},
      {5, DateTime::FromParts(2024, 3, 12), now},
      {6, DateTime::FromParts(2024, 3, 8), now},
      {7, DateTime::FromParts(2024, 2, 14), now},
      {8, sent_from, sent_to},
      {255, sent_from, sent_to},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    // A fresh option on each pass, with From and To reset, means no case can see what an earlier
    // case changed.
    TSearchLogOption o;
    o.DateRangeType = c.type;
    o.From = sent_from;
    o.To = sent_to;
    o.ApplyDateRange(now);
    EXPECT_EQ(o.From, c.from);
    EXPECT_EQ(o.To, c.to);
    EXPECT_EQ(o.DateRangeType, c.type);
  }
}

// Seven days back from 3 January 2025 gives midnight on 27 December 2024. Twelve hours back from
// 00:10 gives 12:10 the day before, so both month and year roll back.
TEST(SearchDateRange, CrossesMonthAndYear) {
  const DateTime now = DateTime::FromParts(2025, 1, 3, 0, 10);
  TSearchOption o;
  o.DateRangeType = kRangeSince7Days;
  o.ApplyDateRange(now);
  EXPECT_EQ(o.From, DateTime::FromParts(2024, 12, 27));
  o.DateRangeType = kRangeLast12Hours;
  o.ApplyDateRange(now);
  EXPECT_EQ(o.From, DateTime::FromParts(2025, 1, 2, 12, 10));
}

}  // namespace
}  // namespace ksl
