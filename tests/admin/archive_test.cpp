// The backup archive's manifest: its text form, what a damaged or hostile
// manifest is refused for, and the comparison of an archive's files with it.
#include "admin/archive.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <functional>
#include <string>

#include "admin/log_index.h"
#include "shared/fileutil.h"
#include "support/temp_dir.h"

namespace ksl::admin {
namespace {

// The second path holds a space, a '%' and a newline, and its CRC is all ones, so a round trip
// must escape the path and keep the full 32-bit value.
Manifest Sample() {
  Manifest m;
  m.version = "v0.9.49c";
  m.time = "2026-12-13 08:00:00";
  m.database = "kestrelune";
  m.logs = 2;
  m.files = {{"Conf/ProjSvc.cfg", 12, 0x01020304},
             {"Container_Logs/3/10/1/files/a b%c\nd.txt", 0, 0xFFFFFFFF},
             {"database.sql", 99, 7}};
  return m;
}

// The path is swapped in before formatting, so the writer seals it with a valid end line and only
// the path check can refuse it.
std::string WithPath(const std::string& path) {
  Manifest m = Sample();
  m.files[0].path = path;
  return FormatManifest(m);
}

// A manifest text with a path line written by hand, sealed with a matching
// end line, so only the path itself can be refused.
std::string WithRawPath(const std::string& raw) {
  // Everything from the last "end " on is cut, and a hand-written file line is appended with CRC
  // 00000000 and size 1.
  std::string text = FormatManifest(Sample());
  text = text.substr(0, text.rfind("end "));
  text += "file 00000000 1 " + raw + "\n";
  // The checksum runs over all the text before the end line, starting from zlib's initial value,
  // and is written as "end " plus eight lowercase hex digits and a newline.
  const uLong crc = ::crc32(::crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(text.data()),
                            static_cast<uInt>(text.size()));
  char end[16];
  std::snprintf(end, sizeof end, "end %08lx\n", crc);
  return text + end;
}

TEST(ManifestTest, ReadsBackWhatItWrote) {
  const Manifest m = ParseManifest(FormatManifest(Sample()));
  EXPECT_EQ(m.version, "v0.9.49c");
  EXPECT_EQ(m.time, "2026-12-13 08:00:00");
  EXPECT_EQ(m.database, "kestrelune");
  EXPECT_EQ(m.logs, 2);
  ASSERT_EQ(m.files.size(), 3u);
  EXPECT_EQ(m.files[1].path, "Container_Logs/3/10/1/files/a b%c\nd.txt");
  EXPECT_EQ(m.files[1].crc, 0xFFFFFFFFu);
  EXPECT_EQ(m.files[2].size, 99);
}

TEST(ManifestTest, AHandWrittenSafePathIsAccepted) {
  // "%25" comes back as "%", so paths are read with percent escapes decoded.
  EXPECT_EQ(ParseManifest(WithRawPath("Conf/a%25b")).files.back().path, "Conf/a%b");
}

struct Refusal {
  const char* name;
  std::function<std::string()> text;
};

class ManifestRefusalTest : public ::testing::TestWithParam<Refusal> {};

// Every case must throw ArchiveError in particular, not just any exception.
TEST_P(ManifestRefusalTest, IsRefused) { EXPECT_THROW(ParseManifest(GetParam().text()), ArchiveError); }

// The escape cases show that paths are checked after decoding: "%2E%2E" becomes a parent-folder
// part, "%2F" adds a "/" that leaves an empty part, and "%2" is an escape cut short.
const Refusal kRefusals[] = {
    {"CutBeforeTheEnd",
     [] {
       const std::string text = FormatManifest(Sample());
       // Without its end line, the manifest cannot be checked against its checksum.
       return text.substr(0, text.rfind("end "));
     }},
    {"CutInsideTheEndLine",
     [] {
       const std::string text = FormatManifest(Sample());
       // Dropping the last three bytes damages the end line's digits and its newline.
       return text.substr(0, text.size() - 3);
     }},
    {"AByteChanged",
     [] {
       std::string text = FormatManifest(Sample());
       // Capitalizing one letter of "database.sql" leaves the format valid but breaks the
       // checksum.
       text[text.find("database.sql")] = 'D';
       return text;
     }},
    {"AnotherHeader",
     [] {
       std::string text = FormatManifest(Sample());
       text.replace(0, text.find('\n'), "Somebody's backup 1");
       return text;  // the end line no longer matches either; both are refusals
     }},
    {"ParentFolderInAPath", [] { return WithPath("Container_Logs/../../etc/passwd"); }},
    {"AbsolutePath", [] { return WithPath("/etc/passwd"); }},
    {"EmptyPartInAPath", [] { return WithPath("Conf//ProjSvc.cfg"); }},
    {"DotPart", [] { return WithPath("./Conf/ProjSvc.cfg"); }},
    {"EscapedParentFolder", [] { return WithRawPath("Conf/%2E%2E/x"); }},
    {"EscapedSlashMakesAnEmptyPart", [] { return WithRawPath("Conf/%2F/x"); }},
    {"CutEscape", [] { return WithRawPath("Conf/x%2"); }},
    {"Empty", [] { return std::string(); }},
};

// Each case's name becomes its test name, so the names must be distinct identifiers.
INSTANTIATE_TEST_SUITE_P(Cases, ManifestRefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal>& param_info) {
                           return std::string(param_info.param.name);
                         });

TEST(ArchiveFilesTest, FindsMissingChangedAndUnlistedFiles) {
  test::TempDir dir;
  test::WriteFileText(dir.File("database.sql"), "dump");
  test::WriteFileText(dir.File("Container_Logs/3/10/1/logs_body.dat"), "body");
  test::WriteFileText(dir.File("Container_Logs/3/10/1/files/a.txt"), "attached");
  test::WriteFileText(dir.File("Conf/ProjSvc.cfg"), "conf");
  Manifest m;
  // The manifest is built from the files actually present, so the first check must come back
  // empty.
  m.files = ListArchiveFiles(dir.path(), nullptr);
  ASSERT_EQ(m.files.size(), 4u);
  test::WriteFileText(dir.File(kManifestFile), FormatManifest(m));
  EXPECT_TRUE(CheckArchiveFiles(dir.path(), ReadManifest(dir.path()), nullptr).empty());

  // Same size but different bytes, so only the content check can catch this change.
  test::WriteFileText(dir.File("Container_Logs/3/10/1/logs_body.dat"), "BODY");  // same size
  test::WriteFileText(dir.File("Conf/ProjSvc.cfg"), "conf!");
  ::unlink(dir.File("database.sql").c_str());
  test::WriteFileText(dir.File("Container_Logs/3/10/2/logs_body.dat"), "planted");
  const std::vector<std::string> problems = CheckArchiveFiles(dir.path(), m, nullptr);
  // The problems are compared as an exact list, order and wording included.
  EXPECT_EQ(problems,
            (std::vector<std::string>{
                "changed size: Conf/ProjSvc.cfg", "changed content: Container_Logs/3/10/1/logs_body.dat",
                "missing: database.sql", "not in the manifest: Container_Logs/3/10/2/logs_body.dat"}));
}

TEST(ArchiveFilesTest, AFolderWithoutManifestIsNoBackup) {
  test::TempDir dir;
  EXPECT_THROW(ReadManifest(dir.File("missing")), ArchiveError);
  // A folder that does not exist and a folder without a manifest are both refused.
  EXPECT_THROW(ReadManifest(dir.path()), ArchiveError);
}

TEST(LogIndexTest, ReadsBackWhatItWroteAndRefusesDamage) {
  LogIndex index;
  index.groups = {{3, 3}, {5, 3}};
  index.containers = {{3, 10}, {5, 12}};
  index.logs = {{3, 10, 1}, {3, 0, 4}, {5, 12, 2}};
  index.sizes = {{{3, 10, 1}, 0}, {{3, 0, 4}, 1234}};
  index.log_counts = {{{3, 0}, 1}, {{3, 10}, 1}, {{5, 12}, 7}};
  // A round trip must give back every table unchanged, zero sizes and zero container numbers
  // included.
  const LogIndex back = ParseLogIndex(FormatLogIndex(index));
  EXPECT_EQ(back.groups, index.groups);
  EXPECT_EQ(back.containers, index.containers);
  EXPECT_EQ(back.logs, index.logs);
  EXPECT_EQ(back.sizes, index.sizes);
  EXPECT_EQ(back.log_counts, index.log_counts);
  // Each string is one record that differs from what FormatLogIndex writes, and each must throw
  // rather than be half-read.
  for (const std::string damaged :
       {"P 3\n", "L 3 10 x\n", "C 3 10", "Q 1 2\n", "L 3 10 1 9\n", "P 3  3\n", "S 3 10 1\n", "K 3 10\n"}) {
    EXPECT_THROW(ParseLogIndex(damaged), std::runtime_error) << damaged;
  }
}

}  // namespace
}  // namespace ksl::admin
