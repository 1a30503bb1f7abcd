// Container history entries and the change set that describes which
// container properties a change touched.
#pragma once

#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>

#include "records/task.h"
#include "shared/datetime.h"
#include "shared/streamdata.h"

namespace ksl {

// Bits 0-18 naming container properties. Bits 0-17 select lines of
// `TTaskHistoryLog::HistoryText`; bit 18 has no line.
using ChangeSet = std::bitset<19>;

inline constexpr size_t kChangeName = 0;
inline constexpr size_t kChangeOwner = 1;
inline constexpr size_t kChangeCoordinator = 2;
inline constexpr size_t kChangeCopyOwner = 3;
inline constexpr size_t kChangeSupportIcon = 4;
inline constexpr size_t kChangeStatusIcon = 5;
inline constexpr size_t kChangeClassID = 6;
inline constexpr size_t kChangeUseClassID = 7;  // a change of class or icon
inline constexpr size_t kChangeColor = 8;
inline constexpr size_t kChangeBgColor = 9;
inline constexpr size_t kChangeGantType = 10;
inline constexpr size_t kChangeStartDate = 11;
inline constexpr size_t kChangeEndDate = 12;
inline constexpr size_t kChangeShowDate = 13;
inline constexpr size_t kChangeShowNo = 14;
inline constexpr size_t kChangeLogExpire = 15;
inline constexpr size_t kChangeVirtualIcon = 16;
inline constexpr size_t kChangeNodeStatus = 17;
inline constexpr size_t kChangeSpare = 18;

// One history entry of a container. Stream form: integer `No`, date-time
// `CDate`, long string `UserID`, long string `Content`.
class TTaskHistoryLog {
 public:
  void WriteToStream(TStreamData& stream) const;
  void ReadFromStream(TStreamData& stream);

  // Fills the entry for a change of `task` by `user_id` at `date`: one line
  // per property in `changes`, in bit order, taking the values from `task`.
  // Lines are separated by CR LF; an empty change set leaves `Content` empty.
  void HistoryText(std::string_view user_id, const ChangeSet& changes, DateTime date,
                   const TTaskInfoData& task);
  // Appends a line, CR LF first unless `Content` is empty.
  void AddLine(std::string_view line);

  int32_t No = 0;
  DateTime CDate;
  std::string UserID;
  std::string Content;  // lines separated by CR LF
};

// Text of a colour value in history lines: "#rrggbb" for an RGB value (stored
// with red in the low byte), "0x" + eight hex digits for anything else.
std::string ColorText(int32_t color);

}  // namespace ksl
