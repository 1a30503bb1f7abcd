// The log requests through the handler harness: adding with attachments,
// the thread places, the list in pages with search and deletions, the page
// of a log, reading, downloading, renaming, priorities and deleting.
#include "store/logs.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "log_test_util.h"
#include "protocol/log_transfer.h"
#include "shared/streamdata.h"
#include "store/deletions.h"
#include "store/folders.h"
#include "store/store.h"

namespace ksl {
namespace {

using testdb::HandlerOutcome;

// Adds nothing to LogTest. Each test drives the handlers through harness_ and checks rows and
// folders afterward.
class LogsTest : public test::LogTest {};

TEST_F(LogsTest, AnAddedLogHasItsRowFilesAndStampsAfterTheEarlyReply) {
  NewLog log;
  log.files = {{"plan.txt", "the plan"}, {"empty.bin", ""}};
  const HandlerOutcome out = AddLog(log);
  // Two packets mean an early reply before the files, then the final reply.
  ASSERT_EQ(out.Packets().size(), 2u) << out.log;
  EXPECT_EQ(out.Packets()[0]->Result, kResultOk);
  ASSERT_EQ(out.Reply().Result, kResultOk) << out.log;
  TStreamData reply = ReplyParams(out);
  EXPECT_EQ(reply.ReadInteger("NO", 0), 1);
  const DateTime last_up = reply.ReadDateTime("LASTUP");
  EXPECT_FALSE(last_up.IsZero());
  // BODY_AGE is the stamp of the body file that was written, not the time of the request.
  EXPECT_EQ(reply.ReadInteger("BODY_AGE", 0), FileStamp(LogDir(log.at, 1) + "logs_body.dat"));

  EXPECT_EQ(test::ReadFileText(LogDir(log.at, 1) + "logs_body.dat"), "BODY");
  EXPECT_EQ(test::ReadFileText(Attached(log.at, 1, "plan.txt")), "the plan");
  // A zero-byte attachment still gets a file.
  EXPECT_TRUE(FileExists(Attached(log.at, 1, "empty.bin")));
  // The attachment keeps the date declared for it, compared as 32 bits.
  EXPECT_EQ(static_cast<uint32_t>(FileStamp(Attached(log.at, 1, "plan.txt"))), test::kFileDate);
  // A first start log gets thread 1 at place 0/0. Size 12 equals the 8-byte "plan.txt" plus the
  // 4-byte body here, and Content is the TEXT stream.
  EXPECT_EQ(Rows("select No, ref_num, ans_num, step, Size, Manifest, UserID, Content from tblTaskLog"),
            "1|1|0|0|12|0|alice|line one\r\nline two\n");
  EXPECT_EQ(Rows("select LogCount from tblTask where PrjNo=3 and No=10"), "1\n");
  EXPECT_EQ(Count("select count(*) from tblTaskChangeLog where PrjNo=3 and TaskNo=10"), 1);
  // The author's own new log is marked read for the author.
  EXPECT_EQ(Count("select count(*) from tblUserReadLog where UserNo=12 and ReadType='L' and LogNo=1"), 1);
  EXPECT_EQ(Leftovers(), "") << "nothing stays in the upload and staging folders";

  // The number file keeps the number of a deleted log; the new thread is 1 again.
  EXPECT_EQ(Run(SUB_PRJ_DEL_LOG,
                [](TStreamData& p) {
                  p.WriteInteger("PRJNO", 3);
                  p.WriteInteger("PARENT", 3);
                  p.WriteInteger("TASKNO", 10);
                  p.WriteWord("CNT", 1);
                  p.WriteInteger(1);
                })
                .Reply()
                .Result,
            kResultOk);
  // After log 1 is deleted, the next add gets number 2, not 1.
  EXPECT_EQ(Added(NewLog()), 2);
  // Log 2 starts thread 1, at place 0/0 with priority 1. The last field is the priority, as the
  // next test shows.
  EXPECT_EQ(Places({3, 3, 10}), "2|1|0|0|1\n");
}

TEST_F(LogsTest, RepliesGoInAtTheirPlaceAndTakeTheThreadsPriority) {
  const ContainerRef at{3, 3, 10};
  NewLog start;
  start.priority = 7;
  // The start sets priority 7 for the whole thread.
  ASSERT_EQ(Added(start), 1);
  for (int i = 1; i <= 2; ++i) {
    NewLog reply;
    reply.ref_num = 1;
    reply.ans_num = i;
    reply.step = 1;
    reply.priority = 20;
    // Both replies ask for priority 20 but take the thread's 7.
    ASSERT_EQ(Added(reply), i + 1);
  }
  NewLog inserted;
  inserted.ref_num = 1;
  inserted.ans_num = 1;
  inserted.step = 1;
  inserted.priority = 0;
  // Placing a reply at ans_num 1 shifts the existing replies down: log 2 goes from 1 to 2 and log
  // 3 from 2 to 3.
  ASSERT_EQ(Added(inserted), 4);
  EXPECT_EQ(Places(at), "1|1|0|0|7\n2|1|2|1|7\n3|1|3|1|7\n4|1|1|1|7\n");

  // A reply to a thread that does not exist, or placed at ans_num 0, starts a thread.
  NewLog orphan;
  // Thread 9 does not exist, so log 5 starts thread 2 and keeps its own priority 5.
  orphan.ref_num = 9;
  orphan.ans_num = 1;
  orphan.step = 1;
  orphan.priority = 5;
  ASSERT_EQ(Added(orphan), 5);
  // ans_num 0 under thread 1 starts a new thread instead, so log 6 becomes thread 3.
  NewLog at_zero;
  at_zero.ref_num = 1;
  at_zero.priority = 6;
  ASSERT_EQ(Added(at_zero), 6);
  EXPECT_EQ(Rows("select No, ref_num, ans_num, step, Priority from tblTaskLog where No>4 order by No"),
            "5|2|0|0|5\n6|3|0|0|6\n");

  // Manifest logs are threads of their own list.
  NewLog manifest;
  manifest.manifest = true;
  ASSERT_EQ(Added(manifest), 7);
  // Thread numbers of manifest logs are counted apart from ordinary ones, so log 7 is thread 1
  // there even though ordinary threads 1 to 3 exist.
  EXPECT_EQ(RefNum(at, 7), 1);
}

TEST_F(LogsTest, AddRefusesBadNamesAndAMissingContainerBeforeTheEarlyReply) {
  // Each bad name comes after a good one in the same list. The whole add fails before the early
  // reply, so "fine.txt" is not kept either.
  for (const char* name : {"../escape", "a/b", "a\\b", "..", ".", ""}) {
    SCOPED_TRACE(name);
    NewLog log;
    log.files = {{"fine.txt", "x"}, {name, "bad"}};
    const HandlerOutcome out = AddLog(log);
    ASSERT_EQ(out.Packets().size(), 1u) << "no early reply";
    EXPECT_EQ(out.Reply().Result, kResultFailed);
  }
  NewLog long_name;
  // A 256-character name is refused.
  long_name.files = {{std::string(256, 'n'), "x"}};
  EXPECT_EQ(AddLog(long_name).Reply().Result, kResultFailed);

  // An attachment count beyond the entries of the list.
  const HandlerOutcome overcounted = harness_->Run(CMD_PRJ, SUB_PRJ_ADD_TASK_LOG, [](TStreamData& p) {
    p.WriteInteger("PRJNO", 3);
    p.WriteInteger("PARENT", 3);
    p.WriteInteger("TASK_NO", 10);
    TStreamData files;
    files.WriteInteger("CNT", 3);
    files.WriteLongString("one.txt");
    files.WriteInteger(1);
    files.WriteInteger(static_cast<int32_t>(test::kFileDate));
    TStreamData head;
    TTaskLogHead fields;
    fields.Title = "over";
    head.WriteInteger(fields.No);
    head.WriteLongString(fields.Title);
    head.WriteByte(0);
    head.WriteLongString("alice");
    for (const int32_t value : {12, 0}) head.WriteInteger(value);
    head.WriteDateTime(fields.Cdate);
    head.WriteDateTime(fields.LastUp);
    for (int i = 0; i < 6; ++i) head.WriteInteger(0);  // body age, body size, views, thread place
    head.WriteBoolean(false);
    head.WriteBoolean(false);
    head.WriteInteger(0);
    head.WriteInteger(0);
    head.WriteStream(files);
    p.WriteStream("HEAD", head);
    p.WriteStream("BODY", Bytes("BODY"));
    p.WriteStream("TEXT", Bytes("text"));
  });
  ASSERT_EQ(overcounted.Packets().size(), 1u) << "no early reply";
  EXPECT_EQ(overcounted.Reply().Result, kResultFailed);

  NewLog missing;
  // Container 99 does not exist and the add reports it as missing, not as a failure.
  missing.at = {3, 3, 99};
  const HandlerOutcome out = AddLog(missing);
  ASSERT_EQ(out.Packets().size(), 1u);
  EXPECT_EQ(out.Reply().Result, kResultItemMissing);

  // None of the refused adds left a row, a file or an upload leftover.
  EXPECT_EQ(Count("select count(*) from tblTaskLog"), 0);
  EXPECT_EQ(Files(), "");
  EXPECT_EQ(Leftovers(), "");
}

TEST_F(LogsTest, AnInterruptedUploadLeavesNoRowAndNoFiles) {
  NewLog log;
  log.files = {{"one.txt", "1"}, {"two.txt", "2"}, {"three.txt", "3"}};
  log.frames = 2;  // the connection ends before the third
  const HandlerOutcome out = AddLog(log);
  ASSERT_EQ(out.Packets().size(), 2u);
  // The final result is the I/O status turned into a result byte.
  EXPECT_EQ(out.Reply().Result, ResultByte(kIoNotConnected));
  EXPECT_NE(out.log.find("File Receive Error : "), std::string::npos) << out.log;
  EXPECT_EQ(Count("select count(*) from tblTaskLog"), 0);
  EXPECT_EQ(Files(), "");
  EXPECT_EQ(Leftovers(), "");
  // No transfer stays registered for the broken upload.
  EXPECT_EQ(harness_->Transfers().Count(), 0);
}

TEST_F(LogsTest, TheListPagesOrdinaryLogsAfterEveryManifestLog) {
  const ContainerRef at{3, 3, 10};
  NewLog manifest;
  manifest.manifest = true;
  ASSERT_EQ(Added(manifest), 1);
  ASSERT_EQ(Added(manifest), 2);
  // Logs 3 to 27 each start a thread of their own, numbered 1 to 25.
  for (int i = 0; i < 25; ++i) ASSERT_GT(Added(NewLog()), 0);  // logs 3..27, threads 1..25

  ListRequest q;
  q.rows = 10;
  q.page = 2;
  ListReply page2 = List(q);
  ASSERT_EQ(page2.result, kResultOk);
  // Both totals are 27: two manifest logs plus 25 ordinary logs.
  EXPECT_EQ(page2.log_total, 27);
  EXPECT_EQ(page2.list_total, 27);
  // Manifest first (newest thread first), then ordinary 11th to 20th newest.
  EXPECT_EQ(page2.Numbers(), "2 1 17 16 15 14 13 12 11 10 9 8 ");
  // has_deleted is set even when there are no deletions to list.
  EXPECT_TRUE(page2.has_deleted);
  EXPECT_TRUE(page2.deleted.empty());
  q.page = 1;
  EXPECT_EQ(List(q).Numbers(), "2 1 27 26 25 24 23 22 21 20 19 18 ");

  // The last page is read from the list's end and holds the oldest.
  q.page = 3;
  q.mr = false;
  // With mr false the manifest logs are left out. Page 3 holds the 21st to 25th newest, 7 down to
  // 3, and page 4 is empty.
  EXPECT_EQ(List(q).Numbers(), "7 6 5 4 3 ");
  q.page = 4;
  EXPECT_EQ(List(q).Numbers(), "");
  q.page = 0;  // counts as page 1
  EXPECT_EQ(List(q).Numbers(), "27 26 25 24 23 22 21 20 19 18 ");

  // Each page in both directions, thread by thread: replies under their start.
  const std::vector<int32_t> thread = Thread(at, 3);  // logs 28..30, thread 26
  q.rows = 4;
  q.page = 1;
  // With 28 ordinary logs and 4 rows there are 7 pages. Page 1 holds thread 26 (start 28, replies
  // 29 and 30) and then 27. Page 6 holds 10 to 7, page 7 holds 6 to 3, and page 8 is empty.
  EXPECT_EQ(List(q).Numbers(), "28 29 30 27 ");
  q.page = 6;
  EXPECT_EQ(List(q).Numbers(), "10 9 8 7 ");
  q.page = 7;
  EXPECT_EQ(List(q).Numbers(), "6 5 4 3 ");
  q.page = 8;
  EXPECT_EQ(List(q).Numbers(), "");
  EXPECT_EQ(thread.size(), 3u);

  // The heads carry their files, and the read flag of the requester.
  const ListReply first = List(ListRequest());
  ASSERT_FALSE(first.heads.empty());
  // BodySize is the 4 bytes of the "BODY" stream.
  EXPECT_EQ(first.heads[0].BodySize, 4);
  EXPECT_TRUE(first.heads[0].IsRead) << "the author's own log is read";
}

TEST_F(LogsTest, EveryPageShapeReadsTheRequestersOwnMarks) {
  // Manifest logs 1 and 2; ordinary logs 3..6 in threads 1..4, so the list
  // reads 2 1 | 6 5 4 3. Changed a day ago, log 3 forty days ago.
  for (int32_t no = 1; no <= 6; ++no) {
    testdb::LogSeed seed(3, 10, no);
    seed.manifest = no <= 2;
    seed.ref_num = no <= 2 ? no : no - 2;
    testdb::SeedLog(db(), seed);
  }
  Exec("update tblTask set LogCount=6 where PrjNo=3 and No=10");
  Exec("update tblTaskLog set LastUp=now() - interval 1 day where PrjNo=3 and TaskNo=10");
  Exec("update tblTaskLog set LastUp=now() - interval 40 day where PrjNo=3 and TaskNo=10 and No=3");
  const int32_t me = testdb::HandlerHarness::kUserNo;
  const auto mark = [&](int32_t user, int32_t log, const std::string& date) {
    Exec("insert into tblUserReadLog (UserNo, PrjNo, TaskNo, LogNo, ReadDate, ReadType) select " +
         std::to_string(user) + ", PrjNo, TaskNo, No, " + date +
         ", 'L' from tblTaskLog where PrjNo=3 and TaskNo=10 and No=" + std::to_string(log));
  };
  // A mark equal to LastUp counts as read, a mark one second earlier does not, and a mark with no
  // date never does.
  mark(me, 1, "LastUp + interval 1 second");  // read after the change
  mark(me, 6, "LastUp");                      // read at the change
  mark(me, 5, "LastUp - interval 1 second");  // read before it, and
  mark(me + 1, 5, "LastUp");                  // another user's mark does not count
  mark(me, 4, "NULL");                        // a mark without a date
  mark(me + 1, 2, "LastUp");
  // Log 3 has no mark but still reads as read, because its last change was forty days ago. Log 2,
  // changed a day ago with only another user's mark, is unread.
  const std::map<int32_t, bool> expected = {{1, true},  {2, false}, {6, true},
                                            {5, false}, {4, false}, {3, true}};

  // Page 1 from the thread index, a page from the start, a page from the end,
  // a page past the end (the manifest logs alone).
  struct Case {
    uint16_t rows;
    int32_t page;
    const char* numbers;
  };
  // Each case is rows per page, page and expected numbers. With one row per page, page 4 holds log
  // 3, the oldest.
  for (const Case& c :
       {Case{2, 1, "2 1 6 5 "}, Case{2, 2, "2 1 4 3 "}, Case{1, 4, "2 1 3 "}, Case{2, 3, "2 1 "}}) {
    ListRequest q;
    q.rows = c.rows;
    q.page = c.page;
    const ListReply reply = List(q);
    ASSERT_EQ(reply.Numbers(), c.numbers) << c.rows << " rows, page " << c.page;
    for (const TTaskLogHead& head : reply.heads) {
      // Every listed head is checked, manifest logs included, on every page shape.
      EXPECT_EQ(head.IsRead, expected.at(head.No)) << "log " << head.No << ", page " << c.page;
    }
  }
}

TEST_F(LogsTest, TheListLeavesTheRequestersContainerMarkAtTheContainersDate) {
  ASSERT_EQ(Added(NewLog()), 1);
  const std::string me = std::to_string(testdb::HandlerHarness::kUserNo);
  const std::string mark =
      "from tblUserReadLog where UserNo=" + me + " and ReadType='T' and PrjNo=3 and TaskNo=10";
  // No mark, an older one, one without a date, one already at the date.
  for (const char* before : {"", "LogDate - interval 1 second", "NULL", "LogDate"}) {
    Exec("delete " + mark);
    // An empty string stands for the case with no mark, so nothing is inserted.
    if (*before != '\0') {
      // A container mark has ReadType 'T' and LogNo 0.
      Exec("insert into tblUserReadLog (UserNo, PrjNo, TaskNo, LogNo, ReadDate, ReadType) select " + me +
           ", 3, 10, 0, " + before + ", 'T' from tblTask where PrjNo=3 and No=10");
    }
    ASSERT_EQ(List(ListRequest()).result, kResultOk);
    // After listing, the requester's container mark equals the container's LogDate in every
    // starting case, including a mark that was already at that date.
    EXPECT_EQ(Rows("select m.ReadDate=t.LogDate from tblUserReadLog m join tblTask t on t.PrjNo=3 and t.No=10"
                   " where m.UserNo=" +
                   me + " and m.ReadType='T' and m.PrjNo=3 and m.TaskNo=10"),
              "1\n")
        << "mark before: " << (*before != '\0' ? before : "none");
  }
}

TEST_F(LogsTest, TheDeletedListIsWhatTheRecordsSayForEverySince) {
  const ContainerRef at{3, 3, 10};
  ASSERT_EQ(Added(NewLog()), 1);
  // Two records for container 10, an hour apart, and one an hour later for container 11.
  Exec(
      "insert into tblDeletedTaskLog (PrjNo, PNo, TaskNo, LogNo, DelDate, DelType) values "
      "(3,3,10,5,'2026-01-01 10:00:00','L'), (3,3,10,6,'2026-01-01 11:00:00','L'),"
      "(3,3,11,7,'2026-01-01 12:00:00','L')");
  // Before both, between, at the last one, after it; the other container's
  // record never counts.
  for (const auto& [hour, listed_count] : {std::pair{9, 2U}, {10, 1U}, {11, 0U}, {12, 0U}}) {
    // Hour 10 gets 30 minutes so that it falls between the two records. A record at exactly the
    // since time is not listed, which is why hour 11 gives 0.
    const DateTime since = DateTime::FromParts(2026, 1, 1, hour, hour == 10 ? 30 : 0, 0);
    ListRequest q;
    q.del_date = since;
    const ListReply listed = List(q);
    ASSERT_EQ(listed.result, kResultOk);
    const DeletedList expected = DeletedSince(db(), DeletionScope::Logs(at), since);
    EXPECT_EQ(listed.deleted.size(), listed_count) << "since " << since.Format("hh:nn");
    EXPECT_EQ(listed.deleted, expected.numbers) << "since " << since.Format("hh:nn");
    EXPECT_EQ(listed.del_date.Millis(), expected.del_date.Millis()) << "since " << since.Format("hh:nn");
  }
}

TEST_F(LogsTest, WithoutIrOnlyTheRequestersOrdinaryLogsAreListed) {
  const ContainerRef at{3, 3, 10};
  testdb::LogSeed other(3, 10, 1);
  other.user_no = 40;
  other.ref_num = 1;
  testdb::SeedLog(db(), other);
  testdb::LogSeed mine(3, 10, 2);
  mine.user_no = testdb::HandlerHarness::kUserNo;
  mine.ref_num = 2;
  testdb::SeedLog(db(), mine);
  Exec("update tblTask set LogCount=2 where PrjNo=3 and No=10");

  // With ir false only user 12's ordinary logs are listed. list_total counts those (1), while
  // log_total counts every log (2).
  ListRequest q;
  q.ir = false;
  const ListReply own = List(q);
  EXPECT_EQ(own.Numbers(), "2 ");
  EXPECT_EQ(own.list_total, 1);
  EXPECT_EQ(own.log_total, 2);

  // The page of another user's log does not exist for a list without it.
  const auto page_of = [&](int32_t log, bool ir, uint16_t rows) {
    return Run(SUB_PRJ_TASK_LOG_PAGE, [&](TStreamData& p) {
      p.WriteInteger("PRJNO", at.project);
      p.WriteInteger("TASKNO", at.container);
      p.WriteInteger("LOGNO", log);
      p.WriteInteger("PAGENO", 3);
      p.WriteWord("ROWS", rows);
      p.WriteBoolean("MR", true);
      p.WriteBoolean("IR", ir);
    });
  };
  // Log 1 belongs to user 40 and so is not in the ir-false list.
  EXPECT_EQ(page_of(1, false, 1).Reply().Result, kResultItemMissing);
  const HandlerOutcome page = page_of(1, true, 1);
  ASSERT_EQ(page.Reply().Result, kResultOk);
  // The page sent was 3, but the reply gives 2, because log 1 comes second in the list after log
  // 2.
  EXPECT_EQ(ReplyParams(page).ReadInteger("PAGENO", 0), 2);
  // ROWS 0 fails instead of dividing by zero.
  EXPECT_EQ(page_of(1, true, 0).Reply().Result, kResultFailed) << "ROWS 0 makes no pages";
  EXPECT_EQ(page_of(7, true, 1).Reply().Result, kResultItemMissing);
}

TEST_F(LogsTest, TheLogPageCountsTheLogsBeforeItInListOrder) {
  const ContainerRef at{3, 3, 10};
  // Logs 1 to 5 are threads 1 to 5. Log 9 is the manifest log m.
  for (int i = 0; i < 5; ++i) ASSERT_GT(Added(NewLog()), 0);  // threads 1..5
  Thread(at, 3);                                              // logs 6..8 in thread 6
  NewLog manifest;
  manifest.manifest = true;
  const int32_t m = Added(manifest);
  const auto page_of = [&](int32_t log, bool mr) {
    const HandlerOutcome out = Run(SUB_PRJ_TASK_LOG_PAGE, [&](TStreamData& p) {
      p.WriteInteger("PRJNO", at.project);
      p.WriteInteger("TASKNO", at.container);
      p.WriteInteger("LOGNO", log);
      p.WriteInteger("PAGENO", 4);
      p.WriteWord("ROWS", 3);
      p.WriteBoolean("MR", mr);
      p.WriteBoolean("IR", true);
    });
    // Returns the page on success and the negated result otherwise, so a refusal can be told apart
    // from any page.
    return out.Reply().Result == kResultOk ? ReplyParams(out).ReadInteger("PAGENO", 0) : -out.Reply().Result;
  };
  // List order: 6 7 8 | 5 4 3 | 2 1
  EXPECT_EQ(page_of(6, true), 1);
  EXPECT_EQ(page_of(8, true), 1);
  EXPECT_EQ(page_of(5, true), 2);
  EXPECT_EQ(page_of(3, true), 2);
  // With 3 rows per page, log 1 is the eighth in list order, which puts it on page 3.
  EXPECT_EQ(page_of(1, true), 3);
  // A manifest log gets back the page that was asked for, 4, since it is on every page. With mr
  // false it is missing.
  EXPECT_EQ(page_of(m, true), 4) << "a manifest log is on every page";
  EXPECT_EQ(page_of(m, false), -kResultItemMissing);
}

TEST_F(LogsTest, SearchListsWholeThreadsAndTakesKeywordsLiterally) {
  const ContainerRef at{3, 3, 10};
  NewLog a;
  a.title = "100% done";
  ASSERT_EQ(Added(a), 1);
  NewLog b;
  b.title = "1000 done";
  ASSERT_EQ(Added(b), 2);
  NewLog reply;
  reply.title = "re: quote ' and \\ here";
  reply.ref_num = 2;
  reply.ans_num = 1;
  reply.step = 1;
  ASSERT_EQ(Added(reply), 3);

  TSearchLogOption search;
  search.Active = true;
  search.Target = kSearchTitle;
  search.Keywords = {"0%"};
  ListRequest q;
  q.search = &search;
  ListReply found = List(q);
  // "1000 done" would also match if % were treated as a wildcard.
  EXPECT_EQ(found.Numbers(), "1 ") << "% is a character, not a wildcard";
  EXPECT_FALSE(found.has_deleted) << "no deleted list during a search";

  search.Keywords = {"' and \\"};
  // The quote and backslash keyword matches only reply 3, but the whole thread 2 is listed, start
  // first.
  EXPECT_EQ(List(q).Numbers(), "2 3 ") << "the whole thread of a matching reply";
  search.Keywords = {"line two"};
  search.Target = kSearchContent;
  // Every log's text contains "line two". Threads are listed newest first, with each reply under
  // its start.
  EXPECT_EQ(List(q).Numbers(), "2 3 1 ");
  search.Keywords.clear();
  search.UserIDs = {std::string(kSearchMe)};
  // kSearchMe matches the requester's own logs, and all three are user 12's.
  EXPECT_EQ(List(q).Numbers(), "2 3 1 ");
  search.UserIDs = {"bob"};
  EXPECT_EQ(List(q).Numbers(), "");
  // An empty result also gives a list_total of 0.
  EXPECT_EQ(List(q).list_total, 0);
  EXPECT_EQ(at.container, 10);
}

TEST_F(LogsTest, TheDeletedListFollowsDelLogAndItsTransfersAreCut) {
  const ContainerRef at{3, 3, 10};
  NewLog log;
  log.files = {{"a.txt", "a"}};
  ASSERT_EQ(Added(log), 1);
  ASSERT_EQ(Added(log), 2);
  ASSERT_EQ(Added(log), 3);
  Exec(
      "insert into tblUserReadLog (UserNo, PrjNo, TaskNo, LogNo, ReadDate, ReadType) values "
      "(40,3,10,2,now(),'L')");
  // A link that records whether it was cut. The download registered on it has to be cut by the
  // delete.
  auto reader = std::make_shared<test::WatchedLink>(900);
  TProjTransProc* download =
      harness_->Transfers().RegisterTransfer(kTransferDownload, 3, reader, "a.txt", 2, 10, 3);
  const DateTime before = DateTime::Now().AddDays(-1);

  const HandlerOutcome out = Run(SUB_PRJ_DEL_LOG, [](TStreamData& p) {
    p.WriteInteger("PRJNO", 3);
    p.WriteInteger("PARENT", 3);
    p.WriteInteger("TASKNO", 10);
    p.WriteWord("CNT", 3);
    p.WriteInteger(2);
    p.WriteInteger(3);
    p.WriteInteger(77);  // no such log: nothing to record
  });
  // The transfer is ended after the run, so the registry is empty again.
  harness_->Transfers().EndTransfer(download);
  ASSERT_EQ(out.Reply().Result, kResultOk) << out.log;
  EXPECT_TRUE(reader->Cut());
  // The handler's log names the folder it deletes.
  EXPECT_NE(out.log.find("Delete Log Path : " + LogDir(at, 2)), std::string::npos) << out.log;
  EXPECT_FALSE(FolderExists(LogDir(at, 2)));
  EXPECT_FALSE(FolderExists(LogDir(at, 3)));
  EXPECT_TRUE(FolderExists(LogDir(at, 1)));
  EXPECT_EQ(Rows("select No from tblTaskLog"), "1\n");
  // LogCount falls from 3 to 1.
  EXPECT_EQ(Rows("select LogCount from tblTask where PrjNo=3 and No=10"), "1\n");
  // Read marks of the deleted logs go for every user, including user 40's mark on log 2.
  EXPECT_EQ(Count("select count(*) from tblUserReadLog where LogNo in (2,3)"), 0);
  // Log 77 did not exist, so only logs 2 and 3 are recorded as deleted.
  EXPECT_EQ(Rows("select LogNo, DelType from tblDeletedTaskLog order by LogNo"), "2|L\n3|L\n");

  ListRequest q;
  q.del_date = before;
  const ListReply list = List(q);
  EXPECT_EQ(list.deleted.size(), 2u);
  // A zero since date stands for a first look at the list and returns no deletions.
  q.del_date = DateTime();
  EXPECT_TRUE(List(q).deleted.empty()) << "a first look gets no deletions";

  // Negative numbers never reach a statement.
  EXPECT_EQ(Run(SUB_PRJ_DEL_LOG,
                [](TStreamData& p) {
                  p.WriteInteger("PRJNO", 3);
                  p.WriteInteger("PARENT", 3);
                  p.WriteInteger("TASKNO", 10);
                  p.WriteWord("CNT", 1);
                  p.WriteInteger(-1);
                })
                .Reply()
                .Result,
            kResultFailed);
  // The refused request deleted nothing.
  EXPECT_EQ(Rows("select No from tblTaskLog"), "1\n");
}

TEST_F(LogsTest, ContentIsMadeFromTheRowWhenTheBodyIsMissing) {
  const ContainerRef at{3, 3, 10};
  testdb::LogSeed seed(3, 10, 4);
  seed.content = "from the database";
  testdb::SeedLog(db(), seed);
  // ISREAD and ISDOWN are the two switches this test varies.
  const auto content = [&](bool is_read, bool is_down) {
    return Run(SUB_PRJ_GET_LOG_CONTENT, [&](TStreamData& p) {
      Keys(p, at, 4);
      p.WriteBoolean("ISREAD", is_read);
      p.WriteBoolean("ISDOWN", is_down);
    });
  };
  // Log 4 has a row but no body file. The reply's body is built from the row, and BODY_AGE matches
  // the stamp of the body file written for the log.
  HandlerOutcome out = content(true, false);
  ASSERT_EQ(out.Reply().Result, kResultOk) << out.log;
  TStreamData reply = ReplyParams(out);
  EXPECT_EQ(reply.ReadInteger("BODY_AGE", 0), FileStamp(LogDir(at, 4) + "logs_body.dat"));
  const int32_t size = reply.ReadInteger("BODY_SIZE", 0);
  MemoryStream body;
  ASSERT_TRUE(reply.ReadStream("BODY", body));
  EXPECT_EQ(static_cast<int32_t>(body.Size()), size);
  TStreamData made;
  made.Stream().Write(body.Bytes());
  made.Rewind();
  // The built body is a parameter stream with VER 101 and the row's content as DATA.
  EXPECT_EQ(made.ReadInteger("VER", 0), 101);
  MemoryStream data;
  ASSERT_TRUE(made.ReadStream("DATA", data));
  EXPECT_EQ(data.Bytes(), "from the database");
  // With ISREAD true and ISDOWN false, the view count stays 0.
  EXPECT_EQ(Rows("select View from tblTaskLog"), "0\n");

  out = content(false, true);
  reply = ReplyParams(out);
  EXPECT_FALSE(reply.ReadStream("BODY", body)) << "ISDOWN sends no body";
  // With ISREAD false and ISDOWN true, the view count goes up to 1 and a read mark is stored for
  // user 12.
  EXPECT_EQ(Rows("select View from tblTaskLog"), "1\n");
  EXPECT_EQ(Count("select count(*) from tblUserReadLog where UserNo=12 and LogNo=4"), 1);

  EXPECT_EQ(Run(SUB_PRJ_GET_LOG_CONTENT, [&](TStreamData& p) { Keys(p, at, 5); }).Reply().Result,
            kResultItemMissing);
  // Asking for a missing log creates no folder for it.
  EXPECT_FALSE(FolderExists(LogDir(at, 5)));
}

TEST_F(LogsTest, AnAttachmentDownloadsAfterItsDateAndOnlyFromTheLogsFolder) {
  const ContainerRef at{3, 3, 10};
  NewLog log;
  // 200000 bytes, so the file crosses more than a small buffer.
  log.files = {{"report.pdf", std::string(200000, 'r')}};
  ASSERT_EQ(Added(log), 1);
  // A file at the store root that only a path escaping the log's folder could reach.
  test::WriteFileText(harness_->Layout().Root() + "secret.txt", "secret");
  const auto get = [&](const std::string& file) {
    return Run(SUB_PRJ_GET_LOG_FILE, [&](TStreamData& p) {
      Keys(p, at, 1);
      p.WriteShortString("FILE", file);
    });
  };
  HandlerOutcome out = get("report.pdf");
  // Two frames: the reply and then the file.
  ASSERT_EQ(out.frames.size(), 2u);
  ASSERT_EQ(out.Reply().Result, kResultOk);
  // AGE is the date the attachment was uploaded with.
  EXPECT_EQ(static_cast<uint32_t>(ReplyParams(out).ReadInteger("AGE", 0)), test::kFileDate);
  EXPECT_EQ(out.Files(), std::vector<std::string>{std::string(200000, 'r')});
  EXPECT_EQ(harness_->Transfers().Count(), 0);

  // Each bad name fails without sending a file and without closing the connection.
  for (const char* name : {"missing.txt", "../../../../secret.txt", "..", ""}) {
    SCOPED_TRACE(name);
    out = get(name);
    EXPECT_EQ(out.Reply().Result, kResultFailed);
    EXPECT_TRUE(out.Files().empty());
    EXPECT_FALSE(out.disconnected);
  }
  const HandlerOutcome list = Run(SUB_PRJ_LOG_ATTACH_LIST, [&](TStreamData& p) { Keys(p, at, 1); });
  TStreamData params = ReplyParams(list);
  TFiles files;
  // The attachment list reply is read as a file list, name and size per entry.
  files.ReadFromStream(params);
  ASSERT_EQ(files.Count(), 1);
  EXPECT_EQ(files.Get(0).FileName, "report.pdf");
  EXPECT_EQ(files.Get(0).Size, 200000u);
  EXPECT_EQ(Run(SUB_PRJ_LOG_ATTACH_LIST, [&](TStreamData& p) { Keys(p, at, 2); }).Reply().Result,
            kResultItemMissing);
}

TEST_F(LogsTest, RenamePriorityAndTheChangeCheck) {
  const ContainerRef at{3, 3, 10};
  const std::vector<int32_t> thread = Thread(at, 3);
  // Thread 1 is logs 1 to 3.
  ASSERT_EQ(thread, (std::vector<int32_t>{1, 2, 3}));
  const auto rename = [&](int32_t log, const char* title) {
    return Run(SUB_PRJ_RENAME_LOG,
               [&](TStreamData& p) {
                 p.WriteInteger("PRJNO", 3);
                 p.WriteInteger("TASKNO", 10);
                 p.WriteInteger("LOGNO", log);
                 p.WriteShortString("TITLE", title);
               })
        .Reply()
        .Result;
  };
  EXPECT_EQ(rename(2, "renamed"), kResultOk);
  EXPECT_EQ(Rows("select Title from tblTaskLog where No=2"), "renamed\n");
  EXPECT_EQ(rename(9, "x"), kResultItemMissing);

  // A log with the thread number the client sends along.
  const auto priority = [&](uint16_t value, int32_t ref_num, int32_t log = 1) {
    return Run(SUB_PRJ_LOG_PRIORITY,
               [&](TStreamData& p) {
                 p.WriteInteger("PRJNO", 3);
                 p.WriteInteger("TASKNO", 10);
                 p.WriteWord("PRIORITY", value);
                 p.WriteInteger("CNT", 1);
                 p.WriteInteger(log);
                 p.WriteInteger(ref_num);
               })
        .Reply()
        .Result;
  };
  EXPECT_EQ(priority(22, 1), kResultOk);
  // Priority 22 reaches every log of thread 1.
  EXPECT_EQ(Rows("select Priority from tblTaskLog order by No"), "22\n22\n22\n");
  const HandlerOutcome check = Run(SUB_PRJ_CHK_LOG_CHANGE, [&](TStreamData& p) {
    Keys(p, at, 1);
    p.WriteBoolean("MANIFEST", false);
  });
  ASSERT_EQ(check.Reply().Result, kResultOk);
  TStreamData params = ReplyParams(check);
  // SUBLOGCNT 2 counts the replies of log 1's thread. The head that follows is log 1's current
  // head.
  EXPECT_EQ(params.ReadInteger("SUBLOGCNT", -1), 2);
  TTaskLogHead head;
  head.ReadFromStream(params);
  EXPECT_EQ(head.No, 1);
  EXPECT_EQ(head.Priority, 22);
  EXPECT_EQ(head.BodySize, 4);
  const HandlerOutcome missing = Run(SUB_PRJ_CHK_LOG_CHANGE, [&](TStreamData& p) { Keys(p, at, 8); });
  EXPECT_EQ(missing.Reply().Result, kResultItemMissing);
  EXPECT_NE(missing.log.find("The log does not exit"), std::string::npos);

  // The thread comes from the log's row, not from the client's stale number.
  ASSERT_EQ(Thread(at, 1), std::vector<int32_t>{4});
  // The client claims thread 2, but log 1 is in thread 1, so thread 1 gets 33 and log 4 in thread
  // 2 keeps priority 1.
  EXPECT_EQ(priority(33, 2), kResultOk);  // 2: log 4's thread
  EXPECT_EQ(Rows("select No, Priority from tblTaskLog order by No"), "1|33\n2|33\n3|33\n4|1\n");

  // A manifest log's thread number is of its own list: it names no ordinary thread.
  ASSERT_EQ(Thread(at, 1, true), std::vector<int32_t>{5});
  ASSERT_EQ(RefNum(at, 5), 1);
  // Log 5's thread number 1 belongs to the manifest list, so no ordinary log of thread 1 changes.
  EXPECT_EQ(priority(44, 1, 5), kResultOk);
  EXPECT_EQ(Rows("select No, Priority from tblTaskLog where No<5 order by No"), "1|33\n2|33\n3|33\n4|1\n");
}

TEST_F(LogsTest, TheListTotalIsTheCountOfItsLogsAfterEveryChangeOfLogs) {
  const ContainerRef at{3, 3, 10};
  const ContainerRef other{3, 3, 11};
  const auto add = [&](const ContainerRef& where, bool manifest, int32_t user_no, const char* title) {
    NewLog log;
    log.at = where;
    log.manifest = manifest;
    log.user_no = user_no;
    log.title = title;
    return Added(log);
  };
  TSearchLogOption needle;
  needle.Active = true;
  needle.Target = kSearchTitle;
  needle.Keywords = {"needle"};
  // What each list holds, counted from the rows.
  const std::string ordinary = " from tblTaskLog where PrjNo=3 and TaskNo=10 and Manifest=0";
  struct Case {
    const char* what;
    bool mr;
    bool ir;
    const TSearchLogOption* search;
    std::string manifest_sql;  // empty: none listed
    std::string ordinary_sql;
  };
  // Each case pairs a list request with SQL conditions that count what that list should hold. An
  // empty condition counts 0.
  const std::vector<Case> cases = {
      {"unfiltered", true, true, nullptr, "Manifest=1", "Manifest=0"},
      {"without manifest logs", false, true, nullptr, "", "Manifest=0"},
      {"own logs only", true, false, nullptr, "Manifest=1", "Manifest=0 and UserNo=12"},
      {"own logs, no manifest", false, false, nullptr, "", "Manifest=0 and UserNo=12"},
      {"search", true, true, &needle, "Manifest=1 and Title like '%needle%'",
       "Manifest=0 and ref_num in (select ref_num" + ordinary + " and Title like '%needle%')"},
  };
  // After each change this checks that LogCount equals the rows of container 10, and that every
  // case's list_total equals its counted manifest and ordinary logs.
  const auto expect_totals = [&](const char* after) {
    SCOPED_TRACE(after);
    const int64_t rows = Count("select count(*) from tblTaskLog where PrjNo=3 and TaskNo=10");
    EXPECT_EQ(Count("select LogCount from tblTask where PrjNo=3 and No=10"), rows);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      const auto count = [&](const std::string& condition) {
        return condition.empty()
                   ? 0
                   : Count("select count(*) from tblTaskLog where PrjNo=3 and TaskNo=10 and " + condition);
      };
      ListRequest q;
      q.mr = c.mr;
      q.ir = c.ir;
      q.search = c.search;
      q.rows = 2;
      q.page = 2;
      const ListReply list = List(q);
      ASSERT_EQ(list.result, kResultOk);
      EXPECT_EQ(list.log_total, rows);
      EXPECT_EQ(list.list_total, count(c.manifest_sql) + count(c.ordinary_sql));
      // The page is placed by the same total: the last page holds the oldest.
      q.page = static_cast<int32_t>((count(c.ordinary_sql) + 1) / 2);
      const ListReply last = List(q);
      if (q.page > 0 && !last.heads.empty()) {
        EXPECT_EQ(last.heads.back().No,
                  Count("select No from tblTaskLog where PrjNo=3 and TaskNo=10 and " + c.ordinary_sql +
                        " order by ref_num, ans_num desc, No desc limit 1"));
      }
    }
  };

