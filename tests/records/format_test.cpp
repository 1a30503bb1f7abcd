// Wire bytes of the records that clients parse field by field: the expected
// sequences are built here from the field layout (tag byte, key, little-endian
// payload), independently of the record writers.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "records/log.h"
#include "records/task.h"
#include "shared/datetime.h"
#include "shared/streamdata.h"

namespace ksl {
namespace {

// Takes the low `bytes` bytes of v, least significant first, and drops the rest; for example,
// Le(0x0102, 2) gives 0x02 then 0x01.
std::string Le(uint32_t v, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return out;
}
std::string Tag(uint8_t tag) { return std::string(1, static_cast<char>(tag)); }

// Unkeyed fields, by kind code.
std::string Byte(uint8_t v) { return Tag(0x02) + Le(v, 1); }
std::string Word(uint16_t v) { return Tag(0x03) + Le(v, 2); }
// The uint32 cast writes negatives as two's complement; for example, Int(-2) is tag 0x04 followed
// by FE FF FF FF.
std::string Int(int32_t v) { return Tag(0x04) + Le(static_cast<uint32_t>(v), 4); }
std::string Bool(bool v) { return Tag(0x05) + Le(v ? 1 : 0, 1); }
// A 4-byte length, then the raw bytes; an empty string is the tag plus a zero length.
std::string Long(const std::string& v) { return Tag(0x08) + Le(static_cast<uint32_t>(v.size()), 4) + v; }
// The length byte is always 14, followed by the 14 digit characters of the stamp.
std::string Date(const std::string& stamp14) { return Tag(0x0C) + Le(14, 1) + stamp14; }
std::string Stream(const std::string& bytes) {
  // Wraps an already encoded byte sequence behind a 4-byte length, the way nested records travel.
  return Tag(0x11) + Le(static_cast<uint32_t>(bytes.size()), 4) + bytes;
}
// Named integer: tag 0x24, name as a short string, 4-byte value.
std::string NamedInt(const std::string& name, int32_t v) {
  // For example, NamedInt("CNT", 2) is 0x24, 0x03, 'C' 'N' 'T', then 02 00 00 00.
  return Tag(0x24) + Le(static_cast<uint32_t>(name.size()), 1) + name + Le(static_cast<uint32_t>(v), 4);
}

const std::string kOrigin = "18991230000000";  // the date value 0

// No = 0x01020304 makes the byte order visible on the wire as 04 03 02 01. Most other fields hold
// non-default values.
TTaskInfoData SampleTask() {
  TTaskInfoData t;
  t.No = 0x01020304;
  t.Name = "Build";
  t.OwnerNo = 7;
  t.OwnerID = "kim";
  t.IsGroupOwner = true;
  // Covers a negative integer next to a zero-length string.
  t.CoordinatorNo = -2;
  t.CoordinatorID = "";
  t.CopyOwner = true;
  t.StartDate = DateTime::FromParts(2024, 3, 5, 9, 8, 7);
  t.EndDate = DateTime::FromParts(2024, 12, 31, 23, 59, 59, 900);
  t.UseWorkingDays = false;
  // Written as a Word, so on the wire it is EF BE; it reads back unsigned as 0xBEEF.
  t.WorkingDays = 0xBEEF;
  t.UseActual = true;
  // ActualDate left at 0: the origin is written as 14 digits, not empty.
  t.ActualDays = 3;
  t.Color = 0x00FF00;
  // On the wire kWhite is expected as Int(16777215), that is, 0xFFFFFF.
  t.BgColor = kWhite;
  t.LogDate = DateTime::FromParts(2001, 1, 2, 3, 4, 5);
  t.LogCount = 12;
  t.IsRead = true;
  t.GantType = kGantPoint;
  t.ClassID = "CL";
  t.FormulaFields = "a=1";
  t.StatusIcon = 26;
  t.TreeOrder = 4;
  t.ShowNo = true;
  t.ShowDate = kShowDateQuarter;
  t.LogExpire = -1;
  t.VirtualIcon = true;
  // A signed byte: -1 travels as Byte(0xFF).
  t.DefaultNodeStatus = -1;
  t.TreeParent = 9;
  t.UseClassID = true;
  t.SupportIcon = 17;
  t.MiniTree = true;
  return t;
}

TEST(RecordFormat, TaskInfoDataBytes) {
  // Among the hand-built fields, the zero ActualDate travels as Date(kOrigin), and ActualDays
  // travels as a Word.
  const std::string expected = Int(0x01020304) + Long("Build") + Int(7) + Long("kim") + Bool(true) + Int(-2) +
                               Long("") + Bool(true) + Date("20240305090807") + Date("20241231235959") +
                               Bool(false) + Word(0xBEEF) + Bool(true) + Date(kOrigin) + Word(3) +
                               Int(0x00FF00) + Int(16777215) + Date("20010102030405") + Int(12) + Bool(true) +
                               Byte(2) + Long("CL") + Long("a=1") + Byte(26) + Int(4) + Bool(true) + Byte(3) +
                               Int(-1) + Bool(true) + Byte(0xFF) +
                               // TTaskInfoData's own fields follow the container fields.
                               Int(9) + Bool(true) + Byte(17) + Bool(true);

  TStreamData s;
  SampleTask().WriteToStream(s);
  EXPECT_EQ(s.Bytes(), expected);

  // The hand-built bytes read back into the same record.
  TStreamData in(expected);
  TTaskInfoData back;
  back.ReadFromStream(in);
  // AtEnd shows the reader takes exactly as many bytes as the writer produced.
  EXPECT_TRUE(in.AtEnd());
  EXPECT_EQ(back.No, 0x01020304);
  EXPECT_EQ(back.WorkingDays, 0xBEEF);
  EXPECT_EQ(back.EndDate, DateTime::FromParts(2024, 12, 31, 23, 59, 59));
  EXPECT_TRUE(back.ActualDate.IsZero());
  EXPECT_EQ(back.DefaultNodeStatus, -1);
  EXPECT_EQ(back.TreeParent, 9);
  EXPECT_EQ(back.SupportIcon, 17);
  EXPECT_TRUE(back.MiniTree);
}

// Priority -1, the BodyAge, and the second file's size all set the top bit. This checks that they
// survive the signed Int encoding and read back as the original values.
TTaskLogHead SampleHead() {
  TTaskLogHead h;
  h.No = 300;
  h.Title = "Re: plan";
  h.Priority = -1;
  h.UserID = "lee";
  h.UserNo = 42;
  h.Size = 70000;
  h.Cdate = DateTime::FromParts(2023, 6, 7, 8, 9, 10);
  h.LastUp = DateTime::FromParts(2023, 6, 8, 0, 0, 1);
  h.BodyAge = 0xA1B2C3D4;  // a packed date with the top bit set
  h.BodySize = 512;
  h.View = 3;
  h.ref_num = 5;
  h.ans_num = 2;
  h.step = 1;
  h.IsRead = true;
  h.Manifest = true;
  h.FontColor = 255;
  h.BgColor = 0x123456;
  h.Files.Add("a.txt", 10, 0x5A5A0001);
  h.Files.Add("plan.pdf", 0x80000001u, 7);
  return h;
}

std::string SampleHeadBytes() {
  // The attachment list is a named count followed, per file, by a Long name and two Ints.
  const std::string files = NamedInt("CNT", 2) + Long("a.txt") + Int(10) + Int(0x5A5A0001) +
                            Long("plan.pdf") + Int(static_cast<int32_t>(0x80000001u)) + Int(7);
  // Priority goes out as one byte, 0xFF. The file list is wrapped in a Stream whose length prefix
  // covers the whole list.
  return Int(300) + Long("Re: plan") + Byte(0xFF) + Long("lee") + Int(42) + Int(70000) +
         Date("20230607080910") + Date("20230608000001") + Int(static_cast<int32_t>(0xA1B2C3D4u)) + Int(512) +
         Int(3) + Int(5) + Int(2) + Int(1) + Bool(true) + Bool(true) + Int(255) + Int(0x123456) +
         Stream(files);
}

TEST(RecordFormat, TaskLogHeadBytes) {
  const std::string expected = SampleHeadBytes();
  TStreamData s;
  SampleHead().WriteToStream(s);
  EXPECT_EQ(s.Bytes(), expected);

  TStreamData in(expected);
  TTaskLogHead back;
  back.ReadFromStream(in);
  EXPECT_TRUE(in.AtEnd());
  EXPECT_EQ(back.Priority, -1);
  EXPECT_EQ(back.BodyAge, 0xA1B2C3D4u);
  ASSERT_EQ(back.Files.Count(), 2);
  // Get(1) is the second file; its 0x80000001 size reads back unsigned.
  EXPECT_EQ(back.Files.Get(1), (TFileInfo{"plan.pdf", 0x80000001u, 7}));
  EXPECT_EQ(back.Files, SampleHead().Files);
}

TEST(RecordFormat, LogHeadWithoutAttachmentsEndsWithZeroCount) {
  TTaskLogHead h;
  TStreamData s;
  h.WriteToStream(s);
  // Even an empty list is written as a Stream holding CNT 0.
  const std::string tail = Stream(NamedInt("CNT", 0));
  ASSERT_GE(s.Size(), tail.size());
  EXPECT_EQ(s.Bytes().substr(s.Size() - tail.size()), tail);

  // Constructor defaults travel: Priority 1, white background.
  TStreamData in(s.Bytes());
  TTaskLogHead back;
  // The stale entry shows that reading replaces the list instead of appending to it.
  back.Files.Add("stale", 1, 1);
  back.ReadFromStream(in);
  EXPECT_EQ(back.Files.Count(), 0);
  EXPECT_EQ(back.Priority, 1);
  EXPECT_EQ(back.BgColor, 16777215);
}

// Every field that the empty stream lacks is overwritten with the reader's default, even though it
// held a sample value.
TEST(RecordFormat, LogHeadFromEmptyStreamTakesReadDefaults) {
  TStreamData empty;
  TTaskLogHead h = SampleHead();
  h.ReadFromStream(empty);
  EXPECT_EQ(h.Priority, 0);  // the read default, not the constructor's 1
  EXPECT_EQ(h.BgColor, 0);
  EXPECT_EQ(h.No, 0);
  EXPECT_TRUE(h.Title.empty());
  EXPECT_TRUE(h.Cdate.IsZero());
  EXPECT_FALSE(h.Manifest);
  EXPECT_EQ(h.Files.Count(), 0);
}

// Every prefix of a valid header reads without fault; the fields that lie
// wholly inside the prefix come back intact.
TEST(RecordFormat, EveryTruncationOfLogHeadReads) {
  const std::string full = SampleHeadBytes();
  const TTaskLogHead want = SampleHead();
  // A tagged Int takes 5 bytes. The title ends at 5 + 13 = 18 bytes ("Re: plan" takes 1 + 4 + 8),
  // and the one-byte Priority ends at 20.
  const size_t no_end = Int(0).size();
  const size_t title_end = no_end + Long(want.Title).size();
  const size_t priority_end = title_end + Byte(0).size();
  for (size_t cut = 0; cut < full.size(); ++cut) {
    SCOPED_TRACE(cut);
    TStreamData in(full.substr(0, cut));
    TTaskLogHead h;
    h.ReadFromStream(in);
    if (cut >= no_end) {
      EXPECT_EQ(h.No, want.No);
    }
    if (cut >= title_end) {
      EXPECT_EQ(h.Title, want.Title);
    }
    if (cut >= priority_end) {
      EXPECT_EQ(h.Priority, want.Priority);
    }
    // The attachment list is the last field; only the whole record holds it.
    EXPECT_LE(h.Files.Count(), want.Files.Count());
  }
}

TEST(RecordFormat, FilesCountLargerThanEntriesStops) {
  // The count claims 0x7FFFFFFF entries, but one complete entry follows. The reader keeps that
  // entry and stops when the bytes run out.
  const std::string bytes = NamedInt("CNT", 0x7FFFFFFF) + Long("only") + Int(1) + Int(2);
  TStreamData in(bytes);
  TFiles files;
  files.ReadFromStream(in);
  ASSERT_EQ(files.Count(), 1);
  EXPECT_EQ(files.Get(0), (TFileInfo{"only", 1, 2}));
}

TEST(RecordFormat, FilesNegativeOrMissingCountIsEmpty) {
  // A negative count and wholly empty input both yield an empty list, and each clears the entry
  // added beforehand.
  for (const std::string& bytes : {NamedInt("CNT", -5) + Long("x") + Int(1) + Int(2), std::string()}) {
    TStreamData in(bytes);
    TFiles files;
    files.Add("old", 1, 1);
    files.ReadFromStream(in);
    EXPECT_EQ(files.Count(), 0);
  }
}

}  // namespace
}  // namespace ksl
