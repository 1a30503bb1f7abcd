// Moving, copying and pasting logs between two real project services on
// this machine: one database, two log stores. Service A keeps group 3
// (project 3 "Alpha": 10 Plan, 11 Draft under it, 12 Loose), service B
// keeps group 7 (project 7 "Gamma": 70 Inbox). The client talks to A; A
// calls B.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/sock_client.h"
#include "projsvc/proj_server.h"
#include "projsvc_test_util.h"
#include "protocol/commands.h"
#include "records/log.h"
#include "shared/fileutil.h"
#include "store/log_store.h"
#include "support/seeds.h"
#include "support/temp_dir.h"
#include "support/test_env.h"
#include "support/testdb.h"
#include "support/two_services.h"

namespace ksl {
namespace {

// Fixture for the transfer tests. It runs both project services on one test database, seeds the
// four containers, and connects one client to A as user 12. Every request in these tests enters
// through A, so any work on B is done by A calling B.
class LogTransferTest : public testdb::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // The services are built on the base fixture's database, so nothing below may run once its
    // setup has failed fatally.
    if (HasFatalFailure()) return;
    services_ = std::make_unique<test::TwoProjectServices>(Db(), db(), main_.Port());
    a_ = &services_->A();
    b_ = &services_->B();
    // The seed arguments are project, container, parent and name. Parent 0 makes 10, 12 and 70
    // top-level containers, and 11 a child of 10, which the paste test relies on.
    testdb::SeedContainer(db(), testdb::ContainerSeed(3, 10, 0, "Plan"));
    testdb::SeedContainer(db(), testdb::ContainerSeed(3, 11, 10, "Draft"));
    testdb::SeedContainer(db(), testdb::ContainerSeed(3, 12, 0, "Loose"));
    testdb::SeedContainer(db(), testdb::ContainerSeed(7, 70, 0, "Inbox"));
    // Only A's port is known to the client. B is reached only through the SVRADDR and SVRPORT a
    // request names.
    client_ = test::ConnectAs(a_->Port(), 12, "alice", test::MainServiceStandIn::kKey ^ 12, 20000);
  }
  void TearDown() override {
    // The client is dropped before the services it is connected to are stopped.
    client_.reset();
    services_.reset();
  }

  // Sends one CMD_PRJ request with the given sub-command and reads exactly one reply. Send and
  // receive failures are non-fatal expectations, so the test goes on and fails on the reply's
  // fields instead. The reply's parameters are rewound so callers read them from the first field.
  TCmdPacket Ask(uint16_t sub_command, const std::function<void(TStreamData&)>& fill) {
    TCmdPacket request(CMD_PRJ, 0, 0, "", 0, sub_command);
    fill(request.Params());
    TCmdPacket reply;
    EXPECT_EQ(client_->Send(request), kIoOk);
    EXPECT_EQ(client_->Receive(reply), kIoOk);
    reply.Params().Rewind();
    return reply;
  }

  // Adds a log to a container of A with a body and attachments; its number.
  int32_t AddLog(int32_t task, int32_t ref_num, int32_t ans_num, int32_t step,
                 const std::vector<std::pair<std::string, std::string>>& files = {}) {
    // PRJNO and PARENT are both 3 because project 3 is also group 3 here. TASK_NO is the container
    // the log goes into.
    TCmdPacket request(CMD_PRJ, 0, 0, "", 0, SUB_PRJ_ADD_TASK_LOG);
    TStreamData& p = request.Params();
    p.WriteInteger("PRJNO", 3);
    p.WriteInteger("PARENT", 3);
    p.WriteInteger("TASK_NO", task);
    TTaskLogHead head;
    head.Title = "log in " + std::to_string(task);
    head.ref_num = ref_num;
    head.ans_num = ans_num;
    head.step = step;
    head.UserID = "alice";
    head.UserNo = 12;
    // Every attachment is declared in the head with its byte size before any bytes are sent. The
    // service learns how many files to expect from this list.
    for (const auto& [name, bytes] : files)
      head.Files.Add(name, static_cast<uint32_t>(bytes.size()), 0x52A42864);
    TStreamData head_stream;
    head.WriteToStream(head_stream);
    p.WriteStream("HEAD", head_stream);
    MemoryStream body;
    body.Write("body of " + head.Title);
    p.WriteStream("BODY", body);
    MemoryStream text;
    text.Write("text of " + head.Title);
    p.WriteStream("TEXT", text);
    // The add runs in three stages: an early reply, then one file upload per declared attachment
    // in head order, then the final reply. Sending files before the early reply would break this
    // order.
    TCmdPacket early;
    EXPECT_EQ(client_->Send(request), kIoOk);
    EXPECT_EQ(client_->Receive(early), kIoOk);
    // Each attachment is first written into the temp folder and then sent over the client's raw
    // connection.
    for (const auto& [name, bytes] : files) {
      const std::string path = uploads_.File(name);
      test::WriteFileText(path, bytes);
      EXPECT_EQ(SendFile(path, *client_->Conn()), kIoOk);
    }
    TCmdPacket reply;
    EXPECT_EQ(client_->Receive(reply), kIoOk);
    EXPECT_EQ(reply.Result, kResultOk);
    reply.Params().Rewind();
    // If the reply carries no NO field, 0 is returned, and that can never match a real log number.
    return reply.Params().ReadInteger("NO", 0);
  }

