/*
 * Exercises the file and folder helpers from shared/fileutil.h against real files under a fresh
 * temporary folder, along with the DOS date-time packing, natural name ordering and file-name
 * checks that need no disk. Most tests build a small tree through the fixture's MakeFile and
 * MakeFolder, then call one helper and check both its return value and what is left on disk.
 * Symbolic links are planted on purpose to show which helpers follow links and which do not. Two
 * tests run helpers on several threads at once and compare each thread's results with a
 * single-threaded reference.
 */
#include "shared/fileutil.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "shared/datetime.h"
#include "shared/streamdata.h"
#include "support/temp_dir.h"

namespace ksl {
namespace {

namespace fs = std::filesystem;

// Gives each test its own temporary root. Path joins a relative name onto root_ by plain
// concatenation, which only works because root_ ends in "/".
class FileUtilTest : public ::testing::Test {
 protected:
  void SetUp() override { root_ = dir_.path(); }

  std::string Path(const std::string& relative) const { return root_ + relative; }
  // Creates any missing parent folders first, so a nested name such as "tree/a/b/deep.dat" needs
  // no separate MakeFolder. The default content "x" gives the file a size of one byte.
  void MakeFile(const std::string& relative, const std::string& content = "x") const {
    fs::create_directories(fs::path(Path(relative)).parent_path());
    std::ofstream(Path(relative), std::ios::binary) << content;
  }
  void MakeFolder(const std::string& relative) const { fs::create_directories(Path(relative)); }

