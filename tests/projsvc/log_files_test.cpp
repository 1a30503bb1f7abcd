// Changing a log's files: MODIFY_LOG and CHG_LOG_ATTACH receive every frame
// into staging and swap the files in with the row's change, so a failed
// transfer or a failed statement leaves the log as it was; and a new log's
// folder is placed only with its row.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "log_test_util.h"
#include "shared/streamdata.h"

namespace ksl {
namespace {

using testdb::HandlerOutcome;

// Fixture whose SetUp leaves exactly one log, number 1, in container {3,3,10} with three
// attachments, so each test starts from the same folder and row and every helper below can address
// log 1.
class LogFilesTest : public test::LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    // Stops here so no log is added on top of a base setup that already failed fatally.
    if (HasFatalFailure()) return;
    NewLog log;
    log.files = {{"keep.txt", "keep"}, {"old.txt", "old"}, {"gone.txt", "gone"}};
    // An ASSERT here ends the test before it runs against a fixture without log 1.
    ASSERT_EQ(Added(log), 1);
  }
  void TearDown() override {
    // Tests that inject a failing trigger rely on this drop to remove it; "if exists" makes it
    // harmless when no trigger was made, and it runs before the base TearDown.
    Exec("drop trigger if exists ksl_fault");
    LogTest::TearDown();
  }

  // One MODIFY_LOG request; a negative frames means one upload frame per entry of files, while a
  // smaller count leaves the later files unsent even though the head still lists them.
  struct Modify {
    TTaskLogHead head;
    std::vector<test::Attachment> files;
    std::vector<std::string> deleted;
    // Left unset, BODY_CHANGED goes out false and neither BODY nor TEXT is written.
    std::optional<std::string> body;
    bool new_thread = false;
    int frames = -1;
  };
  HandlerOutcome ModifyLog(Modify m) {
    // A zero number, as a fresh head has, is taken as log 1, the fixture's log; a test that wants
    // another number sets it.
    m.head.No = m.head.No == 0 ? 1 : m.head.No;
    std::vector<std::string> uploads;
    // Frames are made only for the first `frames` attachments, so `frames` must not exceed
    // files.size(); the head below still lists every attachment, which is how a transfer cut short
    // is built.
    const int frames = m.frames < 0 ? static_cast<int>(m.files.size()) : m.frames;
    for (int i = 0; i < frames; ++i) uploads.push_back(Upload(m.files[static_cast<size_t>(i)].bytes));
    for (const test::Attachment& file : m.files) {
      m.head.Files.Add(file.name, static_cast<uint32_t>(file.bytes.size()), test::kFileDate);
    }
    // The lambda writes the request parameters; the upload paths go to the harness as the frames
    // that follow the request.
    return harness_->Run(
        CMD_PRJ, SUB_PRJ_MODIFY_LOG,
        [&](TStreamData& p) {
          p.WriteInteger("PRJNO", 3);
          p.WriteInteger("PARENT", 3);
          p.WriteInteger("TASK_NO", 10);
          p.WriteBoolean("CHG_TYPE", m.new_thread);
          WriteHead(p, m.head);
          // Names always writes CNT, so an empty delete list goes out as a count of 0.
          p.WriteStream("DEL_FILES", Names(m.deleted));
          p.WriteBoolean("BODY_CHANGED", m.body.has_value());
          if (m.body) {
            p.WriteStream("BODY", Bytes(*m.body));
            p.WriteStream("TEXT", Bytes("new text\r\n"));
          }
        },
        uploads);
  }
  // CHG_LOG_ATTACH on log 1: the file list goes in NEW_FILES rather than in a head, and `frames`
  // works as in Modify.
  HandlerOutcome ChangeAttachments(const std::vector<test::Attachment>& files,
                                   const std::vector<std::string>& deleted, int frames = -1) {
    std::vector<std::string> uploads;
    const int sent = frames < 0 ? static_cast<int>(files.size()) : frames;
    for (int i = 0; i < sent; ++i) uploads.push_back(Upload(files[static_cast<size_t>(i)].bytes));
    return harness_->Run(
        CMD_PRJ, SUB_PRJ_CHG_LOG_ATTACH,
        [&](TStreamData& p) {
          p.WriteInteger("PRJNO", 3);
          p.WriteInteger("PARENT", 3);
          p.WriteInteger("TASK_NO", 10);
          p.WriteInteger("LOG_NO", 1);
          TFiles list;
          for (const test::Attachment& file : files) {
            list.Add(file.name, static_cast<uint32_t>(file.bytes.size()), test::kFileDate);
          }
          TStreamData stream;
          list.WriteToStream(stream);
          p.WriteStream("NEW_FILES", stream);
          p.WriteStream("DEL_FILES", Names(deleted));
        },
        uploads);
  }
  // The log's folder and row as text.
  std::string State() {
    // Each known attachment name that exists is appended with its content, then the body file and
    // the listed columns of every row, so any file appearing, vanishing or changing, or any row
    // change, alters the text compared before and after a failed request.
    std::string text = Files();
    for (const char* name : {"keep.txt", "old.txt", "gone.txt", "new.txt"}) {
      const std::string path = Attached({3, 3, 10}, 1, name);
      if (FileExists(path)) text += std::string(name) + "=" + test::ReadFileText(path) + "\n";
    }
    return text + test::ReadFileText(LogDir({3, 3, 10}, 1) + "logs_body.dat") + "\n" +
           Rows("select Title, Size, ref_num, LastUp, Content from tblTaskLog");
  }
};

