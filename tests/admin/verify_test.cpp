// verify on an installation: each kind of disagreement planted into a clean
// one is found, healthy states are not reported, --repair moves strays to
// the quarantine and rewrites damaged number files without touching a row,
// and the command's exit status tells them apart.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "admin/admin.h"
#include "admin/commands.h"
#include "admin_test_util.h"
#include "shared/fileutil.h"
#include "store/log_store.h"
#include "support/seeds.h"

namespace ksl {
namespace {

// Used as both project number and group number; Log() puts it in both places of every address.
constexpr int32_t kGroup = 3;

// Store() and Sql() are public so the Plant lambdas, which get only a fixture reference, can reach
// the layout and the database.
class VerifyTest : public testdb::StoreTest {
 public:
  const LogStoreLayout& Store() const { return *layout_; }
  void Sql(const std::string& statement) {
    db().SetSQL(statement);
    db().ExecSQL();
  }

 protected:
  // Project 3 with container 10; logs 10/1 (with an attachment), 10/2 and
  // the project's own log 1; every folder, body and number file in place.
  void SetUp() override {
    StoreTest::SetUp();
    if (HasFatalFailure()) return;
    // The installation is built in home_ over the test database. The layout comes from its log
    // store root, and both must exist before Store() or Dir() is used.
    config_ = std::make_unique<TSvrPrjConfig>(test::MakeInstallation(home_.path(), Db()));
    layout_ = std::make_unique<LogStoreLayout>(LogStoreRoot(*config_));
    testdb::SeedProject(db(), testdb::ProjectSeed(kGroup, kGroup, "Alpha"));
    testdb::SeedContainer(db(), testdb::ContainerSeed(kGroup, 10, 0, "Plan"));
    // Each of the three logs gets a row, a body and an empty files folder. Container 0 holds the
    // project's own log, here 3/0/1.
    for (const LogRef& ref : {Log(10, 1), Log(10, 2), Log(0, 1)}) {
      testdb::SeedLog(db(), testdb::LogSeed(ref.at.project, ref.at.container, ref.log));
      test::WriteFileText(LogBodyPath(Dir(ref)), test::LogBody("body"));
      ASSERT_TRUE(ForceFolder(LogFilesDir(Dir(ref))));
    }
    // Only 10/1 has an attachment; its 8 bytes are why that row's Size gets +8 below.
    test::WriteFileText(LogFilesDir(Dir(Log(10, 1))) + "a.txt", "attached");
    // Sizes and counts as the service keeps them.
    db().SetSQL("update tblTaskLog set Size=:SIZE");
    db().SetParam("SIZE", static_cast<int32_t>(test::LogBody("body").size()));
    db().ExecSQL();
    db().SetSQL("update tblTaskLog set Size=Size+8 where TaskNo=10 and No=1");
    db().ExecSQL();
    // Container 10 holds two logs and the project one of its own; these counts match the rows just
    // seeded.
    db().SetSQL("update tblTask set LogCount=2");
    db().ExecSQL();
    db().SetSQL("update tblProject set LogCount=1");
    db().ExecSQL();
    // Each number file records the highest number in use below it: container 10 in the group, log
    // 2 in container 10, log 1 among the project's own logs.
    ASSERT_TRUE(SaveMaxNo(layout_->GroupDir(kGroup), 10));
    ASSERT_TRUE(SaveMaxNo(layout_->ContainerDir(Log(10, 0).at), 2));
    ASSERT_TRUE(SaveMaxNo(layout_->ContainerDir(Log(0, 0).at), 1));
  }

  // Log(c, 0).at serves as the address of container c wherever only a container is needed.
  static LogRef Log(int32_t container, int32_t log) { return {{kGroup, kGroup, container}, log}; }
  std::string Dir(const LogRef& ref) const { return layout_->LogDir(ref); }

