// The project service object: start-up against a database that answers, one
// that is not there yet, and a configuration that is not enabled.
#include "projsvc/proj_service.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/monitor_replies.h"
#include "projsvc_test_util.h"
#include "shared/config.h"
#include "shared/fileutil.h"
#include "support/testdb.h"

namespace ksl {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Writes ProjSvc.cfg into the home's "Conf/" with the given database settings
// and a free port; returns the port.
int WriteConfig(const std::string& home, const DbSettings& db, bool enabled = true) {
  // A second TSvrPrjConfig built on the same home reads this file back, so a test can change a few
  // fields after this call and save again without losing the database settings written here.
  TSvrPrjConfig config(home);
  config.db_host = db.host;
  config.db_name = db.database;
  config.db_user = db.user;
  config.db_password = db.password;
  // The port goes into the file and is also returned, so a caller probes the exact port the
  // service will read back from the configuration.
  config.port = test::FreePort();
  config.enabled = enabled;
  // The write goes through EXPECT_TRUE, so a failed save marks the test failed but still returns
  // the port.
  EXPECT_TRUE(config.SaveConfig());
  return config.port;
}

// Asks a running service's monitoring interface for its pool rows. -1 is returned both when no
// connection is made within 2000 ms and when the reply's status is not kOk, so a comparison with a
// real row count fails in either case.
int PoolSize(int port) {
  TSockClient client("127.0.0.1", port);
  if (!client.Connect(2000)) return -1;
  client.SetReadTimeout(5000);
  const MonitorReply<PoolRow> pool = AskPool(client);
  return pool.status == MonitorStatus::kOk ? static_cast<int>(pool.rows.size()) : -1;
}

// Settings of a database server that is not there.
DbSettings Unreachable() {
  DbSettings db;
  // A port from FreePort with nothing started on it, so the service's connection attempts fail and
  // it stays on its startup retry path.
  db.host = "127.0.0.1:" + std::to_string(test::FreePort());
  db.database = "kestrelune_demo";
  db.user = "kestrel";
  db.password = "kofu";
  return db;
}

// Runs each test against the database from testdb::DatabaseTest, reached through Db().
class ProjServiceTest : public testdb::DatabaseTest {};

// The service's limits are in bytes. With 2 MB and 9 MB in the file, the expected values are 2 <<
// 20 = 2097152 and 9 << 20 = 9437184.
TEST_F(ProjServiceTest, FrameLimitsComeFromTheConfiguration) {
  test::TempDir home;
  WriteConfig(home.path(), Db().Settings());
  TSvrPrjConfig config(home.path());
  config.max_packet_mb = 2;
  config.max_file_mb = 9;
  ASSERT_TRUE(config.SaveConfig());
  TKestreluneProjSrv service(home.path(), 10s);
  ASSERT_TRUE(service.ServiceStart());
  ASSERT_NE(service.Handler(), nullptr);
  EXPECT_EQ(service.Handler()->Limits().max_packet_body, int64_t{2} << 20);
  EXPECT_EQ(service.Handler()->Limits().max_file_body, int64_t{9} << 20);
  service.ServiceStop();
}

TEST_F(ProjServiceTest, ListensAtOnceWhenTheDatabaseAnswers) {
  test::TempDir home;
  const int port = WriteConfig(home.path(), Db().Settings());
  TKestreluneProjSrv service(home.path(), 10s);
  ASSERT_TRUE(service.ServiceStart());
  ASSERT_NE(service.Handler(), nullptr);
  EXPECT_EQ(service.Handler()->State(), TSockServer::kActive);
  EXPECT_FALSE(service.StartupTimerEnabled());
  // Ten pool rows, with the pool settings WriteConfig leaves as they are; -1 here would mean the
  // monitor could not be reached.
  EXPECT_EQ(PoolSize(port), 10);
  // The folders and the "_Proj" log were made.
  EXPECT_TRUE(FolderExists(home.path() + "Data/"));
  EXPECT_TRUE(FolderExists(home.path() + "Temp/"));
  // The log path is built from the home's Logs/ folder, the "_Proj" suffix and today's date, the
  // same way the service names its file.
  const std::string log = test::ReadFileText(LogFilePathFor(home.path() + "Logs/", "_Proj", DateTime::Now()));
  EXPECT_NE(log.find("[HIG] "), std::string::npos);
  EXPECT_NE(log.find("Project Service started...(Port #" + std::to_string(port) + ")"), std::string::npos)
      << log;

  // After the stop, the handler and config are released and the port is closed. The log is read
  // again because the copy above was taken before the stop message was written.
  service.ServiceStop();
  EXPECT_EQ(service.Handler(), nullptr);
  EXPECT_EQ(service.Config(), nullptr);
  EXPECT_FALSE(test::PortAnswers(port));
  EXPECT_NE(test::ReadFileText(LogFilePathFor(home.path() + "Logs/", "_Proj", DateTime::Now()))
                .find("Project Service Stopped."),
            std::string::npos);
}

// A database of an older schema would fail requests one by one: the service
// does not open its port and names the command that mends it.
TEST(ProjServiceSchemaTest, ADatabaseWithoutWhatItNeedsIsRefused) {
  // A database of its own rather than the fixture's, because a column is dropped from it. The
  // inner block ends the TDBControl connection before the service starts.
  testdb::TestDatabase database("projsvc_old_schema");
  {
    TDBControl db(database.Settings());
    db.Connect();
    db.SetSQL("alter table tblProject drop column LastTaskNo");
    db.ExecSQL();
  }
  test::TempDir home;
  const int port = WriteConfig(home.path(), database.Settings());
  TKestreluneProjSrv service(home.path(), 10s);
  // ServiceStart still returns true. The refusal shows only as a closed port and two log lines:
  // one naming the missing column and one naming the upgrade command.
  ASSERT_TRUE(service.ServiceStart());
  EXPECT_FALSE(test::PortAnswers(port));
  const std::string log = test::ReadFileText(LogFilePathFor(home.path() + "Logs/", "_Proj", DateTime::Now()));
  EXPECT_NE(log.find("column tblProject.LastTaskNo"), std::string::npos) << log;
  EXPECT_NE(log.find("run KestrAdmin schema upgrade"), std::string::npos) << log;
  service.ServiceStop();
}

TEST_F(ProjServiceTest, NotEnabledDoesNotStart) {
  test::TempDir home;
  const int port = WriteConfig(home.path(), Db().Settings(), /*enabled=*/false);
  TKestreluneProjSrv service(home.path(), 10s);
  // With enabled false, the start returns false and no handler is created. The reason is still
  // logged, so a log exists without a running service.
  EXPECT_FALSE(service.ServiceStart());
  EXPECT_EQ(service.Handler(), nullptr);
  EXPECT_FALSE(test::PortAnswers(port));
  const std::string log = test::ReadFileText(LogFilePathFor(home.path() + "Logs/", "_Proj", DateTime::Now()));
  EXPECT_NE(log.find("Project Service is not enabled"), std::string::npos) << log;
}

TEST_F(ProjServiceTest, StoppingWhileWaitingForTheDatabaseNeverListens) {
  test::TempDir home;
  const int port = WriteConfig(home.path(), Unreachable());
  // A 100 ms retry interval means the 350 ms sleep below lets several retries run. The later check
  // for at least two "Can not Connect" lines depends on that.
  TKestreluneProjSrv service(home.path(), 100ms);
  ASSERT_TRUE(service.ServiceStart()) << "an unreachable database does not fail the start";
  ASSERT_NE(service.Handler(), nullptr);
  EXPECT_EQ(service.Handler()->State(), TSockServer::kStopped);
  EXPECT_TRUE(service.StartupTimerEnabled());
  std::this_thread::sleep_for(350ms);  // a few retries
  EXPECT_FALSE(test::PortAnswers(port));

  service.ServiceStop();
  EXPECT_EQ(service.Handler(), nullptr);
  EXPECT_EQ(service.Config(), nullptr);
  EXPECT_FALSE(service.StartupTimerEnabled());
  // Three intervals after the stop, the port is checked again to show that no retry left running
  // opens it late.
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(test::PortAnswers(port));
  const std::string log = test::ReadFileText(LogFilePathFor(home.path() + "Logs/", "_Proj", DateTime::Now()));
  EXPECT_GE(test::CountLines(log, "DB Pool : Can not Connect Database"), 2) << log;
  // The password from Unreachable() is searched for so the connection-error lines are shown to
  // leave it out.
  EXPECT_EQ(log.find("kofu"), std::string::npos) << "the password never reaches the log";
}

// Settings the service cannot run with end the start with a reason, in the
// log where there is one, instead of a service that says it started and
// retries for ever or runs without a log.
TEST(ProjServiceSettingsTest, UnusableSettingsFailTheStart) {
  // Port 0 lets the system choose a port. The socket stays open through the whole loop so the
  // "port in use" case finds that port taken.
  ListenSocket taken(0);
  struct Case {
    const char* name;
    std::function<void(TSvrPrjConfig&, const std::string& home)> set;
    const char* logged;  // empty: no log can be written
  };
  // Each case changes one setting of an otherwise valid file. An empty logged text marks the case
  // where no log folder can be made, so only the return value and the timer are checked there.
  const std::vector<Case> cases = {
      {"port -1", [](TSvrPrjConfig& c, const std::string&) { c.port = -1; },
       "Project Service cannot start : PORT -1 is not a port number (1-65535)"},
      {"port 70000", [](TSvrPrjConfig& c, const std::string&) { c.port = 70000; },
       "Project Service cannot start : PORT 70000 is not a port number (1-65535)"},
      {"port in use", [&](TSvrPrjConfig& c, const std::string&) { c.port = taken.Port(); },
       "Project Service cannot start : Cannot listen on port"},
      {"log folder under a file",
       [](TSvrPrjConfig& c, const std::string& home) {
         // A plain file named "plain" means plain/Logs/ can never be created as a folder.
         test::WriteFileText(home + "plain", "x");
         c.logs_dir = home + "plain/Logs/";
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir home;
    // Using an unreachable database keeps the good-settings path from listening, so a false start
    // here comes from the changed setting.
    WriteConfig(home.path(), Unreachable());
    TSvrPrjConfig config(home.path());
    c.set(config, home.path());
    ASSERT_TRUE(config.SaveConfig());
    TKestreluneProjSrv service(home.path(), 100ms);
    EXPECT_FALSE(service.ServiceStart());
    EXPECT_FALSE(service.StartupTimerEnabled());
    service.ServiceStop();
    // logged always points at a literal, so its first character tells the empty case apart.
    if (*c.logged != '\0') {
      const std::string log =
          test::ReadFileText(LogFilePathFor(home.path() + "Logs/", "_Proj", DateTime::Now()));
      // LineWith gives the line holding the text. rfind with position 0 returns 0 only when that
      // line begins with the "[ERR] " tag.
      EXPECT_EQ(test::LineWith(log, c.logged).rfind("[ERR] ", 0), 0u) << log;
      EXPECT_EQ(log.find("Project Service started"), std::string::npos) << log;
    }
  }
}

TEST(ProjServiceSettingsTest, ADamagedConfigurationIsNamedInTheLog) {
  test::TempDir home;
  ForceFolder(home.path() + "Conf/");
  // One control byte repeated 100 times. ServiceStart's result is not checked; only the log line
  // naming the full path of the file matters.
  test::WriteFileText(home.path() + "Conf/ProjSvc.cfg", std::string(100, '\x08'));
  TKestreluneProjSrv service(home.path(), 10s);
  service.ServiceStart();
  service.ServiceStop();
  const std::string log = test::ReadFileText(LogFilePathFor(home.path() + "Logs/", "_Proj", DateTime::Now()));
  const std::string line =
      test::LineWith(log, "Configuration file " + home.path() + "Conf/ProjSvc.cfg is damaged");
  EXPECT_EQ(line.rfind("[ERR] ", 0), 0u) << log;
}

// The interval comes from the constructor argument when one is given. Otherwise it comes from
// kStartupRetryEnv in milliseconds, and otherwise it is 10000 ms. A value that is not a number,
// such as "soon", falls back to 10000 ms.
TEST(ProjServiceIntervalTest, RetryIntervalIsTenSecondsUnlessOverridden) {
  ::unsetenv(kStartupRetryEnv);
  EXPECT_EQ(TKestreluneProjSrv("/nonexistent/").StartupInterval(), 10000ms);
  ::setenv(kStartupRetryEnv, "250", 1);
  EXPECT_EQ(TKestreluneProjSrv("/nonexistent/").StartupInterval(), 250ms);
  ::setenv(kStartupRetryEnv, "soon", 1);
  EXPECT_EQ(TKestreluneProjSrv("/nonexistent/").StartupInterval(), 10000ms);
  ::unsetenv(kStartupRetryEnv);
  EXPECT_EQ(TKestreluneProjSrv("/nonexistent/", 1500ms).StartupInterval(), 1500ms);
}

TEST(ProjServiceInstallTest, InstallingWritesTheDescriptionIntoTheUnit) {
  // The test stops here instead of guessing where the built binary lies.
  const char* bin = std::getenv("KSL_BIN_DIR");
  ASSERT_NE(bin, nullptr) << "KSL_BIN_DIR names the build's bin folder (set by CTest)";
  test::TempDir units;
  test::TempDir home;
  const std::string exe = std::string(bin) + "/KestrProjSvr";
  // "timeout": a switch the host did not take would run the service instead.
  const std::string install = "KSL_SYSTEMD_DIR='" + units.path() + "' timeout 20 '" + exe +
                              "' -INSTALL -SILENT --home '" + home.path() + "' > /dev/null 2>&1";
  // KSL_SYSTEMD_DIR sends the unit file to the temporary folder. std::system returns 0 only if the
  // command exits 0, and timeout ends it with a non-zero status after 20 s.
  ASSERT_EQ(std::system(install.c_str()), 0);
  const std::string unit = test::ReadFileText(units.path() + "KestreluneProjSrv.service");
  // The description is matched character for character as the installer writes it.
  EXPECT_NE(unit.find("Description=Kestrelune Project Service - Control Conatiner, Logs, Gantt Chart, "
                      "Permissions etc..."),
            std::string::npos)
      << unit;
  // The unit must name the very binary that installed it.
  EXPECT_NE(unit.find(exe), std::string::npos) << unit;
  const std::string uninstall =
      "KSL_SYSTEMD_DIR='" + units.path() + "' timeout 20 '" + exe + "' -UNINSTALL -SILENT > /dev/null 2>&1";
  EXPECT_EQ(std::system(uninstall.c_str()), 0);
  // Uninstall takes no --home, yet must remove the unit from the same KSL_SYSTEMD_DIR folder.
  EXPECT_FALSE(FileExists(units.path() + "KestreluneProjSrv.service"));
}

// A database server of its own, started only after the service: the service
// must begin listening within one retry of the server coming up.
class LateDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* source = std::getenv("KSL_SOURCE_DIR");
    // KSL_SOURCE_DIR, when set at run time, takes the place of the compiled-in
    // KSL_TEST_SOURCE_DIR.
    script_ = std::string(source != nullptr ? source : KSL_TEST_SOURCE_DIR) + "/scripts/testdb.sh";
    db_dir_ = db_parent_.path() + "db";
  }
  void TearDown() override {
    // service_ is null when a test ended before creating it. The service is stopped before the
    // database script stops the server.
    if (service_) service_->ServiceStop();
    service_.reset();
    Script("stop");
  }
  // Script output is appended to testdb.log beside the database folder, which the assertions print
  // on failure. The raw std::system status is returned, 0 on success.
  int Script(const std::string& action) {
    const std::string command = "bash '" + script_ + "' " + action + " '" + db_dir_ + "' >> '" +
                                db_parent_.path() + "testdb.log' 2>&1";
    return std::system(command.c_str());
  }

  test::TempDir db_parent_;
  test::TempDir home_;
  std::string script_;
  std::string db_dir_;
  std::unique_ptr<TKestreluneProjSrv> service_;
};

TEST_F(LateDatabaseTest, ListeningBeginsWithinOneRetryOfTheDatabaseComingUp) {
  // The private server's unix socket, where nothing listens yet.
  DbSettings db = Unreachable();
  db.host = db_dir_ + "/mysqld.sock";
  // The host is a unix socket path, and the check keeps it within the size of a unix socket
  // address (sun_path is 108 bytes on Linux).
  ASSERT_LT(db.host.size(), 100u);
  const int port = WriteConfig(home_.path(), db);
  const auto interval = 1000ms;
  service_ = std::make_unique<TKestreluneProjSrv>(home_.path(), interval);
  ASSERT_TRUE(service_->ServiceStart());
  EXPECT_EQ(service_->Handler()->State(), TSockServer::kStopped);
  EXPECT_FALSE(test::PortAnswers(port));

  ASSERT_EQ(Script("start"), 0) << test::ReadFileText(db_parent_.path() + "testdb.log");
  // Timing starts once the script reports the server up. WaitFor then polls for up to 10000 ms
  // until the handler turns kActive.
  const auto up = Clock::now();
  ASSERT_TRUE(test::WaitFor([&] { return service_->Handler()->State() == TSockServer::kActive; }, 10000));
  const auto waited = Clock::now() - up;
  // With a 1000 ms interval, the service must be active within 2500 ms of the server starting: at
  // most one interval of waiting plus 1500 ms for the check, connect and pool fill.
  EXPECT_LE(waited, interval + 1500ms) << "within one retry (plus the time of the check itself)";
  EXPECT_FALSE(service_->StartupTimerEnabled());
  // The pool is built in full once listening begins, the same ten rows as when the database
  // answered at start.
  EXPECT_EQ(PoolSize(port), 10);
}

}  // namespace
}  // namespace ksl
