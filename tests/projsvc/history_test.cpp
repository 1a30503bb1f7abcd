// The requests that change container properties, and history and change-log
// requests, through the handler harness: what each writes to the row, the
// change log, the history, the read marks and the paths stored below it.
#include "records/history.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "protocol/commands.h"
#include "records/task.h"
#include "tree_test_util.h"

namespace ksl {
namespace {

using testdb::HandlerOutcome;

// Handler tests on the tree seeded by TreeTest, plus a coordination project numbered 0 whose three
// containers form the chain A > B > C, used to show how an owner change detaches a container
// there.
class HistoryRequestTest : public test::TreeTest {
 protected:
  void SetUp() override {
    TreeTest::SetUp();
    if (HasFatalFailure()) return;
    // The coordination project: 80 "A" / 81 "B" / 82 "C".
    testdb::SeedProject(db(), testdb::ProjectSeed(0, 0, "Coordinate"));
    testdb::SeedContainer(db(), testdb::ContainerSeed(0, 80, 0, "A"));
    testdb::SeedContainer(db(), testdb::ContainerSeed(0, 81, 80, "B"));
    testdb::SeedContainer(db(), testdb::ContainerSeed(0, 82, 81, "C"));
  }

  // Builds a SUB_PRJ_MULTI_TASK_OWNER request that names dora (number 44) as owner of each item,
  // with one unselected entry placed before them.
  HandlerOutcome OwnerChange(const std::vector<ContainerRef>& items) {
    return Run(SUB_PRJ_MULTI_TASK_OWNER, [&](TStreamData& p) {
      p.WriteShortString("OWNERID", "dora");
      p.WriteInteger("OWNERNO", 44);
      p.WriteBoolean("GROUPOWNER", false);
      // CNT also counts the leading unselected entry, so two items give a CNT of 3.
      p.WriteInteger("CNT", static_cast<int32_t>(items.size()) + 1);
      p.WriteBoolean(false);  // an entry that is not selected carries nothing more
      // A selected entry carries group, project and container in that order, then the client's
      // copy of the name.
      for (const ContainerRef& item : items) {
        p.WriteBoolean(true);
        p.WriteInteger(item.group);
        p.WriteInteger(item.project);
        p.WriteInteger(item.container);
        p.WriteShortString("client's name");
      }
    });
  }

