/*
 * Exercises the process-wide daily log: InitLog sets the folder and the file-name suffix, and each
 * write goes to a file named by the line's own date plus that suffix. Most tests call WriteLogAt
 * with a fixed time so the file names and line text can be checked exactly. Other checks cover the
 * prefix for each level, escaping of control bytes, the daily size cap, retention pruning and
 * recreating a deleted folder. They also cover error handling when the file cannot be opened and
 * whole-line writes from many threads. The cap and retention settings are process-wide, so tests
 * that change them set them back to 0 before ending.
 */
#include "shared/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace ksl {
namespace {

namespace fs = std::filesystem;

// The log is process-wide: every test points it at its own folder first.
class LogTest : public ::testing::Test {
 protected:
  // folder_ sits two levels below the temporary root, and neither level exists yet, so InitLog has
  // to create both.
  void SetUp() override {
    root_ = dir_.path();
    folder_ = root_ + "Logs/Sub/";
  }

  test::TempDir dir_;
  std::string root_;
  std::string folder_;
};

// The seconds field of this time (02) shows up in every expected line.
const DateTime kDay = DateTime::FromParts(2011, 12, 1, 9, 15, 2);

TEST_F(LogTest, InitLogCreatesTheFolderAndNamesTheFileByDayAndSuffix) {
  ASSERT_TRUE(InitLog(folder_, "_Proj"));
  EXPECT_TRUE(fs::is_directory(folder_));
  EXPECT_EQ(LogFolder(), folder_);
  EXPECT_EQ(LogFilePath(kDay), folder_ + "20111201_Proj.log");
  EXPECT_EQ(LogFilePathFor(root_ + "Other", "_Upgd", DateTime::FromParts(2024, 2, 9, 23, 0, 0)),
            root_ + "Other/20240209_Upgd.log");
}

TEST_F(LogTest, LinesHaveTheExactFormatForEveryLevel) {
  // The folder is given without its trailing "/", yet the log file still lands inside it.
  ASSERT_TRUE(InitLog(folder_.substr(0, folder_.size() - 1), "_Test"));
  // Levels 0 to 3 get a five-byte tag and a space. Level 4 and level -1 get no prefix at all.
  // Every line ends in CR LF.
  const std::pair<int, std::string> levels[] = {{0, "[LOW] "}, {1, "[MID] "}, {2, "[HIG] "},
                                                {3, "[ERR] "}, {4, ""},       {-1, ""}};
  std::string expected;
  for (const auto& [level, prefix] : levels) {
    WriteLogAt("message text", level, kDay);
    expected += prefix + "2011-12-01 09:15:02  - message text\r\n";
  }
  EXPECT_EQ(test::ReadFileText(folder_ + "20111201_Test.log"), expected);
}

TEST_F(LogTest, ControlBytesFromPeersAreEscaped) {
  ASSERT_TRUE(InitLog(folder_, "_Test"));
  // The message holds an escape sequence, a tab, a NUL, a DEL, a CR LF pair, a non-ASCII byte and
  // a backslash.
  const char message[] = "id \x1b[2J\tx\0y\x7f\r\nz \xe9\\";
  WriteLogAt(std::string(message, sizeof message - 1), 1, kDay);
  // Control bytes become "\x" with two uppercase hex digits. CR and LF each become a space. Byte
  // 0xE9 and the backslash are written as they are.
  EXPECT_EQ(test::ReadFileText(folder_ + "20111201_Test.log"),
            "[MID] 2011-12-01 09:15:02  - id \\x1B[2J\\x09x\\x00y\\x7F  z \xe9\\\r\n");
}

TEST_F(LogTest, ADaysFileStopsAtItsCapWithOneLine) {
  ASSERT_TRUE(InitLog(folder_, "_Test"));
  SetLogDayLimit(4096);
  // Each line is 6 + 19 + 4 + 100 + 2 = 131 bytes, so about 31 lines fit in 4096 bytes before the
  // cap. The 200-byte margin on each side allows for the cap notice and for where the last line
  // falls.
  const std::string line(100, 'a');
  for (int i = 0; i < 200; ++i) WriteLogAt(line, 0, kDay);
  const std::string text = test::ReadFileText(folder_ + "20111201_Test.log");
  EXPECT_LE(text.size(), 4096u + 200u);
  EXPECT_GE(text.size(), 4096u - 200u);
  const std::string note = "Log file reached its daily cap of 4096 bytes";
  size_t count = 0;
  for (size_t at = text.find(note); at != std::string::npos; at = text.find(note, at + 1)) ++count;
  // The cap notice is written only once, at error level, however many writes come after the cap.
  EXPECT_EQ(count, 1u);
  EXPECT_NE(text.find("[ERR] 2011-12-01 09:15:02  - " + note), std::string::npos);
  // The next day starts a file of its own.
  WriteLogAt("next day", 0, DateTime::FromParts(2011, 12, 2, 0, 0, 1));
  EXPECT_NE(test::ReadFileText(folder_ + "20111202_Test.log").find("next day"), std::string::npos);
  // Clears the process-wide cap so later tests write without it.
  SetLogDayLimit(0);
}

TEST_F(LogTest, LinesEitherSideOfMidnightLandInTheirOwnFiles) {
  ASSERT_TRUE(InitLog(folder_, "_Proj"));
  // 999 milliseconds are cut off rather than rounded, so the line still reads 23:59:59 and stays
  // in the December 31 file.
  const DateTime before = DateTime::FromParts(2011, 12, 31, 23, 59, 59, 999);
  const DateTime after = DateTime::FromParts(2012, 1, 1, 0, 0, 0);
  WriteLogAt("last of the year", 1, before);
  WriteLogAt("first of the year", 1, after);
  WriteLogAt("late straggler", 1, before);  // a clock stepping back goes to its own day again
  EXPECT_EQ(test::ReadFileText(folder_ + "20111231_Proj.log"),
            "[MID] 2011-12-31 23:59:59  - last of the year\r\n"
            "[MID] 2011-12-31 23:59:59  - late straggler\r\n");
  EXPECT_EQ(test::ReadFileText(folder_ + "20120101_Proj.log"),
            "[MID] 2012-01-01 00:00:00  - first of the year\r\n");
}

TEST_F(LogTest, RetentionDeletesOnlyThisProgramsDailyFilesPastTheLimit) {
  // The folder is created directly because InitLog is not called; PruneLogFiles takes the folder
  // and suffix as arguments.
  fs::create_directories(folder_);
  const std::vector<std::string> names = {
      "20111121_Proj.log",  // 10 days before: goes
      "20111128_Proj.log",  // 3 days before: goes with a limit of 2
      "20111129_Proj.log",  // 2 days before: kept
      "20111201_Proj.log",  // today
      "20111121_Upgd.log",  // another program's
      "2011112_Proj.log",  "2011112x_Proj.log", "20111121_Proj.log.gz", "notes.txt",
  };
  for (const std::string& name : names) std::ofstream(folder_ + name) << "x";
  // With today 2011-12-01 and a limit of 2 days, the files from the 21st and the 28th are deleted,
  // and the one from the 29th is kept. Names that are not eight digits plus "_Proj.log" are never
  // touched.
  std::vector<std::string> deleted = PruneLogFiles(folder_, "_Proj", 2, kDay);
  std::sort(deleted.begin(), deleted.end());
  EXPECT_EQ(deleted, (std::vector<std::string>{"20111121_Proj.log", "20111128_Proj.log"}));
  for (size_t i = 2; i < names.size(); ++i) EXPECT_TRUE(fs::exists(folder_ + names[i])) << names[i];
  // A limit of 0 deletes nothing, even 1000 days later.
  EXPECT_TRUE(PruneLogFiles(folder_, "_Proj", 0, kDay.AddDays(1000)).empty());
}

TEST_F(LogTest, RetentionRunsAgainWhenTheDayTurns) {
  ASSERT_TRUE(InitLog(folder_, "_Proj"));
  SetLogRetention(5);
  WriteLogAt("first", 1, kDay);
  EXPECT_TRUE(fs::exists(folder_ + "20111201_Proj.log"));
  // At six days the first file is past the 5-day limit, and it is pruned during the first write
  // that falls on a new day.
  WriteLogAt("six days on", 1, kDay.AddDays(6));
  EXPECT_FALSE(fs::exists(folder_ + "20111201_Proj.log"));
  EXPECT_TRUE(fs::exists(folder_ + "20111207_Proj.log"));
  // After the retention is set to 0, a write a year later removes nothing.
  SetLogRetention(0);
  WriteLogAt("a year on", 1, kDay.AddDays(365));
  EXPECT_TRUE(fs::exists(folder_ + "20111207_Proj.log"));
}

TEST_F(LogTest, AMissingFolderIsCreatedOnTheNextWrite) {
  ASSERT_TRUE(InitLog(folder_, "_Proj"));
  // Deletes the folder after InitLog, so the next write has to create the folder again.
  fs::remove_all(root_ + "Logs");
  WriteLogAt("after the folder went away", 2, kDay);
  EXPECT_EQ(test::ReadFileText(folder_ + "20111201_Proj.log"),
            "[HIG] 2011-12-01 09:15:02  - after the folder went away\r\n");
}

TEST_F(LogTest, LineBreaksInAMessageCannotStartAForgedLine) {
  ASSERT_TRUE(InitLog(folder_, "_Proj"));
  // The injected CR LF turns into two spaces, so the forged tag stays inside the one real line.
  WriteLogAt("user x\r\n[ERR] 2011-12-01 00:00:00  - forged", 1, kDay);
  EXPECT_EQ(test::ReadFileText(folder_ + "20111201_Proj.log"),
            "[MID] 2011-12-01 09:15:02  - user x  [ERR] 2011-12-01 00:00:00  - forged\r\n");
}

TEST_F(LogTest, WriteLogUsesTheCurrentTime) {
  ASSERT_TRUE(InitLog(folder_, "_Proj"));
  const DateTime start = DateTime::Now();
  WriteLog("now", kLogError);
  const DateTime end = DateTime::Now();
  std::string content = test::ReadFileText(LogFilePath(start));
  if (content.empty()) content = test::ReadFileText(LogFilePath(end));  // midnight passed meanwhile
  // The time fields are fixed-width and zero-padded, so comparing the strings as text orders them
  // by time.
  const std::regex line(R"(\[ERR\] (\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)  - now\r\n)");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(content, match, line)) << content;
  EXPECT_GE(match[1].str(), start.Format("yyyy-mm-dd hh:nn:ss"));
  EXPECT_LE(match[1].str(), end.Format("yyyy-mm-dd hh:nn:ss"));
}

