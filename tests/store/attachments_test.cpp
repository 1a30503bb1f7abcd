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

#include "db/dbpool.h"
#include "shared/fileutil.h"
#include "store/folders.h"
#include "store/group_locks.h"
#include "store/log_store.h"
#include "store/logs.h"
#include "store/store.h"
#include "support/seeds.h"
#include "support/temp_dir.h"
#include "support/testdb.h"

namespace ksl {
namespace {

namespace fs = std::filesystem;

std::string WithoutSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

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
  // A crash before the commit: no row.
  test::WriteFileText(staging + "new-3-3-10-2/logs_body.dat", "never committed");
  // Files still on their way, an upload folder, a name of no log, a stray
  // folder in the trash.
  test::WriteFileText(staging + "up0/logs_body.dat", "x");
  test::WriteFileText(staging + "new-3-3-x-1/logs_body.dat", "x");
  test::WriteFileText(UploadsDir(temp_) + "alice0/files/b.txt", "x");
  test::WriteFileText(TrashDir(layout_) + "bin0/0-stray/logs_body.dat", "x");

  const StoreSweep sweep = SweepLogStore(db(), layout_, temp_);
  EXPECT_EQ(sweep.placed, 1);
  EXPECT_EQ(sweep.dropped, 4);
  EXPECT_EQ(sweep.trash.deleted, 1);
  const std::string log_dir = layout_.LogDir({{3, 3, 10}, 1});
  EXPECT_EQ(test::ReadFileText(log_dir + "logs_body.dat"), "staged body");
  EXPECT_EQ(test::ReadFileText(log_dir + "files/a.txt"), "staged a");
  EXPECT_FALSE(FolderExists(layout_.LogDir({{3, 3, 10}, 2})));
  EXPECT_TRUE(fs::is_empty(staging));
  EXPECT_TRUE(fs::is_empty(UploadsDir(temp_)));
  EXPECT_TRUE(fs::is_empty(TrashDir(layout_)));
}

// A log folder that a request made after the commit (an edit) beside the
// staged folder of the new log: the row's size tells which one it
// describes, the edit first; when neither matches, both stay.
TEST_F(AttachmentsTest, TheSweepNeverPutsAStagedLogOverALaterEdit) {
  struct Case {
    const char* what;
    int32_t row_size;
    const char* body_after;  // "" when the staged folder stays
    bool staged_stays;
  };
  const std::string staging = StagingDir(layout_);
  const std::string log_dir = layout_.LogDir({{3, 3, 10}, 1});
  for (const Case& c : {Case{"edited since: the row has the live size", 11, "edited body", false},
                        Case{"only read since: the row has the staged size", 15, "first text!", false},
                        Case{"neither", 4, "edited body", true}}) {
    SCOPED_TRACE(c.what);
    fs::remove_all(layout_.Root());
    test::WriteFileText(staging + "new-3-3-10-1/logs_body.dat", "first text!");
    test::WriteFileText(staging + "new-3-3-10-1/files/a.txt", "aaaa");
    test::WriteFileText(log_dir + "logs_body.dat", "edited body");
    db().SetSQL("update tblTaskLog set Size=:SIZE where PrjNo=3 and TaskNo=10 and No=1");
    db().SetParam("SIZE", c.row_size);
    db().ExecSQL();
    const StoreSweep sweep = SweepLogStore(db(), layout_, temp_);
    EXPECT_EQ(test::ReadFileText(log_dir + "logs_body.dat"), c.body_after);
    EXPECT_EQ(FolderExists(staging + "new-3-3-10-1"), c.staged_stays);
    EXPECT_EQ(sweep.kept, c.staged_stays ? 1 : 0);
  }
}

// The row is committed but its folder cannot be placed (the same fault that
// failed the rename after the commit): the change still answers as done,
// and the sweep keeps the staged folder, the only copy, until it can.
TEST_F(AttachmentsTest, AFolderThatCannotBePlacedAfterTheCommitIsKeptUntilItCan) {
  TSvrPrjConfig config = Db().MakeConfig();
  TDBPool pool(config);
  GroupLocks locks;
  ProjStore store(pool, 1, locks);
  const ContainerRef at{3, 3, 10};
  LogUpload upload(layout_, temp_, "alice");
  ASSERT_TRUE(upload.WriteBody("body"));
  test::WriteFileText(upload.AttachmentPath("a.txt"), "attachment");
  NewLog log;
  log.head.Title = "new";
  AddLogResult result;
  std::string blocker;
  upload.MoveIntoStore();
  TrashBin trash(layout_);
  EXPECT_NO_THROW(store.Change([&](StoreTx& tx) {
    AddLogWithFiles(tx, trash, layout_, at, log, upload, result);
    blocker = WithoutSlash(layout_.LogDir({at, result.no}));
    test::WriteFileText(blocker, "in the way");  // the rename after the commit fails
  })) << "its rows are committed: the change is done";
  const LogRef ref{at, result.no};
  EXPECT_TRUE(LogExists(db(), ref));
  const std::string staged = StagingDir(layout_) + NewLogName(ref);
  EXPECT_TRUE(FolderExists(staged));

  StoreSweep sweep = SweepLogStore(db(), layout_, temp_);
  EXPECT_EQ(sweep.kept, 1);
  EXPECT_EQ(test::ReadFileText(staged + "/logs_body.dat"), "body") << "never deleted";
  ASSERT_EQ(::unlink(blocker.c_str()), 0);
  sweep = SweepLogStore(db(), layout_, temp_);
  EXPECT_EQ(sweep.placed, 1);
  EXPECT_EQ(test::ReadFileText(layout_.LogDir(ref) + "files/a.txt"), "attachment");
}

// The trash after a crash: each entry is named for its rows, and the sweep
// asks them. Folders whose rows are there come back (merged into what was
// made there since, never over it); what it cannot decide stays.
TEST_F(AttachmentsTest, TheSweepDecidesEachTrashEntryByItsRows) {
  testdb::SeedProject(db(), testdb::ProjectSeed(4, 3, "Off"));  // enabled
  testdb::SeedContainer(db(), testdb::ContainerSeed(4, 20, 0, "Kept"));
  const std::string bin = TrashDir(layout_) + "bin0/";
  test::WriteFileText(bin + "0-log-3-3-10-1/logs_body.dat", "row there");
  test::WriteFileText(bin + "0-log-3-3-10-1/files/a.txt", "a");
  test::WriteFileText(layout_.LogDir({{3, 3, 10}, 1}) + "files/b.txt", "made since");
  test::WriteFileText(bin + "1-log-3-3-10-9/logs_body.dat", "row gone");
  test::WriteFileText(bin + "2-task-3-3-10/MaxNo.dat", "");
  test::WriteFileText(bin + "3-task-3-3-11/5/logs_body.dat", "container gone");
  test::WriteFileText(bin + "4-files-3-4-20/1/logs_body.dat", "project enabled again");
  test::WriteFileText(bin + "5-stray/x", "no row");
  test::WriteFileText(bin + "6/logs_body.dat", "a name of no known form");
  test::WriteFileText(bin + "7-log-3-3-10-2/logs_body.dat", "row there, file in the way");
  SeedLog(db(), testdb::LogSeed(3, 10, 2));
  test::WriteFileText(layout_.LogDir({{3, 3, 10}, 2}) + "logs_body.dat", "made since");

  const TrashSweep sweep = SweepLogStore(db(), layout_, temp_).trash;
  EXPECT_EQ(sweep.restored, 3);
  EXPECT_EQ(sweep.deleted, 3);
  EXPECT_EQ(sweep.kept, 2);
  EXPECT_EQ(test::ReadFileText(layout_.LogDir({{3, 3, 10}, 1}) + "logs_body.dat"), "row there");
  EXPECT_EQ(test::ReadFileText(layout_.LogDir({{3, 3, 10}, 1}) + "files/a.txt"), "a");
  EXPECT_EQ(test::ReadFileText(layout_.LogDir({{3, 3, 10}, 1}) + "files/b.txt"), "made since");
  EXPECT_EQ(test::ReadFileText(layout_.LogDir({{3, 4, 20}, 1}) + "logs_body.dat"), "project enabled again");
  EXPECT_FALSE(FolderExists(layout_.ContainerDir({3, 3, 11})));
  EXPECT_EQ(test::ReadFileText(bin + "6/logs_body.dat"), "a name of no known form");
  EXPECT_EQ(test::ReadFileText(bin + "7-log-3-3-10-2/logs_body.dat"), "row there, file in the way");
  EXPECT_EQ(test::ReadFileText(layout_.LogDir({{3, 3, 10}, 2}) + "logs_body.dat"), "made since");
}

// The old files of a change of a log and the record of a move, left by a
// crash or an unknown outcome: the rows say whether the change landed.
TEST_F(AttachmentsTest, TheSweepUndoesChangesOfLogsAndMovesThatDidNotLand) {
  const LogRef ref{{3, 3, 10}, 1};
  const std::string log_dir = layout_.LogDir(ref);
  db().SetSQL("update tblTaskLog set LastUp=:LASTUP where PrjNo=3 and TaskNo=10 and No=1");
  const DateTime last_up = DateTime::FromParts(2024, 5, 1, 9, 0, 0);
  db().SetParam("LASTUP", last_up);
  db().ExecSQL();
  const std::string staging = StagingDir(layout_);
  // A change stamped a second later that did not land, and one that did.
  const std::string undone = staging + OldFilesFolderName({ref, last_up.ToUnix() + 1});
  test::WriteFileText(undone + "/logs_body.dat", "old body");
  test::WriteFileText(undone + "/files/gone.txt", "deleted by it");
  test::WriteFileText(undone + "/added.txt", "new.txt\n");
  const std::string landed = staging + OldFilesFolderName({{{3, 3, 10}, 7}, last_up.ToUnix()});
  test::WriteFileText(landed + "/logs_body.dat", "older still");
  test::WriteFileText(log_dir + "logs_body.dat", "new body");
  test::WriteFileText(log_dir + "files/new.txt", "added by it");
  // Container 11's folder moved to group 5 as 30, but its row stayed.
  testdb::SeedContainer(db(), testdb::ContainerSeed(3, 11, 0, "Moved"));
  testdb::SeedProject(db(), testdb::ProjectSeed(5, 5, "Beta"));
  test::WriteFileText(layout_.ContainerDir({5, 5, 30}) + "4/logs_body.dat", "moved");
  test::WriteFileText(staging + "move-abc", "3 3 11 5 5 30\n");

  const StoreSweep sweep = SweepLogStore(db(), layout_, temp_);
  EXPECT_EQ(sweep.reverted, 2);
  EXPECT_EQ(sweep.kept, 0);
  EXPECT_EQ(test::ReadFileText(log_dir + "logs_body.dat"), "old body");
  EXPECT_EQ(test::ReadFileText(log_dir + "files/gone.txt"), "deleted by it");
  EXPECT_FALSE(FileExists(log_dir + "files/new.txt"));
  EXPECT_FALSE(FolderExists(layout_.ContainerDir({5, 5, 30})));
  EXPECT_EQ(test::ReadFileText(layout_.ContainerDir({3, 3, 11}) + "4/logs_body.dat"), "moved");
  EXPECT_TRUE(fs::is_empty(staging));
}

// Everything a new log's commit names, and the staged names, are on disk
// before the COMMIT is sent; the folders its placement changes after it.
TEST_F(AttachmentsTest, ANewLogsFilesAndFoldersAreFlushedAroundItsCommit) {
  TSvrPrjConfig config = Db().MakeConfig();
  TDBPool pool(config);
  GroupLocks locks;
  ProjStore store(pool, 1, locks);
  LogUpload upload(layout_, temp_, "alice");
  ASSERT_TRUE(upload.WriteBody("body"));
  test::WriteFileText(upload.AttachmentPath("a.txt"), "a");
  test::WriteFileText(upload.AttachmentPath("b.txt"), "b");
  NewLog log;
  log.head.Title = "new";
  AddLogResult result;
  const int64_t start = FlushCount();
  int64_t before_commit = 0;
  upload.MoveIntoStore();
  TrashBin trash(layout_);
  store.Change([&](StoreTx& tx) {
    AddLogWithFiles(tx, trash, layout_, {3, 3, 10}, log, upload, result);
    before_commit = FlushCount();
  });
  // Three files, the staged folder with its "files/", the staging folder
  // after each of two renames, the number file and its folder.
  EXPECT_GE(before_commit - start, 3 + 2 + 2 + 2);
  // The log's container folder and the staging folder, after the rename.
  EXPECT_GE(FlushCount() - before_commit, 2);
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
