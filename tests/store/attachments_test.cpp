#include "store/attachments.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "shared/fileutil.h"
#include "store/log_store.h"
#include "support/seeds.h"
#include "support/temp_dir.h"
#include "support/testdb.h"

namespace ksl {
namespace {

namespace fs = std::filesystem;

class AttachmentsTest : public testdb::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    if (HasFatalFailure()) return;
    testdb::SeedProject(db(), testdb::ProjectSeed(3, 3, "Alpha"));
    testdb::SeedContainer(db(), testdb::ContainerSeed(3, 10, 0, "Plan"));
    testdb::SeedLog(db(), testdb::LogSeed(3, 10, 1));
  }

  test::TempDir home_;
  LogStoreLayout layout_{home_.File("Container_Logs")};
  std::string temp_ = home_.File("Temp/");
};

TEST_F(AttachmentsTest, TheStartUpSweepPlacesCommittedLogsAndRemovesTheRest) {
  const std::string staging = StagingDir(layout_);
  // A crash after the commit: the row is there, its files wait in staging.
  test::WriteFileText(staging + "new-3-3-10-1/logs_body.dat", "staged body");
  test::WriteFileText(staging + "new-3-3-10-1/files/a.txt", "staged a");
  test::WriteFileText(layout_.LogDir({{3, 3, 10}, 1}) + "files/stale.txt", "stale");
  // A crash before the commit: no row.
  test::WriteFileText(staging + "new-3-3-10-2/logs_body.dat", "never committed");
  // Files still on their way, an upload folder, a name of no log, the trash.
  test::WriteFileText(staging + "up0/logs_body.dat", "x");
  test::WriteFileText(staging + "new-3-3-x-1/logs_body.dat", "x");
  test::WriteFileText(UploadsDir(temp_) + "alice0/files/b.txt", "x");
  test::WriteFileText(TrashDir(layout_) + "bin0/0/logs_body.dat", "x");

  const StoreSweep sweep = SweepLogStore(db(), layout_, temp_);
  EXPECT_EQ(sweep.placed, 1);
  EXPECT_EQ(sweep.dropped, 4);
  EXPECT_EQ(sweep.trashed, 1);
  const std::string log_dir = layout_.LogDir({{3, 3, 10}, 1});
  EXPECT_EQ(test::ReadFileText(log_dir + "logs_body.dat"), "staged body");
  EXPECT_EQ(test::ReadFileText(log_dir + "files/a.txt"), "staged a");
  EXPECT_FALSE(FileExists(log_dir + "files/stale.txt"));
  EXPECT_FALSE(FolderExists(layout_.LogDir({{3, 3, 10}, 2})));
  EXPECT_TRUE(fs::is_empty(staging));
  EXPECT_TRUE(fs::is_empty(UploadsDir(temp_)));
  EXPECT_TRUE(fs::is_empty(TrashDir(layout_)));
}

// Several users upload at once: each upload must reach a staging folder of
// its own, whole (a look for a free name, then a rename, let two meet).
TEST_F(AttachmentsTest, UploadsMovedIntoStagingAtOnceEachKeepAFolderOfTheirOwn) {
  constexpr int kUploads = 48;
  std::vector<std::unique_ptr<LogUpload>> uploads;
  for (int n = 0; n < kUploads; ++n) {
    uploads.push_back(std::make_unique<LogUpload>(layout_, temp_, "user" + std::to_string(n)));
    ASSERT_TRUE(uploads.back()->WriteBody("body " + std::to_string(n)));
  }
  std::vector<std::string> failures(kUploads);
  std::vector<std::thread> threads;
  for (int n = 0; n < kUploads; ++n) {
    threads.emplace_back([&, n] {
      try {
        uploads[n]->MoveIntoStore();
      } catch (const std::exception& e) {
        failures[n] = e.what();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<std::string> dirs;
  for (int n = 0; n < kUploads; ++n) {
    EXPECT_EQ(failures[n], "") << "upload " << n;
    EXPECT_EQ(test::ReadFileText(uploads[n]->BodyPath()), "body " + std::to_string(n));
    dirs.insert(uploads[n]->Dir());
  }
  EXPECT_EQ(dirs.size(), static_cast<size_t>(kUploads));
}

TEST_F(AttachmentsTest, AnUploadOnAnotherFileSystemIsCopiedWholeIntoStaging) {
  if (!FolderExists("/dev/shm")) GTEST_SKIP() << "no second file system at /dev/shm";
  std::string pattern = "/dev/shm/ksl_upload_XXXXXX";
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::string temp = pattern + "/";
  struct stat a {};
  struct stat b {};
  ASSERT_TRUE(ForceFolder(layout_.Root()));
  ASSERT_EQ(::stat(temp.c_str(), &a), 0);
  ASSERT_EQ(::stat(layout_.Root().c_str(), &b), 0);
  if (a.st_dev == b.st_dev) {
    fs::remove_all(temp);
    GTEST_SKIP() << "/dev/shm is on the same file system here";
  }
  std::string moved;
  {
    LogUpload upload(layout_, temp, "bob");
    ASSERT_TRUE(upload.WriteBody("body"));
    test::WriteFileText(upload.AttachmentPath("big.bin"), std::string(3 << 20, 'b'));
    ASSERT_TRUE(SetFileStamp(upload.AttachmentPath("big.bin"), 0x52A42864));
    const std::string from = upload.Dir();
    upload.MoveIntoStore();
    moved = upload.Dir();
    EXPECT_EQ(moved.rfind(StagingDir(layout_), 0), 0u) << moved;
    EXPECT_FALSE(FolderExists(from));
    EXPECT_EQ(test::ReadFileText(upload.BodyPath()), "body");
    EXPECT_EQ(FileSize32(upload.AttachmentPath("big.bin")), 3u << 20);
    EXPECT_EQ(FileStamp(upload.AttachmentPath("big.bin")), 0x52A42864);
    EXPECT_EQ(upload.Size(), 4 + (3 << 20));
  }
  EXPECT_FALSE(FolderExists(moved)) << "an upload that goes nowhere leaves nothing";
  fs::remove_all(temp);
}

}  // namespace
}  // namespace ksl