TEST_F(LogFilesTest, ModifyReplacesAddsAndDeletesFilesWithTheRow) {
  const ContainerRef at{3, 3, 10};
  // Handle 901 stands for a client still reading old.txt; registering its download lets the test
  // see whether replacing that file cuts the reader off.
  auto reader = std::make_shared<test::WatchedLink>(901);
  TProjTransProc* download =
      harness_->Transfers().RegisterTransfer(kTransferDownload, 3, reader, "old.txt", 1, 10, 3);
  Modify m;
  m.head.Title = "changed";
  m.files = {{"old.txt", "replaced!"}, {"new.txt", "new"}};
  m.deleted = {"gone.txt", "never-there.txt"};
  m.body = "NEW BODY";
  m.new_thread = true;
  const HandlerOutcome out = ModifyLog(m);
  // The download is ended once the request has returned, so the registry holds nothing afterwards.
  harness_->Transfers().EndTransfer(download);
  // Two packets, the early reply and the final one; the refused requests below stop at one.
  ASSERT_EQ(out.Packets().size(), 2u) << out.log;
  ASSERT_EQ(out.Reply().Result, kResultOk) << out.log;
  EXPECT_TRUE(reader->Cut()) << "the download of a replaced file is cut off";
  TStreamData reply = ReplyParams(out);
  EXPECT_FALSE(reply.ReadDateTime("LASTUP").IsZero());
  // BODY_AGE must match the stamp of the body file as it is on disk now, after the new body was
  // written.
  EXPECT_EQ(reply.ReadInteger("BODY_AGE", 0), FileStamp(LogDir(at, 1) + "logs_body.dat"));

  EXPECT_EQ(test::ReadFileText(Attached(at, 1, "old.txt")), "replaced!");
  EXPECT_EQ(test::ReadFileText(Attached(at, 1, "new.txt")), "new");
  EXPECT_EQ(test::ReadFileText(Attached(at, 1, "keep.txt")), "keep");
  // never-there.txt names no file, and the request still succeeds.
  EXPECT_FALSE(FileExists(Attached(at, 1, "gone.txt")));
  EXPECT_EQ(test::ReadFileText(LogDir(at, 1) + "logs_body.dat"), "NEW BODY");
  // 8 + 4 + 9 + 3, a new thread above the old one.
  EXPECT_EQ(Rows("select Title, Size, ref_num, ans_num, step, Content from tblTaskLog"),
            "changed|24|2|0|0|new text\n");
  // After success no path may remain under the upload or staging folders.
  EXPECT_EQ(Leftovers(), "");
}