  // Two manifest logs (one by user 12), three ordinary logs by user 12, one by user 40 with the
  // keyword, one that moves out, one in container 11 that moves in, and one that gets deleted.
  add(at, true, 12, "pinned needle");
  add(at, true, 40, "pinned");
  for (int i = 0; i < 3; ++i) add(at, false, 12, "mine");
  add(at, false, 40, "theirs with a needle");
  const int32_t moving = add(at, false, 40, "moves away");
  const int32_t staying = add(other, false, 12, "moves in");
  const int32_t deleted = add(at, false, 12, "deleted");
  expect_totals("adds");

  ASSERT_EQ(Run(SUB_PRJ_DEL_LOG,
                [&](TStreamData& p) {
                  p.WriteInteger("PRJNO", 3);
                  p.WriteInteger("PARENT", 3);
                  p.WriteInteger("TASKNO", 10);
                  p.WriteWord("CNT", 1);
                  p.WriteInteger(deleted);
                })
                .Reply()
                .Result,
            kResultOk);
  expect_totals("a delete");

  // A log made a manifest log leaves the ordinary list; LogCount stays.
  TTaskLogHead pinned = ReadLogHead(db(), {at, 3}).value();
  pinned.Manifest = true;
  ASSERT_EQ(Run(SUB_PRJ_MODIFY_LOG,
                [&](TStreamData& p) {
                  p.WriteInteger("PRJNO", 3);
                  p.WriteInteger("PARENT", 3);
                  p.WriteInteger("TASK_NO", 10);
                  p.WriteBoolean("CHG_TYPE", true);
                  WriteHead(p, pinned);
                  p.WriteStream("DEL_FILES", Names({}));
                  p.WriteBoolean("BODY_CHANGED", false);
                })
                .Reply()
                .Result,
            kResultOk);
  expect_totals("a change of list");