TEST_F(LogTest, AFileThatCannotBeOpenedThrowsAndReleasesTheLock) {
  // A plain file where the logs folder should be: nothing can be created.
  std::ofstream(root_ + "blocker") << "x";
  // InitLog fails because a regular file blocks the path. The folder is still recorded, as shown
  // by the path in the exception message.
  EXPECT_FALSE(InitLog(root_ + "blocker/Logs", "_Proj"));
  try {
    WriteLogAt("lost", 3, kDay);
    FAIL() << "expected an exception";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(root_ + "blocker/Logs/20111201_Proj.log"), std::string::npos)
        << e.what();
  }
  // The no-throw variant hits the same failure without letting an exception out.
  EXPECT_NO_THROW(WriteLogNoThrow("lost too", 3));
  // The lock was released: the log keeps working once pointed elsewhere.
  ASSERT_TRUE(InitLog(folder_, "_Proj"));
  // Succeeds only if the failed write released the log's lock. If the lock were still held, this
  // call would block.
  WriteLogAt("recovered", 3, kDay);
  EXPECT_EQ(test::ReadFileText(folder_ + "20111201_Proj.log"), "[ERR] 2011-12-01 09:15:02  - recovered\r\n");
}

TEST_F(LogTest, ManyThreadsWriteWholeLines) {
  ASSERT_TRUE(InitLog(folder_, "_Proj"));
  constexpr int kThreads = 8;
  constexpr int kLines = 400;
  // Long lines make a torn or interleaved write easy to see.
  const std::string padding(300, 'p');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &padding] {
      for (int n = 0; n < kLines; ++n) {
        WriteLogAt("t" + std::to_string(t) + " n" + std::to_string(n) + " " + padding, t % 4, kDay);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  std::ifstream in(folder_ + "20111201_Proj.log", std::ios::binary);
  // The pattern ends at "\r" because getline strips only the "\n".
  const std::regex line(R"(\[(LOW|MID|HIG|ERR)\] 2011-12-01 09:15:02  - t(\d+) n(\d+) p{300}\r)");
  std::set<std::pair<int, int>> seen;
  std::vector<int> last(kThreads, -1);
  int count = 0;
  // Each line must be whole, appear once, and keep its thread's order. The final count of 3200
  // shows that no line was lost.
  for (std::string text; std::getline(in, text); ++count) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(text, match, line)) << "line " << count << ": " << text;
    const int t = std::stoi(match[2]);
    const int n = std::stoi(match[3]);
    EXPECT_TRUE(seen.emplace(t, n).second) << "duplicate t" << t << " n" << n;
    EXPECT_GT(n, last[t]) << "lines of one thread out of order";
    last[t] = n;
  }
  EXPECT_EQ(count, kThreads * kLines);
}

}  // namespace
}  // namespace ksl
