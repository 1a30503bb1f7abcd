/*
 * Tests for creating, renaming and enabling projects. A fixture seeds servers and users, then
 * calls the store functions against a test database and a temporary log-store folder. Each created
 * project gets a number and its place in the project order, and a main project also gets a group
 * folder that the container-number allocator reads. Refused requests must leave no row and no
 * folder behind. Threads that each hold their own connection check that numbers stay distinct and
 * a shared name is made only once.
 */
#include "store/projects.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "db/dbcontrol.h"
#include "shared/services.h"
#include "store/containers.h"
#include "store/log_store.h"
#include "store/servers.h"
#include "store/store.h"
#include "support/seeds.h"
#include "support/temp_dir.h"
#include "support/testdb.h"

namespace ksl {
namespace {

class ProjectsTest : public testdb::StoreTest {
 protected:
  // Seeds project server #1, repository server #2, a plain user 4 and administrators 7 and 5.
  // Admin 7 goes in before admin 5, so the default owner 5 "admin1" seen later is not simply the
  // first row inserted.
  void SetUp() override {
    StoreTest::SetUp();
    if (HasFatalFailure()) return;
    testdb::SeedServer(db(), 1, kSvrProject, "10.0.0.1", 10102);
    testdb::SeedServer(db(), 2, kSvrRepository, "10.0.0.9", 10103);
    User(4, "carol", false);
    User(7, "admin2", true);
    User(5, "admin1", true);
  }

  // Writes the login ID into both the ID and Name columns.
  void User(int32_t no, const std::string& id, bool admin) {
    db().SetSQL("insert into tblUser (No, ID, Name, Admin) values (:NO, :ID, :ID, :ADMIN)");
    db().SetParam("NO", no);
    db().SetParam("ID", id);
    db().SetParam("ADMIN", admin);
    db().ExecSQL();
  }

  // Passes layout_ so that creation also makes the group folder; the Delta case further down
  // passes nullptr instead.
  ProjectSummary Create(const std::string& name, std::optional<int32_t> group = std::nullopt) {
    NewProject request;
    request.name = name;
    request.group = group;
    return CreateProject(db(), request, &layout_);
  }

  // OrdNo and ChildOrdNo, which the summary leaves out.
  std::pair<int32_t, int32_t> Order(int32_t no) {
    db().SetSQL("select OrdNo, ChildOrdNo from tblProject where No=:NO");
    db().SetParam("NO", no);
    // Stays {-1, -1} when no row has that number.
    std::pair<int32_t, int32_t> order{-1, -1};
    db().ReadFirstRow([&order](const DbRow& row) { order = {row[0].AsInteger(), row[1].AsInteger()}; });
    return order;
  }

  // Declared before layout_ because members are built in declaration order, so the temporary path
  // exists when layout_ is constructed from it.
  test::TempDir store_dir_;
  LogStoreLayout layout_{store_dir_.path()};
};

TEST_F(ProjectsTest, MainProjectsAreTheirOwnGroupWithAFolderTheAllocatorReads) {
  const ProjectSummary alpha = Create("Alpha");
  // Field order as used here: number, group, name, server, repository, enabled, owner number,
  // owner ID. The repository is 2, the only repository server.
  EXPECT_EQ(alpha, (ProjectSummary{1, 1, "Alpha", 1, 2, true, 5, "admin1"}))
      << "own group, the only project server, the first administrator";
  EXPECT_EQ(ReadProject(db(), 1), alpha);
  // A freshly made number file reads 0, so the first container number given from it is 1.
  EXPECT_EQ(ReadMaxNo(layout_.GroupDir(1)), 0) << "a readable number file in the group folder";

  const ProjectSummary beta = Create("Beta");
  EXPECT_EQ(beta.no, 2);
  // A main project takes its own place in OrdNo, and ChildOrdNo stays 0.
  EXPECT_EQ(Order(1), std::make_pair(1, 0));
  EXPECT_EQ(Order(2), std::make_pair(2, 0));

  // What the service does with a new group: a container number, and the
  // project in its list with its server's address.
  const int32_t first = [&] {
    DbTransaction tx(db());
    StoreTx store_tx(db());
    return AllocateContainerNo(store_tx, layout_, alpha.group);
  }();
  EXPECT_EQ(first, 1);
  const std::vector<TPrjData> listed = ReadProjectList(db(), ProjectSelection{true, {}});
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].Name, "Alpha");
  EXPECT_EQ(listed[0].SvrAddr, "10.0.0.1");
  EXPECT_TRUE(listed[0].ProjEnabled);
}