  // Fills the target fields for container 70 of project and group 7. A port of 0 means B, and any
  // other value sends the request to that port instead.
  void Target(TStreamData& p, int port = 0) {
    p.WriteShortString("SVRADDR", "127.0.0.1");
    p.WriteInteger("SVRPORT", port != 0 ? port : b_->Port());
    p.WriteInteger("TAR_PRJNO", 7);
    p.WriteInteger("TAR_PARENT", 7);
    p.WriteInteger("TAR_TASKNO", 70);
  }

  // Pastes container 12 "Loose" with "DEL" into the target `target` writes.
  TCmdPacket PasteLoose(const std::function<void(TStreamData&)>& target) {
    // The source is a single container entry whose integers and byte are all zero. The paste test
    // below uses the same entry layout with other values.
    return Ask(SUB_PRJ_PASTE_TASK_AS_LOG, [&](TStreamData& p) {
      p.WriteBoolean("DEL", true);
      target(p);
      p.WriteBoolean("REORDER", false);
      p.WriteInteger("SRC_PRJNO", 3);
      p.WriteInteger("SRC_PARENT", 3);
      p.WriteInteger("SRC_TASK_CNT", 1);
      TStreamData one;
      one.WriteInteger(12);
      one.WriteShortString("Loose");
      one.WriteInteger(0);
      one.WriteInteger(0);
      one.WriteByte(0);
      p.WriteStream(one);
    });
  }

  // Runs the query on the fixture's connection and joins each row's columns with "|", one row per
  // line. For example, rows (3,12) and (7,70) give "3|12\n7|70\n". A query with no rows gives an
  // empty string.
  std::string Rows(const std::string& sql) {
    db().SetSQL(sql);
    std::string text;
    db().ForEachRow([&text](const DbRow& row) {
      for (int i = 0; i < row.Size(); ++i) text += (i > 0 ? "|" : "") + row[i].AsString();
      text += "\n";
    });
    return text;
  }
  // A's folder for a log in a container of project and group 3, with the file name appended
  // directly. An empty name gives the log's folder itself.
  std::string InA(int32_t task, int32_t log, const std::string& file) const {
    return a_->LogStore().LogDir({{3, 3, task}, log}) + file;
  }
  // B's folder for a log in container 70 of project and group 7, built the same way as InA.
  std::string InB(int32_t log, const std::string& file) const {
    return b_->LogStore().LogDir({{7, 7, 70}, log}) + file;
  }

  // Stands in for the main service. Its port is handed to both project services and is used again
  // as a target that is not a project service.
  test::MainServiceStandIn main_;
  // Attachments are written here before they are uploaded.
  test::TempDir uploads_;
  std::unique_ptr<test::TwoProjectServices> services_;
  // Both point into services_ and are not owned. b_ is set to null once B is stopped.
  TSockProjSvr* a_ = nullptr;
  TSockProjSvr* b_ = nullptr;
  std::unique_ptr<TSockClient> client_;
};

