// A workstation's first minute against two real project services over
// loopback, one database: it gets a session, loads the tree, adds containers
// and logs with attachments, lists and reads them, marks them as read,
// categorises, searches, moves a log to the other project service and
// deletes. Service A keeps group 3 (project 3 "Alpha"); service B keeps
// group 7 (project 7 "Gamma", container 70 "Inbox").
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/sock_client.h"
#include "projsvc/proj_server.h"
#include "projsvc_test_util.h"
#include "protocol/commands.h"
#include "records/log.h"
#include "records/project.h"
#include "records/search.h"
#include "records/task.h"
#include "shared/fileutil.h"
#include "store/log_store.h"
#include "support/seeds.h"
#include "support/temp_dir.h"
#include "support/test_env.h"
#include "support/testdb.h"
#include "support/two_services.h"

namespace ksl {
namespace {

class ScenarioTest : public testdb::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    if (HasFatalFailure()) return;
    // main_ is declared before services_, so it is already listening when its port is passed here.
    services_ = std::make_unique<test::TwoProjectServices>(Db(), db(), main_.Port());
    a_ = &services_->A();
    b_ = &services_->B();
    testdb::SeedContainer(db(), testdb::ContainerSeed(7, 70, 0, "Inbox"));
  }
  void TearDown() override {
    // The client is dropped first, so its connection closes before the services it talks to are
    // stopped.
    client_.reset();
    services_.reset();
  }

  // Connects to service A as user 12 "alice" with the given coded key, replacing any earlier
  // client.
  void Connect(int32_t coded_key) { client_ = test::ConnectAs(a_->Port(), 12, "alice", coded_key, 20000); }

  // Sends a request and returns its reply with the parameters rewound.
  TCmdPacket Ask(uint16_t command, uint16_t sub_command, const std::function<void(TStreamData&)>& fill,
                 const std::vector<std::string>& uploads = {}) {
    TCmdPacket request(command, 0, 0, "", 0, sub_command);
    fill(request.Params());
    TCmdPacket reply;
    EXPECT_EQ(client_->Send(request), kIoOk);
    // With uploads, the service answers early. The files then go as frames on the same connection,
    // in list order, before the final reply is read.
    if (!uploads.empty()) {
      EXPECT_EQ(client_->Receive(reply), kIoOk) << "the early reply";
      for (const std::string& path : uploads) EXPECT_EQ(SendFile(path, *client_->Conn()), kIoOk);
    }
    // Failures are only EXPECTed, so a broken step still returns a reply and the scenario goes on
    // reporting.
    EXPECT_EQ(client_->Receive(reply), kIoOk);
    reply.Params().Rewind();
    return reply;
  }
  TCmdPacket Prj(uint16_t sub_command, const std::function<void(TStreamData&)>& fill,
                 const std::vector<std::string>& uploads = {}) {
    return Ask(CMD_PRJ, sub_command, fill, uploads);
  }

  // The containers of project 3 as "number:name:read" by the tree's order.
  std::string Tree() {
    // The reply nests a "TASKS" block holding "PrjInfo" (the project as a TTaskInfoData) and a
    // "TASKS" list of "CNT" records. An empty project gives just "Alpha:".
    TCmdPacket reply = Prj(SUB_PRJ_GET_INFO, [](TStreamData& p) {
      p.WriteInteger("PRJNO", 3);
      p.WriteInteger("PARENT", 3);
    });
    EXPECT_EQ(reply.Result, kResultOk);
    TStreamData block;
    TStreamData info;
    TStreamData list;
    reply.Params().ReadStream("TASKS", block);
    block.ReadStream("PrjInfo", info);
    block.ReadStream("TASKS", list);
    TTaskInfoData project;
    project.ReadFromStream(info);
    std::string text = project.Name + ":";
    const int32_t count = list.ReadInteger("CNT");
    for (int32_t i = 0; i < count; ++i) {
      TTaskInfoData t;
      t.ReadFromStream(list);
      text += " " + std::to_string(t.No) + ":" + t.Name + ":" + (t.IsRead ? "read" : "new");
    }
    return text;
  }

  int32_t AddContainer(const std::string& name) {
    TCmdPacket reply = Prj(SUB_PRJ_ADD_TASK, [&](TStreamData& p) {
      p.WriteWord("TASKPOS", 2);
      p.WriteInteger("PRJNO", 3);
      p.WriteInteger("PARENT", 3);
      TTaskInfoData t;
      t.Name = name;
      TStreamData info;
      t.WriteToStream(info);
      p.WriteStream("INFO", info);
      p.WriteBoolean("PRJ_VIEW", false);
    });
    EXPECT_EQ(reply.Result, kResultOk);
    // "NO" is the new container's number.
    return reply.Params().ReadInteger("NO");
  }

