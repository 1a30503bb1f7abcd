// KestrAdmin's project, user, discipline and distribute commands, run as an
// administrator runs them: what they store, what they refuse and with which
// exit status, and that the files they distribute are the console's.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "admin/commands.h"
#include "admin_test_util.h"
#include "console/core/groups_model.h"
#include "console/core/groups_store.h"
#include "console/core/messenger_tree.h"
#include "console/core/password.h"
#include "console/core/users_model.h"
#include "db/dbcontrol.h"
#include "shared/fileutil.h"
#include "shared/services.h"
#include "store/log_store.h"
#include "support/seeds.h"

namespace ksl {
namespace {

// Each test gets a fresh installation in its own temporary home, configured against the store
// test's database, with server row 2 seeded at that configuration's port; the project listings
// below report server 2 for what KestrAdmin creates.
class ManageTest : public testdb::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // A fatal failure in the base setup returns here, leaving config_ null and no server row
    // seeded.
    if (HasFatalFailure()) return;
    config_ = std::make_unique<TSvrPrjConfig>(test::MakeInstallation(home_.path(), Db()));
    testdb::SeedServer(db(), 2, kSvrProject, "127.0.0.1", config_->port);
  }

  struct Run {
    // Stays -1 when the pipe cannot be opened or the child did not exit normally.
    int status = -1;
    std::string out;
  };
  // KestrAdmin with `input` on its standard input (not a terminal).
  Run Admin(const std::string& args, const std::string& input = "") {
    // EXPECT rather than ASSERT: the command is still run, so the status checks of the calling
    // test fail as well.
    EXPECT_TRUE(test::HaveExecutable("KestrAdmin")) << "KSL_BIN_DIR must name the build's bin folder";
    // Input goes through a file redirected onto standard input, so the program never sees a
    // terminal; an empty `input` gives it immediate end of file.
    const std::string in = home_.File("stdin.txt");
    test::WriteFileText(in, input);
    const std::string command =
        test::BinDir() + "KestrAdmin --home " + home_.path() + " " + args + " <" + in + " 2>&1";
    Run run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
    const int status = ::pclose(pipe);
    // A child ended by a signal is reported as -1 rather than as an exit status.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
  }

  std::string StoredPassword(const std::string& id) {
    db().SetSQL("select PW from tblUser where ID=:ID");
    db().SetParam("ID", id);
    std::string pw;
    // `pw` stays empty when no user has this ID.
    db().ReadFirstRow([&pw](const DbRow& row) { pw = row[0].AsString(); });
    return pw;
  }

  test::TempDir home_;
  std::unique_ptr<TSvrPrjConfig> config_;
};

TEST_F(ManageTest, ProjectsFromTheTerminal) {
  EXPECT_EQ(Admin("project create Alpha").status, admin::kExitOk);
  // Project 1 is the first number given, and its group folder's number file proves the store was
  // prepared on this installation.
  EXPECT_TRUE(FileExists(NumberFilePath(LogStoreLayout(LogStoreRoot(*config_)).GroupDir(1))))
      << "this installation keeps the project: its group folder is made";
  EXPECT_EQ(Admin("project create \"Alpha Sub\" --parent 1").status, admin::kExitOk);
  EXPECT_EQ(Admin("project rename 2 Beta").status, admin::kExitOk);
  EXPECT_EQ(Admin("project disable 2").status, admin::kExitOk);
  const Run list = Admin("project list --json");
  EXPECT_EQ(list.status, admin::kExitOk);
  // Compared byte for byte, so field order and the trailing newline matter; both projects show
  // group 1, the second having been made with --parent 1.
  EXPECT_EQ(
      list.out,
      "[{\"no\":1,\"name\":\"Alpha\",\"group\":1,\"server\":2,\"enabled\":true,\"owner\":\"unassigned\"},"
      "{\"no\":2,\"name\":\"Beta\",\"group\":1,\"server\":2,\"enabled\":false,\"owner\":\"unassigned\"}]\n");

  struct Case {
    const char* args;
    int status;
  };
  // Malformed arguments expect kExitUsage; well-formed requests that clash with stored state, such
  // as a name differing from Alpha only by case, an unknown owner, server 7 or project 9, expect
  // kExitRefused.
  const std::vector<Case> cases = {
      {"project", admin::kExitUsage},
      {"project create", admin::kExitUsage},
      {"project create A B", admin::kExitUsage},
      {"project create Gamma --server", admin::kExitUsage},
      {"project create Gamma --parent x", admin::kExitUsage},
      {"project create alpha", admin::kExitRefused},
      {"project create Gamma --owner nobody", admin::kExitRefused},
      {"project create Gamma --server 7", admin::kExitRefused},
      {"project rename 1", admin::kExitUsage},
      {"project rename 9 Nine", admin::kExitRefused},
      {"project enable -1", admin::kExitUsage},
      {"project list --csv", admin::kExitUsage},
      {"project --help", admin::kExitOk},
  };
  // The arguments go into the failure message to name the case that broke.
  for (const Case& c : cases) EXPECT_EQ(Admin(c.args).status, c.status) << c.args;
}