// Logs 1 to 3 are thread 1: a start and two replies with ans_num 1 and 2. Log 4 starts thread 2.
// Moving thread 1 has to take all three logs and leave log 4.
TEST_F(LogTransferTest, AMovedThreadTakesOneNewThreadAndItsFilesMoveToTheOtherStore) {
  const int32_t first = AddLog(12, 0, 0, 0, {{"a.txt", "attached a"}});
  const int32_t second = AddLog(12, 1, 1, 1, {{"b.txt", "attached b"}});
  const int32_t third = AddLog(12, 1, 2, 2);
  const int32_t other = AddLog(12, 0, 0, 0);
  // The later checks name logs 3 and 4, so the numbering must hold before the move.
  ASSERT_EQ(third, 3);
  ASSERT_EQ(other, 4);
  // A date one day back, so that the list request below reports the moves as deletions.
  const DateTime before = DateTime::Now().AddDays(-1);

  const TCmdPacket reply = Ask(SUB_PRJ_MOV_TASK_LOG, [&](TStreamData& p) {
    Target(p);
    p.WriteBoolean("REORDER", false);
    p.WriteInteger("SRC_PRJNO", 3);
    p.WriteInteger("SRC_PARENT", 3);
    p.WriteInteger("SRC_TASKNO", 12);
    p.WriteInteger("SRC_LOG_CNT", 1);
    p.WriteInteger(1);  // thread 1
    p.WriteBoolean(false);
  });
  // SRC_COUNT counts source threads (1) and TAR_COUNT counts logs placed (3).
  ASSERT_EQ(reply.Result, kResultOk);
  TCmdPacket copy(reply, true);
  EXPECT_EQ(copy.Params().ReadInteger("SRC_COUNT", -1), 1);
  EXPECT_FALSE(copy.Params().ReadDateTime("SRC_DATE").IsZero());
  EXPECT_EQ(copy.Params().ReadInteger("TAR_COUNT", -1), 3);

  // In B the three logs are renumbered 1 to 3 but keep their places, 0/0, 1/1 and 2/2 under thread
  // 1. Log 4 keeps its thread number 2 in A.
  EXPECT_EQ(
      Rows("select PrjNo, TaskNo, No, ref_num, ans_num, step, Title from tblTaskLog order by PrjNo, No"),
      "3|12|4|2|0|0|log in 12\n"
      "7|70|1|1|0|0|log in 12\n7|70|2|1|1|1|log in 12\n7|70|3|1|2|2|log in 12\n");
  // Each attachment follows its own log. a.txt of log 1 lands in B's log 1, b.txt of log 2 in B's
  // log 2, and log 3's body in B's log 3.
  EXPECT_EQ(test::ReadFileText(InB(1, "files/a.txt")), "attached a");
  EXPECT_EQ(test::ReadFileText(InB(2, "files/b.txt")), "attached b");
  EXPECT_EQ(test::ReadFileText(InB(3, "logs_body.dat")), "body of log in 12");
  // The folders of the moved logs are gone from A, while the folder of the unmoved log 4 stays.
  EXPECT_FALSE(FolderExists(InA(12, first, "")));
  EXPECT_FALSE(FolderExists(InA(12, second, "")));
  EXPECT_TRUE(FolderExists(InA(12, other, "")));
  EXPECT_FALSE(FolderExists(b_->LogStore().ContainerDir({3, 3, 12}))) << "B keeps no folder of A's group";
  // Container 12 drops from 4 logs to 1 and container 70 rises from 0 to 3.
  EXPECT_EQ(Rows("select LogCount from tblTask where No in (12,70) order by No"), "1\n3\n");

  // A's clients learn the three went away.
  const TCmdPacket list = Ask(SUB_PRJ_GET_LOG_LIST, [&](TStreamData& p) {
    p.WriteInteger("PRJNO", 3);
    p.WriteInteger("PARENT", 3);
    p.WriteInteger("TASKNO", 12);
    p.WriteBoolean("IR", true);
    p.WriteInteger("PAGE", 1);
    p.WriteWord("ROWS", 10);
    // Deletions after the date taken before the move are asked for. All three moved logs count.
    p.WriteDateTime("DEL_DATE", before);
  });
  TStreamData deleted;
  TCmdPacket list_copy(list, true);
  ASSERT_TRUE(list_copy.Params().ReadStream("DELETED", deleted));
  EXPECT_EQ(deleted.ReadInteger("CNT", 0), 3);
}

