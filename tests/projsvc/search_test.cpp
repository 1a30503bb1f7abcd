// The search requests through the handler harness: the log search's
// conditions, all bound (keywords and authors as patterns with their
// wildcards taken literally), the project list with the project servers of
// the server table, and the search result with the trees of the projects
// that are kept.
#include "records/search.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/commands.h"
#include "records/project.h"
#include "records/task.h"
#include "tree_test_util.h"

namespace ksl {
namespace {

using testdb::HandlerOutcome;

// Fixture with five logs, one per container. "malice" contains "alice", "100% done" holds a
// literal percent sign, and "a_b" an underscore. The logs in container 12 get priority 4, and
// project 5's are dated ten days back.
class SearchTest : public test::TreeTest {
 protected:
  void SetUp() override {
    TreeTest::SetUp();
    if (HasFatalFailure()) return;
    Log(3, 10, 1, "Budget plan", "numbers", "alice");
    Log(3, 11, 1, "Draft", "100% done", "malice");
    Log(3, 12, 1, "Notes", "a_b", "bob");
    Log(5, 31, 1, "Top", "budget talk", "carol");
    Log(7, 70, 1, "Inbox", "nothing", "alice");
    Exec("update tblTaskLog set Priority=4 where PrjNo=3 and TaskNo=12");
    Exec("update tblTaskLog set LastUp=now() - interval 10 day where PrjNo=5");
  }
  void Log(int32_t project, int32_t container, int32_t no, const std::string& title,
           const std::string& content, const std::string& author) {
    testdb::LogSeed seed(project, container, no);
    seed.title = title;
    seed.content = content;
    seed.user_id = author;
    testdb::SeedLog(db(), seed);
  }

