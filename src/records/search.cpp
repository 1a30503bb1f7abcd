/*
 * Serialises the client search options and fixes their date window. Each WriteToStream writes
 * unkeyed fields in the order its ReadFromStream reads them back. TSearchLogOption runs the base
 * step first and then handles its own fields, and Reset follows the same base-then-derived order.
 */
#include "records/search.h"

namespace ksl {

void TSearchOption::WriteToStream(TStreamData& s) const {
  s.WriteBoolean(Active);
  s.WriteStrings(Keywords);
  s.WriteStrings(UserIDs);
  s.WriteByte(DateRangeType);
  s.WriteDateTime(From);
  s.WriteDateTime(To);
}

// The reads must follow WriteToStream field for field, because nothing in the stream names a
// field.
void TSearchOption::ReadFromStream(TStreamData& s) {
  Active = s.ReadBoolean();
  s.ReadStrings(Keywords);
  s.ReadStrings(UserIDs);
  DateRangeType = s.ReadByte();
  From = s.ReadDateTime();
  To = s.ReadDateTime();
}

void TSearchOption::Reset() {
  Active = false;
  Keywords.clear();
  UserIDs.clear();
  DateRangeType = kRangeNone;
  From = DateTime();
  To = DateTime();
}

// Example for kRangeLastHour with now at 10:30: From is 09:30 and To is 10:30. Types 0 and above 7
// reach the default branch, so a window the client sent is kept as it is.
void TSearchOption::ApplyDateRange(DateTime now) {
  // One hour in milliseconds is 60 × 60 × 1000. Making it int64_t keeps 12 × kHour (43,200,000) in
  // 64-bit arithmetic.
  constexpr int64_t kHour = 3'600'000;
  switch (DateRangeType) {
    case kRangeLastHour:
      From = now.AddMillis(-kHour);
      To = now;
      break;
    case kRangeLast12Hours:
      From = now.AddMillis(-12 * kHour);
      To = now;
      break;
    case kRangeSince1Day:
      From = now.AddDays(-1).DateOnly();
      To = now;
      break;
    case kRangeSince2Days:
      From = now.AddDays(-2).DateOnly();
      To = now;
      break;
    case kRangeSince3Days:
      From = now.AddDays(-3).DateOnly();
      To = now;
      break;
    case kRangeSince7Days:
      From = now.AddDays(-7).DateOnly();
      To = now;
      break;
    case kRangeSince30Days:
      From = now.AddDays(-30).DateOnly();
      To = now;
      break;
    default:
      break;
  }
}

void TSearchLogOption::WriteToStream(TStreamData& s) const {
  TSearchOption::WriteToStream(s);
  s.WriteInteger(LogNo);
  s.WriteByte(Target);
  s.WriteInteger(static_cast<int32_t>(Priorities.size()));
  for (int32_t p : Priorities) s.WriteInteger(p);
}

void TSearchLogOption::ReadFromStream(TStreamData& s) {
  TSearchOption::ReadFromStream(s);
  LogNo = s.ReadInteger();
  Target = s.ReadByte();
  // Clearing first stops a reused object from keeping priorities from an earlier read. A zero or
  // negative count leaves the list empty.
  Priorities.clear();
  const int32_t count = s.ReadInteger();
  for (int32_t i = 0; i < count; ++i) {
    // A count larger than the stream must not spin or size the list.
    const size_t before = s.Position();
    const int32_t p = s.ReadInteger();
    // If the read did not move the position, the stream is exhausted, so the loop stops instead of
    // storing default values.
    if (s.Position() == before) break;
    Priorities.push_back(p);
  }
}

void TSearchLogOption::Reset() {
  TSearchOption::Reset();
  LogNo = 0;
  // Reset puts Target back to its member default.
  Target = kSearchTitleOrContent;
  Priorities.clear();
}

}  // namespace ksl
