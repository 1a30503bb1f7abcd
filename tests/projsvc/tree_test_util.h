// The fixture of the container request tests: two groups of projects with a
// small tree, a row in every side table for a chosen container, and the
// means to read rows and the log store back as text.
//
//   group 3: project 3 "Alpha"  10 Plan / 11 Draft / 12 Notes,  13 Other
//            project 5 "Beta"   31 Top
//   group 7: project 7 "Gamma"  70 Inbox
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/dbcontrol.h"
#include "protocol/commands.h"
#include "records/task.h"
#include "shared/packet.h"
#include "store/refs.h"
#include "support/handler_harness.h"
#include "support/seeds.h"
#include "support/temp_dir.h"
#include "support/testdb.h"

namespace ksl::test {

class TreeTest : public testdb::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    if (HasFatalFailure()) return;
    harness_ = std::make_unique<testdb::HandlerHarness>(Db());
    // The suite shares one home folder: each test starts with an empty log store.
    std::filesystem::remove_all(harness_->Layout().Root());
    testdb::SeedProject(db(), testdb::ProjectSeed(3, 3, "Alpha"));
    testdb::SeedProject(db(), testdb::ProjectSeed(5, 3, "Beta"));
    testdb::SeedProject(db(), testdb::ProjectSeed(7, 7, "Gamma"));
    testdb::SeedContainer(db(), testdb::ContainerSeed(3, 10, 0, "Plan").Order(2));
    testdb::SeedContainer(db(), testdb::ContainerSeed(3, 11, 10, "Draft").Order(1));
    testdb::SeedContainer(db(), testdb::ContainerSeed(3, 12, 11, "Notes").Order(1));
    testdb::SeedContainer(db(), testdb::ContainerSeed(3, 13, 0, "Other").Order(1));
    testdb::SeedContainer(db(), testdb::ContainerSeed(5, 31, 0, "Top").Order(1));
    testdb::SeedContainer(db(), testdb::ContainerSeed(7, 70, 0, "Inbox").Order(1));
  }

  // Runs a CMD_PRJ request as the harness's user.
  testdb::HandlerOutcome Run(uint16_t sub_command, const std::function<void(TStreamData&)>& fill) {
    return harness_->Run(CMD_PRJ, sub_command, fill);
  }
  // The final reply's parameters, read from the start.
  static TStreamData ReplyParams(const testdb::HandlerOutcome& out) {
    TCmdPacket reply(out.Reply(), true);
    TStreamData params;
    params.Assign(reply.Params());
    return params;
  }

  struct Add {
    uint16_t position = 2;
    int32_t parent = 0;
    int32_t order = 0;
    std::string name = "New";
    int32_t project = 3;
    int32_t group = 3;
    const char* addr_nos = nullptr;  // PRJ_VIEW with this numbers path
  };
  testdb::HandlerOutcome AddTask(const Add& add) {
    return Run(SUB_PRJ_ADD_TASK, [&](TStreamData& p) {
      p.WriteWord("TASKPOS", add.position);
      p.WriteInteger("PRJNO", add.project);
      p.WriteInteger("PARENT", add.group);
      TTaskInfoData t;
      t.Name = add.name;
      t.TreeParent = add.parent;
      t.TreeOrder = add.order;
      t.LogCount = 17;
      t.OwnerNo = 8;
      t.OwnerID = "ben";
      TStreamData info;
      t.WriteToStream(info);
      p.WriteStream("INFO", info);
      p.WriteBoolean("PRJ_VIEW", add.addr_nos != nullptr);
      if (add.addr_nos != nullptr) {
        p.WriteLongString("ADDR", "ignored\\");
        p.WriteLongString("ADDR_NO", add.addr_nos);
      }
    });
  }

  testdb::HandlerOutcome DelTask(int32_t task, int32_t project = 3, int32_t group = 3) {
    return Run(SUB_PRJ_DEL_TASK, [&](TStreamData& p) {
      p.WriteInteger("PRJNO", project);
      p.WriteInteger("PARENT", group);
      p.WriteInteger("TASKNO", task);
    });
  }

  struct Move {
    ContainerRef source{3, 3, 0};
    ContainerRef target{3, 3, 0};  // container: the target parent
    std::string target_nos = "0|";
    std::vector<int32_t> containers;
    int32_t order = 1;
    bool new_owner = false;
  };
  testdb::HandlerOutcome MovTask(const Move& move) {
    return Run(SUB_PRJ_MOV_TASK, [&](TStreamData& p) {
      p.WriteInteger("SRC_PNO", move.source.group);
      p.WriteInteger("SRC_PRJ", move.source.project);
      p.WriteInteger("TARGET_PNO", move.target.group);
      p.WriteInteger("TARGET_PRJ", move.target.project);
      p.WriteBoolean("NEW_OWNER", move.new_owner);
      if (move.new_owner) {
        p.WriteInteger("OWNERNO", 44);
        p.WriteShortString("OWNERID", "dora");
        p.WriteBoolean("GRPOWNER", false);
      }
      p.WriteInteger("Tar_Order", move.order);
      TTaskAddrInfo target;
      target.No = move.target.container;
      target.Name = "client's name";
      target.Address = "client's path\\";
      target.AddrNos = move.target_nos;
      target.WriteToStream(p);
      p.WriteInteger("CNT", static_cast<int32_t>(move.containers.size()));
      for (const int32_t no : move.containers) {
        TTaskAddrInfo item;
        item.No = no;
        item.AddrNos = "0|stale|";
        item.WriteToStream(p);
      }
    });
  }

  testdb::HandlerOutcome Rename(int32_t task, const std::string& name, int32_t project = 3) {
    return Run(SUB_PRJ_TASK_RENAME, [&](TStreamData& p) {
      p.WriteInteger("PRJ_NO", project);
      p.WriteInteger("PRJ_PNO", project == 5 ? 3 : project);
      p.WriteInteger("TASK_NO", task);
      p.WriteInteger("OWNERNO", 1);
      p.WriteBoolean("GRPOWNER", false);
      p.WriteShortString("OLDNAME", "not what the database says");
      p.WriteShortString("NEWNAME", name);
    });
  }

  void Exec(const std::string& sql) {
    db().SetSQL(sql);
    db().ExecSQL();
  }
  int64_t Count(const std::string& sql) {
    db().SetSQL(sql);
    return db().ReadInt64().value_or(-1);
  }
  // Every row of the statement, columns joined by "|", rows by "\n".
  std::string Rows(const std::string& sql) {
    db().SetSQL(sql);
    std::string text;
    db().ForEachRow([&text](const DbRow& row) {
      for (int i = 0; i < row.Size(); ++i) text += (i > 0 ? "|" : "") + row[i].AsString();
      text += "\n";
    });
    return text;
  }

  // A row in every side table of the container, as the service would have
  // written them, with the paths it has now.
  void SeedSideRows(int32_t project, int32_t group, int32_t container, const std::string& address,
                    const std::string& addr_nos) {
    const std::string p = std::to_string(project);
    const std::string g = std::to_string(group);
    const std::string c = std::to_string(container);
    testdb::SeedLog(db(), testdb::LogSeed(project, container, 1));
    Exec("insert into tblTaskHistory (PrjNo, TaskNo, No, UserID, CDate, Content) values (" + p + "," + c +
         ",1,'u',now(),'Name : x')");
    // Paths are bound: they hold backslashes.
    db().SetSQL(
        "insert into tblTaskChangeLog (PrjNo, TaskNo, TaskOwnerNo, TaskName, Address, AddrNos, ChangeDate)"
        " values (" +
        p + "," + c + ",1,'n',:ADDR,:NOS,now())");
    db().SetParam("ADDR", address);
    db().SetParam("NOS", addr_nos);
    db().ExecSQL();
    Exec("insert into tblUserReadLog (UserNo, PrjNo, TaskNo, LogNo, ReadDate, ReadType) values (40," + p +
         "," + c + ",0,now(),'T'), (40," + p + "," + c + ",1,now(),'L')");
    Exec("insert into tblPrjUsers (PrjNo, RefNo, RefType, UserNo, Type) values (" + p + "," + c + ",0,40,1)");
    Exec("insert into tblCategoryTask (PrjNo, CateNo, TaskNo) values (" + p + ",1," + c + ")");
    db().SetSQL(
        "insert into tblFavouriteLink (No, RefNo, PrjPNo, PrjNo, TaskNo, LinkType, Hierarchy, Hierarchy_Nos)"
        " values (" +
        c + ",40," + g + "," + p + "," + c + ",1,:ADDR,:NOS)");
    db().SetParam("ADDR", address);
    db().SetParam("NOS", addr_nos);
    db().ExecSQL();
    Exec(
        "insert into tblMyTaskQueueOrder (UserNo, PrjNo, TaskNo, OrderNo, ParentTaskPrjNo, ParentTaskNo) "
        "values (40," +
        p + "," + c + ",1,0,0), (41," + p + "," + std::to_string(1000 + container) + ",1," + p + "," + c +
        ")");
    Exec("insert into tblRepoTaskPrefix (MainPrjNo, PrjNo, TaskNo, Prefix) values (" + g + "," + p + "," + c +
         ",'R')");
  }
  // How many rows each side table holds for the container, in the order of
  // SeedSideRows.
  std::string SideRows(int32_t project, int32_t container) {
    const std::string where =
        " where PrjNo=" + std::to_string(project) + " and TaskNo=" + std::to_string(container);
    std::string counts;
    for (const char* table :
         {"tblTaskLog", "tblTaskHistory", "tblTaskChangeLog", "tblUserReadLog", "tblCategoryTask",
          "tblFavouriteLink", "tblMyTaskQueueOrder", "tblRepoTaskPrefix"}) {
      counts += std::to_string(Count(std::string("select count(*) from ") + table + where)) + " ";
    }
    counts += std::to_string(Count("select count(*) from tblPrjUsers where RefType=0 and PrjNo=" +
                                   std::to_string(project) + " and RefNo=" + std::to_string(container)));
    return counts;
  }

  // Every row of the tables a container change touches, as text.
  std::string Snapshot() {
    std::string all;
    for (const char* table : {"tblProject", "tblTask", "tblTaskLog", "tblTaskHistory", "tblTaskChangeLog",
                              "tblUserReadLog", "tblPrjUsers", "tblCategoryTask", "tblFavouriteLink",
                              "tblMyTaskQueueOrder", "tblRepoTaskPrefix", "tblDeletedTaskLog"}) {
      db().SetSQL(std::string("select * from ") + table);
      std::vector<std::string> rows;
      db().ForEachRow([&rows](const DbRow& row) {
        std::string text;
        for (int i = 0; i < row.Size(); ++i) text += (i > 0 ? "|" : "") + row[i].AsString();
        rows.push_back(text);
      });
      std::sort(rows.begin(), rows.end());
      all += std::string("-- ") + table + "\n";
      for (const std::string& row : rows) all += row + "\n";
    }
    return all;
  }
  // Every path under the log store, sorted, but for the (empty) trash folder.
  std::string Files() {
    std::vector<std::string> paths;
    const std::filesystem::path root(harness_->Layout().Root());
    if (std::filesystem::exists(root)) {
      for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        const std::string path = std::filesystem::relative(entry.path(), root).string();
        // The trash folder stays once made; what lies in it would show.
        if (path != "Trash") paths.push_back(path);
      }
    }
    std::sort(paths.begin(), paths.end());
    std::string text;
    for (const std::string& path : paths) text += path + "\n";
    return text;
  }
  // A log folder with a body in the container's folder.
  void SeedLogFolder(int32_t group, int32_t project, int32_t container) {
    WriteFileText(harness_->Layout().LogDir({{group, project, container}, 1}) + "logs_body.dat", "body");
  }

  std::unique_ptr<testdb::HandlerHarness> harness_;
};

}  // namespace ksl::test