// Only logs 2 and 3 are copied, without their start log 1. Each entry's head carries the new title
// and place, while body, text and attachments come from the source log.
TEST_F(LogTransferTest, ACopiedReplyWithoutItsStartBecomesAThreadAndRepliesFollowThePrecedingEntry) {
  AddLog(12, 0, 0, 0, {{"a.txt", "attached a"}});
  AddLog(12, 1, 1, 1, {{"b.txt", "attached b"}});
  AddLog(12, 1, 2, 2);
  // Every head gets ref_num 1. Its ans_num and step are the place the log held in the source
  // thread.
  const auto head_of = [](int32_t no, int32_t ans, int32_t step) {
    TTaskLogHead head;
    head.No = no;
    head.Title = "copy of " + std::to_string(no);
    head.ref_num = 1;
    head.ans_num = ans;
    head.step = step;
    TStreamData stream;
    head.WriteToStream(stream);
    return stream;
  };
  const TCmdPacket reply = Ask(SUB_PRJ_COPY_TASK_LOG, [&](TStreamData& p) {
    Target(p);
    p.WriteBoolean("ATTACH", true);
    p.WriteBoolean("REORDER", false);
    p.WriteInteger("SRC_PRJNO", 3);
    p.WriteInteger("SRC_PARENT", 3);
    p.WriteInteger("SRC_TASKNO", 12);
    p.WriteInteger("SRC_LOG_CNT", 2);
    // Each source entry is a log number followed by that log's head stream.
    p.WriteInteger(2);
    p.WriteStream(head_of(2, 1, 1));  // a reply, copied as a thread start
    p.WriteInteger(3);
    p.WriteStream(head_of(3, 2, 2));
  });
  ASSERT_EQ(reply.Result, kResultOk);
  EXPECT_EQ(TCmdPacket(reply, true).Params().ReadInteger("TAR_COUNT", -1), 2);
  // Copy 1 is the former reply, now a start at 0/0. Copy 2 keeps ans_num 2 and step 2 under it.
  // The Content column holds the source's text, not the head's title.
  EXPECT_EQ(
      Rows("select No, ref_num, ans_num, step, Title, Content from tblTaskLog where PrjNo=7 order by No"),
      "1|1|0|0|copy of 2|text of log in 12\n2|1|2|2|copy of 3|text of log in 12\n");
  // ATTACH true brings log 2's file along into its copy.
  EXPECT_EQ(test::ReadFileText(InB(1, "files/b.txt")), "attached b");
  EXPECT_EQ(test::ReadFileText(InB(2, "logs_body.dat")), "body of log in 12");
  EXPECT_EQ(Rows("select count(*) from tblTaskLog where PrjNo=3"), "3\n") << "the source stays";
  // The source attachment is still there, since a copy removes nothing.
  EXPECT_TRUE(FileExists(InA(12, 2, "files/b.txt")));
  // The copy of both logs leaves one change record for the target container.
  EXPECT_EQ(Rows("select count(*) from tblTaskChangeLog where PrjNo=7 and TaskNo=70"), "1\n");
}

TEST_F(LogTransferTest, PastedContainersBecomeThreadsAndADeletedSourceNeedsNoChildren) {
  AddLog(12, 0, 0, 0, {{"a.txt", "attached a"}});
  AddLog(12, 1, 1, 1);
  // Each paste lists two entries, container 12 first and then the given container. The entry's
  // name becomes the thread title, and the trailing byte 9 shows up as every pasted log's
  // priority.
  const auto paste = [&](int32_t container, bool del) {
    return Ask(SUB_PRJ_PASTE_TASK_AS_LOG, [&](TStreamData& p) {
      p.WriteBoolean("DEL", del);
      Target(p);
      p.WriteBoolean("REORDER", false);
      p.WriteInteger("SRC_PRJNO", 3);
      p.WriteInteger("SRC_PARENT", 3);
      p.WriteInteger("SRC_TASK_CNT", 2);
      for (const int32_t no : {12, container}) {
        TStreamData one;
        one.WriteInteger(no);
        one.WriteShortString(no == 12 ? "Loose" : "Plan");
        one.WriteInteger(255);
        one.WriteInteger(65535);
        one.WriteByte(9);
        p.WriteStream(one);
      }
    });
  };
  // Container 10 has a sub-container: nothing is pasted, nothing deleted.
  TCmdPacket reply = paste(10, true);
  // One entry with a sub-container stops the whole request. Container 12 in the same request is
  // not pasted or deleted either, and SKIP_TASK names the container that had children.
  ASSERT_EQ(reply.Result, kResultHasChildren);
  EXPECT_EQ(TCmdPacket(reply, true).Params().ReadInteger("SKIP_TASK", 0), 10);
  EXPECT_EQ(Rows("select count(*) from tblTaskLog where PrjNo=7"), "0\n");
  EXPECT_EQ(Rows("select count(*) from tblTask where PrjNo=3"), "3\n");

  reply = paste(11, true);
  // TAR_COUNT 4 is three logs from "Loose" (its start plus two logs) and one start for 11, which
  // has no logs.
  ASSERT_EQ(reply.Result, kResultOk);
  EXPECT_EQ(TCmdPacket(reply, true).Params().ReadInteger("TAR_COUNT", -1), 4);
  // Each container a thread of its own under its name, its logs replies one
  // step deeper with the thread's priority; the first pasted is the oldest.
  EXPECT_EQ(Rows("select No, ref_num, ans_num, step, Priority, Title, UserID from tblTaskLog where PrjNo=7 "
                 "order by No"),
            "1|1|0|0|9|Loose|alice\n2|1|1|1|9|log in 12|alice\n3|1|2|2|9|log in 12|alice\n"
            "4|2|0|0|9|Plan|alice\n");
  // Log 1 of container 12 became B's log 2, one step under the "Loose" start, and its file went
  // with it.
  EXPECT_EQ(test::ReadFileText(InB(2, "files/a.txt")), "attached a");
  // Containers 11 and 12 were deleted after the paste. Container 10 was not in this request, so it
  // stays.
  EXPECT_EQ(Rows("select No from tblTask where PrjNo=3 order by No"), "10\n");
  EXPECT_EQ(Rows("select count(*) from tblTaskLog where PrjNo=3"), "0\n");
  EXPECT_FALSE(FolderExists(a_->LogStore().ContainerDir({3, 3, 12})));
}

