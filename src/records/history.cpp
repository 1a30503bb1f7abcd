/*
 * Builds the text of a container's history entry and streams entries as unkeyed fields.
 * HistoryText resets the entry, then walks the change set in bit order, adding one line per
 * selected property through AddLine and taking each value from the task as it is now. Icon names
 * come from the icons tables, and colours are formatted by ColorText. ReadFromStream must consume
 * fields in exactly the order WriteToStream writes them.
 */
#include "records/history.h"

#include <cstdio>

#include "records/icons.h"

namespace ksl {

namespace {

// Booleans appear in history lines as "T" or "F".
const char* Flag(bool value) { return value ? "T" : "F"; }

}  // namespace

std::string ColorText(int32_t color) {
  char buf[16];
  // Bytes print from the low byte up, because red is stored lowest: 0x0000FF gives "#ff0000",
  // while -1 fails the range test and gives "0xFFFFFFFF", which fits the 16-byte buffer.
  if (color >= 0 && color <= 0xFFFFFF) {
    const unsigned rgb = static_cast<unsigned>(color);
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x", rgb & 0xFF, (rgb >> 8) & 0xFF, (rgb >> 16) & 0xFF);
  } else {
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<uint32_t>(color));
  }
  return buf;
}

void TTaskHistoryLog::WriteToStream(TStreamData& s) const {
  s.WriteInteger(No);
  s.WriteDateTime(CDate);
  s.WriteLongString(UserID);
  s.WriteLongString(Content);
}

// Same field order as WriteToStream; a change to one must be mirrored in the other.
void TTaskHistoryLog::ReadFromStream(TStreamData& s) {
  No = s.ReadInteger();
  CDate = s.ReadDateTime();
  UserID = s.ReadLongString();
  Content = s.ReadLongString();
}

void TTaskHistoryLog::AddLine(std::string_view line) {
  // The separator goes only between lines, so Content never ends with CR LF.
  if (!Content.empty()) Content += "\r\n";
  Content += line;
}

void TTaskHistoryLog::HistoryText(std::string_view user_id, const ChangeSet& changes, DateTime date,
                                  const TTaskInfoData& task) {
  UserID = std::string(user_id);
  CDate = date;
  // Clearing lets an entry be reused without keeping the lines of an earlier change.
  Content.clear();

  // These lines are built as lambdas because the class-change block below emits them too.
  const auto support_line = [&] {
    AddLine("Supportive Icon : " + std::string(SupportIconName(task.SupportIcon)));
  };
  const auto status_line = [&] { AddLine("Status Icon : " + std::string(StatusIconName(task.StatusIcon))); };
  const auto type_line = [&] { AddLine("Type : " + task.ClassID); };

  if (changes[kChangeName]) AddLine("Name : " + task.Name);
  if (changes[kChangeOwner]) AddLine("Owner : " + task.OwnerID);
  if (changes[kChangeCoordinator]) AddLine("Coordinator : " + task.CoordinatorID);
  if (changes[kChangeCopyOwner]) AddLine(std::string("Copy owner to child : ") + Flag(task.CopyOwner));
  // Only the icon kind the task uses now is reported: the support icon without classes, the status
  // icon and type with them.
  if (changes[kChangeSupportIcon] && !task.UseClassID) support_line();
  if (changes[kChangeStatusIcon] && task.UseClassID) status_line();
  if (changes[kChangeClassID] && task.UseClassID) type_line();
  // A change of class or icon repeats the icon lines not already given.
  if (changes[kChangeUseClassID]) {
    if (task.UseClassID) {
      if (!changes[kChangeStatusIcon]) status_line();
      if (!changes[kChangeClassID]) type_line();
    } else if (!changes[kChangeSupportIcon]) {
      support_line();
    }
  }
  if (changes[kChangeColor]) AddLine("Font Color : " + ColorText(task.Color));
  if (changes[kChangeBgColor]) AddLine("BG Color : " + ColorText(task.BgColor));
  if (changes[kChangeGantType]) {
    static constexpr const char* kGant[] = {"None", "Period", "Point", "Period Block"};
    // A Gantt type of 4 or more adds no line.
    if (task.GantType < 4) AddLine(std::string("Gantt Chart Type : ") + kGant[task.GantType]);
  }
  if (changes[kChangeStartDate]) AddLine("Gantt Chart Start Date : " + DayDateText(task.StartDate));
  if (changes[kChangeEndDate]) AddLine("Gantt Chart End Date : " + DayDateText(task.EndDate));
  if (changes[kChangeShowDate]) {
    static constexpr const char* kShow[] = {"None", "Day", "Month", "Quarter"};
    if (task.ShowDate < 4) AddLine(std::string("Display Container Date : ") + kShow[task.ShowDate]);
  }
  if (changes[kChangeShowNo]) AddLine(std::string("Display Container Number : ") + Flag(task.ShowNo));
  if (changes[kChangeLogExpire]) {
    // Zero or a negative number of days means the log does not expire.
    if (task.LogExpire <= 0) {
      AddLine("Log Expiration : None");
    } else {
      AddLine("Log Expiration : " + std::to_string(task.LogExpire) + " days");
    }
  }
  if (changes[kChangeVirtualIcon]) AddLine(std::string("Virtual : ") + Flag(task.VirtualIcon));
  if (changes[kChangeNodeStatus]) {
    static constexpr const char* kNode[] = {"User Defined", "Collapsed", "Expanded"};
    // Values outside 0-2 add no line.
    if (task.DefaultNodeStatus >= 0 && task.DefaultNodeStatus < 3) {
      AddLine(std::string("Default Tree Node Status : ") + kNode[task.DefaultNodeStatus]);
    }
  }
}

}  // namespace ksl