  // KestrAdmin run as the administrator runs it; its exit status.
  int RunCommand(const std::string& args) {
    // EXPECT, not ASSERT: a missing executable is reported, yet the command still runs and returns
    // whatever status the shell gives.
    EXPECT_TRUE(test::HaveExecutable("KestrAdmin")) << "KSL_BIN_DIR must name the build's bin folder";
    const std::string command =
        test::BinDir() + "KestrAdmin --home " + home_.path() + " " + args + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    // A process that did not exit normally, for example one killed by a signal, gives -1 instead
    // of a status.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  test::TempDir home_;
  std::unique_ptr<TSvrPrjConfig> config_;
  std::unique_ptr<LogStoreLayout> layout_;
};

TEST_F(VerifyTest, ACleanInstallationAgrees) {
  // Default options check every server with no repair. The counts below are exactly what SetUp put
  // in place.
  const admin::VerifyResult result = admin::VerifyInstallation(*config_, {});
  EXPECT_TRUE(result.Clean()) << admin::DescribeVerify(result);
  EXPECT_EQ(result.store.logs, 3);
  EXPECT_EQ(result.store.bodies, 3);
  EXPECT_EQ(result.store.attachments, 1);
}

struct Plant {
  const char* name;
  std::function<std::string(VerifyTest&)> plant;  // makes the fault; returns the path it is found at
  admin::Finding kind;
};

class VerifyPlantTest : public VerifyTest, public ::testing::WithParamInterface<Plant> {};

// Exactly one finding is required, so a plant that also disturbs something else fails. The path
// must match the one the lambda returns.
TEST_P(VerifyPlantTest, FindsThePlantedDisagreementAndNothingElse) {
  const std::string path = GetParam().plant(*this);
  const admin::VerifyResult result = admin::VerifyInstallation(*config_, {});
  // ASSERT so found[0] is never read when nothing was found.
  ASSERT_EQ(result.store.found.size(), 1u) << admin::DescribeVerify(result);
  EXPECT_EQ(result.store.found[0].kind, GetParam().kind);
  EXPECT_EQ(result.store.found[0].path, path);
}

const Plant kPlants[] = {
    Plant{"RowWithoutFolder",
          [](VerifyTest& fixture) {
            // Deletes the folder of 10/2 while its row stays.
            const std::string dir = fixture.Store().LogDir({{kGroup, kGroup, 10}, 2});
            DeleteFolderTree(dir);
            return dir;
          },
          admin::Finding::kRowWithoutFolder},
    Plant{"LogFolderWithoutRow",
          [](VerifyTest& fixture) {
            // A body for log 7 of container 10, which has no row.
            const std::string dir = fixture.Store().LogDir({{kGroup, kGroup, 10}, 7});
            test::WriteFileText(LogBodyPath(dir), test::LogBody("left over"));
            return dir;
          },
          admin::Finding::kFolderWithoutRow},
    Plant{"ContainerFolderWithoutRow",
          [](VerifyTest& fixture) {
            // Container 44 has no row. Its folder is made by creating a nested files folder, yet
            // the finding names the container folder, not what is inside it.
            const std::string dir = fixture.Store().ContainerDir({kGroup, kGroup, 44});
            ForceFolder(dir + "1/files/");
            return dir;
          },
          admin::Finding::kFolderWithoutRow},
    Plant{"GroupFolderWithoutProject",
          [](VerifyTest& fixture) {
            // Group 8 has no project. Saving a number file is enough to bring its folder into
            // being, and the finding names the group folder.
            const std::string dir = fixture.Store().GroupDir(8);
            SaveMaxNo(dir, 5);
            return dir;
          },
          admin::Finding::kFolderWithoutRow},
    Plant{"FileInAContainerFolder",
          [](VerifyTest& fixture) {
            // A loose file directly in a container folder, beside the log folders.
            const std::string file = fixture.Store().ContainerDir({kGroup, kGroup, 10}) + "notes.txt";
            test::WriteFileText(file, "x");
            return file;
          },
          admin::Finding::kFileWithoutRow},
    Plant{"LogNumberFileDamaged",
          [](VerifyTest& fixture) {
            const std::string dir = fixture.Store().ContainerDir({kGroup, kGroup, 10});
            // Writing the plain text "12" over the number file makes it damaged. The finding names
            // the container folder, not the file.
            test::WriteFileText(NumberFilePath(dir), "12");
            return dir;
          },
          admin::Finding::kDamagedNumberFile},
    Plant{"GroupNumberFileEmpty",
          [](VerifyTest& fixture) {
            const std::string dir = fixture.Store().GroupDir(kGroup);
            // An empty number file is damaged, while a missing one counts as healthy (see
            // HealthyStatesAreNotReported).
            test::WriteFileText(NumberFilePath(dir), "");
            return dir;
          },
          admin::Finding::kDamagedNumberFile},
    Plant{"FileDroppedAmongAttachments",
          [](VerifyTest& fixture) {
            // Log 10/2's row has no attachment, so any file in its files folder is a stray.
            const std::string file = LogFilesDir(fixture.Store().LogDir({{kGroup, kGroup, 10}, 2})) + "x.bin";
            test::WriteFileText(file, "dropped in");
            return file;
          },
          admin::Finding::kFileWithoutRow},
    Plant{"AttachmentChangedBehindTheRow",
          [](VerifyTest& fixture) {
            const std::string dir = fixture.Store().LogDir({{kGroup, kGroup, 10}, 1});
            // The file grows past its 8 bytes, so the row's Size no longer equals body plus
            // attachments. The finding names the log folder.
            test::WriteFileText(LogFilesDir(dir) + "a.txt", "attached and more");
            return dir;
          },
          admin::Finding::kSizeDisagrees},
    Plant{"ContainerLogCount",
          [](VerifyTest& fixture) {
            // The rows still hold two logs for container 10. For count findings the path is a
            // label, not a file path.
            fixture.Sql("update tblTask set LogCount=3");
            return std::string("container 3/10");
          },
          admin::Finding::kLogCountWrong},
    Plant{"ProjectLogCount",
          [](VerifyTest& fixture) {
            // The project still has one log of its own.
            fixture.Sql("update tblProject set LogCount=0");
            return std::string("project 3");
          },
          admin::Finding::kLogCountWrong},
    Plant{"BodyCutShort",
          [](VerifyTest& fixture) {
            const std::string body = LogBodyPath(fixture.Store().LogDir({{kGroup, kGroup, 10}, 1}));
            const std::string whole = test::LogBody("a body of some length");
            // A well-formed body with its last 3 bytes cut off.
            test::WriteFileText(body, whole.substr(0, whole.size() - 3));
            return body;
          },
          admin::Finding::kDamagedBody},
    Plant{"BodyWithoutData",
          [](VerifyTest& fixture) {
            const std::string body = LogBodyPath(fixture.Store().LogDir({{kGroup, kGroup, 0}, 1}));
            // A body stream holding only its version entry and no log data.
            TStreamData only_version;
            only_version.WriteInteger("VER", 101);
            test::WriteFileText(body, only_version.Bytes());
            return body;
          },
          admin::Finding::kDamagedBody},
    Plant{"BodyOfPlainText",
          [](VerifyTest& fixture) {
            const std::string body = LogBodyPath(fixture.Store().LogDir({{kGroup, kGroup, 10}, 2}));
            // Text that is not in the LogBody form at all.
            test::WriteFileText(body, "just some text");
            return body;
          },
          admin::Finding::kDamagedBody},
};

INSTANTIATE_TEST_SUITE_P(Kinds, VerifyPlantTest, ::testing::ValuesIn(kPlants),
                         [](const ::testing::TestParamInfo<Plant>& param_info) {
                           // Each Plant's name becomes the test name, so names must be unique and
                           // made only of letters, digits and underscores, as gtest requires.
                           return std::string(param_info.param.name);
                         });

// What the service leaves behind in ordinary use is not a disagreement.
TEST_F(VerifyTest, HealthyStatesAreNotReported) {
  struct Healthy {
    const char* name;
    std::function<void()> make;
  };
  // The cases run one after another on the same fixture without undoing anything, so each verify
  // sees every earlier state as well as its own.
  const std::vector<Healthy> cases = {
      {"a log number file lagging its logs", [&] { SaveMaxNo(Store().ContainerDir(Log(10, 0).at), 1); }},
      {"a group number file lagging its containers", [&] { SaveMaxNo(Store().GroupDir(kGroup), 0); }},
      {"no group number file", [&] { ::unlink(NumberFilePath(Store().GroupDir(kGroup)).c_str()); }},
      {"a log without a body",
       [&] {
         // A log without a body is an empty body file together with a row Size of 0; they must
         // change together.
         test::WriteFileText(LogBodyPath(Dir(Log(10, 2))), "");
         Sql("update tblTaskLog set Size=0 where TaskNo=10 and No=2");
       }},
      {"a row whose size is clamped",
       [&] { Sql("update tblTaskLog set Size=2147483647 where No=1 and TaskNo=0"); }},
  };
  for (const Healthy& c : cases) {
    c.make();
    const admin::VerifyResult result = admin::VerifyInstallation(*config_, {});
    EXPECT_TRUE(result.Clean()) << c.name << "\n" << admin::DescribeVerify(result);
  }
}

TEST_F(VerifyTest, RepairQuarantinesStraysAndRewritesNumberFilesButKeepsEveryRow) {
  // Four faults at once: a stray log folder, a dropped attachment, a junk number file and a row
  // whose folder is gone.
  const std::string stray = Store().LogDir(Log(10, 7));
  test::WriteFileText(LogBodyPath(stray), test::LogBody("left over"));
  const std::string dropped = LogFilesDir(Dir(Log(10, 1))) + "dropped.txt";
  test::WriteFileText(dropped, "not from the service");
  test::WriteFileText(NumberFilePath(Store().ContainerDir(Log(10, 0).at)), "junk");
  const std::string missing = Dir(Log(0, 1));
  DeleteFolderTree(missing);

  admin::VerifyOptions repair;
  repair.repair = true;
  const admin::VerifyResult repaired = admin::VerifyInstallation(*config_, repair);
  ASSERT_TRUE(repaired.repair.has_value());
  // Two strays go to quarantine: the log-7 folder and dropped.txt. One number file is rewritten.
  // The missing folder could be fixed only by deleting its row, so repair leaves it.
  EXPECT_EQ(repaired.repair->quarantined, 2);
  EXPECT_EQ(repaired.repair->rewritten, 1);
  EXPECT_TRUE(repaired.repair->failures.empty());
  EXPECT_FALSE(FolderExists(stray));
  // Inside the quarantine, strays keep their project/container/log path from the store.
  EXPECT_EQ(test::ReadFileText(LogBodyPath(repaired.quarantine + "3/10/7/")), test::LogBody("left over"));
  EXPECT_EQ(test::ReadFileText(repaired.quarantine + "3/10/1/files/dropped.txt"), "not from the service");
  EXPECT_TRUE(FileExists(LogFilesDir(Dir(Log(10, 1))) + "a.txt")) << "the log's own attachment stays";
  // The rewritten number file holds 2, the highest log number in container 10.
  EXPECT_EQ(ReadMaxNo(Store().ContainerDir(Log(10, 0).at)), 2);

  // A plain verify afterwards must find only the row whose folder is gone.
  const admin::VerifyResult after = admin::VerifyInstallation(*config_, {});
  ASSERT_EQ(after.store.found.size(), 1u) << admin::DescribeVerify(after);
  EXPECT_EQ(after.store.found[0].kind, admin::Finding::kRowWithoutFolder) << "a row is never deleted";
  db().SetSQL("select count(*) from tblTaskLog");
  // All three seeded rows are still there after repair.
  EXPECT_EQ(db().ReadInt64(), 3);
}

TEST_F(VerifyTest, TheCommandsExitStatusTellsTheOutcomes) {
  EXPECT_EQ(RunCommand("verify"), admin::kExitOk);
  EXPECT_EQ(RunCommand("verify --help"), admin::kExitOk);
  // A non-numeric --server value is a usage error.
  EXPECT_EQ(RunCommand("verify --server x"), admin::kExitUsage);
  // Two paths are a usage error. A single path that does not exist is a failure ("no such backup")
  // and not a usage error.
  EXPECT_EQ(RunCommand("verify " + home_.File("a") + " " + home_.File("b")), admin::kExitUsage);
  EXPECT_EQ(RunCommand("verify " + home_.File("none")), admin::kExitFailed) << "no such backup";
  // restore and scrub without their arguments are usage errors.
  EXPECT_EQ(RunCommand("restore"), admin::kExitUsage);
  EXPECT_EQ(RunCommand("scrub"), admin::kExitUsage);
  // A real disagreement gets its own status, separate from both failure and success.
  DeleteFolderTree(Dir(Log(10, 2)));
  EXPECT_EQ(RunCommand("verify"), admin::kExitDisagreements);
}

}  // namespace
}  // namespace ksl