TEST_F(ManageTest, UsersFromTheTerminal) {
  // The password is read as one line from standard input, not from the command line.
  const Run added = Admin("user add ann --name \"Ann Example\" --admin", "a-Secret-1\n");
  ASSERT_EQ(added.status, admin::kExitOk) << added.out;
  // The hash must equal what the console stores, so both can check the same password.
  EXPECT_EQ(StoredPassword("ann"), OldPasswordHash("a-Secret-1")) << "the console's stored form";
  EXPECT_EQ(added.out.find("a-Secret-1"), std::string::npos) << "the password is never shown";
  const Run list = Admin("user list --json");
  EXPECT_EQ(list.out,
            "[{\"no\":1,\"id\":\"ann\",\"name\":\"Ann Example\",\"discipline\":1,\"admin\":true}]\n")
      << "the first discipline is made for the first user";
  EXPECT_EQ(Admin("discipline add Builders --parent 1").status, admin::kExitOk);
  EXPECT_EQ(Admin("user add bob --name Bob --discipline 2", "b-Secret-2\n").status, admin::kExitOk);
  EXPECT_EQ(Admin("user passwd BOB", "b-Secret-3\n").status, admin::kExitOk) << "IDs ignore letter case";
  EXPECT_EQ(StoredPassword("bob"), OldPasswordHash("b-Secret-3"));
  EXPECT_EQ(Admin("project create Alpha").status, admin::kExitOk);
  EXPECT_NE(Admin("project list").out.find("ann"), std::string::npos) << "the first administrator owns it";

  struct Case {
    const char* args;
    const char* input;
    int status;
  };
  // An empty input (no password line) expects kExitFailed, while a password given as a flag is a
  // usage error and one with a space is refused.
  const std::vector<Case> cases = {
      {"user add carl --name Carl --password x", "c\n", admin::kExitUsage},
      {"user add carl", "c\n", admin::kExitUsage},
      {"user add carl --name Carl", "", admin::kExitFailed},
      {"user add carl --name Carl", "two words\n", admin::kExitRefused},
      {"user add ANN --name Ann", "a-Secret-1\n", admin::kExitRefused},
      {"user add a/b --name AB", "a-Secret-1\n", admin::kExitRefused},
      {"user add carl --name Carl --discipline 9", "c-Secret\n", admin::kExitRefused},
      {"user passwd nobody", "x-Secret\n", admin::kExitRefused},
      {"user delete", "", admin::kExitUsage},
      {"discipline add Orphans --parent 9", "", admin::kExitRefused},
  };
  for (const Case& c : cases) EXPECT_EQ(Admin(c.args, c.input).status, c.status) << c.args;

  // Deleting bob must remove him from the plain listing as well.
  EXPECT_EQ(Admin("user delete bob").status, admin::kExitOk);
  EXPECT_EQ(Admin("user list").out.find("bob"), std::string::npos);
}

TEST_F(ManageTest, DistributeWritesTheConsolesFiles) {
  ASSERT_EQ(Admin("user add ann --name Ann", "a-Secret-1\n").status, admin::kExitOk);
  ASSERT_EQ(Admin("distribute").status, admin::kExitOk);
  // The users and groups files are rebuilt here with the console's own models from the same
  // database, so any difference in bytes fails.
  const TSvrMainConfig main(home_.path());
  TMessengerTree users;
  LoadUserTree(db(), users);
  EXPECT_EQ(test::ReadFileText(main.UsersFile()), users.UsersFileBytes());
  TRoleGroupTree groups;
  groups.Build(ReadRoleGroups(db()));
  EXPECT_EQ(test::ReadFileText(main.GroupsFile()), groups.GroupsFileBytes(ReadAllMemberships(db())));
}

}  // namespace
}  // namespace ksl