// The target is container 12 on A itself, which is also the source being pasted with DEL. The
// request fails and moves or deletes nothing.
TEST_F(LogTransferTest, APasteIntoOneOfItsSourcesIsRefused) {
  AddLog(12, 0, 0, 0);
  const TCmdPacket reply = PasteLoose([&](TStreamData& p) {
    p.WriteShortString("SVRADDR", "127.0.0.1");
    p.WriteInteger("SVRPORT", a_->Port());
    p.WriteInteger("TAR_PRJNO", 3);
    p.WriteInteger("TAR_PARENT", 3);
    p.WriteInteger("TAR_TASKNO", 12);
  });
  EXPECT_EQ(reply.Result, kResultFailed);
  EXPECT_EQ(Rows("select TaskNo, No from tblTaskLog"), "12|1\n");
  EXPECT_EQ(Rows("select count(*) from tblTask where PrjNo=3 and No=12"), "1\n");
}

// A second connection locks container 12's row. The paste copies first and then blocks when it
// tries to delete the source. While it waits, the source changes.
TEST_F(LogTransferTest, APastedSourceWhoseLogsChangedMeanwhileIsKept) {
  AddLog(12, 0, 0, 0);
  // A client adding a log to the source holds its row, as adding takes it
  // first: the paste copies, then waits to delete the source.
  TDBControl other(Db().Settings(), true);
  other.Begin();
  other.SetSQL("select No from tblTask where PrjNo=3 and No=12 for update");
  other.ReadInt64();
  TCmdPacket reply;
  std::thread paste([&] { reply = PasteLoose([&](TStreamData& p) { Target(p); }); });
  // Waits up to 20000 for the paste to block on the lock before changing the source. Without this
  // wait the change could land before the copy started.
  EXPECT_TRUE(test::WaitFor([this] { return testdb::SomeoneWaitsForALock(db()); }, 20000));
  testdb::LogSeed late(3, 12, 2);
  late.ref_num = 2;
  // Log 2 is seeded and committed before the paste goes on to delete the source.
  testdb::SeedLog(other, late);
  other.Commit();
  paste.join();
  EXPECT_EQ(reply.Result, kResultOk);
  EXPECT_EQ(Rows("select No from tblTaskLog where PrjNo=3 and TaskNo=12 order by No"), "1\n2\n");
  EXPECT_EQ(Rows("select count(*) from tblTask where PrjNo=3 and No=12"), "1\n");
  EXPECT_EQ(Rows("select count(*) from tblTaskLog where PrjNo=7"), "2\n") << "the start and the copied log";
  // The "kept" line may be written after the reply, so the test polls the log.
  EXPECT_TRUE(test::WaitFor([] {
    return test::TodaysLog().find("container 3/3/12 kept") != std::string::npos;
  })) << test::TodaysLog();

  // A log edited meanwhile keeps it too: the copy holds the old text.
  other.Begin();
  other.SetSQL("select No from tblTask where PrjNo=3 and No=12 for update");
  other.ReadInt64();
  std::thread again([&] { reply = PasteLoose([&](TStreamData& p) { Target(p); }); });
  EXPECT_TRUE(test::WaitFor([this] { return testdb::SomeoneWaitsForALock(db()); }, 20000));
  other.SetSQL(
      "update tblTaskLog set LastUp=LastUp + interval 1 second where PrjNo=3 and TaskNo=12 and No=1");
  other.ExecSQL();
  other.Commit();
  again.join();
  EXPECT_EQ(reply.Result, kResultOk);
  EXPECT_EQ(Rows("select count(*) from tblTask where PrjNo=3 and No=12"), "1\n");
  EXPECT_EQ(Rows("select count(*) from tblTaskLog where PrjNo=7"), "5\n");
}