  // Returns LogDate as Rows prints it, so a later call can show the value unchanged.
  std::string LogDateOf(int32_t project, int32_t no) {
    return Rows("select LogDate from tblTask where PrjNo=" + std::to_string(project) +
                " and No=" + std::to_string(no));
  }
  // Formats a date the way Rows prints a one-column row, trailing newline included.
  static std::string Stamp(DateTime date) { return date.Format("yyyy-mm-dd hh:nn:ss") + "\n"; }
};

TEST_F(HistoryRequestTest, RenameTakesTheOldPlaceFromTheDatabaseAndRewritesThePathsBelow) {
  SeedSideRows(3, 3, 11, "Alpha\\Plan\\Draft\\", "0|10|11|");
  SeedSideRows(3, 3, 12, "Alpha\\Plan\\Draft\\Notes\\", "0|10|11|12|");
  SeedSideRows(3, 3, 13, "Alpha\\Other\\", "0|13|");
  // The reply carries the server's NOW, which the checks below expect in LogDate and in the user's
  // read mark.
  const HandlerOutcome out = Rename(11, "Sketch");
  ASSERT_EQ(out.Reply().Result, kResultOk) << out.log;
  const DateTime now = ReplyParams(out).ReadDateTime("NOW");

  EXPECT_EQ(Rows("select Name, LogDate from tblTask where PrjNo=3 and No=11"),
            "Sketch|" + now.Format("yyyy-mm-dd hh:nn:ss") + "\n");
  EXPECT_EQ(Rows("select ReadDate from tblUserReadLog where UserNo=12 and TaskNo=11"), Stamp(now));
  EXPECT_EQ(Rows("select TaskNo, TaskName, Address, AddrNos, UserNo from tblTaskChangeLog order by TaskNo"),
            "11|Sketch|Alpha\\Plan\\Sketch\\|0|10|11||12\n"
            "12|n|Alpha\\Plan\\Sketch\\Notes\\|0|10|11|12||0\n"
            "13|n|Alpha\\Other\\|0|13||0\n");
  EXPECT_EQ(Rows("select TaskNo, Hierarchy from tblFavouriteLink order by TaskNo"),
            "11|Alpha\\Plan\\Sketch\\\n12|Alpha\\Plan\\Sketch\\Notes\\\n13|Alpha\\Other\\\n");
  EXPECT_EQ(Rows("select Content from tblTaskHistory where TaskNo=11 and UserID='alice'"), "Name : Sketch\n");

  // Container 0 names the project itself: the rename goes to tblProject, and the first address
  // segment of every change-log row follows, the project's own row with AddrNos 0| included.
  ASSERT_EQ(Rename(0, "Omega").Reply().Result, kResultOk);
  EXPECT_EQ(Rows("select Name from tblProject where No=3"), "Omega\n");
  EXPECT_EQ(Rows("select Address from tblTaskChangeLog where TaskNo=12"), "Omega\\Plan\\Sketch\\Notes\\\n");
  EXPECT_EQ(Rows("select Address, AddrNos from tblTaskChangeLog where TaskNo=0"), "Omega\\|0|\n");

  // A container that does not exist, or one outside the given project, gives kResultItemMissing.
  EXPECT_EQ(Rename(99, "x").Reply().Result, kResultItemMissing);
  EXPECT_EQ(Rename(31, "x", 3).Reply().Result, kResultItemMissing) << "31 lies in project 5";
}

TEST_F(HistoryRequestTest, AnOwnerChangeInTheCoordinationProjectDetachesTheContainer) {
  SeedSideRows(0, 0, 82, "Coordinate\\A\\B\\C\\", "0|80|81|82|");
  SeedSideRows(0, 0, 81, "Coordinate\\A\\B\\", "0|80|81|");
  // One request changes 81 in the coordination project and 12 in project 3.
  const HandlerOutcome out = OwnerChange({{0, 0, 81}, {3, 3, 12}});
  ASSERT_EQ(out.Reply().Result, kResultOk) << out.log;
  EXPECT_EQ(Rows("select No, TreeParent, TreeParentNos, OwnerNo from tblTask where PrjNo=0 order by No"),
            "80|0|0||1\n81|0|0||44\n82|80|0|80||1\n");
  EXPECT_EQ(
      Rows(
          "select TaskNo, TaskOwnerNo, Address, AddrNos from tblTaskChangeLog where PrjNo=0 order by TaskNo"),
      "81|44|Coordinate\\B\\|0|81|\n82|1|Coordinate\\A\\C\\|0|80|82|\n");
  EXPECT_EQ(
      Rows("select TaskNo, Hierarchy, Hierarchy_Nos from tblFavouriteLink where PrjNo=0 order by TaskNo"),
      "81|Coordinate\\B\\|0|81|\n82|Coordinate\\A\\C\\|0|80|82|\n");
  // Queue-order rows that name 81, as item or as parent, are all removed.
  EXPECT_EQ(Count("select count(*) from tblMyTaskQueueOrder where TaskNo=81 or ParentTaskNo=81"), 0);
  EXPECT_EQ(Rows("select Content from tblTaskHistory where TaskNo=81 and UserID='alice'"), "Owner : dora\n");
  EXPECT_EQ(Rows("select OwnerNo, OwnerID, TreeParentNos from tblTask where PrjNo=3 and No=12"),
            "44|dora|0|10|11|\n")
      << "outside the coordination project a container keeps its place";

  // Group 7 does not hold project 3, so the request fails, and the unchanged snapshot shows the
  // valid second item was not changed either.
  const std::string before = Snapshot();
  EXPECT_EQ(OwnerChange({{7, 3, 13}, {3, 3, 12}}).Reply().Result, kResultFailed)
      << "a group that is not the project's";
  EXPECT_EQ(Snapshot(), before) << "refused before anything changed";
}

TEST_F(HistoryRequestTest, CoordinatorColourAndIconChanges) {
  // Read before any request, so the colour change can be shown to leave LogDate of 13 alone.
  const std::string untouched = LogDateOf(3, 13);
  ASSERT_EQ(Run(SUB_PRJ_MULTI_TASK_COORDINATOR,
                [](TStreamData& p) {
                  p.WriteShortString("COORDINATORID", "carl");
                  p.WriteInteger("COORDINATORNO", 45);
                  // Entry layout here: selected flag, group, project, container, an integer and a
                  // flag, then a flag telling whether the client's name, address and address
                  // numbers follow.
                  p.WriteInteger("CNT", 2);
                  p.WriteBoolean(true);
                  p.WriteInteger(0);
                  p.WriteInteger(3);
                  p.WriteInteger(12);
                  p.WriteInteger(1);
                  p.WriteBoolean(false);
                  p.WriteBoolean(true);  // with the client's copy of the address
                  p.WriteShortString("Notes");
                  p.WriteLongString("stale\\");
                  p.WriteLongString("0|");
                  p.WriteBoolean(true);
                  p.WriteInteger(0);
                  p.WriteInteger(3);
                  // Container 0 makes this entry apply to project 3's own row, which is why
                  // tblProject gets the coordinator too.
                  p.WriteInteger(0);
                  p.WriteInteger(1);
                  p.WriteBoolean(false);
                  p.WriteBoolean(false);
                })
                .Reply()
                .Result,
            kResultOk);
  EXPECT_EQ(Rows("select CoordinatorNo, CoordinatorID from tblTask where PrjNo=3 and No=12"), "45|carl\n");
  EXPECT_EQ(Rows("select CoordinatorNo, CoordinatorID from tblProject where No=3"), "45|carl\n");
  // The stale address the client sent is ignored; the change-log row holds the path read from the
  // database.
  EXPECT_EQ(Rows("select TaskNo, Address from tblTaskChangeLog order by TaskNo"),
            "0|Alpha\\\n12|Alpha\\Plan\\Draft\\Notes\\\n")
      << "the address comes from the database";
  EXPECT_EQ(Rows("select Content from tblTaskHistory where TaskNo=12"), "Coordinator : carl\n");

  ASSERT_EQ(Run(SUB_PRJ_MULTI_TASK_COLOR,
                [](TStreamData& p) {
                  p.WriteInteger("COLOR", 255);
                  p.WriteInteger("BGCOLOR", 65280);
                  p.WriteInteger("CNT", 2);
                  // Colour entries are pairs of project and container; (5, 0) changes project 5's
                  // own row.
                  p.WriteInteger(3);
                  p.WriteInteger(13);
                  p.WriteInteger(5);
                  p.WriteInteger(0);
                })
                .Reply()
                .Result,
            kResultOk);
  EXPECT_EQ(Rows("select Color, BgColor from tblTask where PrjNo=3 and No=13"), "255|65280\n");
  EXPECT_EQ(Rows("select Color, BgColor from tblProject where No=5"), "255|65280\n");
  EXPECT_EQ(LogDateOf(3, 13), untouched) << "colours are no change for the lists";

  const HandlerOutcome icons = Run(SUB_PRJ_MULTI_TASK_ICON, [](TStreamData& p) {
    p.WriteShortString("CLASSID", "Bug");
    p.WriteInteger("STATUS", 4);
    p.WriteInteger("SUPPORT", 13);
    p.WriteBoolean("VIRTUAL", true);
    p.WriteBoolean("I1", true);
    p.WriteBoolean("I2", true);
    p.WriteBoolean("I3", false);
    p.WriteBoolean("I4", true);
    p.WriteBoolean("CHANGED", true);
    p.WriteInteger("CNT", 1);
    p.WriteInteger(0);
    p.WriteInteger(3);
    p.WriteInteger(13);
    p.WriteBoolean(true);  // with the type's formula values
    p.WriteBoolean(false);
  });
  ASSERT_EQ(icons.Reply().Result, kResultOk) << icons.log;
  const DateTime now = ReplyParams(icons).ReadDateTime("NOW");
  // The row must hold the class, the status and the virtual flag, and LogDate takes the reply's
  // NOW; the history lists status, type and virtual as lines separated by CRLF.
  EXPECT_EQ(Rows("select ClassID, StatusIcon, SupportIcon, VirtualIcon, UseClassID, FormulaFields, LogDate "
                 "from tblTask where PrjNo=3 and No=13"),
            "Bug|4|0|T|F||" + now.Format("yyyy-mm-dd hh:nn:ss") + "\n");
  EXPECT_EQ(Rows("select Content from tblTaskHistory where TaskNo=13"),
            "Status Icon : I - Complete\r\nType : Bug\r\nVirtual : T\n");
  // The icon change also moves the user's read mark of 13 to NOW.
  EXPECT_EQ(Rows("select ReadDate from tblUserReadLog where UserNo=12 and TaskNo=13"), Stamp(now));
}

// Another user deleted one listed container meanwhile: it is skipped with a
// level-3 line, the others are changed, in one transaction.
TEST_F(HistoryRequestTest, BulkRequestsSkipAContainerDeletedMeanwhile) {
  // Each lambda writes one entry in the layout its sub-command reads, so the same container
  // numbers can be fed to all six requests.
  const auto owner_entry = [](TStreamData& p, int32_t no) {
    p.WriteBoolean(true);
    p.WriteInteger(3);
    p.WriteInteger(3);
    p.WriteInteger(no);
    p.WriteShortString("client's name");
  };
  const auto coordinator_entry = [](TStreamData& p, int32_t no) {
    p.WriteBoolean(true);
    p.WriteInteger(3);
    p.WriteInteger(3);
    p.WriteInteger(no);
    p.WriteInteger(1);
    p.WriteBoolean(false);
    p.WriteBoolean(false);
  };
  const auto icon_entry = [](TStreamData& p, int32_t no) {
    p.WriteInteger(3);
    p.WriteInteger(3);
    p.WriteInteger(no);
    p.WriteBoolean(false);
  };
  const auto mod_entry = [](TStreamData& p, int32_t no) {
    p.WriteInteger(3);
    p.WriteInteger(3);
    p.WriteInteger(no);
    p.WriteInteger(1);
    // Only the fourth of the five flags is set, the one that in
    // ModMultiTasksChangesTheChosenFieldsOfEachEntry makes an entry update LogDate.
    for (int i = 0; i < 5; ++i) p.WriteBoolean(i == 3);  // changed, no name, no owner
  };
  struct Case {
    uint16_t sub_command;
    std::function<void(TStreamData&, const std::vector<int32_t>&)> fill;
    const char* check;  // container 13 (or the project's children) afterwards
    const char* expected;
  };
  const std::vector<Case> cases = {
      {SUB_PRJ_MULTI_TASK_OWNER,
       [&](TStreamData& p, const std::vector<int32_t>& nos) {
         p.WriteShortString("OWNERID", "dora");
         p.WriteInteger("OWNERNO", 44);
         p.WriteBoolean("GROUPOWNER", false);
         p.WriteInteger("CNT", static_cast<int32_t>(nos.size()));
         for (const int32_t no : nos) owner_entry(p, no);
       },
       "select OwnerID from tblTask where PrjNo=3 and No=13", "dora\n"},
      {SUB_PRJ_MULTI_TASK_COORDINATOR,
       [&](TStreamData& p, const std::vector<int32_t>& nos) {
         p.WriteShortString("COORDINATORID", "carl");
         p.WriteInteger("COORDINATORNO", 45);
         p.WriteInteger("CNT", static_cast<int32_t>(nos.size()));
         for (const int32_t no : nos) coordinator_entry(p, no);
       },
       "select CoordinatorID from tblTask where PrjNo=3 and No=13", "carl\n"},
      {SUB_PRJ_MULTI_TASK_COLOR,
       [](TStreamData& p, const std::vector<int32_t>& nos) {
         p.WriteInteger("COLOR", 255);
         p.WriteInteger("BGCOLOR", 0);
         p.WriteInteger("CNT", static_cast<int32_t>(nos.size()));
         for (const int32_t no : nos) {
           p.WriteInteger(3);
           p.WriteInteger(no);
         }
       },
       "select Color from tblTask where PrjNo=3 and No=13", "255\n"},
      {SUB_PRJ_MULTI_TASK_ICON,
       [&](TStreamData& p, const std::vector<int32_t>& nos) {
         p.WriteShortString("CLASSID", "Bug");
         p.WriteInteger("STATUS", 4);
         p.WriteInteger("SUPPORT", 0);
         p.WriteBoolean("VIRTUAL", false);
         p.WriteBoolean("I1", true);
         p.WriteBoolean("I2", false);
         p.WriteBoolean("I3", false);
         p.WriteBoolean("I4", false);
         p.WriteBoolean("CHANGED", false);
         p.WriteInteger("CNT", static_cast<int32_t>(nos.size()));
         for (const int32_t no : nos) icon_entry(p, no);
       },
       "select ClassID from tblTask where PrjNo=3 and No=13", "Bug\n"},
      {SUB_PRJ_MOD_MULTI_TASKS,
       [&](TStreamData& p, const std::vector<int32_t>& nos) {
         // Nineteen field flags with only the colour flag set, then the values stream, in which
         // only Color is filled in.
         for (size_t bit = 0; bit < 19; ++bit) p.WriteBoolean(bit == kChangeColor);
         TTaskInfoData values;
         values.Color = 77;
         TStreamData info;
         values.WriteToStream(info);
         p.WriteStream("INFO", info);
         p.WriteInteger("CNT", static_cast<int32_t>(nos.size()));
         for (const int32_t no : nos) mod_entry(p, no);
       },
       "select Color from tblTask where PrjNo=3 and No=13", "77\n"},
      {SUB_PRJ_REORDER_SUBTASK,
       [](TStreamData& p, const std::vector<int32_t>& nos) {
         p.WriteInteger("PRJNO", 3);
         p.WriteInteger("PARENT", 3);
         p.WriteWord("ORDTYPE", 0);
         p.WriteInteger("CNT", static_cast<int32_t>(nos.size()));
         for (const int32_t no : nos) p.WriteInteger(no == 13 ? 0 : no);  // 0: the project's top level
       },
       "select No, TreeOrder from tblTask where PrjNo=3 and TreeParent=0 order by No", "10|1\n13|2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sub_command);
    // Each request names 99, which does not exist, before 13; 99 is skipped with an error line, 13
    // is still changed and the reply is ok.
    const HandlerOutcome out = Run(c.sub_command, [&](TStreamData& p) { c.fill(p, {99, 13}); });
    ASSERT_EQ(out.Reply().Result, kResultOk) << out.log;
    EXPECT_EQ(Rows(c.check), c.expected);
    EXPECT_NE(out.log.find("[ERR] "), std::string::npos) << out.log;
    EXPECT_NE(out.log.find("Skipped, no longer exists - Prj:3, Task:99"), std::string::npos) << out.log;
  }
}

TEST_F(HistoryRequestTest, ModMultiTasksChangesTheChosenFieldsOfEachEntry) {
  SeedSideRows(3, 3, 12, "Alpha\\Plan\\Draft\\Notes\\", "0|10|11|12|");
  TTaskInfoData values;
  values.Name = "Renamed";
  values.Color = 99;
  values.OwnerNo = 44;
  values.OwnerID = "dora";
  struct Entry {
    ContainerRef ref;
    bool name_given;
    bool spare;
    bool owner_changed;
  };
  const std::vector<Entry> entries = {
      {{3, 3, 13}, false, true, false},   // bit 0 asked, but no name: no name change
      {{3, 3, 11}, true, false, false},   // renamed: the paths below follow
      {{0, 0, 81}, false, false, true},   // a new owner in the coordination project
      {{3, 3, 10}, false, false, false},  // no change flag: fields only, no LogDate
  };
  const std::string plan_date = LogDateOf(3, 10);
  const HandlerOutcome out = Run(SUB_PRJ_MOD_MULTI_TASKS, [&](TStreamData& p) {
    // The name and colour flags are set; whether an entry really gets the name depends on its own
    // flags.
    for (size_t bit = 0; bit < 19; ++bit) p.WriteBoolean(bit == kChangeName || bit == kChangeColor);
    TStreamData info;
    values.WriteToStream(info);
    p.WriteStream("INFO", info);
    p.WriteInteger("CNT", static_cast<int32_t>(entries.size()));
    for (const Entry& e : entries) {
      p.WriteInteger(e.ref.project);
      p.WriteInteger(e.ref.group);
      p.WriteInteger(e.ref.container);
      // Per entry: project, group, container (project first here), an integer, two flags, then the
      // name-given, change and owner-changed flags, and the client's name only when name-given is
      // set.
      p.WriteInteger(1);
      p.WriteBoolean(false);
      p.WriteBoolean(false);
      p.WriteBoolean(e.name_given);
      p.WriteBoolean(e.spare);
      p.WriteBoolean(e.owner_changed);
      if (e.name_given) p.WriteShortString("client's current name");
    }
  });
  ASSERT_EQ(out.Reply().Result, kResultOk) << out.log;
  const DateTime now = ReplyParams(out).ReadDateTime("NOW");
  const std::string stamp = now.Format("yyyy-mm-dd hh:nn:ss");

  // 13 and 10 get colour 99, 11 also gets the new name, and 12 is not listed and keeps colour 0;
  // owners in project 3 stay 1 because no entry there has the owner flag.
  EXPECT_EQ(Rows("select No, Name, Color, OwnerNo from tblTask where PrjNo=3 order by No"),
            "10|Plan|99|1\n11|Renamed|99|1\n12|Notes|0|1\n13|Other|99|1\n");
  // 13 has the change flag, so its LogDate becomes NOW; 10 has none and keeps its earlier value.
  EXPECT_EQ(LogDateOf(3, 13), stamp + "\n");
  EXPECT_EQ(LogDateOf(3, 10), plan_date);
  // Colour 99 is 0x63, which the history line shows as #630000.
  EXPECT_EQ(Rows("select Content from tblTaskHistory where PrjNo=3 and TaskNo=13"), "Font Color : #630000\n")
      << "no name line without a name";
  EXPECT_EQ(Rows("select Content from tblTaskHistory where PrjNo=3 and TaskNo=11"),
            "Name : Renamed\r\nFont Color : #630000\n");
  // Renaming 11 rewrites the address of 11, the address of 12 below it, and 12's favourite link.
  EXPECT_EQ(Rows("select Address from tblTaskChangeLog where TaskNo=11"), "Alpha\\Plan\\Renamed\\\n");
  EXPECT_EQ(Rows("select Address from tblTaskChangeLog where TaskNo=12"), "Alpha\\Plan\\Renamed\\Notes\\\n");
  EXPECT_EQ(Rows("select Hierarchy from tblFavouriteLink where TaskNo=12"),
            "Alpha\\Plan\\Renamed\\Notes\\\n");
  // The owner flag gives 81 owner 44 dora, and in the coordination project that also moves it to
  // the top level, while 82 ends up under 80.
  EXPECT_EQ(Rows("select No, TreeParent, OwnerNo, OwnerID from tblTask where PrjNo=0 order by No"),
            "80|0|1|\n81|0|44|dora\n82|80|1|\n");
  EXPECT_EQ(Rows("select Content from tblTaskHistory where PrjNo=0 and TaskNo=81"),
            "Owner : dora\r\nFont Color : #630000\n");
}

TEST_F(HistoryRequestTest, HistoryIsListedNewestFirstAndDeletedByNumberOrWhole) {
  // Three history entries numbered 1 to 3 for 12 and one for 13, which no request for 12 may
  // touch.
  Exec(
      "insert into tblTaskHistory (PrjNo, TaskNo, No, UserID, CDate, Content) values"
      " (3, 12, 1, 'a', '2020-01-01', 'one'), (3, 12, 2, 'b', '2021-01-01', 'two'),"
      " (3, 12, 3, 'c', '2022-01-01', 'three'), (3, 13, 1, 'd', '2020-01-01', 'other')");
  const auto load = [&](int32_t task) {
    TStreamData params = ReplyParams(Run(SUB_PRJ_LOAD_TASK_HISTORY, [&](TStreamData& p) {
      p.WriteInteger("PRJNO", 3);
      p.WriteInteger("TASKNO", task);
    }));
    std::string text;
    // A missing CNT reads as -1, so the loop then reads no entries.
    const int32_t count = params.ReadInteger("CNT", -1);
    for (int32_t i = 0; i < count; ++i) {
      TTaskHistoryLog entry;
      entry.ReadFromStream(params);
      text += std::to_string(entry.No) + entry.UserID + entry.Content + " ";
    }
    return text;
  };
  // Entries are listed by descending number: 3, 2, 1.
  EXPECT_EQ(load(12), "3cthree 2btwo 1aone ");
  ASSERT_EQ(Run(SUB_PRJ_DEL_TASK_HISTORY,
                [](TStreamData& p) {
                  p.WriteInteger("PRJNO", 3);
                  p.WriteInteger("TASKNO", 12);
                  p.WriteBoolean("ALL", false);
                  // Deletes entries 1 and 3 by number, leaving only 2.
                  p.WriteInteger("CNT", 2);
                  p.WriteInteger(1);
                  p.WriteInteger(3);
                })
                .Reply()
                .Result,
            kResultOk);
  EXPECT_EQ(load(12), "2btwo ");
  EXPECT_EQ(Run(SUB_PRJ_DEL_TASK_HISTORY,
                [](TStreamData& p) {
                  p.WriteInteger("PRJNO", 3);
                  p.WriteInteger("TASKNO", 12);
                  p.WriteBoolean("ALL", false);
                  p.WriteInteger("CNT", 1);
                  // The number -1 is refused, and nothing is deleted.
                  p.WriteInteger(-1);
                })
                .Reply()
                .Result,
            kResultFailed)
      << "-1 would name every entry";
  EXPECT_EQ(load(12), "2btwo ");
  ASSERT_EQ(Run(SUB_PRJ_DEL_TASK_HISTORY,
                [](TStreamData& p) {
                  p.WriteInteger("PRJNO", 3);
                  p.WriteInteger("TASKNO", 12);
                  // With ALL set no CNT is sent and every entry of 12 is deleted; 13's entry
                  // stays.
                  p.WriteBoolean("ALL", true);
                })
                .Reply()
                .Result,
            kResultOk);
  EXPECT_EQ(load(12), "");
  EXPECT_EQ(load(13), "1dother ");
}

TEST_F(HistoryRequestTest, ClearChangesDeletesChangeLogRowsAndSendsNothing) {
  SeedSideRows(3, 3, 12, "a\\", "0|12|");
  SeedSideRows(3, 3, 13, "b\\", "0|13|");
  // COUNT is followed by project and container pairs, whose change-log rows are deleted.
  const HandlerOutcome out = Run(SUB_PRJ_CLEAR_CHANGES, [](TStreamData& p) {
    p.WriteInteger("COUNT", 1);
    p.WriteInteger(3);
    p.WriteInteger(12);
  });
  // No frame is sent back, neither on success nor on error; failures show only in the log.
  EXPECT_TRUE(out.frames.empty());
  EXPECT_EQ(Rows("select TaskNo from tblTaskChangeLog"), "13\n");

  const HandlerOutcome refused = Run(SUB_PRJ_CLEAR_CHANGES, [](TStreamData& p) {
    p.WriteInteger("COUNT", 1);
    p.WriteInteger(3);
    // A container of -1 is refused with an error line, and 13's row remains.
    p.WriteInteger(-1);
  });
  EXPECT_TRUE(refused.frames.empty()) << "not even on an error";
  EXPECT_NE(refused.log.find("[ERR] "), std::string::npos) << refused.log;
  EXPECT_EQ(Rows("select TaskNo from tblTaskChangeLog"), "13\n");
}

}  // namespace
}  // namespace ksl