TEST_F(LogFilesTest, APlainEditKeepsTheStoredThreadPlace) {
  ASSERT_EQ(Added(NewLog()), 2);  // thread 2
  // Another client moved log 1 to thread 3 meanwhile; this one still thinks
  // it is in thread 2.
  Exec("update tblTaskLog set ref_num=3 where No=1");
  Modify m;
  m.head.Title = "edited";
  // ref_num 2 is this client's stale view; the expected row keeps 3 while Priority and Title
  // change, and new_thread stays false, so the edit is a plain one.
  m.head.ref_num = 2;
  m.head.Priority = 7;
  ASSERT_EQ(ModifyLog(m).Reply().Result, kResultOk);
  // Log 2 keeps its own place and values, so the edit touched only row 1.
  EXPECT_EQ(Rows("select No, ref_num, ans_num, step, Priority, Title from tblTaskLog order by No"),
            "1|3|0|0|7|edited\n2|2|0|0|1|Hello\n");
}

TEST_F(LogFilesTest, AFailedTransferOrStatementLeavesTheLogAsItWas) {
  // Taken once; every failure below must give back exactly this text.
  const std::string before = State();
  Modify m;
  m.head.Title = "changed";
  m.files = {{"old.txt", "replaced!"}, {"new.txt", "new"}};
  m.deleted = {"gone.txt"};
  m.body = "NEW BODY";
  m.frames = 1;  // the second file never comes
  HandlerOutcome out = ModifyLog(m);
  EXPECT_EQ(out.Reply().Result, kResultFailed);
  // The handler logs a receive error for the frame that never came.
  EXPECT_NE(out.log.find("File Receive Error : "), std::string::npos);
  EXPECT_EQ(State(), before);

  // The same short transfer through CHG_LOG_ATTACH: one frame for two files.
  out = ChangeAttachments({{"old.txt", "replaced!"}, {"new.txt", "new"}}, {"gone.txt"}, 1);
  EXPECT_EQ(out.Reply().Result, kResultFailed);
  EXPECT_EQ(State(), before);

  // Everything arrives, but the row's update fails: the files go back.
  Exec(
      "create trigger ksl_fault before update on tblTaskLog for each row "
      "signal sqlstate '45000' set message_text='injected fault'");
  // Back to one frame per file, so only the trigger can make these requests fail.
  m.frames = -1;
  out = ModifyLog(m);
  EXPECT_EQ(out.Reply().Result, kResultFailed);
  EXPECT_EQ(State(), before);
  out = ChangeAttachments({{"old.txt", "replaced!"}}, {"gone.txt"});
  EXPECT_EQ(out.Reply().Result, kResultFailed);
  EXPECT_NE(out.log.find("CMD_PRJ_ChangeAttachFiles - Update SQL Fail"), std::string::npos) << out.log;
  EXPECT_EQ(State(), before);
  // Failed requests must clear staging and uploads as well.
  EXPECT_EQ(Leftovers(), "");
}

TEST_F(LogFilesTest, BadNamesAndMissingLogsAreRefusedBeforeTheEarlyReply) {
  const std::string before = State();
  Modify bad_delete;
  bad_delete.deleted = {"../../MaxNo.dat"};
  HandlerOutcome out = ModifyLog(bad_delete);
  // A single packet means the request was refused before the early reply, so no frames were asked
  // for.
  ASSERT_EQ(out.Packets().size(), 1u);
  EXPECT_EQ(out.Reply().Result, kResultFailed);
  Modify bad_file;
  // ".." as an attachment name is refused the same way.
  bad_file.files = {{"..", "x"}};
  EXPECT_EQ(ModifyLog(bad_file).Packets().size(), 1u);
  // A path in a delete name is refused by CHG_LOG_ATTACH too.
  out = ChangeAttachments({}, {"files/../../1"});
  ASSERT_EQ(out.Packets().size(), 1u);
  EXPECT_EQ(out.Reply().Result, kResultFailed);
  EXPECT_EQ(State(), before);

  Modify missing;
  // The container holds only log 1, so number 5 is answered kResultItemMissing, again before the
  // early reply.
  missing.head.No = 5;
  out = ModifyLog(missing);
  ASSERT_EQ(out.Packets().size(), 1u);
  EXPECT_EQ(out.Reply().Result, kResultItemMissing);
}