TEST_F(ProjectsTest, SubProjectsJoinTheirGroupOnItsServer) {
  const ProjectSummary alpha = Create("Alpha");
  Create("Beta");
  const ProjectSummary sub1 = Create("Alpha One", alpha.no);
  const ProjectSummary sub2 = Create("Alpha Two", alpha.no);
  EXPECT_EQ(sub1.group, alpha.no);
  EXPECT_EQ(sub1.server, alpha.server);
  EXPECT_EQ(sub2.no, 4);
  // Sub-projects take their group's OrdNo, 1, and count ChildOrdNo up from 1 in the order they are
  // created.
  EXPECT_EQ(Order(sub1.no), std::make_pair(1, 1)) << "the group's place, first in the group";
  EXPECT_EQ(Order(sub2.no), std::make_pair(1, 2));
  EXPECT_FALSE(std::filesystem::exists(layout_.GroupDir(sub1.no))) << "no group folder of its own";

  std::vector<std::string> names;
  for (const ProjectSummary& p : ListProjects(db())) names.push_back(p.name);
  // Beta was created before the sub-projects but lists after them: each group's members come right
  // after the group.
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "Alpha One", "Alpha Two", "Beta"}));
}

TEST_F(ProjectsTest, RefusedRequestsChangeNothing) {
  const ProjectSummary alpha = Create("Alpha");
  const ProjectSummary sub = Create("Alpha One", alpha.no);
  struct Case {
    const char* what;
    NewProject request;
  };
  // The fields are, in order, name, owner ID, server and group.
  const std::vector<Case> cases = {
      {"a taken name, letter case aside", {"ALPHA", {}, {}, {}}},
      {"an empty name", {"", {}, {}, {}}},
      {"a slash", {"a/b", {}, {}, {}}},
      {"a backslash", {"a\\b", {}, {}, {}}},
      {"a control character", {"a\tb", {}, {}, {}}},
      {"a name over 255 bytes", {std::string(256, 'x'), {}, {}, {}}},
      {"an unknown owner", {"Gamma", "nobody", {}, {}}},
      {"a repository server", {"Gamma", {}, 2, {}}},
      {"a server that does not exist", {"Gamma", {}, 9, {}}},
      {"a group that does not exist", {"Gamma", {}, {}, 9}},
      {"a sub-project as group", {"Gamma", {}, {}, sub.no}},
      {"the coordination project as group", {"Gamma", {}, {}, 0}},
      {"another server than the group's", {"Gamma", {}, 3, alpha.no}},
  };
  // Server 3 is seeded after the cases are built but before any of them runs. This gives "another
  // server than the group's" an existing project server to name, and it also leaves two project
  // servers, so a request without a server is refused.
  testdb::SeedServer(db(), 3, kSvrProject, "10.0.0.3", 10102);
  for (const Case& c : cases) {
    EXPECT_THROW(CreateProject(db(), c.request, &layout_), ProjectRefused) << c.what;
  }
  EXPECT_EQ(ListProjects(db()).size(), 2u);
  // None of the refused requests made a group folder, even though number 3 was free and is given
  // to Gamma below.
  EXPECT_FALSE(std::filesystem::exists(layout_.GroupDir(3)));

  try {
    CreateProject(db(), {"Gamma", {}, {}, {}}, &layout_);
    ADD_FAILURE() << "two project servers need a choice";
  } catch (const ProjectRefused& e) {
    EXPECT_NE(std::string(e.what()).find("#3 10.0.0.3:10102"), std::string::npos) << e.what();
  }
  // With server 3 and owner carol named, Gamma gets number 3 on server 3, owned by user 4.
  EXPECT_EQ(CreateProject(db(), {"Gamma", "carol", 3, {}}, &layout_),
            (ProjectSummary{3, 3, "Gamma", 3, 2, true, 4, "carol"}));
}

TEST_F(ProjectsTest, NoProjectServerNoAdministrator) {
  // With no servers and no users left, creation is refused. Once a project server exists, the
  // project is made with owner 0 "unassigned" and repository 0.
  testdb::ClearTables(db(), {"tblSvrConf", "tblUser"});
  EXPECT_THROW(Create("Alpha"), ProjectRefused);
  testdb::SeedServer(db(), 1, kSvrProject, "10.0.0.1", 10102);
  const ProjectSummary alpha = Create("Alpha");
  EXPECT_EQ(alpha.owner_no, 0);
  EXPECT_EQ(alpha.owner_id, "unassigned");
  EXPECT_EQ(alpha.repository, 0);
}