  // A move between containers, as the receiving service does it: one out, one in.
  const auto move = [&](const ContainerRef& from, int32_t log, const ContainerRef& to) {
    return harness_->Run(CMD_SERVER, SUB_SVR_MOVE_TASK_LOG, [&](TStreamData& p) {
      MoveLogRequest request;
      request.old_project = from.project;
      request.old_group = from.group;
      request.old_task = from.container;
      request.old_log = log;
      request.new_project = to.project;
      request.new_group = to.group;
      request.new_task = to.container;
      request.Write(p);
    });
  };
  ASSERT_EQ(move(at, moving, other).Reply().Result, kResultOk);
  ASSERT_EQ(move(other, staying, at).Reply().Result, kResultOk);
  // The log is already in container 11, so a second move of it finds nothing.
  ASSERT_EQ(move(at, moving, other).Reply().Result, kResultItemMissing) << "moved already";
  expect_totals("moves");

  // The expiry sweep's deletion: ordinary logs last changed before the date go.
  Exec("update tblTaskLog set LastUp='2020-01-01' where PrjNo=3 and TaskNo=10 and Title='mine'");
  ProjStore store(harness_->Pool(), 0, harness_->Locks());
  TrashBin trash(harness_->Layout());
  const std::vector<int32_t> all = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  // DeleteLogs runs in a store transaction over numbers 1 to 10 with a cutoff. Numbers with no log
  // in container 10 and logs changed after the cutoff are left alone.
  const std::vector<int32_t> expired = store.Change([&](StoreTx& tx) {
    return DeleteLogs(tx, harness_->Layout(), trash, at, all, DateTime::FromParts(2021, 1, 1, 0, 0, 0));
  });
  // The deleted folders are held in the trash until it is emptied.
  trash.Empty();
  EXPECT_EQ(expired.size(), 2u) << "the third was made a manifest log";
  expect_totals("expiry");
}

}  // namespace
}  // namespace ksl