// The competing move changes log 1's container and holds the row until commit. Once it is
// released, this move no longer finds log 1 in container 12.
TEST_F(LogTransferTest, ALogMovedAwayMeanwhileIsNotPlacedTwice) {
  AddLog(12, 0, 0, 0, {{"a.txt", "attached a"}});
  // Another move takes the row first; its change is still open.
  TDBControl other(Db().Settings(), true);
  other.Begin();
  other.SetSQL("update tblTaskLog set TaskNo=10 where PrjNo=3 and TaskNo=12 and No=1");
  other.ExecSQL();
  TCmdPacket reply;
  std::thread move([&] {
    reply = Ask(SUB_PRJ_MOV_TASK_LOG, [&](TStreamData& p) {
      Target(p);
      p.WriteBoolean("REORDER", false);
      p.WriteInteger("SRC_PRJNO", 3);
      p.WriteInteger("SRC_PARENT", 3);
      p.WriteInteger("SRC_TASKNO", 12);
      p.WriteInteger("SRC_LOG_CNT", 1);
      p.WriteInteger(1);
      p.WriteBoolean(false);
    });
  });
  // Committing only after the move is blocked makes the move see the row as it is after commit.
  EXPECT_TRUE(test::WaitFor([this] { return testdb::SomeoneWaitsForALock(db()); }, 20000));
  other.Commit();
  move.join();
  EXPECT_EQ(reply.Result, kResultOk) << "a log that failed is a level-3 line, not a failed request";
  // The log sits in container 10, where the other transaction put it. Nothing reached B.
  EXPECT_EQ(Rows("select PrjNo, TaskNo, No from tblTaskLog"), "3|10|1\n");
  // Nothing was moved away, so no deletion was recorded.
  EXPECT_EQ(Rows("select count(*) from tblDeletedTaskLog"), "0\n");
  EXPECT_FALSE(FolderExists(InB(1, ""))) << "no folder without its row";
  EXPECT_TRUE(FileExists(InA(12, 1, "files/a.txt"))) << "the sender keeps what did not arrive";
}

TEST_F(LogTransferTest, OnlyProjectServicesOfTheServerTableAreCalled) {
  AddLog(12, 0, 0, 0);
  // Sends a move of thread 1 from container 12 to container 70 of whatever service listens on the
  // given port.
  const auto move_to = [&](int port) {
    return Ask(SUB_PRJ_MOV_TASK_LOG, [&](TStreamData& p) {
      Target(p, port);
      p.WriteBoolean("REORDER", false);
      p.WriteInteger("SRC_PRJNO", 3);
      p.WriteInteger("SRC_PARENT", 3);
      p.WriteInteger("SRC_TASKNO", 12);
      p.WriteInteger("SRC_LOG_CNT", 1);
      p.WriteInteger(1);
      p.WriteBoolean(false);
    });
  };
  EXPECT_EQ(move_to(main_.Port()).Result, kResultFailed) << "the main service is no project service";
  EXPECT_EQ(Rows("select PrjNo, No from tblTaskLog"), "3|1\n");

  // Listed, but nobody answers there: 255, and the counts still come back.
  const int closed = b_->Port();
  // B is stopped and its port is kept as a target that no longer answers. b_ is set to null so
  // nothing later uses the stopped service.
  services_->StopB();
  b_ = nullptr;
  const TCmdPacket reply = move_to(closed);
  EXPECT_EQ(reply.Result, kResultFailed);
  // A failed connection still returns SRC_COUNT.
  EXPECT_EQ(TCmdPacket(reply, true).Params().ReadInteger("SRC_COUNT", -1), 1);
  // The runner's line follows the reply.
  const std::string line = "Cannot Connect Service Server 127.0.0.1:" + std::to_string(closed);
  EXPECT_TRUE(test::WaitFor([&] { return test::TodaysLog().find(line) != std::string::npos; }));
  EXPECT_EQ(Rows("select PrjNo, No from tblTaskLog"), "3|1\n");
}

}  // namespace
}  // namespace ksl