TEST_F(ProjectsTest, ANumberWhoseFolderIsLeftIsNotGivenAgain) {
  const ProjectSummary alpha = Create("Alpha");
  Create("Beta");
  // Beta's row went without its folders; a sub-project P3 folder is left too.
  db().SetSQL("delete from tblProject where No=2");
  db().ExecSQL();
  std::filesystem::create_directories(layout_.ContainerDir({alpha.no, 3, 0}));
  // Number 2 is skipped because Beta's group folder is still on disk, even though its row is gone.
  EXPECT_EQ(Create("Gamma").no, 3) << "a main project's own folder is its group folder";
  EXPECT_EQ(Create("Alpha One", alpha.no).no, 4) << "P3 of the group is taken";
  // With no layout, only rows are consulted: the highest is 4, so Delta gets 5.
  EXPECT_EQ(CreateProject(db(), {"Delta", {}, {}, {}}, nullptr).no, 5);
}

TEST_F(ProjectsTest, RenameEnableDisable) {
  Create("Alpha");
  Create("Beta");
  EXPECT_EQ(RenameProject(db(), 1, "Alpha 2").name, "Alpha 2");
  // The case-insensitive name check leaves the project's own row out, so a change of case alone is
  // accepted.
  EXPECT_EQ(RenameProject(db(), 1, "ALPHA 2").name, "ALPHA 2") << "its own name in another case";
  EXPECT_THROW(RenameProject(db(), 1, "beta"), ProjectRefused);
  EXPECT_THROW(RenameProject(db(), 1, "a\\b"), ProjectRefused);
  EXPECT_THROW(RenameProject(db(), 9, "Nine"), ProjectRefused);
  EXPECT_EQ(ReadProject(db(), 1)->name, "ALPHA 2");

  EXPECT_FALSE(EnableProject(db(), 2, false).enabled);
  EXPECT_FALSE(ReadProject(db(), 2)->enabled);
  EXPECT_TRUE(EnableProject(db(), 2, true).enabled);
  EXPECT_TRUE(ReadProject(db(), 2)->enabled);
  EXPECT_THROW(EnableProject(db(), 9, false), ProjectRefused);

  // The coordination project, number 0, is seeded only here; no earlier call in this test could
  // have reached it.
  testdb::SeedProject(db(), testdb::ProjectSeed(0, 0, "Coordinate"));
  EXPECT_THROW(EnableProject(db(), 0, false), ProjectRefused) << "the coordination project is left alone";
  EXPECT_THROW(RenameProject(db(), 0, "Other"), ProjectRefused);
}

// Four threads each create five names of their own, 20 numbers that must all be distinct. Each
// thread also tries "Shared i" for i = 0..4, and exactly one thread may win each of those names,
// giving 20 + 5 projects in total.
TEST_F(ProjectsTest, ConcurrentCreatorsGetDistinctNumbersAndOneName) {
  const DbSettings settings = Db().Settings();
  constexpr int kThreads = 4;
  std::mutex lock;
  std::vector<int32_t> numbers;
  int same_name_made = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Each thread opens its own connection from the same settings, so the creations run as
      // separate sessions.
      TDBControl own(settings);
      own.Connect();
      for (int i = 0; i < 5; ++i) {
        const ProjectSummary p =
            CreateProject(own, {"P" + std::to_string(t) + "-" + std::to_string(i), {}, {}, {}}, &layout_);
        bool made = false;
        try {
          CreateProject(own, {"Shared " + std::to_string(i), {}, {}, {}}, &layout_);
          made = true;
        } catch (const ProjectRefused&) {
        }
        // The mutex guards the shared vector and counter that all four threads write.
        const std::lock_guard<std::mutex> guard(lock);
        numbers.push_back(p.no);
        same_name_made += made ? 1 : 0;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(std::set<int32_t>(numbers.begin(), numbers.end()).size(), numbers.size());
  EXPECT_EQ(same_name_made, 5) << "each shared name made once";
  EXPECT_EQ(ListProjects(db()).size(), numbers.size() + 5);
}

}  // namespace
}  // namespace ksl
