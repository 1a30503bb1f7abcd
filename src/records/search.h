// Search options sent by clients. `TSearchOption` carries keywords, authors
// and a date window; `TSearchLogOption` adds what a log search needs.
// Stream forms are unkeyed fields in a fixed order; reads take the defaults of
// the stream's read calls for missing fields. Plain values; not thread safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shared/datetime.h"
#include "shared/streamdata.h"

namespace ksl {

// Date window types. 0 means no date condition; 1-7 are windows ending now
// (see `TSearchOption::ApplyDateRange`); other values keep the sent dates.
inline constexpr uint8_t kRangeNone = 0;
inline constexpr uint8_t kRangeLastHour = 1;
inline constexpr uint8_t kRangeLast12Hours = 2;
inline constexpr uint8_t kRangeSince1Day = 3;
inline constexpr uint8_t kRangeSince2Days = 4;
inline constexpr uint8_t kRangeSince3Days = 5;
inline constexpr uint8_t kRangeSince7Days = 6;
inline constexpr uint8_t kRangeSince30Days = 7;

// Target fields of a log keyword search.
inline constexpr uint8_t kSearchTitle = 0;
inline constexpr uint8_t kSearchContent = 1;
inline constexpr uint8_t kSearchTitleOrContent = 2;

// Entry of the user ID list that stands for the requesting user.
inline constexpr std::string_view kSearchMe = "${me}";

// Stream form: boolean active, string list keywords, string list user IDs,
// byte date range type, date-time from, date-time to.
class TSearchOption {
 public:
  virtual ~TSearchOption() = default;

  virtual void WriteToStream(TStreamData& stream) const;
  virtual void ReadFromStream(TStreamData& stream);
  // Back to "no search": inactive, no lists, type 0, no dates.
  virtual void Reset();

  // Fixes the window against `now` before a search. Types 1 and 2: the last
  // hour or 12 hours. Types 3-7: from midnight of the day 1, 2, 3, 7 or 30
  // days before now, up to now. Other types keep `From` and `To`.
  void ApplyDateRange(DateTime now);

  bool Active = false;  // false: no search conditions at all
  StringList Keywords;
  StringList UserIDs;  // kSearchMe stands for the requesting user
  uint8_t DateRangeType = kRangeNone;
  DateTime From;
  DateTime To;
};

// Stream form: that of `TSearchOption`, then integer log number, byte target
// field, integer priority count and that many unkeyed integers. The
// requesting user's ID is given at creation and never travels.
class TSearchLogOption : public TSearchOption {
 public:
  explicit TSearchLogOption(std::string requester_id = {}) : RequesterID(std::move(requester_id)) {}

  void WriteToStream(TStreamData& stream) const override;
  // Reading stops taking priorities when the stream holds fewer than the
  // count claims.
  void ReadFromStream(TStreamData& stream) override;
  void Reset() override;

  std::string RequesterID;
  int32_t LogNo = 0;  // searched when greater than 0
  uint8_t Target = kSearchTitleOrContent;
  std::vector<int32_t> Priorities;
};

}  // namespace ksl
