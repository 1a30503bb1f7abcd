/*
 * Checks how the log store lays out folders and files and how upload folders are made.
 * LogStoreLayout maps a group, container or log reference to a folder under one root, and the free
 * helpers add the body file, the files folder and the number file inside those folders.
 * LogStoreRoot derives that root from the configured data folder. ReadMaxNo and SaveMaxNo keep one
 * number in a folder's file. CreateUploadDir turns a user ID into a folder name with a numeric
 * suffix, never hands one folder to two callers, and returns an empty string when it cannot make a
 * folder.
 */
#include "store/log_store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "shared/config.h"
#include "shared/fileutil.h"
#include "support/temp_dir.h"

namespace ksl {
namespace {

namespace fs = std::filesystem;

// The root always gains a trailing slash. A container's folder is named by its number alone, and a
// project's own logs (container 0) go to "P" plus the project number.
TEST(LogStoreTest, PathsFollowTheStoreLayout) {
  const LogStoreLayout store("/srv/data/Container_Logs");
  EXPECT_EQ(store.Root(), "/srv/data/Container_Logs/");
  EXPECT_EQ(store.GroupDir(3), "/srv/data/Container_Logs/3/");
  // Container numbers are unique in a group, so the project number only
  // names the folder of a project's own logs.
  EXPECT_EQ(store.ContainerDir({3, 5, 17}), "/srv/data/Container_Logs/3/17/");
  EXPECT_EQ(store.ContainerDir({3, 5, 0}), "/srv/data/Container_Logs/3/P5/");
  EXPECT_EQ(store.ContainerDir({3, 3, 0}), "/srv/data/Container_Logs/3/P3/");
  EXPECT_EQ(store.LogDir({{3, 5, 17}, 42}), "/srv/data/Container_Logs/3/17/42/");
  EXPECT_EQ(store.LogDir({{3, 5, 0}, 1}), "/srv/data/Container_Logs/3/P5/1/");
  EXPECT_EQ(LogBodyPath(store.LogDir({{3, 5, 17}, 42})), "/srv/data/Container_Logs/3/17/42/logs_body.dat");
  EXPECT_EQ(LogFilesDir(store.LogDir({{3, 5, 17}, 42})), "/srv/data/Container_Logs/3/17/42/files/");
  EXPECT_EQ(NumberFilePath(store.GroupDir(3)), "/srv/data/Container_Logs/3/MaxNo.dat");
}

// The data folder gives the same root whether or not it ends in a slash.
TEST(LogStoreTest, RootLiesUnderTheDataFolder) {
  test::TempDir home;
  TSvrPrjConfig config(home.path());
  config.data_dir = "/var/lib/kestrel/data/";
  EXPECT_EQ(LogStoreRoot(config), "/var/lib/kestrel/data/Container_Logs/");
  config.data_dir = "/var/lib/kestrel/data";
  EXPECT_EQ(LogStoreRoot(config), "/var/lib/kestrel/data/Container_Logs/");
}

// A missing file reads as -1. The first save creates the container folder, and a later save
// overwrites the number, so 41 then 42 reads back as 42.
TEST(LogStoreTest, NumberFileKeepsTheHighestNumber) {
  test::TempDir temp;
  const LogStoreLayout store(temp.path() + "Container_Logs/");
  const std::string dir = store.ContainerDir({3, 5, 17});
  EXPECT_EQ(ReadMaxNo(dir), -1) << "a missing number file reads as -1";
  ASSERT_TRUE(SaveMaxNo(dir, 41)) << "the container folder is made on the way";
  EXPECT_TRUE(FolderExists(dir));
  EXPECT_EQ(ReadMaxNo(dir), 41);
  ASSERT_TRUE(SaveMaxNo(dir, 42));
  EXPECT_EQ(ReadMaxNo(dir), 42);
  // The group folder's MaxNo.dat is read separately from the container's file, so the container's
  // 42 does not show here.
  EXPECT_EQ(ReadMaxNo(store.GroupDir(3)), -1) << "the group's file is a file of its own";
}

// In these cases every character other than a letter, digit, "-" or "_" becomes "_", as with
// "../../etc" turning into six underscores and "etc". An empty ID becomes "_", a 255-character ID
// is cut to 200 characters, and the first folder gets suffix 0.
TEST(LogStoreTest, UploadFoldersStayInsideTheTempFolder) {
  test::TempDir temp;
  const std::string parent = temp.path() + "Temp/";
  struct Case {
    std::string user_id;
    std::string folder;
  };
  const std::vector<Case> cases = {
      {"alice", "alice0"},
      {"../../etc", "______etc0"},
      {"a/b\\c", "a_b_c0"},
      {"", "_0"},
      {std::string("x\0y", 3), "x_y0"},
      {"Bob-7_x", "Bob-7_x0"},
      {std::string(255, 'u'), std::string(200, 'u') + "0"},
  };
  for (const Case& c : cases) {
    const std::string made = CreateUploadDir(parent, c.user_id);
    EXPECT_EQ(made, parent + c.folder + "/") << "user ID " << c.user_id;
    EXPECT_TRUE(FolderExists(made));
  }
  // Only "Temp" at the top of the temp folder shows that no ".." case reached above the parent.
  std::vector<std::string> inside;
  for (const auto& entry : fs::directory_iterator(temp.path())) inside.push_back(entry.path().filename());
  EXPECT_EQ(inside, std::vector<std::string>{"Temp"}) << "nothing was made outside the temp folder";
}

// The suffix counts up from 0 to the first number whose folder does not exist yet.
TEST(LogStoreTest, UploadFoldersAreNeverShared) {
  test::TempDir temp;
  EXPECT_EQ(CreateUploadDir(temp.path(), "ab"), temp.path() + "ab0/");
  EXPECT_EQ(CreateUploadDir(temp.path(), "ab"), temp.path() + "ab1/");
  // "ab1" + "0" and "ab" + "10" spell the same folder.
  EXPECT_EQ(CreateUploadDir(temp.path(), "ab1"), temp.path() + "ab10/");
  // These calls take ab2 to ab9. Because ab10 already belongs to user "ab1", the next "ab" folder
  // skips to ab11.
  for (int n = 2; n < 10; ++n) CreateUploadDir(temp.path(), "ab");
  EXPECT_EQ(CreateUploadDir(temp.path(), "ab"), temp.path() + "ab11/");
  // A freed number is given out again.
  ASSERT_TRUE(DeleteFolderTree(temp.path() + "ab0/"));
  // Once ab0 is deleted it is the lowest free suffix again, so the next call reuses it.
  EXPECT_EQ(CreateUploadDir(temp.path(), "ab"), temp.path() + "ab0/");

  // Uploads of one user running at once each get a folder of their own.
  std::mutex lock;
  std::vector<std::string> made;
  std::vector<std::thread> threads;
  threads.reserve(8);
  // Eight threads each make 25 folders for one user, 200 in all. The set being as large as the
  // vector shows that no path was returned twice, and no call failed with "".
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        const std::string path = CreateUploadDir(temp.path(), "same");
        std::scoped_lock hold(lock);
        made.push_back(path);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  const std::set<std::string> distinct(made.begin(), made.end());
  EXPECT_EQ(distinct.size(), made.size());
  EXPECT_EQ(distinct.count(""), 0u);
}

// Both a parent that is a plain file and an empty parent yield "", which is the failure result.
TEST(LogStoreTest, UploadFolderFailsWhereNoneCanBeMade) {
  test::TempDir temp;
  // The temp folder setting names a file.
  const std::string file = temp.path() + "plain";
  ASSERT_TRUE(ReplaceFileContents(file, "x"));
  EXPECT_EQ(CreateUploadDir(file, "alice"), "");
  EXPECT_EQ(CreateUploadDir("", "alice"), "");
}

}  // namespace
}  // namespace ksl
