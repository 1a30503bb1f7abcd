// Texts built from records: icon names, status weights, history lines and
// container display names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records/history.h"
#include "records/icons.h"
#include "records/task.h"
#include "shared/datetime.h"

namespace ksl {
namespace {

TEST(IconTables, NamesByIndex) {
  // The status table holds 28 names and the support table 27, so the first bad index differs
  // between them.
  ASSERT_EQ(StatusIconNames.size(), 28u);
  ASSERT_EQ(SupportIconNames.size(), 27u);
  EXPECT_EQ(StatusIconName(0), "I - To-Do");
  EXPECT_EQ(StatusIconName(5), "I - On Hold");
  EXPECT_EQ(StatusIconName(6), "II - To-Do");
  EXPECT_EQ(StatusIconName(14), "III - Signed I");
  EXPECT_EQ(StatusIconName(23), "IV - On Hold");
  EXPECT_EQ(StatusIconName(24), "Not Used");
  EXPECT_EQ(StatusIconName(25), "Delete");
  EXPECT_EQ(StatusIconName(26), "Finished");
  EXPECT_EQ(StatusIconName(27), "None");
  EXPECT_EQ(SupportIconName(0), "Blank");
  EXPECT_EQ(SupportIconName(2), "Open Container");
  EXPECT_EQ(SupportIconName(17), "3D");
  EXPECT_EQ(SupportIconName(26), "Stop");
  // Numbers from clients may lie outside the tables.
  for (int bad : {-1, 28, 255}) EXPECT_EQ(StatusIconName(bad), "") << bad;
  for (int bad : {-1, 27, 255}) EXPECT_EQ(SupportIconName(bad), "") << bad;
}

TEST(StatusOrderKey, EveryStatusAndOutsiders) {
  // Group I (0 to 5) maps to 40 to 45, II to 30 to 35, III to 20 to 25 and IV to 10 to 15, so
  // earlier groups weigh more. Indices 24 to 27 map to 52, 53, 50 and 51.
  const std::vector<int> want = {40, 41, 42, 43, 44, 45, 30, 31, 32, 33, 34, 35, 20, 21,
                                 22, 23, 24, 25, 10, 11, 12, 13, 14, 15, 52, 53, 50, 51};
  for (int status = 0; status < 28; ++status) {
    EXPECT_EQ(StatusOrderKey(status, -99), want[static_cast<size_t>(status)]) << status;
  }
  // Any value outside 0 to 27, including 40, returns the second argument unchanged:
  // StatusOrderKey(40, 7) is 7.
  for (int other : {-1, 28, 40, 255}) EXPECT_EQ(StatusOrderKey(other, 7), 7) << other;
}

// Every field that a history line reads is set, so a full change set writes each line that this
// container type allows.
TTaskInfoData HistorySubject() {
  TTaskInfoData t;
  t.Name = "Design";
  t.OwnerID = "kim";
  t.CoordinatorID = "lee";
  t.CopyOwner = true;
  t.UseClassID = true;
  t.ClassID = "Task";
  t.StatusIcon = 1;
  t.SupportIcon = 3;
  t.Color = 0x0000FF;  // red, stored with red in the low byte
  t.BgColor = 0xFFFFFF;
  t.GantType = kGantPeriodBlock;
  t.StartDate = DateTime::FromParts(2024, 2, 9);
  t.EndDate = DateTime::FromParts(2024, 11, 30, 18);
  t.ShowDate = kShowDateMonth;
  t.ShowNo = false;
  t.LogExpire = 14;
  t.VirtualIcon = false;
  t.DefaultNodeStatus = kNodeExpanded;
  return t;
}

// Sets only the listed bit positions and returns the Content that HistoryText writes for them; the
// user and time passed here do not appear in Content.
std::string History(const std::vector<size_t>& bits, const TTaskInfoData& task) {
  ChangeSet changes;
  for (size_t b : bits) changes.set(b);
  TTaskHistoryLog h;
  h.HistoryText("u", changes, DateTime(), task);
  return h.Content;
}

TEST(HistoryText, EveryLineOnAClassContainer) {
  TTaskHistoryLog h;
  h.No = 4;
  h.Content = "old text";
  const DateTime when = DateTime::FromParts(2024, 5, 6, 7, 8, 9);
  // With every bit set, HistoryText replaces the old Content rather than appending to it, sets
  // UserID and CDate, and leaves No alone.
  h.HistoryText("admin", ChangeSet().set(), when, HistorySubject());
  EXPECT_EQ(h.UserID, "admin");
  EXPECT_EQ(h.CDate, when);
  EXPECT_EQ(h.No, 4);
  // Lines are joined by CRLF with none at the end. A class container writes no Supportive Icon
  // line, StatusIcon 1 prints as "I - Review", and the 18:00 on EndDate is dropped by the day
  // format.
  EXPECT_EQ(h.Content,
            "Name : Design\r\n"
            "Owner : kim\r\n"
            "Coordinator : lee\r\n"
            "Copy owner to child : T\r\n"
            "Status Icon : I - Review\r\n"
            "Type : Task\r\n"
            "Font Color : #ff0000\r\n"
            "BG Color : #ffffff\r\n"
            "Gantt Chart Type : Period Block\r\n"
            "Gantt Chart Start Date : 09/Feb/24\r\n"
            "Gantt Chart End Date : 30/Nov/24\r\n"
            "Display Container Date : Month\r\n"
            "Display Container Number : F\r\n"
            "Log Expiration : 14 days\r\n"
            "Virtual : F\r\n"
            "Default Tree Node Status : Expanded");
}

TEST(HistoryText, EveryLineOnAPlainContainer) {
  TTaskInfoData t = HistorySubject();
  t.UseClassID = false;
  // Bits 4 and 7 both ask for the supportive icon; it is written once.
  EXPECT_EQ(History({4, 5, 6, 7}, t), "Supportive Icon : Administration");
  EXPECT_EQ(History({7}, t), "Supportive Icon : Administration");
  EXPECT_EQ(History({5, 6}, t), "");
}

TEST(HistoryText, ClassChangeRepeatsOnlyMissingIconLines) {
  const TTaskInfoData t = HistorySubject();
  // Bit 5 writes the status icon line and bit 6 the type line. Bit 7 then adds whichever of the
  // two is still missing, so the order follows the first bit set: {6, 7} gives type first.
  EXPECT_EQ(History({5, 7}, t), "Status Icon : I - Review\r\nType : Task");
  EXPECT_EQ(History({6, 7}, t), "Type : Task\r\nStatus Icon : I - Review");
  EXPECT_EQ(History({7}, t), "Status Icon : I - Review\r\nType : Task");
  EXPECT_EQ(History({4}, t), "");  // no supportive icon on a class container
}

TEST(HistoryText, ValuesOutsideTheirListsWriteNoLine) {
  TTaskInfoData t = HistorySubject();
  t.GantType = 4;
  t.ShowDate = 9;
  t.DefaultNodeStatus = -1;
  // GantType 4, ShowDate 9 and DefaultNodeStatus -1 or 3 lie outside their lookup lists, so their
  // lines are left out entirely rather than written with a blank or a number.
  EXPECT_EQ(History({10, 13, 17, 18}, t), "");
  t.DefaultNodeStatus = 3;
  EXPECT_EQ(History({17}, t), "");
}

TEST(HistoryText, ValueTables) {
  TTaskInfoData t = HistorySubject();
  struct Case {
    uint8_t gant;
    uint8_t show_date;
    int8_t node;
    int32_t expire;
    std::string want;
  };
  const std::vector<Case> cases = {
      {0, 0, 0, 0,
       "Gantt Chart Type : None\r\nDisplay Container Date : None\r\nLog Expiration : None\r\n"
       "Default Tree Node Status : User Defined"},
      {1, 1, 1, -5,
       "Gantt Chart Type : Period\r\nDisplay Container Date : Day\r\nLog Expiration : None\r\n"
       "Default Tree Node Status : Collapsed"},
      {2, 3, 2, 1,
       "Gantt Chart Type : Point\r\nDisplay Container Date : Quarter\r\nLog Expiration : 1 days\r\n"
       "Default Tree Node Status : Expanded"},
  };
  for (const Case& c : cases) {
    t.GantType = c.gant;
    t.ShowDate = c.show_date;
    t.DefaultNodeStatus = c.node;
    t.LogExpire = c.expire;
    EXPECT_EQ(History({10, 13, 15, 17}, t), c.want);
  }
}

TEST(HistoryText, ColorText) {
  EXPECT_EQ(ColorText(0), "#000000");
  // When the top byte is zero, the low three bytes print lowest first: 0x00FF8040 gives 40, 80,
  // ff.
  EXPECT_EQ(ColorText(0x00FF8040), "#4080ff");
  // Any nonzero top byte, negative values included, falls back to "0x" and eight hex digits of the
  // raw value; -2147483643 is 0x80000005.
  EXPECT_EQ(ColorText(-2147483643), "0x80000005");  // not an RGB value
  EXPECT_EQ(ColorText(0x01000000), "0x01000000");
}

TEST(HistoryText, EmptySetLeavesNoContent) {
  TTaskHistoryLog h;
  h.Content = "before";
  // An empty change set clears earlier Content. AddLine then puts CRLF only between lines.
  h.HistoryText("u", ChangeSet(), DateTime(), HistorySubject());
  EXPECT_EQ(h.Content, "");
  h.AddLine("a");
  h.AddLine("b");
  EXPECT_EQ(h.Content, "a\r\nb");
}

// A record that carries a prefix, as a client-side subclass may.
class PrefixedTask : public TTaskInfoData {
 public:
  // DisplayName puts this prefix and a dot in front of the container number.
  int32_t PrefixNo() const override { return 3; }
};

TEST(DisplayName, Cases) {
  const DateTime start = DateTime::FromParts(2024, 1, 5, 10);
  const DateTime end = DateTime::FromParts(2024, 8, 20);
  struct Case {
    std::string class_id;
    bool show_no;
    uint8_t show_date;
    uint8_t gant;
    DateTime end_date;
    std::string want;
  };
  // The parts are class id, number with a dot, date text and name, each followed by one blank only
  // when present. Day and month texts show "[start > end]" for period bars, but only the start for
  // point bars or when both texts print alike. The quarter text comes from the start date, without
  // brackets.
  const std::vector<Case> cases = {
      {"", false, kShowDateNone, kGantPeriod, end, "Plan"},
      {"Bug", false, kShowDateNone, kGantPeriod, end, "Bug Plan"},
      {"", true, kShowDateNone, kGantPeriod, end, "12. Plan"},
      {"Bug", true, kShowDateDay, kGantPeriod, end, "Bug 12. [05/Jan/24 > 20/Aug/24] Plan"},
      {"", false, kShowDateDay, kGantPeriodBlock, end, "[05/Jan/24 > 20/Aug/24] Plan"},
      {"", false, kShowDateDay, kGantPoint, end, "[05/Jan/24] Plan"},
      // Equal texts collapse, even when the times differ.
      {"", false, kShowDateDay, kGantPeriod, DateTime::FromParts(2024, 1, 5, 18), "[05/Jan/24] Plan"},
      {"", false, kShowDateMonth, kGantPeriod, end, "[Jan/24 > Aug/24] Plan"},
      {"", false, kShowDateMonth, kGantPeriod, DateTime::FromParts(2024, 1, 30), "[Jan/24] Plan"},
      {"", false, kShowDateMonth, kGantPoint, end, "[Jan/24] Plan"},
      {"", false, kShowDateQuarter, kGantPeriod, end, "Q1/24 Plan"},
      // No bar, no date, and no stray blank.
      {"", false, kShowDateDay, kGantNone, end, "Plan"},
      {"", false, kShowDateQuarter, kGantNone, end, "Plan"},
      {"", false, 9, kGantPeriod, end, "Plan"},
  };
  for (const Case& c : cases) {
    TTaskInfoData t;
    t.No = 12;
    t.Name = "Plan";
    t.ClassID = c.class_id;
    t.ShowNo = c.show_no;
    t.ShowDate = c.show_date;
    t.GantType = c.gant;
    t.StartDate = start;
    t.EndDate = c.end_date;
    EXPECT_EQ(t.DisplayName(), c.want) << c.want;
  }

  PrefixedTask p;
  p.No = 12;
  p.Name = "Plan";
  p.ShowNo = true;
  // Prefix 3 and number 12 combine as "3.12.".
  EXPECT_EQ(p.DisplayName(), "3.12. Plan");
}

TEST(DisplayName, QuarterAndDateTexts) {
  struct Case {
    int month;
    std::string quarter;
  };
  for (const Case& c : std::vector<Case>{{1, "Q1/09"},
                                         {3, "Q1/09"},
                                         {4, "Q2/09"},
                                         {6, "Q2/09"},
                                         {7, "Q3/09"},
                                         {9, "Q3/09"},
                                         {10, "Q4/09"},
                                         {12, "Q4/09"}}) {
    // Months 1 to 3 give Q1, 4 to 6 Q2, 7 to 9 Q3 and 10 to 12 Q4, and the year prints as two
    // digits.
    EXPECT_EQ(QuarterText(DateTime::FromParts(2009, c.month, 15)), c.quarter) << c.month;
  }
  // The day prints with two digits, so 1 December 2000 reads "01".
  EXPECT_EQ(DayDateText(DateTime::FromParts(2000, 12, 1)), "01/Dec/00");
  EXPECT_EQ(MonthDateText(DateTime::FromParts(1999, 5, 31)), "May/99");
}

}  // namespace
}  // namespace ksl