  // Adds a log with attachments to a container of project 3; its number.
  int32_t AddLog(int32_t task, const std::string& title,
                 const std::vector<std::pair<std::string, std::string>>& files) {
    TTaskLogHead head;
    head.Title = title;
    head.UserID = "alice";
    head.UserNo = 12;
    std::vector<std::string> uploads;
    for (const auto& [name, bytes] : files) {
      // Each attachment is listed in the head with its byte size before it is sent.
      head.Files.Add(name, static_cast<uint32_t>(bytes.size()), 0x52A42864);
      // The upload file is named after title and attachment, so equal attachment names in
      // different logs do not overwrite each other.
      uploads.push_back(uploads_.File(title + "-" + name));
      test::WriteFileText(uploads.back(), bytes);
    }
    TCmdPacket reply = Prj(
        SUB_PRJ_ADD_TASK_LOG,
        [&](TStreamData& p) {
          p.WriteInteger("PRJNO", 3);
          p.WriteInteger("PARENT", 3);
          p.WriteInteger("TASK_NO", task);
          TStreamData head_stream;
          head.WriteToStream(head_stream);
          p.WriteStream("HEAD", head_stream);
          MemoryStream body;
          body.Write("body of " + title);
          p.WriteStream("BODY", body);
          MemoryStream text;
          text.Write("text of " + title);
          p.WriteStream("TEXT", text);
        },
        uploads);
    EXPECT_EQ(reply.Result, kResultOk);
    return reply.Params().ReadInteger("NO");
  }

  // "number:title:read" of the container's logs in list order.
  std::string LogList(int32_t task) {
    TCmdPacket reply = Prj(SUB_PRJ_GET_LOG_LIST, [&](TStreamData& p) {
      p.WriteInteger("PRJNO", 3);
      p.WriteInteger("PARENT", 3);
      p.WriteInteger("TASKNO", task);
      p.WriteBoolean("MR", true);
      p.WriteBoolean("IR", true);
      p.WriteInteger("PAGE", 1);
      p.WriteWord("ROWS", 20);
      p.WriteStream("SEARCH", TStreamData());
      p.WriteDateTime("DEL_DATE", DateTime());
    });
    EXPECT_EQ(reply.Result, kResultOk);
    TStreamData& params = reply.Params();
    // "ROWS" is followed by that many nested head streams; the default of -1 reads none. The third
    // field written per log is its attachment count.
    const int32_t rows = params.ReadInteger("ROWS", -1);
    std::string text;
    for (int32_t i = 0; i < rows; ++i) {
      TStreamData one;
      params.ReadStream(one);
      TTaskLogHead head;
      head.ReadFromStream(one);
      text += std::to_string(head.No) + ":" + head.Title + ":" + std::to_string(head.Files.Count()) + " ";
    }
    return text;
  }

  std::string Rows(const std::string& sql) {
    db().SetSQL(sql);
    std::string text;
    db().ForEachRow([&text](const DbRow& row) {
      // Fields are joined by "|" and each row ends in a newline. An empty result gives "", and one
      // count row gives e.g. "0\n".
      for (int i = 0; i < row.Size(); ++i) text += (i > 0 ? "|" : "") + row[i].AsString();
      text += "\n";
    });
    return text;
  }

  test::MainServiceStandIn main_;
  test::TempDir uploads_;
  test::TempDir downloads_;
  std::unique_ptr<test::TwoProjectServices> services_;
  TSockProjSvr* a_ = nullptr;
  TSockProjSvr* b_ = nullptr;
  std::unique_ptr<TSockClient> client_;
};