  test::TempDir dir_;
  std::string root_;  // with trailing "/"
};

// AddBackslash appends "/" only to a non-empty path that lacks one, so "" stays empty and "/" is
// not doubled.
TEST(FileUtilPaths, AddBackslashAndFolderExists) {
  EXPECT_EQ(AddBackslash(""), "");
  EXPECT_EQ(AddBackslash("/a/b"), "/a/b/");
  EXPECT_EQ(AddBackslash("/a/b/"), "/a/b/");
  EXPECT_EQ(AddBackslash("/"), "/");
  EXPECT_FALSE(FolderExists(""));
}

// A trailing "/" is accepted, and a regular file of the same name does not count as a folder.
TEST_F(FileUtilTest, FolderExistsOnlyForFolders) {
  MakeFile("file");
  MakeFolder("dir");
  EXPECT_TRUE(FolderExists(Path("dir")));
  EXPECT_TRUE(FolderExists(Path("dir/")));
  EXPECT_FALSE(FolderExists(Path("file")));
  EXPECT_FALSE(FolderExists(Path("missing")));
}

// Succeeds when the folder already exists. It fails when a regular file sits where a parent folder
// is needed, as with "plain/sub", and it fails on an empty path.
TEST_F(FileUtilTest, ForceFolderCreatesEveryMissingParent) {
  EXPECT_TRUE(ForceFolder(Path("a/b/c/")));
  EXPECT_TRUE(FolderExists(Path("a/b/c")));
  EXPECT_TRUE(ForceFolder(Path("a/b/c")));  // already there
  MakeFile("plain");
  EXPECT_FALSE(ForceFolder(Path("plain/sub")));
  EXPECT_FALSE(ForceFolder(""));
}

// Both a folder link and a file link inside the tree point outside it. The tree must vanish, yet
// outside/keep.txt must survive, which shows that links are removed as links rather than followed.
TEST_F(FileUtilTest, DeleteFolderTreeRemovesEverythingButNeverFollowsLinks) {
  MakeFile("tree/top.txt");
  MakeFile("tree/a/b/deep.dat");
  MakeFolder("tree/a/empty");
  MakeFile("outside/keep.txt");
  fs::create_directory_symlink(Path("outside"), Path("tree/a/link_to_outside"));
  fs::create_symlink(Path("outside/keep.txt"), Path("tree/file_link"));

  EXPECT_TRUE(DeleteFolderTree(Path("tree/")));
  // symlink_status is used so that the check does not follow a link if one were left at the tree's
  // path.
  EXPECT_FALSE(fs::exists(fs::symlink_status(Path("tree"))));
  EXPECT_TRUE(fs::exists(Path("outside/keep.txt")));
}

// A missing path, a regular file and a link to a real folder are all refused, even when the link
// is named with a trailing "/". Each target is left in place.
TEST_F(FileUtilTest, DeleteFolderTreeRefusesWhatIsNotAFolder) {
  MakeFile("file");
  MakeFolder("real");
  fs::create_directory_symlink(Path("real"), Path("link"));
  EXPECT_FALSE(DeleteFolderTree(Path("missing")));
  EXPECT_FALSE(DeleteFolderTree(Path("file")));
  EXPECT_FALSE(DeleteFolderTree(Path("link/")));
  EXPECT_TRUE(fs::exists(Path("file")));
  EXPECT_TRUE(fs::is_directory(Path("real")));
}

TEST_F(FileUtilTest, DeleteFolderTreeReportsAFolderItCouldNotRemove) {
  if (geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
  MakeFile("tree/locked/inner.txt");
  MakeFile("tree/other.txt");
  // Leaving only read and execute on the locked folder means inner.txt cannot be unlinked, so that
  // folder cannot be removed.
  fs::permissions(Path("tree/locked"), fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_FALSE(DeleteFolderTree(Path("tree")));
  // It kept going past the failure.
  EXPECT_FALSE(fs::exists(Path("tree/other.txt")));
  // Restores write permission so the temporary folder can be cleaned up afterwards.
  fs::permissions(Path("tree/locked"), fs::perms::owner_all);
}

// The destination "other/moved/" does not exist yet, and only its parent does; the source folder
// is renamed to it.
TEST_F(FileUtilTest, MoveFolderRenamesAcrossParentsButNeverReplaces) {
  MakeFile("src/content.txt", "payload");
  MakeFolder("other");
  EXPECT_TRUE(MoveFolder(Path("src/"), Path("other/moved/")));
  EXPECT_EQ(test::ReadFileText(Path("other/moved/content.txt")), "payload");
  EXPECT_FALSE(fs::exists(Path("src")));

  MakeFolder("empty_target");
  // An existing destination blocks the move even when it is an empty folder, and the source is
  // left untouched.
  EXPECT_FALSE(MoveFolder(Path("other/moved"), Path("empty_target")));
  EXPECT_TRUE(fs::exists(Path("other/moved/content.txt")));

  MakeFile("file");
  EXPECT_FALSE(MoveFolder(Path("file"), Path("file2")));
  EXPECT_FALSE(MoveFolder(Path("missing"), Path("x")));
}

// The result is appended to the caller's list, so "kept" stays first. Only the two direct real
// subfolders are added, in name order, though "b" was made before "a". The nested "a/inner", the
// file and the looping link are all left out.
TEST_F(FileUtilTest, ListSubfoldersGivesFullPathsOfDirectSubfoldersOnly) {
  MakeFolder("p/b");
  MakeFolder("p/a/inner");
  MakeFile("p/file.txt");
  fs::create_directory_symlink(Path("p"), Path("p/loop"));
  StringList list{"kept"};
  EXPECT_EQ(ListSubfolders(Path("p"), list), 2);
  EXPECT_EQ(list, (StringList{"kept", Path("p/a"), Path("p/b")}));
  // A missing folder adds nothing and leaves the three earlier entries in place.
  EXPECT_EQ(ListSubfolders(Path("missing"), list), 0);
  EXPECT_EQ(list.size(), 3u);
}

// With true, subfolders are listed depth-first with children before their parent: A/B/C, then A/B,
// then A/D. The link back to A is not followed, so the walk ends. With false, only the two direct
// children are listed.
TEST_F(FileUtilTest, ListSubfoldersDeepListsDeepestFirst) {
  MakeFolder("A/B/C");
  MakeFolder("A/D");
  fs::create_directory_symlink(Path("A"), Path("A/B/C/back_to_A"));  // must not loop
  StringList list;
  EXPECT_EQ(ListSubfoldersDeep(Path("A/"), list, true), 3);
  EXPECT_EQ(list, (StringList{Path("A/B/C"), Path("A/B"), Path("A/D")}));

  StringList flat;
  EXPECT_EQ(ListSubfoldersDeep(Path("A"), flat, false), 2);
  EXPECT_EQ(flat, (StringList{Path("A/B"), Path("A/D")}));
}

// Masks are separated by ";" with optional spaces and match without regard to ASCII case. The
// expected lists are in byte order, so "B.TXT" comes before "a.txt".
TEST_F(FileUtilTest, ListFilesMatchesMasksWithoutRegardToCase) {
  MakeFile("f/a.txt");
  MakeFile("f/B.TXT");
  MakeFile("f/c.doc");
  MakeFile("f/README");
  MakeFile("f/sub/d.txt");
  MakeFile("f/sub/e.bin");
  MakeFolder("f/folder.txt");  // a folder is never listed, whatever its name

  struct Case {
    std::string masks;
    bool recursive;
    StringList expected;
  };
  // "*.*" matches README though it has no dot, "?" stands for exactly one character, recursion
  // reaches f/sub, and an empty mask string matches nothing.
  const Case cases[] = {
      {"*.txt", false, {Path("f/B.TXT"), Path("f/a.txt")}},
      {"*.txt; *.doc", false, {Path("f/B.TXT"), Path("f/a.txt"), Path("f/c.doc")}},
      {"*.TXT", true, {Path("f/B.TXT"), Path("f/a.txt"), Path("f/sub/d.txt")}},
      {"*.*", false, {Path("f/B.TXT"), Path("f/README"), Path("f/a.txt"), Path("f/c.doc")}},
      {"?.bin", true, {Path("f/sub/e.bin")}},
      {"readme", false, {Path("f/README")}},
      {"", true, {}},
  };
  for (const Case& c : cases) {
    StringList list;
    EXPECT_EQ(ListFiles(Path("f"), c.masks, list, c.recursive), static_cast<int>(c.expected.size()))
        << c.masks;
    EXPECT_EQ(list, c.expected) << c.masks;
  }
}

// The list is cleared before filling, so "stale" is gone. Only bare names of files come back,
// never the "sub" folder.
TEST_F(FileUtilTest, ListFileNamesReplacesTheListWithBareNames) {
  MakeFile("f/one.txt");
  MakeFile("f/two");
  MakeFolder("f/sub");
  StringList list{"stale"};
  ListFileNames(Path("f/"), list);
  EXPECT_EQ(list, (StringList{"one.txt", "two"}));
}

// A missing file and a folder both report 0.
TEST_F(FileUtilTest, FileSize32KeepsTheLow32Bits) {
  MakeFile("small", "12345");
  EXPECT_EQ(FileSize32(Path("small")), 5u);
  EXPECT_EQ(FileSize32(Path("missing")), 0u);
  MakeFolder("dir");
  EXPECT_EQ(FileSize32(Path("dir")), 0u);

  // A sparse file just over 4 GiB costs no disk space.
  const int fd = ::open(Path("big").c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  // ftruncate extends the file to (1 << 32) + 7 bytes without writing data. Only the low 32 bits
  // of that size, 7, are returned.
  const bool sized = ftruncate(fd, (off_t{1} << 32) + 7) == 0;
  ::close(fd);
  if (!sized) GTEST_SKIP() << "file system refuses large files";
  EXPECT_EQ(FileSize32(Path("big")), 7u);
}

// Packs the fields as they are, valid or not.
int32_t Dos(int year, int month, int day, int hour, int minute, int two_seconds) {
  // The date goes in the high 16 bits: years since 1980 from bit 9, the month from bit 5 and the
  // day in the low 5 bits. The time goes in the low 16 bits: the hour from bit 11, the minute from
  // bit 5 and the seconds halved in the low 5 bits. For example, 2011-12-01 gives 31<<9 | 12<<5 |
  // 1 = 0x3F81, and 09:15 with two_seconds 1 gives 9<<11 | 15<<5 | 1 = 0x49E1.
  const uint32_t date = (static_cast<uint32_t>(year - 1980) << 9) | (static_cast<uint32_t>(month) << 5) |
                        static_cast<uint32_t>(day);
  const uint32_t time = (static_cast<uint32_t>(hour) << 11) | (static_cast<uint32_t>(minute) << 5) |
                        static_cast<uint32_t>(two_seconds);
  return static_cast<int32_t>((date << 16) | time);
}

TEST(FileUtilStamp, PacksLocalTimeAsDosDateTime) {
  // This pins the helper to a hand-worked value, so the later checks compare PackDosDateTime
  // against a known layout.
  EXPECT_EQ(Dos(2011, 12, 1, 9, 15, 1), 0x3F8149E1);
  // Odd seconds fall to the even second below.
  EXPECT_EQ(PackDosDateTime(DateTime::FromParts(2011, 12, 1, 9, 15, 3).ToUnix()), 0x3F8149E1);
  // Two-second field 1 unpacks to 9:15:02, so a pack and unpack of 9:15:03 loses one second.
  EXPECT_EQ(UnpackDosDateTime(0x3F8149E1), DateTime::FromParts(2011, 12, 1, 9, 15, 2).ToUnix());
  // Before the DOS epoch: clamped to its first moment.
  EXPECT_EQ(PackDosDateTime(DateTime::FromParts(1975, 6, 1).ToUnix()), Dos(1980, 1, 1, 0, 0, 0));
  // The clamped stamp unpacks back to exactly 1980-01-01 00:00:00.
  EXPECT_EQ(UnpackDosDateTime(Dos(1980, 1, 1, 0, 0, 0)), DateTime::FromParts(1980, 1, 1).ToUnix());
  // Years from 2044 set the top bit: the stamp is negative as an int32.
  const int32_t late = PackDosDateTime(DateTime::FromParts(2100, 7, 4, 12, 0, 0).ToUnix());
  EXPECT_EQ(late, Dos(2100, 7, 4, 12, 0, 0));
  EXPECT_LT(late, 0);
  EXPECT_EQ(UnpackDosDateTime(late), DateTime::FromParts(2100, 7, 4, 12, 0, 0).ToUnix());
  // 2020 is a leap year, so February 29 is accepted, and two-second field 29 means 58 seconds.
  EXPECT_NE(UnpackDosDateTime(Dos(2020, 2, 29, 23, 59, 29)), -1);

  // Each of these is rejected: 0 has month 0 and day 0, February 29 falls in a non-leap year,
  // April has no 31st, hour 24 and minute 60 are out of range, and two-second field 30 would mean
  // 60 seconds.
  for (int32_t invalid : {0, Dos(2011, 0, 1, 0, 0, 0), Dos(2011, 13, 1, 0, 0, 0), Dos(2011, 2, 29, 0, 0, 0),
                          Dos(2011, 4, 31, 0, 0, 0), Dos(2011, 1, 0, 0, 0, 0), Dos(2011, 1, 1, 24, 0, 0),
                          Dos(2011, 1, 1, 0, 60, 0), Dos(2011, 1, 1, 0, 0, 30)}) {
    EXPECT_EQ(UnpackDosDateTime(invalid), -1) << std::hex << invalid;
  }
}

// Uploads set file stamps on many threads at once. Each thread must get the
// answers one thread alone gets; the thread-sanitizer build also sees whether
// the time-zone set-up underneath is shared safely.
TEST(FileUtilStamp, ConvertsOnManyThreadsAtOnce) {
  // The reference answers are computed on one thread before any worker starts.
  const std::vector<int32_t> stamps = {Dos(1980, 1, 1, 0, 0, 0), Dos(2011, 12, 1, 9, 15, 1),
                                       Dos(2020, 2, 29, 23, 59, 29), Dos(2024, 7, 1, 12, 30, 0),
                                       Dos(2100, 7, 4, 12, 0, 0)};
  std::vector<int64_t> alone;
  alone.reserve(stamps.size());
  for (int32_t stamp : stamps) alone.push_back(UnpackDosDateTime(stamp));

  constexpr int kThreads = 4;
  // Each thread counts mismatches only in its own slot, so no counter is written by two threads.
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 200; ++round) {
        for (size_t i = 0; i < stamps.size(); ++i) {
          // Both directions are checked in each round: the unpacked time must match, and packing
          // it again must give the original stamp.
          if (UnpackDosDateTime(stamps[i]) != alone[i] || PackDosDateTime(alone[i]) != stamps[i]) ++wrong[t];
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(kThreads, 0));
}

// The stamp written to the file is read back unchanged, and the file's modification time is
// 23:59:58, because two-second field 29 means 58 seconds.
TEST_F(FileUtilTest, FileStampRoundTripsThroughTheFile) {
  MakeFile("f");
  const int32_t stamp = Dos(2020, 2, 29, 23, 59, 29);
  ASSERT_TRUE(SetFileStamp(Path("f"), stamp));
  EXPECT_EQ(FileStamp(Path("f")), stamp);
  struct stat st {};
  ASSERT_EQ(stat(Path("f").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, DateTime::FromParts(2020, 2, 29, 23, 59, 58).ToUnix());

  EXPECT_EQ(FileStamp(Path("missing")), 0);
  // A missing file cannot be stamped and reads as stamp 0. A stamp with month 13 is refused and
  // leaves the earlier time in place.
  EXPECT_FALSE(SetFileStamp(Path("missing"), stamp));
  EXPECT_FALSE(SetFileStamp(Path("f"), Dos(2011, 13, 1, 0, 0, 0)));
  EXPECT_EQ(FileStamp(Path("f")), stamp);  // an invalid stamp changed nothing
}

// The same folder is given with and without its trailing "/", and the two calls must still produce
// different names.
TEST_F(FileUtilTest, TempFileInCreatesDistinctEmptyFiles) {
  const std::string first = TempFileIn(root_, "up");
  const std::string second = TempFileIn(root_.substr(0, root_.size() - 1), "up");
  EXPECT_NE(first, second);
  for (const std::string& path : {first, second}) {
    // Each name must start with the folder followed by the prefix, and each file must already
    // exist as an empty regular file.
    EXPECT_EQ(path.rfind(root_ + "up", 0), 0u) << path;
    EXPECT_TRUE(fs::is_regular_file(path));
    EXPECT_EQ(fs::file_size(path), 0u);
  }
  try {
    TempFileIn(Path("missing"), "up");
    FAIL() << "expected an exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "GetTempFileName error");
  }
}

// Numbering starts at 0 and climbs past every taken name. Only the bare name is returned, not a
// full path.
TEST_F(FileUtilTest, UniqueFolderNameSkipsEveryExistingName) {
  EXPECT_EQ(UniqueFolderName(root_, "Copy"), "Copy0");
  MakeFolder("Copy0");
  MakeFolder("Copy1");
  EXPECT_EQ(UniqueFolderName(root_, "Copy"), "Copy2");
  MakeFile("Copy2");  // a file of that name would block the folder
  // A regular file named Copy2 also makes that name taken, so the answer moves on to Copy3. The
  // root is given here without its trailing "/".
  EXPECT_EQ(UniqueFolderName(root_.substr(0, root_.size() - 1), "Copy"), "Copy3");
}

// Uploads and modified logs claim staging names side by side; a look for a
// free name followed by a rename gave two of them the same folder.
TEST_F(FileUtilTest, UniqueFoldersClaimedAtOnceNeverShareAName) {
  // 8 threads each move 40 source folders and create 40 new ones in the same staging folder,
  // giving 640 names in total. Each source holds a mark file with its own index n.
  constexpr int kThreads = 8;
  constexpr int kEach = 40;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kEach; ++i) {
      MakeFolder("src/" + std::to_string(t) + "-" + std::to_string(i));
      MakeFile("src/" + std::to_string(t) + "-" + std::to_string(i) + "/mark", std::to_string(t * kEach + i));
    }
  }
  MakeFolder("staging");
  std::vector<std::string> moved(kThreads * kEach);
  std::vector<std::string> created(kThreads * kEach);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const int n = t * kEach + i;
        // Each thread writes only its own slots, index t * kEach + i, in moved and created, so the
        // vectors need no lock.
        moved[n] = MoveToUniqueFolder(Path("src/" + std::to_string(t) + "-" + std::to_string(i)),
                                      Path("staging"), "up");
        created[n] = CreateUniqueFolder(Path("staging"), "up");
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  std::set<std::string> names;
  for (int n = 0; n < kThreads * kEach; ++n) {
    ASSERT_FALSE(moved[n].empty());
    ASSERT_FALSE(created[n].empty());
    // Each moved folder arrived whole and alone under its new name.
    EXPECT_EQ(test::ReadFileText(moved[n] + "/mark"), std::to_string(n));
    names.insert(moved[n]);
    names.insert(created[n]);
  }
  // 640 distinct entries in the set means no moved or created folder shares a name.
  EXPECT_EQ(names.size(), static_cast<size_t>(2 * kThreads * kEach));

  // A source that is not there is not moved, and no name is used up for it.
  EXPECT_EQ(MoveToUniqueFolder(Path("src/missing"), Path("staging"), "up"), "");
  EXPECT_EQ(CreateUniqueFolder(Path("missing/parent"), "up"), "");
}

// A missing file reads as -1.
TEST_F(FileUtilTest, NumberFileRoundTripsAndIsOneUnkeyedInteger) {
  const std::string path = Path("MaxNo.dat");
  EXPECT_EQ(ReadNumberFile(path), -1);
  ASSERT_TRUE(WriteNumberFile(path, 17));
  EXPECT_EQ(ReadNumberFile(path), 17);
  // The file holds a single tag byte 0x04 followed by 17 as four little-endian bytes (0x11, 0, 0,
  // 0), with no name key.
  EXPECT_EQ(test::ReadFileText(path), std::string("\x04\x11\x00\x00\x00", 5));

  ASSERT_TRUE(WriteNumberFile(path, -2));
  EXPECT_EQ(ReadNumberFile(path), -2);
  // Replacing leaves no temporary file behind.
  StringList names;
  // Only the number file is listed, so no temporary file was left beside it.
  ListFileNames(root_, names);
  EXPECT_EQ(names, StringList{"MaxNo.dat"});

  // Writing fails when the parent folder does not exist.
  EXPECT_FALSE(WriteNumberFile(Path("missing/MaxNo.dat"), 1));
}

// Unlike a missing file, which reads as -1, a file whose first item is not an integer, an empty
// file and a file cut off after the tag and one byte all read as 0.
TEST_F(FileUtilTest, NumberFileWithoutALeadingIntegerReadsAsZero) {
  TStreamData data;
  data.WriteShortString("not a number");
  data.WriteInteger(5);
  ASSERT_TRUE(data.SaveToFile(Path("odd.dat")));
  EXPECT_EQ(ReadNumberFile(Path("odd.dat")), 0);
  MakeFile("empty.dat", "");
  EXPECT_EQ(ReadNumberFile(Path("empty.dat")), 0);
  MakeFile("short.dat", std::string("\x04\x11", 2));  // cut short
  EXPECT_EQ(ReadNumberFile(Path("short.dat")), 0);
}

// The 0600 mode applies when the file is created. On a later replace, the file keeps the mode it
// has at that time (here with group_read added), not the default.
TEST_F(FileUtilTest, ReplaceFileContentsKeepsTheModeOfAnExistingFile) {
  const std::string path = Path("conf");
  ASSERT_TRUE(ReplaceFileContents(path, "one", 0600));
  // Masking with perms::all drops any bits outside the permission set before comparing.
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_TRUE(ReplaceFileContents(path, "two"));
  EXPECT_EQ(test::ReadFileText(path), "two");
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST(NaturalCompareTest, OrdersLikeAFileManager) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  };
  // In "a01b2" against "a1b02", both strings have one leading zero in total. The first digit run
  // decides: "01" has more zeros than "1", so the left string sorts after. The ranks run
  // punctuation and space, then digits, then letters, then bytes outside ASCII.
  const Case cases[] = {
      {"file2", "file10", -1},
      {"File2.txt", "file10.TXT", -1},
      {"abc", "ABC", 0},
      {"a", "B", -1},
      {"x9y", "x10a", -1},
      {"1", "01", -1},  // equal value: fewer leading zeros first
      {"a01b2", "a1b02", 1},
      {"0", "00", -1},
      {"file", "file1", -1},
      {"file.txt", "file1.txt", -1},  // punctuation before digits
      {"_x", "1x", -1},
      {"1x", "ax", -1},  // digits before letters
      {"a b", "a1", -1},
      {"z", "\xC3\xA9", -1},  // other scripts after the Latin letters
      {"", "a", -1},
      {"", "", 0},
      // Runs far beyond 64 bits compare by value.
      {"v99999999999999999999999999", "v100000000000000000000000000", -1},
      {"v123456789012345678901234567890", "v123456789012345678901234567891", -1},
  };
  // Each pair is compared both ways, so the reverse call must give the opposite sign.
  for (const Case& c : cases) {
    const int ab = NaturalCompare(c.a, c.b);
    const int ba = NaturalCompare(c.b, c.a);
    EXPECT_EQ((ab > 0) - (ab < 0), c.sign) << c.a << " vs " << c.b;
    EXPECT_EQ((ba > 0) - (ba < 0), -c.sign) << c.b << " vs " << c.a;
  }
}

// Folds only ASCII A to Z, matching the case-blindness NaturalCompare shows for ASCII letters.
bool SameIgnoringCase(char p, char q) {
  const auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
  return fold(p) == fold(q);
}

// Pair and triple loops over the 26 names make 17,576 triples, covering leading zeros, mixed case,
// empty strings and bytes outside ASCII.
TEST(NaturalCompareTest, IsAConsistentOrder) {
  StringList names = {"a10", "A2",  "a02", "a2", "a1b", "a1",       "a",     "b",     "a 1",
                      "a.1", "a_1", "10",  "9",  "009", "x1y2",     "x1y10", "x01y2", "",
                      "Z",   "z1",  "a1B", "0",  "00",  "\xC3\xA9", "b-1",   "b1"};
  // Antisymmetry and transitivity over every pair and triple.
  auto sign = [](int v) { return (v > 0) - (v < 0); };
  for (const auto& x : names) {
    for (const auto& y : names) {
      ASSERT_EQ(sign(NaturalCompare(x, y)), -sign(NaturalCompare(y, x))) << x << " / " << y;
      // Comparing equal is allowed only for names that differ in ASCII case alone, such as "a1b"
      // and "a1B"; "1" and "01" must never tie.
      if (NaturalCompare(x, y) == 0) {
        ASSERT_TRUE(std::equal(x.begin(), x.end(), y.begin(), y.end(), SameIgnoringCase)) << x << " / " << y;
      }
      for (const auto& z : names) {
        if (NaturalCompare(x, y) <= 0 && NaturalCompare(y, z) <= 0) {
          ASSERT_LE(NaturalCompare(x, z), 0) << x << " / " << y << " / " << z;
        }
      }
    }
  }
  // Sorting must follow natural order: "file.txt" comes first since "." ranks before digits,
  // "File1" comes before "file01" since it has fewer zeros, and 2 comes before 10 by value.
  StringList sorted = {"file10.txt", "file2.txt", "File1.txt", "file01.txt", "file.txt"};
  std::sort(sorted.begin(), sorted.end(),
            [](const std::string& p, const std::string& q) { return NaturalCompare(p, q) < 0; });
  EXPECT_EQ(sorted, (StringList{"file.txt", "File1.txt", "file01.txt", "file2.txt", "file10.txt"}));
}

TEST(FileNameSafety, BareFileNames) {
  struct Case {
    std::string name;
    bool bare;
  };
  // A name is bare only when it is non-empty, at most 255 bytes long, not "." or "..", and free of
  // "/", "\" and NUL. A name that merely starts with ".." is still bare.
  const Case cases[] = {
      {"report.pdf", true},
      {"..hidden", true},
      {"a b", true},
      {std::string(255, 'n'), true},
      {std::string(256, 'n'), false},
      {"", false},
      {".", false},
      {"..", false},
      {"../x", false},
      {"dir/file", false},
      {"dir\\file", false},
      {"/etc", false},
      {std::string("a\0b", 3), false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsBareFileName(c.name), c.bare) << c.name;
}

// Letters, digits, "_" and "-" are kept. Every other byte, including ".", space, both slashes, NUL
// and byte 0xE9, becomes one "_", so "../etc" turns into "___etc". An empty input becomes "_".
TEST(FileNameSafety, SafeFolderPartKeepsOnlyPlainBytes) {
  EXPECT_EQ(SafeFolderPart("user_01-x"), "user_01-x");
  EXPECT_EQ(SafeFolderPart("../etc"), "___etc");
  EXPECT_EQ(SafeFolderPart("a b\\c/d.\xE9"), "a_b_c_d__");
  EXPECT_EQ(SafeFolderPart(std::string("a\0b", 3)), "a_b");
  EXPECT_EQ(SafeFolderPart(""), "_");
}

}  // namespace
}  // namespace ksl