  // "project:container " per pair of the reply of SUB_PRJ_SEARCH_TASK_LOG.
  std::string Search(const TSearchLogOption& option, const std::string& projects = "3,5,7") {
    const HandlerOutcome out = Run(SUB_PRJ_SEARCH_TASK_LOG, [&](TStreamData& p) {
      p.WriteLongString("PRJNOS", projects);
      TStreamData stream;
      option.WriteToStream(stream);
      p.WriteStream("LOG_OPT", stream);
    });
    EXPECT_EQ(out.Reply().Result, kResultOk) << out.log;
    TStreamData params = ReplyParams(out);
    return Pairs(params);
  }
  static std::string Pairs(TStreamData& params) {
    // "TASK_CNT" is followed by that many project and container integer pairs. For example, two
    // pairs read as "3:10 5:31 ".
    const int32_t count = params.ReadInteger("TASK_CNT");
    std::string text;
    for (int32_t i = 0; i < count; ++i) {
      const int32_t project = params.ReadInteger();
      text += std::to_string(project) + ":" + std::to_string(params.ReadInteger()) + " ";
    }
    return text;
  }
  // The target defaults to title or content.
  static TSearchLogOption Keywords(std::vector<std::string> words, uint8_t target = kSearchTitleOrContent) {
    TSearchLogOption o;
    o.Active = true;
    o.Keywords = std::move(words);
    o.Target = target;
    return o;
  }
  static TSearchLogOption Authors(std::vector<std::string> ids) {
    TSearchLogOption o;
    o.Active = true;
    o.UserIDs = std::move(ids);
    return o;
  }
};

TEST_F(SearchTest, LogSearchConditions) {
  TSearchLogOption inactive = Keywords({"nothing matches this"});
  inactive.Active = false;
  TSearchLogOption by_no;
  by_no.Active = true;
  by_no.LogNo = 1;
  TSearchLogOption by_priority;
  by_priority.Active = true;
  by_priority.Priorities = {4, 9};
  TSearchLogOption recent;
  recent.Active = true;
  recent.DateRangeType = kRangeSince7Days;
  TSearchLogOption both = Keywords({"budget"});
  both.UserIDs = {"carol"};
  struct Case {
    const char* what;
    TSearchLogOption option;
    std::string found;
  };
  // "${me}" matches only alice, not malice, while "lic" matches both as a substring. The date
  // window drops project 5, whose logs are ten days old. "0%" finds only "100% done", because the
  // percent sign is matched literally.
  const std::vector<Case> cases = {
      {"an inactive option matches every container with a log", inactive, "3:10 3:11 3:12 5:31 7:70 "},
      {"title or content, any keyword, any letter case", Keywords({"BUDGET", "inbox"}), "3:10 5:31 7:70 "},
      {"title only", Keywords({"budget"}, kSearchTitle), "3:10 "},
      {"content only", Keywords({"budget"}, kSearchContent), "5:31 "},
      {"a percent sign is a character", Keywords({"0%"}), "3:11 "},
      {"an underscore is a character", Keywords({"a_b"}), "3:12 "},
      {"no wildcard matches an underscore", Keywords({"a%b"}), ""},
      {"a quote is a character", Keywords({"x' or '1'='1"}), ""},
      {"${me} is the requester exactly", Authors({"${me}"}), "3:10 7:70 "},
      {"other authors match anywhere in the ID", Authors({"lic"}), "3:10 3:11 7:70 "},
      {"a log number", by_no, "3:10 3:11 3:12 5:31 7:70 "},
      {"one of the priorities", by_priority, "3:12 "},
      {"a date window", recent, "3:10 3:11 3:12 7:70 "},
      {"groups joined by and", both, "5:31 "},
  };
  for (const Case& c : cases) EXPECT_EQ(Search(c.option), c.found) << c.what;
  // Pairs come back ordered by project and container, whatever the order of the request's list. An
  // empty list gives no pairs.
  EXPECT_EQ(Search(inactive, "7,3"), "3:10 3:11 3:12 7:70 ") << "ordered by project and container";
  EXPECT_EQ(Search(inactive, ""), "");

  // A list with SQL text, a negative number or a word is refused as a whole.
  for (const char* bad : {"3) or (1=1", "3,-1", "three"}) {
    const HandlerOutcome out =
        Run(SUB_PRJ_SEARCH_TASK_LOG, [&](TStreamData& p) { p.WriteLongString("PRJNOS", bad); });
    EXPECT_EQ(out.Reply().Result, kResultFailed) << bad;
  }
}

TEST_F(SearchTest, ProjectListTakesAddressesFromTheProjectServersOfTheServerTable) {
  // Servers 1 and 2 are of kind 1, project servers. Server 4 is of kind 0, the main service, so
  // project 9, which points at it, gets an empty address and port 0.
  testdb::SeedServer(db(), 1, 1, "10.0.0.1", 10102);
  testdb::SeedServer(db(), 2, 1, "10.0.0.2", 10112);
  testdb::SeedServer(db(), 4, 0, "10.0.0.4", 10101);  // the main service: never a project's server
  testdb::SeedProject(db(), testdb::ProjectSeed(0, 0, "Coordinate"));
  testdb::SeedProject(db(), testdb::ProjectSeed(9, 9, "Delta"));
  // The list is sorted by OrdNo: Gamma (1), then Alpha and Beta (2), then Delta (3). ChildOrdNo
  // puts Beta after Alpha within group 3.
  Exec("update tblProject set OrdNo=2 where No in (3, 5)");
  Exec("update tblProject set OrdNo=1, ProjSvrNo=2 where No=7");
  Exec("update tblProject set OrdNo=3, ProjSvrNo=4, ProjEnabled='F' where No=9");
  Exec("update tblProject set ChildOrdNo=1 where No=5");
  const auto list = [&](bool admin, const std::string& projects) {
    const HandlerOutcome out = harness_->Run(CMD_SEARCH, SUB_SCH_PRJ_LIST, [&](TStreamData& p) {
      p.WriteBoolean("ADMIN", admin);
      p.WriteShortString("PRJ_NOS", projects);
    });
    EXPECT_EQ(out.Reply().Result, kResultOk) << out.log;
    TStreamData params = ReplyParams(out);
    const int32_t total = params.ReadInteger("TOTAL");
    std::string text;
    for (int32_t i = 0; i < total; ++i) {
      TStreamData one;
      params.ReadStream(one);
      TPrjData p;
      p.ReadFromStream(one);
      text += std::to_string(p.PrjNo) + "/" + std::to_string(p.ParentPrjNo) + " " + p.Name + " " + p.SvrAddr +
              ":" + std::to_string(p.SvrPort) + (p.ProjEnabled ? "" : " off") + "\n";
    }
    return text;
  };
  EXPECT_EQ(
      list(true, ""),
      "7/7 Gamma 10.0.0.2:10112\n3/3 Alpha 10.0.0.1:10102\n5/3 Beta 10.0.0.1:10102\n9/9 Delta :0 off\n");
  // A non-admin gets only the listed projects, in the list's sort order, not the request's ("9,5"
  // returns 5 then 9).
  EXPECT_EQ(list(false, "9,5"), "5/3 Beta 10.0.0.1:10102\n9/9 Delta :0 off\n");
  // A non-admin with an empty list gets no projects.
  EXPECT_EQ(list(false, ""), "");
  const HandlerOutcome bad = harness_->Run(CMD_SEARCH, SUB_SCH_PRJ_LIST, [&](TStreamData& p) {
    p.WriteBoolean("ADMIN", false);
    p.WriteShortString("PRJ_NOS", "5) or (1=1");
  });
  EXPECT_EQ(bad.Reply().Result, kResultFailed);
}

TEST_F(SearchTest, ResultKeepsTheProjectsTheClientAsksForWithTheirTrees) {
  testdb::SeedProject(db(), testdb::ProjectSeed(0, 0, "Coordinate"));
  // Project 0 gets container 80, owned by user 12, and a queue order row for that user, so its
  // block has one order and one task.
  testdb::SeedContainer(db(), testdb::ContainerSeed(0, 80, 0, "A").Owner(12, false));
  Exec("update tblTask set UseClassID='T' where PrjNo=0");
  Exec("insert into tblMyTaskQueueOrder values (12, 0, 80, 1, 0, 0)");
  struct Ask {
    bool task = false;
    bool log = false;
    std::vector<int32_t> projects;
    TSearchLogOption option;
  };
  // "PRJ_CNT" projects, each as "number[containers of its tree]".
  const auto result = [&](const Ask& ask, std::string* pairs) {
    const HandlerOutcome out = harness_->Run(CMD_SEARCH, SUB_SCH_GET_RESULT, [&](TStreamData& p) {
      p.WriteLongString("TEAM_GRPNOS", "");
      p.WriteLongString("TEAM_USERNOS", "12");
      p.WriteBoolean("TASK", ask.task);
      p.WriteBoolean("LOG", ask.log);
      TStreamData projects;
      projects.WriteInteger(static_cast<int32_t>(ask.projects.size()));
      for (const int32_t no : ask.projects) projects.WriteInteger(no);
      p.WriteStream("PROJ", projects);
      if (ask.log) {
        TStreamData option;
        ask.option.WriteToStream(option);
        p.WriteStream("LOG_OPT", option);
      }
    });
    EXPECT_EQ(out.Reply().Result, kResultOk) << out.log;
    TStreamData params = ReplyParams(out);
    EXPECT_FALSE(params.ReadDateTime("NOW").IsZero());
    *pairs = Pairs(params);
    const int32_t count = params.ReadInteger("PRJ_CNT");
    std::string text;
    for (int32_t i = 0; i < count; ++i) {
      const int32_t no = params.ReadInteger();
      TStreamData block;
      params.ReadStream(block);
      text += std::to_string(no) + "[";
      if (no == 0) {
        TStreamData orders;
        TStreamData tasks;
        block.ReadStream("ORDERS", orders);
        block.ReadStream("COORD_TASKS", tasks);
        text += "orders " + std::to_string(orders.ReadInteger("CNT")) + ", tasks";
        const int32_t n = tasks.ReadInteger("CNT");
        for (int32_t k = 0; k < n; ++k) {
          TTeamTaskData t;
          t.ReadFromStream(tasks);
          text += " " + std::to_string(t.No);
        }
      } else {
        TStreamData info;
        TStreamData users;
        TStreamData tasks;
        EXPECT_TRUE(block.ReadStream("PrjInfo", info));
        EXPECT_TRUE(block.ReadStream("USERS", users));
        block.ReadStream("TASKS", tasks);
        const int32_t n = tasks.ReadInteger("CNT");
        for (int32_t k = 0; k < n; ++k) {
          TTaskInfoData t;
          t.ReadFromStream(tasks);
          text += (k > 0 ? " " : "") + std::to_string(t.No);
        }
      }
      text += "] ";
    }
    // Nothing may follow the last project block.
    EXPECT_TRUE(params.AtEnd());
    return text;
  };
  std::string pairs;
  // With neither flag set, the reply has no projects and no pairs.
  EXPECT_EQ(result({false, false, {3, 7}, TSearchLogOption()}, &pairs), "");
  EXPECT_EQ(pairs, "");
  EXPECT_EQ(result({true, false, {7, 3, 0, 44}, TSearchLogOption()}, &pairs),
            "7[70] 3[10 13 11 12] 0[orders 1, tasks 80] ")
      << "in request order; 44 has no row";
  EXPECT_EQ(pairs, "");
  // With only the log flag, the projects without a matching log are dropped.
  EXPECT_EQ(result({false, true, {3, 5, 7}, Keywords({"budget"})}, &pairs), "3[10 13 11 12] 5[31] ")
      << "only projects with a matching log";
  EXPECT_EQ(pairs, "3:10 5:31 ");
  // With both flags, 7 stays because of the task flag, but the pairs list only the log match in
  // project 3.
  EXPECT_EQ(result({true, true, {3, 7}, Keywords({"budget"})}, &pairs), "3[10 13 11 12] 7[70] ");
  EXPECT_EQ(pairs, "3:10 ");
}

}  // namespace
}  // namespace ksl