TEST_F(LogFilesTest, ChangeAttachmentsAnswersTheNewListAndSize) {
  // keep.txt is overwritten with "kept!", new.txt added and old.txt deleted, while gone.txt stays
  // as it was.
  const HandlerOutcome out = ChangeAttachments({{"new.txt", "fresh"}, {"keep.txt", "kept!"}}, {"old.txt"});
  ASSERT_EQ(out.Reply().Result, kResultOk) << out.log;
  TStreamData reply = ReplyParams(out);
  EXPECT_FALSE(reply.ReadDateTime("LASTUP").IsZero());
  EXPECT_EQ(reply.ReadInteger("SIZE", 0), 4 + 5 + 4 + 5);  // body, keep, gone, new
  TStreamData stream;
  ASSERT_TRUE(reply.ReadStream("FILES", stream));
  TFiles files;
  files.ReadFromStream(stream);
  std::string names;
  for (int i = 0; i < files.Count(); ++i)
    names += files.Get(i).FileName + ":" + std::to_string(files.Get(i).Size) + " ";
  // The reply lists gone.txt before keep.txt and new.txt, which is neither the stored order nor
  // the order sent.
  EXPECT_EQ(names, "gone.txt:4 keep.txt:5 new.txt:5 ");
  // The row's Size matches the SIZE of the reply.
  EXPECT_EQ(Rows("select Size from tblTaskLog"), "18\n");
}

TEST_F(LogFilesTest, ANewLogsFolderComesOnlyWithItsRow) {
  const ContainerRef at{3, 3, 10};
  // Fails the tblTaskChangeLog insert that comes with an add, so the log row has to be rolled back
  // with it.
  Exec(
      "create trigger ksl_fault before insert on tblTaskChangeLog for each row "
      "signal sqlstate '45000' set message_text='injected fault'");
  NewLog log;
  log.files = {{"a.txt", "a"}};
  HandlerOutcome out = AddLog(log);
  EXPECT_EQ(out.Reply().Result, kResultFailed);
  // The message names Log:2, the number the failed add had taken.
  EXPECT_NE(out.log.find("CMD_PRJ_AddTaskLog - SQL Fail - Prj:3, Parent Prj:3, Task:10, Log:2 (Hello)"),
            std::string::npos)
      << out.log;
  EXPECT_EQ(Count("select count(*) from tblTaskLog"), 1);
  // No folder for log 2 may be left behind.
  EXPECT_FALSE(FolderExists(LogDir(at, 2)));
  EXPECT_EQ(Leftovers(), "");

  // A folder left with the next number (by a crash of an older version):
  // its files must not join the new log.
  test::WriteFileText(Attached(at, 3, "stale.txt"), "stale");
  Exec("drop trigger ksl_fault");
  out = AddLog(log);
  ASSERT_EQ(out.Reply().Result, kResultOk);
  const int32_t no = ReplyParams(out).ReadInteger("NO", 0);
  // Number 2 was used by the failed add, so this add gets 3 and meets the prepared folder.
  EXPECT_EQ(no, 3) << "a number is never given twice, not even after a failed change";
  EXPECT_TRUE(FileExists(Attached(at, no, "a.txt")));
  // stale.txt must not be there, so the existing folder's content was not kept for the new log.
  EXPECT_FALSE(FileExists(Attached(at, no, "stale.txt")));
}

}  // namespace
}  // namespace ksl
