// Every record reads back what it wrote, field for field, and leaves the
// stream just after itself so that records written back to back (as the
// handlers send lists) read back in order.
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "records/history.h"
#include "records/log.h"
#include "records/project.h"
#include "records/search.h"
#include "records/task.h"
#include "records/team.h"
#include "shared/datetime.h"
#include "shared/streamdata.h"

namespace ksl {
namespace {

// Distinct values per field and per seed, none equal to a default, so a
// reader that skips or swaps fields shows up.
DateTime Day(int n, int hour) {
  // Keeps every part in range: month 1+n%12 and day 1+n%28. The hour tells apart dates inside one
  // record; for example, Day(1, 2) is 2001-02-02 02:01:30.
  return DateTime::FromParts(2000 + n, 1 + n % 12, 1 + n % 28, hour, n % 60, 30);
}

// Offsets every field by n, so seeds 1 and 2 differ everywhere. UseWorkingDays is set false,
// against its constructor default of true, so a skipped field cannot pass unnoticed.
void FillBase(TTaskBase& t, int n) {
  t.No = 100 + n;
  t.Name = "name" + std::to_string(n);
  t.OwnerNo = 200 + n;
  t.OwnerID = "owner" + std::to_string(n);
  t.IsGroupOwner = true;
  t.CoordinatorNo = 300 + n;
  t.CoordinatorID = "coord" + std::to_string(n);
  t.CopyOwner = true;
  t.StartDate = Day(n, 1);
  t.EndDate = Day(n, 2);
  t.UseWorkingDays = false;
  t.WorkingDays = static_cast<uint16_t>(40000 + n);
  t.UseActual = true;
  t.ActualDate = Day(n, 3);
  t.ActualDays = static_cast<uint16_t>(500 + n);
  t.Color = 600 + n;
  // A negative colour checks that the sign survives the trip.
  t.BgColor = -700 - n;
  t.LogDate = Day(n, 4);
  t.LogCount = 800 + n;
  t.IsRead = true;
  t.GantType = static_cast<uint8_t>(2 + n);
  t.ClassID = "class" + std::to_string(n);
  // The CR LF inside checks that long strings travel whole, not split at line ends.
  t.FormulaFields = "f" + std::to_string(n) + "\r\nx=1";
  t.StatusIcon = static_cast<uint8_t>(10 + n);
  t.TreeOrder = 900 + n;
  t.ShowNo = true;
  t.ShowDate = static_cast<uint8_t>(1 + n);
  t.LogExpire = 1000 + n;
  t.VirtualIcon = true;
  t.DefaultNodeStatus = static_cast<int8_t>(-1 - n);
}

// std::tie builds a tuple of references, so == compares field by field; any field left out of this
// list goes unchecked.
auto Fields(const TTaskBase& t) {
  return std::tie(t.No, t.Name, t.OwnerNo, t.OwnerID, t.IsGroupOwner, t.CoordinatorNo, t.CoordinatorID,
                  t.CopyOwner, t.StartDate, t.EndDate, t.UseWorkingDays, t.WorkingDays, t.UseActual,
                  t.ActualDate, t.ActualDays, t.Color, t.BgColor, t.LogDate, t.LogCount, t.IsRead, t.GantType,
                  t.ClassID, t.FormulaFields, t.StatusIcon, t.TreeOrder, t.ShowNo, t.ShowDate, t.LogExpire,
                  t.VirtualIcon, t.DefaultNodeStatus);
}

// Declared only: each record type under test supplies its own specialization below.
template <typename T>
T Sample(int n);

template <>
TTaskBase Sample<TTaskBase>(int n) {
  TTaskBase t;
  FillBase(t, n);
  return t;
}
template <>
TTaskInfoData Sample<TTaskInfoData>(int n) {
  TTaskInfoData t;
  FillBase(t, n);
  t.TreeParent = 1100 + n;
  t.UseClassID = true;
  t.SupportIcon = static_cast<uint8_t>(20 + n);
  t.MiniTree = true;
  return t;
}
// The derived record's check is the base fields plus its own, joined with tuple_cat.
auto Fields(const TTaskInfoData& t) {
  return std::tuple_cat(Fields(static_cast<const TTaskBase&>(t)),
                        std::tie(t.TreeParent, t.UseClassID, t.SupportIcon, t.MiniTree));
}
template <>
TTeamTaskData Sample<TTeamTaskData>(int n) {
  TTeamTaskData t;
  FillBase(t, n);
  t.PrjNo = 1200 + n;
  t.TreeParentNos = "0|" + std::to_string(n) + "|";
  return t;
}
auto Fields(const TTeamTaskData& t) {
  return std::tuple_cat(Fields(static_cast<const TTaskBase&>(t)), std::tie(t.PrjNo, t.TreeParentNos));
}

template <>
TFiles Sample<TFiles>(int n) {
  TFiles f;
  // Gives n+1 files, so seeds 1 and 2 differ in count as well as content. Each file's second value
  // has the top bit set.
  for (int i = 0; i <= n; ++i) f.Add("file" + std::to_string(i), 10u * (i + 1), 0x90000000u + i);
  return f;
}
// TFiles is compared whole, through its own ==.
auto Fields(const TFiles& f) { return std::tie(f); }

template <>
TTaskLogHead Sample<TTaskLogHead>(int n) {
  TTaskLogHead h;
  h.No = 10 + n;
  h.Title = "title" + std::to_string(n);
  h.Priority = static_cast<int8_t>(-1 - n);
  h.UserID = "user" + std::to_string(n);
  h.UserNo = 20 + n;
  h.Size = 30 + n;
  h.Cdate = Day(n, 5);
  h.LastUp = Day(n, 6);
  h.BodyAge = 0xF0000000u + n;
  h.BodySize = 40 + n;
  h.View = 50 + n;
  h.ref_num = 60 + n;
  h.ans_num = 70 + n;
  h.step = 80 + n;
  h.IsRead = true;
  h.Manifest = true;
  h.FontColor = 90 + n;
  h.BgColor = 95 + n;
  h.Files = Sample<TFiles>(n);
  return h;
}
auto Fields(const TTaskLogHead& h) {
  return std::tie(h.No, h.Title, h.Priority, h.UserID, h.UserNo, h.Size, h.Cdate, h.LastUp, h.BodyAge,
                  h.BodySize, h.View, h.ref_num, h.ans_num, h.step, h.IsRead, h.Manifest, h.FontColor,
                  h.BgColor, h.Files);
}

template <>
TTaskHistoryLog Sample<TTaskHistoryLog>(int n) {
  TTaskHistoryLog h;
  h.No = 5 + n;
  h.CDate = Day(n, 7);
  h.UserID = "hist" + std::to_string(n);
  h.Content = "Name : a\r\nOwner : b" + std::to_string(n);
  return h;
}
auto Fields(const TTaskHistoryLog& h) { return std::tie(h.No, h.CDate, h.UserID, h.Content); }

template <>
TPrjUser Sample<TPrjUser>(int n) {
  TPrjUser u;
  u.RefNo = 3 + n;
  // 201 and 202 lie above 127, checking that RefType stays unsigned.
  u.RefType = static_cast<uint8_t>(200 + n);
  u.UserNo = 4 + n;
  u.Type = static_cast<int8_t>(-3 - n);
  // The last character follows the parity of n, so two samples carry different permission strings.
  u.Permission = "11111111111111111111111" + std::to_string(n % 2);
  return u;
}
auto Fields(const TPrjUser& u) { return std::tie(u.RefNo, u.RefType, u.UserNo, u.Type, u.Permission); }

// Shared by TPrjData and TPrjListItem, so the derived record's base part is filled the same way.
void FillPrj(TPrjData& p, int n) {
  p.PrjNo = 1 + n;
  p.ParentPrjNo = 2 + n;
  p.SvrAddr = "10.0.0." + std::to_string(n);
  p.SvrPort = 10102 + n;
  p.OrdNo = 3 + n;
  p.ChildOrdNo = 4 + n;
  p.Name = "prj" + std::to_string(n);
  p.UseClassID = true;
  p.StatusIcon = static_cast<uint8_t>(5 + n);
  p.SupportIcon = static_cast<uint8_t>(6 + n);
  p.ProjEnabled = true;
}
template <>
TPrjData Sample<TPrjData>(int n) {
  TPrjData p;
  FillPrj(p, n);
  return p;
}
auto Fields(const TPrjData& p) {
  return std::tie(p.PrjNo, p.ParentPrjNo, p.SvrAddr, p.SvrPort, p.OrdNo, p.ChildOrdNo, p.Name, p.UseClassID,
                  p.StatusIcon, p.SupportIcon, p.ProjEnabled);
}
template <>
TPrjListItem Sample<TPrjListItem>(int n) {
  TPrjListItem p;
  FillPrj(p, n);
  p.StartDate = Day(n, 8);
  p.EndDate = Day(n, 9);
  return p;
}
auto Fields(const TPrjListItem& p) {
  return std::tuple_cat(Fields(static_cast<const TPrjData&>(p)), std::tie(p.StartDate, p.EndDate));
}

template <>
TTeamData Sample<TTeamData>(int n) {
  TTeamData t;
  t.TeamNo = 7 + n;
  t.TeamName = "team" + std::to_string(n);
  return t;
}
auto Fields(const TTeamData& t) { return std::tie(t.TeamNo, t.TeamName); }
template <>
TTeamMemberData Sample<TTeamMemberData>(int n) {
  TTeamMemberData m;
  m.TeamNo = 8 + n;
  m.MemberNo = 9 + n;
  return m;
}
auto Fields(const TTeamMemberData& m) { return std::tie(m.TeamNo, m.MemberNo); }

template <>
TTaskAddrInfo Sample<TTaskAddrInfo>(int n) {
  TTaskAddrInfo a;
  a.No = 11 + n;
  a.Name = "node" + std::to_string(n);
  a.Address = "Proj\\A\\node" + std::to_string(n) + "\\";
  a.AddrNos = "0|3|" + std::to_string(11 + n) + "|";
  return a;
}
auto Fields(const TTaskAddrInfo& a) { return std::tie(a.No, a.Name, a.Address, a.AddrNos); }

void FillSearch(TSearchOption& o, int n) {
  o.Active = true;
  o.Keywords = {"alpha", "beta" + std::to_string(n)};
  // The empty ID must survive as a list element; it must not shorten the list.
  o.UserIDs = {std::string(kSearchMe), "kim" + std::to_string(n), ""};
  o.DateRangeType = static_cast<uint8_t>(8 + n);
  o.From = Day(n, 10);
  o.To = Day(n, 11);
}
template <>
TSearchOption Sample<TSearchOption>(int n) {
  TSearchOption o;
  FillSearch(o, n);
  return o;
}
auto Fields(const TSearchOption& o) {
  return std::tie(o.Active, o.Keywords, o.UserIDs, o.DateRangeType, o.From, o.To);
}
template <>
TSearchLogOption Sample<TSearchLogOption>(int n) {
  TSearchLogOption o;
  FillSearch(o, n);
  o.LogNo = 12 + n;
  o.Target = kSearchContent;
  // Mixes zero, a negative value, and the seed itself.
  o.Priorities = {0, 27, -1, n};
  return o;
}
auto Fields(const TSearchLogOption& o) {
  return std::tuple_cat(Fields(static_cast<const TSearchOption&>(o)),
                        std::tie(o.LogNo, o.Target, o.Priorities));
}

// Empty typed fixture: every TYPED_TEST runs once for each of the 14 types in RecordTypes.
template <typename T>
class RecordRoundTrip : public ::testing::Test {};

using RecordTypes = ::testing::Types<TTaskBase, TTaskInfoData, TTeamTaskData, TFiles, TTaskLogHead,
                                     TTaskHistoryLog, TPrjUser, TPrjData, TPrjListItem, TTeamData,
                                     TTeamMemberData, TTaskAddrInfo, TSearchOption, TSearchLogOption>;
TYPED_TEST_SUITE(RecordRoundTrip, RecordTypes);

TYPED_TEST(RecordRoundTrip, BackToBackRecordsReadInOrder) {
  const TypeParam first = Sample<TypeParam>(1);
  const TypeParam second = Sample<TypeParam>(2);
  TStreamData s;
  first.WriteToStream(s);
  second.WriteToStream(s);
  // Writing leaves the position at the end, so reading must start over from the beginning.
  s.Rewind();

  TypeParam got_first;
  TypeParam got_second;
  got_first.ReadFromStream(s);
  got_second.ReadFromStream(s);
  EXPECT_TRUE(Fields(got_first) == Fields(first));
  EXPECT_TRUE(Fields(got_second) == Fields(second));
  // The second read ending exactly at the end shows that the first left the stream right after
  // itself.
  EXPECT_TRUE(s.AtEnd());
}

// A short stream leaves the fields it lacks at the read defaults, never at
// values left over in the target.
TYPED_TEST(RecordRoundTrip, EmptyStreamResetsEveryField) {
  // Seeds 3 and 4 differ in every field, so equality after the empty reads proves no old value was
  // kept.
  TypeParam target = Sample<TypeParam>(3);
  TStreamData empty;
  target.ReadFromStream(empty);
  TypeParam other = Sample<TypeParam>(4);
  TStreamData empty2;
  other.ReadFromStream(empty2);
  // Two different records emptied by the same read end up equal.
  EXPECT_TRUE(Fields(target) == Fields(other));
}

// Unlike the other records, TCategory's write replaces what the stream already held (the 123 and
// "left over" written first).
TEST(RecordRoundTrip, CategoryTravelsAsItsOwnStream) {
  TCategory c;
  c.No = 77;
  c.Kind = 0xFFFE;
  c.Name = "Urgent";
  TStreamData s;
  s.WriteInteger(123);
  s.WriteLongString("left over");
  c.WriteToStream(s);

  TStreamData only;
  c.WriteToStream(only);
  EXPECT_EQ(s.Bytes(), only.Bytes());  // the earlier content is gone

  s.Rewind();
  TCategory back;
  back.ReadFromStream(s);
  EXPECT_EQ(back.No, 77);
  // 0xFFFE comes back as 65534, not -2.
  EXPECT_EQ(back.Kind, 0xFFFE);  // words read back zero-extended
  EXPECT_EQ(back.Name, "Urgent");
  EXPECT_TRUE(s.AtEnd());
}

// RequesterID is not on the wire. The value given at construction survives both the read and
// Reset, and Fields leaves it out.
TEST(RecordRoundTrip, SearchLogOptionKeepsItsRequester) {
  TSearchLogOption sent = Sample<TSearchLogOption>(1);
  sent.RequesterID = "sender";
  TStreamData s;
  sent.WriteToStream(s);
  s.Rewind();
  TSearchLogOption got("me");
  got.ReadFromStream(s);
  EXPECT_EQ(got.RequesterID, "me");
  EXPECT_TRUE(Fields(got) == Fields(sent));

  got.Reset();
  EXPECT_FALSE(got.Active);
  EXPECT_TRUE(got.Keywords.empty());
  EXPECT_TRUE(got.UserIDs.empty());
  EXPECT_EQ(got.DateRangeType, kRangeNone);
  EXPECT_TRUE(got.From.IsZero());
  EXPECT_TRUE(got.To.IsZero());
  EXPECT_EQ(got.LogNo, 0);
  EXPECT_EQ(got.Target, kSearchTitleOrContent);
  EXPECT_TRUE(got.Priorities.empty());
  EXPECT_EQ(got.RequesterID, "me");
}

// Hand-built input: a base option, the log number, the target byte, a count of 0x7FFFFFFF, then a
// single priority. Reading stops at the end with that one value.
TEST(RecordRoundTrip, SearchLogOptionPriorityCountBeyondStreamStops) {
  TStreamData s;
  TSearchOption().WriteToStream(s);
  s.WriteInteger(0);  // log number
  s.WriteByte(kSearchTitle);
  s.WriteInteger(0x7FFFFFFF);  // priority count
  s.WriteInteger(5);
  s.Rewind();
  TSearchLogOption got;
  got.ReadFromStream(s);
  ASSERT_EQ(got.Priorities.size(), 1u);
  EXPECT_EQ(got.Priorities[0], 5);
}

// Read through a TGantData reference, the team task reports its PrjNo. The plain task info reports
// -1. The team task's prefix is -1, and its permission text is 24 zeros.
TEST(RecordRoundTrip, TeamTaskDataReportsItsProject) {
  TTeamTaskData t;
  t.PrjNo = 31;
  const TGantData& g = t;
  EXPECT_EQ(g.ProjectNo(), 31);
  EXPECT_EQ(TTaskInfoData().ProjectNo(), -1);
  EXPECT_EQ(g.PrefixNo(), -1);
  EXPECT_EQ(g.PermissionText(), std::string(24, '0'));
}

// These constructor defaults differ from the read defaults, which leave every field zero or empty
// after an empty stream.
TEST(RecordRoundTrip, ConstructorDefaults) {
  const TTaskInfoData t;
  EXPECT_EQ(t.OwnerID, "unassigned");
  EXPECT_EQ(t.CoordinatorID, "unassigned");
  EXPECT_TRUE(t.UseWorkingDays);
  EXPECT_EQ(t.WorkingDays, 1);
  EXPECT_EQ(t.BgColor, 0xFFFFFF);
  EXPECT_EQ(t.GantType, kGantPeriod);
  EXPECT_EQ(TPrjUser().Permission, "000101010000001011101100");
  EXPECT_EQ(TTeamMemberData().TeamNo, -1);
  EXPECT_EQ(TTeamMemberData().MemberNo, -1);
  EXPECT_EQ(TSearchLogOption().Target, kSearchTitleOrContent);
}

}  // namespace
}  // namespace ksl
