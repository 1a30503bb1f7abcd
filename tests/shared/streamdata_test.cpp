/*
 * Tests a tagged binary record, TStreamData, in which each field starts with a kind byte whose
 * upper bits say whether a name, a one-byte number or a two-byte number keys it. The writer cases
 * pin the exact bytes. Readers take fields in order or find them by key, and return the caller's
 * default without moving when the kind does not match or the data is damaged. Nested streams,
 * SetInteger, files and Assign are covered, and so are the text coder and the percent form used by
 * coded strings.
 */
#include "shared/streamdata.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace ksl {
namespace {

// Each int is cut to a char, so 0xAB or 0xFF is stored as its low byte and zeros stay inside the
// string, where a string literal would end at them.
std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

TEST(StreamDataFormat, WritersEmitExactBytes) {
  struct Case {
    const char* what;
    void (*write)(TStreamData&);
    std::string expected;
  };
  // From these cases the low bits give the kind: 2 byte, 3 word, 4 integer (little-endian, so -2
  // is FE FF FF FF), 5 boolean, 6 short string with a 1-byte length, 7 coded string, 8 long string
  // with a 4-byte length, 0x0A list, 0x0C date, and 0x11 stream. Adding 0x20 puts a
  // length-prefixed name after the kind, and adding 0x40 puts one number byte there.
  const Case cases[] = {
      {"unkeyed byte", [](TStreamData& s) { s.WriteByte(0xAB); }, Bytes({0x02, 0xAB})},
      {"word", [](TStreamData& s) { s.WriteWord(0x1234); }, Bytes({0x03, 0x34, 0x12})},
      {"negative integer", [](TStreamData& s) { s.WriteInteger(-2); }, Bytes({0x04, 0xFE, 0xFF, 0xFF, 0xFF})},
      {"boolean", [](TStreamData& s) { s.WriteBoolean(true); }, Bytes({0x05, 0x01})},
      {"numbered integer", [](TStreamData& s) { s.WriteInteger(7, 3); }, Bytes({0x44, 0x03, 0x07, 0, 0, 0})},
      {"number keeps its low byte", [](TStreamData& s) { s.WriteBoolean(false, 0x1FF); },
       Bytes({0x45, 0xFF, 0x00})},
      {"named integer", [](TStreamData& s) { s.WriteInteger("CNT", 5); },
       Bytes({0x24, 3, 'C', 'N', 'T', 5, 0, 0, 0})},
      {"empty name is unkeyed", [](TStreamData& s) { s.WriteInteger("", 1); }, Bytes({0x04, 1, 0, 0, 0})},
      {"short string", [](TStreamData& s) { s.WriteShortString("ab"); }, Bytes({0x06, 2, 'a', 'b'})},
      {"short string stops at NUL", [](TStreamData& s) { s.WriteShortString(std::string("a\0b", 3)); },
       Bytes({0x06, 1, 'a'})},
      {"long string", [](TStreamData& s) { s.WriteLongString("xyz"); },
       Bytes({0x08, 3, 0, 0, 0, 'x', 'y', 'z'})},
      {"string list",
       [](TStreamData& s) {
         // A list is a 4-byte count followed by each item as a length byte and its text, so the
         // empty item is the single byte 0.
         s.WriteStrings(StringList{"a", ""});
       },
       Bytes({0x0A, 2, 0, 0, 0, 1, 'a', 0})},
      {"date", [](TStreamData& s) { s.WriteDateTime(DateTime::FromParts(2011, 12, 1, 9, 15, 2, 900)); },
       std::string("\x0c\x0e") + "20111201091502"},
      {"named stream",
       [](TStreamData& s) {
         TMemoryStream inner(Bytes({1, 2}));
         // The inner stream is left at its end, yet both bytes are still expected, so WriteStream
         // copies the whole content whatever the position.
         inner.SetPosition(2);
         s.WriteStream("P", inner);
       },
       Bytes({0x31, 1, 'P', 2, 0, 0, 0, 1, 2})},
      {"coded string", [](TStreamData& s) { s.WriteCodedString("A"); },
       // 'A' ^ 'K' = 0x0A, +10 = 20 -> "#20"
       Bytes({0x07, 3, '#', '2', '0'})},
  };
  for (const auto& c : cases) {
    // A fresh record for each case keeps the bytes of earlier cases out of the comparison.
    TStreamData s;
    c.write(s);
    EXPECT_EQ(s.Bytes(), c.expected) << c.what;
  }
}

TEST(StreamDataFormat, LongShortStringIsCutAt255) {
  TStreamData s;
  s.WriteShortString(std::string(300, 'x'));
  // 2 is the kind byte plus the one length byte, and the length cannot exceed 255.
  ASSERT_EQ(s.Size(), 2u + 255u);
  EXPECT_EQ(static_cast<uint8_t>(s.Bytes()[1]), 255);
  s.Rewind();
  EXPECT_EQ(s.ReadShortString(), std::string(255, 'x'));
}

TEST(StreamDataRead, RoundTripOfEveryKindInOrder) {
  TStreamData s;
  TMemoryStream inner(Bytes({9, 8, 7}));
  s.WriteByte(200);
  s.WriteWord(65535);
  s.WriteInteger(-123456);
  s.WriteBoolean(true);
  s.WriteShortString("short");
  s.WriteCodedString("secret id");
  // 70000 needs more than 16 bits, so this checks that the long string's length uses all four
  // bytes.
  s.WriteLongString(std::string(70000, 'L'));
  s.WriteStrings({"one", "two"});
  s.WriteDateTime(DateTime::FromParts(2026, 12, 13, 1, 2, 3));
  s.WriteStream(inner);
  s.Rewind();
  EXPECT_EQ(s.ReadByte(), 200);
  EXPECT_EQ(s.ReadWord(), 65535);
  EXPECT_EQ(s.ReadInteger(), -123456);
  EXPECT_TRUE(s.ReadBoolean());
  EXPECT_EQ(s.ReadShortString(), "short");
  EXPECT_EQ(s.ReadCodedString(), "secret id");
  EXPECT_EQ(s.ReadLongString(), std::string(70000, 'L'));
  StringList list;
  EXPECT_TRUE(s.ReadStrings(list));
  EXPECT_EQ(list, (StringList{"one", "two"}));
  EXPECT_EQ(s.ReadDateTime(), DateTime::FromParts(2026, 12, 13, 1, 2, 3));
  // The target starts with six bytes. ReadStream replaces them with exactly the stored three and
  // leaves the position at 0.
  TMemoryStream out(Bytes({1, 1, 1, 1, 1, 1}));
  EXPECT_TRUE(s.ReadStream(out));
  EXPECT_EQ(out.Bytes(), Bytes({9, 8, 7}));
  EXPECT_EQ(out.Position(), 0u);
  EXPECT_TRUE(s.AtEnd());
}

TEST(StreamDataRead, EmptyRecordYieldsDefaults) {
  TStreamData s;
  // An empty record is already at its end. Each read then gives the caller's default, and
  // ReadStrings clears the list and reports false.
  EXPECT_TRUE(s.AtEnd());
  EXPECT_EQ(s.ReadInteger(-1, 42), 42);
  EXPECT_EQ(s.ReadInteger("CNT", 7), 7);
  EXPECT_EQ(s.ReadShortString("X", "dflt"), "dflt");
  EXPECT_TRUE(s.ReadBoolean(-1, true));
  StringList list{"stale"};
  EXPECT_FALSE(s.ReadStrings(list));
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(s.ReadDateTime(), DateTime());
  EXPECT_TRUE(s.AtEnd());
}

TEST(StreamDataRead, UnkeyedReadStopsAtNamedFieldAndNameIsFoundAnyway) {
  TStreamData s;
  s.WriteInteger(1);
  s.WriteShortString("X", "named");
  s.WriteInteger(2);
  s.Rewind();
  EXPECT_EQ(s.ReadInteger(), 1);
  const size_t before = s.Position();
  // The unkeyed read meets the named "X" field, gives the default -9, and leaves the position
  // where it was, so nothing is skipped.
  EXPECT_EQ(s.ReadInteger(-1, -9), -9);  // kind mismatch at the named field
  EXPECT_EQ(s.Position(), before);
  EXPECT_EQ(s.ReadShortString("X"), "named");
  EXPECT_EQ(s.ReadInteger(), 2);  // the next field in order is still found
}

// A named read is not limited to the next field: it searches the record, so the fields can be
// asked for in any order.
TEST(StreamDataRead, NamedFieldsReadInAnyOrderAndCaseOnlyBySearch) {
  TStreamData s;
  s.WriteInteger("A", 1);
  s.WriteInteger("B", 2);
  s.WriteShortString("Name", "n");
  s.Rewind();
  EXPECT_EQ(s.ReadShortString("NAME"), "n");  // search is case-insensitive
  EXPECT_EQ(s.ReadInteger("b"), 2);
  EXPECT_EQ(s.ReadInteger("A"), 1);
  EXPECT_EQ(s.ReadInteger("Missing", -1), -1);
  EXPECT_EQ(s.LastLookup(), 3);
  // The same name with another kind is not taken for an integer.
  s.Rewind();
  // "Name" exists but holds a short string, so the integer read yields 77 and the position stays
  // 0.
  EXPECT_EQ(s.ReadInteger("Name", 77), 77);
  EXPECT_EQ(s.Position(), 0u);
}

TEST(StreamDataRead, NumberedKeys) {
  TStreamData s;
  s.WriteInteger(10, 1);
  s.WriteInteger(20, 2);
  s.WriteInteger(30);  // unkeyed: accepted by a numbered read at the position
  s.Rewind();
  // Field 1 is at the position but has the wrong number, so the search moves on to field 2. The
  // unkeyed 30 then follows and is accepted at the position for any number.
  EXPECT_EQ(s.ReadInteger(2), 20);  // found by search past field 1
  EXPECT_EQ(s.ReadInteger(9), 30);  // the unkeyed field at the position
  // From the end of the record, the search starts again at the front and finds field 1.
  EXPECT_EQ(s.ReadInteger(1), 10);  // found by wrapping around from the end
  EXPECT_EQ(s.ReadInteger(2), 20);
  EXPECT_EQ(s.ReadInteger(9, -1), 30);
  // A named field where a number is asked fails without a search.
  TStreamData n;
  n.WriteInteger("K", 1);
  n.WriteInteger(5, 4);
  n.Rewind();
  // The field at the position is named, so the numbered read returns -1 at once.
  EXPECT_EQ(n.ReadInteger(4, -1), -1);
  EXPECT_EQ(n.LastLookup(), 2);
  // A word-keyed field written by a peer is read.
  TStreamData w(Bytes({0x64, 0x34, 0x12, 9, 0, 0, 0}));
  EXPECT_EQ(w.ReadInteger(0x1234), 9);
}

TEST(StreamDataRead, BlockKindsAreAliases) {
  // Kind 0x10 with a 4-byte length is read like 0x11.
  TStreamData s(Bytes({0x10, 2, 0, 0, 0, 'h', 'i'}));
  TMemoryStream out;
  EXPECT_TRUE(s.ReadStream(out));
  EXPECT_EQ(out.Bytes(), "hi");
}

TEST(StreamDataRead, SearchSkipsEveryKindOfPayload) {
  // Peers may write reserved kinds; the search must step over them intact.
  TStreamData s(Bytes({0x01, 0xFF,                                     // kind 1
                       0x09, 1,    0,   0, 0, 'z',                     // kind 9 as long string
                       0x0B, 1,    0,   0, 0, 2,   'a', 'b',           // kind 11 as list
                       0x0D, 1,    'q',                                // kind 13 as short string
                       0x0F, 0,    0,   0, 0, 0,   0,   0,   0, 0, 0,  // kind 15: 10 bytes
                       0x12, 0,    0,   0, 0, 0,   0,   0,   0, 0, 0, 0, 0, 0, 0, 0, 0,  // kind 18
                       0x13,  // unknown kind, no payload
                       0x24, 1,    'N', 3, 0, 0,   0}));
  // To reach "N", the search has to step over each reserved kind by the size of its payload. For
  // 0x13 that size is zero.
  EXPECT_EQ(s.ReadInteger("N"), 3);
  s.Rewind();
  // ReadByte1 does not take the integer field "N", so it returns 1, not the stored 3.
  EXPECT_EQ(s.ReadByte1("N", 1), 1);
}

TEST(StreamDataRead, DateForms) {
  struct Case {
    std::string stored;
    DateTime expected;
  };
  const Case cases[] = {
      {"20111201235959", DateTime::FromParts(2011, 12, 1, 23, 59, 59)},
      {"20111201", DateTime::FromParts(2011, 12, 1)},
      {"2011120123", DateTime::FromParts(2011, 12, 1)},  // time only with all 14 digits
      {"", DateTime()},
      {"garbage!", DateTime()},
  };
  for (const auto& c : cases) {
    TStreamData s;
    // The kind and length are written straight to the underlying stream, so the stored text can be
    // one a writer would never produce.
    s.Stream().Write(Bytes({0x0C, static_cast<int>(c.stored.size())}));
    s.Stream().Write(c.stored);
    s.Rewind();
    EXPECT_EQ(s.ReadDateTime(), c.expected) << c.stored;
  }
  TStreamData s;
  // On write the 900 ms is dropped, not rounded. Rounding would carry 23:59:59.900 on 29 February
  // into 1 March.
  s.WriteDateTime(DateTime::FromParts(2020, 2, 29, 23, 59, 59, 900));
  s.Rewind();
  EXPECT_EQ(s.ReadDateTime(), DateTime::FromParts(2020, 2, 29, 23, 59, 59));
}

TEST(StreamDataSetInteger, RewritesInPlaceOrAppends) {
  TStreamData s;
  s.WriteInteger("CNT", 0);
  s.WriteShortString("rest");
  s.WriteInteger(99);
  std::string expected = s.Bytes();
  // Byte 5 is the low value byte: kind at 0, name length at 1, and "CNT" at 2 to 4.
  expected[5] = 5;
  s.Rewind();
  // The name is found, so the value is overwritten in place and the record's size is unchanged.
  s.SetInteger("CNT", 5);
  EXPECT_EQ(s.Bytes(), expected);

  s.SetInteger("NEW", 3);
  // 9 bytes are kind + name length + "NEW" + four value bytes, appended because no field has that
  // name.
  EXPECT_EQ(s.Size(), expected.size() + 9);
  s.Rewind();
  EXPECT_EQ(s.ReadInteger("NEW"), 3);
  EXPECT_EQ(s.ReadInteger("CNT"), 5);
}

TEST(StreamDataInPlace, NestedStreamsHaveTheBytesOfCopiedOnes) {
  // "O" { integer 5, "I" { byte 7 } } and an unkeyed empty stream, by hand.
  const std::string expected =
      Bytes({0x31, 1, 'O', 14, 0, 0, 0, 0x04, 5, 0, 0, 0, 0x31, 1, 'I', 2, 0, 0, 0, 0x02, 7}) +
      Bytes({0x11, 0, 0, 0, 0});
  TStreamData built;
  // BeginStream writes a header and returns a mark. EndStream fills in the length once the content
  // is written, so inner streams must end before outer ones.
  const auto outer = built.BeginStream("O");
  built.WriteInteger(5);
  const auto inner = built.BeginStream("I");
  built.WriteByte(7);
  built.EndStream(inner);
  built.EndStream(outer);
  built.EndStream(built.BeginStream());
  EXPECT_EQ(built.Bytes(), expected);

  TStreamData inner_copy;
  inner_copy.WriteByte(7);
  TStreamData outer_copy;
  outer_copy.WriteInteger(5);
  outer_copy.WriteStream("I", inner_copy);
  TStreamData copied;
  copied.WriteStream("O", outer_copy);
  copied.WriteStream(TStreamData());
  EXPECT_EQ(copied.Bytes(), expected);

  built.Rewind();
  TStreamData o;
  ASSERT_TRUE(built.ReadStream("O", o));
  EXPECT_EQ(o.ReadInteger(), 5);
  TStreamData i;
  ASSERT_TRUE(o.ReadStream("I", i));
  EXPECT_EQ(i.ReadByte(), 7);
  // Reading into o again replaces its content, so the empty stream leaves o with size 0.
  EXPECT_TRUE(built.ReadStream(o));
  EXPECT_EQ(o.Size(), 0u);

  TStreamData numbered;
  numbered.EndStream(numbered.BeginStream(2));
  // A numbered stream is kind 0x51, with the number byte and then a 4-byte length of 0.
  EXPECT_EQ(numbered.Bytes(), Bytes({0x51, 2, 0, 0, 0, 0}));
}

TEST(StreamDataDamage, EveryTruncationReadsSafely) {
  TStreamData full;
  full.WriteInteger(1);
  full.WriteShortString("name", "value");
  full.WriteStrings({"a", "bb", "ccc"});
  full.WriteLongString("long text");
  full.WriteDateTime(DateTime::FromParts(2001, 2, 3));
  full.WriteStream("P", TMemoryStream("inner"));
  // Every proper prefix is tried, including the empty one, so each reader meets a field cut at
  // every byte.
  for (size_t cut = 0; cut < full.Size(); ++cut) {
    TStreamData s(full.Bytes().substr(0, cut));
    (void)s.ReadInteger();
    (void)s.ReadShortString("name", "d");
    StringList list;
    (void)s.ReadStrings(list);
    (void)s.ReadLongString();
    (void)s.ReadDateTime();
    TMemoryStream inner;
    (void)s.ReadStream("P", inner);
    (void)s.ReadInteger("absent");
    // Whatever the readers return on a cut record, none may move the position past the data.
    EXPECT_LE(s.Position(), s.Size()) << cut;
  }
}

TEST(StreamDataDamage, LengthsPastTheEndYieldDefaults) {
  // Each claimed length runs past the end of the data. Readers must not trust it, and must return
  // the default or false without moving.
  const std::string cases[] = {
      Bytes({0x08, 0xFF, 0xFF, 0xFF, 0x7F, 'a'}),     // long string claiming 2 GB
      Bytes({0x0A, 0xFF, 0xFF, 0xFF, 0xFF, 1, 'a'}),  // list claiming 4 billion items
      Bytes({0x11, 0x10, 0, 0, 0, 1, 2}),             // stream claiming 16 bytes
      Bytes({0x26, 0xFF, 'a'}),                       // named field with a long name
  };
  for (const auto& bytes : cases) {
    TStreamData s(bytes);
    EXPECT_EQ(s.ReadLongString(-1, "d"), "d");
    StringList list;
    EXPECT_FALSE(s.ReadStrings(list));
    TMemoryStream inner;
    EXPECT_FALSE(s.ReadStream(inner));
    EXPECT_EQ(s.ReadInteger("X", 4), 4);
    EXPECT_EQ(s.Position(), 0u);
  }
}

TEST(StreamDataFiles, SaveLoadAndAssign) {
  // The process id in the name keeps the directories of test processes that run at the same time
  // apart.
  const auto dir = std::filesystem::temp_directory_path() / ("ksl_sd_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "x.dat").string();
  TStreamData s;
  s.WriteInteger("PORT", 12000);
  ASSERT_TRUE(s.SaveToFile(path));
  TStreamData loaded;
  loaded.WriteInteger(1);
  // Loading replaces the record already written and rewinds it. A missing file leaves the record
  // empty.
  loaded.LoadFromFile(path);
  EXPECT_EQ(loaded.Bytes(), s.Bytes());
  EXPECT_EQ(loaded.Position(), 0u);
  loaded.LoadFromFile((dir / "missing").string());
  EXPECT_EQ(loaded.Size(), 0u);

  TStreamData copy;
  copy.Assign(s);
  EXPECT_EQ(copy.Bytes(), s.Bytes());
  // Assign of null empties the target.
  copy.Assign(nullptr);
  EXPECT_EQ(copy.Size(), 0u);
  std::filesystem::remove_all(dir);
}

TEST(StringCoder, EncodesByHand) {
  // "AB": key step A^K=0x0A, B^S=0x11; reverse -> 0x11 0x0A; +10 -> 27 20.
  EXPECT_EQ(EncodeText("AB"), "#27#20");
  EXPECT_EQ(DecodeText("#27#20"), "AB");
  EXPECT_EQ(EncodeText(""), "");
  EXPECT_EQ(DecodeText(""), "");
  // A shift that passes 255 wraps by 255, as peers expect.
  TEncDecString coder;
  // With the key cleared and text_form off, Run only reverses and shifts, so the output is raw
  // bytes. 0xFA + 10 = 260, and 260 - 255 = 5.
  coder.key.clear();
  coder.text_form = false;
  EXPECT_EQ(coder.Run("\xFA"), "\x05");
}

TEST(StringCoder, DecodeInvertsEncodeForSevenBitTexts) {
  std::string text;
  for (int len = 0; len <= 64; ++len) {
    EXPECT_EQ(DecodeText(EncodeText(text)), text) << len;
    // The characters stay in 1..126, so the texts hold no NUL and no byte above 7 bits.
    text += static_cast<char>(1 + (len * 37) % 126);
  }
  const std::string seventy(70, 'q');
  // Texts longer than 63 characters are cut to 63 before coding, so both forms encode alike.
  EXPECT_EQ(DecodeText(EncodeText(seventy)), seventy.substr(0, 63));
  EXPECT_EQ(EncodeText(seventy), EncodeText(seventy.substr(0, 63)));
}

TEST(StringCoder, TextFormParsing) {
  TEncDecString plain;
  plain.key.clear();
  plain.reverse = false;
  plain.shift = 0;
  // Any non-digit ends a number; the last number counts too; 321 keeps its low byte.
  EXPECT_EQ(plain.Run("#65#66x67##321"), "ABCA");
}

TEST(PercentForm, EncodesSpecialsAndDropsBadPairs) {
  // Space, the listed specials and the bytes outside printable ASCII become % with two uppercase
  // hex digits. Other characters pass through unchanged.
  EXPECT_EQ(PercentEncode("a b#%()*+,<>[]{}\x01\xE9z"),
            "a%20b%23%25%28%29%2A%2B%2C%3C%3E%5B%5D%7B%7D%01%E9z");
  const std::string all = [] {
    std::string s;
    for (int i = 1; i < 256; ++i) s += static_cast<char>(i);
    return s;
  }();
  // Bytes 1 to 255, all of them, survive encoding then decoding.
  EXPECT_EQ(PercentDecode(PercentEncode(all)), all);
  // "%zz", "%00" and the cut "%4" are dropped whole, so only the plain letters remain.
  EXPECT_EQ(PercentDecode("a%zzb%00c%4"), "abc");
}

}  // namespace
}  // namespace ksl
