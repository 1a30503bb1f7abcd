/*
 * Builds container display names and serialises the container records. DisplayName puts together
 * the class ID, optional prefix and record numbers, a bracketed date text chosen by ShowDate and
 * GantType, and then the name. Day and month texts go through BracketText, and the quarter text
 * uses the start date only. Each derived record's stream methods first call the TTaskBase version
 * and then add their own fields, in an order the matching read repeats exactly.
 */
#include "records/task.h"

#include <array>
#include <cstdio>

namespace ksl {

namespace {

constexpr std::array<const char*, 12> kMonthAbbrev = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

const char* MonthAbbrev(int month) {
  // A month outside 1-12 becomes an empty abbreviation, so snprintf always gets a valid string.
  if (month < 1 || month > 12) return "";
  return kMonthAbbrev[static_cast<size_t>(month - 1)];
}

// The double modulo keeps the result in 0-99 even for negative years. For example, 2024 gives 24
// and -5 gives 95.
int TwoDigitYear(int year) { return ((year % 100) + 100) % 100; }

// The bracketed date part of a display name; the bar type decides whether
// the end date belongs to it.
std::string BracketText(const TTaskBase& task, std::string (*format)(DateTime)) {
  // A container with no bar gets no bracket, so DisplayName adds neither text nor a space.
  if (task.GantType == kGantNone) return {};
  const std::string start = format(task.StartDate);
  if (task.GantType == kGantPoint) return "[" + start + "]";
  const std::string end = format(task.EndDate);
  // The comparison is on formatted text. Two dates in the same month under MonthDateText therefore
  // collapse to one, as in "[Mar/24]".
  if (start == end) return "[" + start + "]";
  return "[" + start + " > " + end + "]";
}

}  // namespace

std::string DayDateText(DateTime date) {
  const DateParts p = date.Decode();
  char buf[32];
  // The %.2d precision pads to two digits, so 5 March 2024 becomes "05/Mar/24".
  std::snprintf(buf, sizeof buf, "%.2d/%s/%.2d", p.day, MonthAbbrev(p.month), TwoDigitYear(p.year));
  return buf;
}

std::string MonthDateText(DateTime date) {
  const DateParts p = date.Decode();
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s/%.2d", MonthAbbrev(p.month), TwoDigitYear(p.year));
  return buf;
}

std::string QuarterText(DateTime date) {
  const DateParts p = date.Decode();
  char buf[32];
  // (month + 2) / 3 maps months 1-3 to 1, 4-6 to 2, 7-9 to 3 and 10-12 to 4. November 2024 becomes
  // "Q4/24".
  std::snprintf(buf, sizeof buf, "Q%d/%.2d", (p.month + 2) / 3, TwoDigitYear(p.year));
  return buf;
}

// Example with ClassID "Bug", ShowNo set, PrefixNo 3, No 12, day dates running from 1 to 5 January
// 2024, and name "Fix": the result is "Bug 3.12. [01/Jan/24 > 05/Jan/24] Fix".
std::string TTaskBase::DisplayName() const {
  std::string result;
  if (!ClassID.empty()) result += ClassID + " ";
  if (ShowNo) {
    // Records without a prefix (all the service's own) show the number alone
    // rather than a meaningless "-1.".
    if (PrefixNo() >= 0) result += std::to_string(PrefixNo()) + ".";
    // The trailing space after the number separates it from the date text or the name.
    result += std::to_string(No) + ". ";
  }
  std::string date_text;
  switch (ShowDate) {
    case kShowDateDay:
      date_text = BracketText(*this, DayDateText);
      break;
    case kShowDateMonth:
      date_text = BracketText(*this, MonthDateText);
      break;
    // Unlike the day and month cases, the quarter ignores EndDate and point bars.
    case kShowDateQuarter:
      // A container without a bar has no dates to show a quarter of.
      if (GantType != kGantNone) date_text = QuarterText(StartDate);
      break;
    default:
      break;
  }
  // An empty date text adds no extra space before the name.
  if (!date_text.empty()) result += date_text + " ";
  result += Name;
  return result;
}

// Clients share this sequence. Adding or moving a field here needs the same change at the same
// place in ReadFromStream.
void TTaskBase::WriteToStream(TStreamData& s) const {
  s.WriteInteger(No);
  s.WriteLongString(Name);
  s.WriteInteger(OwnerNo);
  s.WriteLongString(OwnerID);
  s.WriteBoolean(IsGroupOwner);
  s.WriteInteger(CoordinatorNo);
  s.WriteLongString(CoordinatorID);
  s.WriteBoolean(CopyOwner);
  s.WriteDateTime(StartDate);
  s.WriteDateTime(EndDate);
  s.WriteBoolean(UseWorkingDays);
  s.WriteWord(WorkingDays);
  s.WriteBoolean(UseActual);
  s.WriteDateTime(ActualDate);
  s.WriteWord(ActualDays);
  s.WriteInteger(Color);
  s.WriteInteger(BgColor);
  s.WriteDateTime(LogDate);
  s.WriteInteger(LogCount);
  s.WriteBoolean(IsRead);
  s.WriteByte(GantType);
  s.WriteLongString(ClassID);
  s.WriteLongString(FormulaFields);
  s.WriteByte(StatusIcon);
  s.WriteInteger(TreeOrder);
  s.WriteBoolean(ShowNo);
  s.WriteByte(ShowDate);
  s.WriteInteger(LogExpire);
  s.WriteBoolean(VirtualIcon);
  // Going from signed to byte and back in ReadFromStream keeps negative statuses intact.
  s.WriteByte(static_cast<uint8_t>(DefaultNodeStatus));
}

// Fields missing from a short stream get the stream's read defaults, not the member defaults.
void TTaskBase::ReadFromStream(TStreamData& s) {
  No = s.ReadInteger();
  Name = s.ReadLongString();
  OwnerNo = s.ReadInteger();
  OwnerID = s.ReadLongString();
  IsGroupOwner = s.ReadBoolean();
  CoordinatorNo = s.ReadInteger();
  CoordinatorID = s.ReadLongString();
  CopyOwner = s.ReadBoolean();
  StartDate = s.ReadDateTime();
  EndDate = s.ReadDateTime();
  UseWorkingDays = s.ReadBoolean();
  WorkingDays = s.ReadWord();
  UseActual = s.ReadBoolean();
  ActualDate = s.ReadDateTime();
  ActualDays = s.ReadWord();
  Color = s.ReadInteger();
  BgColor = s.ReadInteger();
  LogDate = s.ReadDateTime();
  LogCount = s.ReadInteger();
  IsRead = s.ReadBoolean();
  GantType = s.ReadByte();
  ClassID = s.ReadLongString();
  FormulaFields = s.ReadLongString();
  StatusIcon = s.ReadByte();
  TreeOrder = s.ReadInteger();
  ShowNo = s.ReadBoolean();
  ShowDate = s.ReadByte();
  LogExpire = s.ReadInteger();
  VirtualIcon = s.ReadBoolean();
  // Casting the byte back to int8_t restores values that were negative when written.
  DefaultNodeStatus = static_cast<int8_t>(s.ReadByte());
}

// The container fields are appended after the whole TTaskBase sequence, so base and derived fields
// never interleave.
void TTaskInfoData::WriteToStream(TStreamData& s) const {
  TTaskBase::WriteToStream(s);
  s.WriteInteger(TreeParent);
  s.WriteBoolean(UseClassID);
  s.WriteByte(SupportIcon);
  s.WriteBoolean(MiniTree);
}

void TTaskInfoData::ReadFromStream(TStreamData& s) {
  TTaskBase::ReadFromStream(s);
  TreeParent = s.ReadInteger();
  UseClassID = s.ReadBoolean();
  SupportIcon = s.ReadByte();
  MiniTree = s.ReadBoolean();
}

void TTeamTaskData::WriteToStream(TStreamData& s) const {
  TTaskBase::WriteToStream(s);
  s.WriteInteger(PrjNo);
  s.WriteLongString(TreeParentNos);
}

void TTeamTaskData::ReadFromStream(TStreamData& s) {
  TTaskBase::ReadFromStream(s);
  PrjNo = s.ReadInteger();
  TreeParentNos = s.ReadLongString();
}

// TTaskAddrInfo has no base record, so its stream holds only these four fields.
void TTaskAddrInfo::WriteToStream(TStreamData& s) const {
  s.WriteInteger(No);
  s.WriteLongString(Name);
  s.WriteLongString(Address);
  s.WriteLongString(AddrNos);
}

void TTaskAddrInfo::ReadFromStream(TStreamData& s) {
  No = s.ReadInteger();
  Name = s.ReadLongString();
  Address = s.ReadLongString();
  AddrNos = s.ReadLongString();
}

}  // namespace ksl