TEST_F(ScenarioTest, AWorkstationsFirstMinute) {
  // A wrong key: 222 and the connection ends; the right one gets a session.
  Connect(test::MainServiceStandIn::kKey ^ 99);
  TCmdPacket refused;
  // The first request on the wrongly keyed connection is answered with kResultWrongSession instead
  // of a reply.
  TCmdPacket first_request(CMD_PRJ, 0, 0, "", 0, SUB_PRJ_GET_INFO);
  EXPECT_EQ(client_->Send(first_request), kIoOk);
  ASSERT_EQ(client_->Receive(refused), kIoOk);
  EXPECT_EQ(refused.Result, kResultWrongSession);
  // Coding the key with 12, the user number that Connect sends, gives a session.
  Connect(test::MainServiceStandIn::kKey ^ 12);
  EXPECT_EQ(Tree(), "Alpha:");

  // Two containers, logs with attachments in the first.
  const int32_t plan = AddContainer("Plan");
  const int32_t notes = AddContainer("Notes");
  ASSERT_GT(plan, 0);
  ASSERT_GT(notes, plan);
  const int32_t budget = AddLog(plan, "Budget", {{"sheet.csv", "a,b\n1,2\n"}, {"memo.txt", "memo"}});
  const int32_t minutes = AddLog(plan, "Minutes", {{"minutes.txt", "we met"}});
  ASSERT_GT(minutes, budget);
  // Newest log first, each with its attachment count.
  EXPECT_EQ(LogList(plan), std::to_string(minutes) + ":Minutes:1 " + std::to_string(budget) + ":Budget:2 ");
  EXPECT_EQ(Tree(), "Alpha: " + std::to_string(notes) + ":Notes:read " + std::to_string(plan) + ":Plan:read")
      << "the creator has read what he made";

  // Someone else changes the plan: unread until marked.
  db().SetSQL("update tblTask set LogDate=now() + interval 1 minute where PrjNo=3 and No=:NO");
  db().SetParam("NO", plan);
  db().ExecSQL();
  EXPECT_NE(Tree().find(std::to_string(plan) + ":Plan:new"), std::string::npos);

  // Reading: the body and an attachment.
  TCmdPacket content = Prj(SUB_PRJ_GET_LOG_CONTENT, [&](TStreamData& p) {
    p.WriteInteger("PRJNO", 3);
    p.WriteInteger("PARENT", 3);
    p.WriteInteger("TASKNO", plan);
    p.WriteInteger("LOGNO", budget);
    p.WriteBoolean("ISREAD", false);
    p.WriteBoolean("ISDOWN", false);
  });
  ASSERT_EQ(content.Result, kResultOk);
  MemoryStream body;
  content.Params().ReadStream("BODY", body);
  EXPECT_EQ(body.Size(), std::string("body of Budget").size());
  // The file's bytes follow the OK reply as one frame on the same connection, received by
  // RecvFile.
  TCmdPacket file = Prj(SUB_PRJ_GET_LOG_FILE, [&](TStreamData& p) {
    p.WriteInteger("PRJNO", 3);
    p.WriteInteger("PARENT", 3);
    p.WriteInteger("TASKNO", plan);
    p.WriteInteger("LOGNO", budget);
    p.WriteShortString("FILE", "sheet.csv");
  });
  ASSERT_EQ(file.Result, kResultOk);
  const std::string saved = downloads_.File("sheet.csv");
  ASSERT_EQ(RecvFile(saved, *client_->Conn()), kIoOk);
  EXPECT_EQ(test::ReadFileText(saved), "a,b\n1,2\n");

  // Marking the plan as read with the date the tree showed.
  const DateTime plan_date = DateTime::FromStamp14(
      Rows("select date_format(LogDate, '%Y%m%d%H%i%s') from tblTask where PrjNo=3 and No=" +
           std::to_string(plan))
          .substr(0, 14));
  ASSERT_EQ(Prj(SUB_PRJ_MARK_TASK_AS_READ,
                [&](TStreamData& p) {
                  p.WriteBoolean("READ", true);
                  // After "CNT" comes one entry per container: project number, container number
                  // and date.
                  p.WriteInteger("CNT", 1);
                  p.WriteInteger(3);
                  p.WriteInteger(plan);
                  p.WriteDateTime(plan_date);
                })
                .Result,
            kResultOk);
  EXPECT_NE(Tree().find(std::to_string(plan) + ":Plan:read"), std::string::npos);

  // Categorising.
  TCmdPacket category = Prj(SUB_PRJ_ADD_CATEGORY, [](TStreamData& p) {
    p.WriteInteger("PRJ_NO", 3);
    p.WriteWord("CKIND", 0);
    p.WriteShortString("CNAME", "Money");
  });
  ASSERT_EQ(category.Result, kResultOk);
  const int32_t money = category.Params().ReadInteger("CNO");
  // The first category added to the project gets number 1.
  EXPECT_EQ(money, 1);
  ASSERT_EQ(Prj(SUB_PRJ_ADD_CATE_TASKS,
                [&](TStreamData& p) {
                  // These keys are spelled "PrjNO" and "CateNO" here, not "PRJNO"; the request
                  // must use the spelling the service reads.
                  p.WriteInteger("PrjNO", 3);
                  p.WriteInteger("CateNO", money);
                  p.WriteInteger("CNT", 1);
                  p.WriteInteger(plan);
                })
                .Result,
            kResultOk);
  TCmdPacket linked = Prj(SUB_PRJ_CATE_TASKS, [&](TStreamData& p) {
    p.WriteInteger("PrjNO", 3);
    p.WriteInteger("CateNO", money);
  });
  EXPECT_EQ(linked.Params().ReadInteger("CNT"), 1);
  EXPECT_EQ(linked.Params().ReadInteger(), plan);

  // Searching: the project list with its server, then the logs.
  TCmdPacket list = Ask(CMD_SEARCH, SUB_SCH_PRJ_LIST, [](TStreamData& p) {
    p.WriteBoolean("ADMIN", true);
    p.WriteShortString("PRJ_NOS", "");
  });
  // Both seeded projects are listed. The first is Alpha, with service A's port as its server.
  ASSERT_EQ(list.Params().ReadInteger("TOTAL"), 2);
  TStreamData first;
  list.Params().ReadStream(first);
  TPrjData alpha;
  alpha.ReadFromStream(first);
  EXPECT_EQ(alpha.SvrPort, a_->Port());
  TSearchLogOption option;
  option.Active = true;
  option.Keywords = {"minutes"};
  TStreamData option_stream;
  option.WriteToStream(option_stream);
  TCmdPacket found = Ask(CMD_SEARCH, SUB_SCH_GET_RESULT, [&](TStreamData& p) {
    p.WriteLongString("TEAM_GRPNOS", "");
    p.WriteLongString("TEAM_USERNOS", "");
    p.WriteBoolean("TASK", false);
    p.WriteBoolean("LOG", true);
    TStreamData projects;
    // The project stream is a count followed by that many project numbers.
    projects.WriteInteger(2);
    projects.WriteInteger(3);
    projects.WriteInteger(7);
    p.WriteStream("PROJ", projects);
    p.WriteStream("LOG_OPT", option_stream);
  });
  ASSERT_EQ(found.Result, kResultOk);
  // One pair, project 3 and the plan container holding "Minutes", then the single project with a
  // match.
  EXPECT_EQ(found.Params().ReadInteger("TASK_CNT"), 1);
  EXPECT_EQ(found.Params().ReadInteger(), 3);
  EXPECT_EQ(found.Params().ReadInteger(), plan);
  EXPECT_EQ(found.Params().ReadInteger("PRJ_CNT"), 1);
  EXPECT_EQ(found.Params().ReadInteger(), 3);

  // Moving the minutes to Gamma's inbox, kept by the other project service.
  TCmdPacket moved = Prj(SUB_PRJ_MOV_TASK_LOG, [&](TStreamData& p) {
    p.WriteShortString("SVRADDR", "127.0.0.1");
    p.WriteInteger("SVRPORT", b_->Port());
    p.WriteInteger("TAR_PRJNO", 7);
    p.WriteInteger("TAR_PARENT", 7);
    p.WriteInteger("TAR_TASKNO", 70);
    p.WriteBoolean("REORDER", false);
    p.WriteInteger("SRC_PRJNO", 3);
    p.WriteInteger("SRC_PARENT", 3);
    p.WriteInteger("SRC_TASKNO", plan);
    p.WriteInteger("SRC_LOG_CNT", 1);
    // Each source log is an integer (the thread) followed by a flag.
    p.WriteInteger(2);  // the minutes' thread
    p.WriteBoolean(false);
  });
  ASSERT_EQ(moved.Result, kResultOk);
  // The move takes the log out of the plan's list and inserts it as log 1 of container 70. Its
  // attachment lands in service B's log store.
  EXPECT_EQ(LogList(plan), std::to_string(budget) + ":Budget:2 ");
  EXPECT_EQ(Rows("select No, Title from tblTaskLog where PrjNo=7 and TaskNo=70"), "1|Minutes\n");
  EXPECT_EQ(test::ReadFileText(b_->LogStore().LogDir({{7, 7, 70}, 1}) + "files/minutes.txt"), "we met");

  // Deleting: the last log, then both containers.
  ASSERT_EQ(Prj(SUB_PRJ_DEL_LOG,
                [&](TStreamData& p) {
                  p.WriteInteger("PRJNO", 3);
                  p.WriteInteger("PARENT", 3);
                  p.WriteInteger("TASKNO", plan);
                  p.WriteWord("CNT", 1);
                  p.WriteInteger(budget);
                })
                .Result,
            kResultOk);
  // Deleting the last log leaves an empty list.
  EXPECT_EQ(LogList(plan), "");
  for (const int32_t task : {plan, notes}) {
    ASSERT_EQ(Prj(SUB_PRJ_DEL_TASK,
                  [&](TStreamData& p) {
                    p.WriteInteger("PRJNO", 3);
                    p.WriteInteger("PARENT", 3);
                    p.WriteInteger("TASKNO", task);
                  })
                  .Result,
              kResultOk);
  }
  EXPECT_EQ(Tree(), "Alpha:");
  // Deleting the plan container also removed its link to the "Money" category.
  EXPECT_EQ(Rows("select count(*) from tblCategoryTask"), "0\n") << "its category link went with it";
  // The plan's folder in service A's log store is gone too.
  EXPECT_FALSE(FolderExists(a_->LogStore().ContainerDir({3, 3, plan})));
}

}  // namespace
}  // namespace ksl
