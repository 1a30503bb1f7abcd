// The service host's command line and its systemd unit files. Running a
// service in the foreground is tested through the service executables.
#include "net/service_host.h"

#include <gtest/gtest.h>

#include <fstream>

#include "net_test_util.h"
#include "shared/config.h"
#include "shared/log.h"

namespace ksl {
namespace {

TEST(ServiceHostTest, CommandLineSwitches) {
  struct Case {
    std::vector<std::string> args;
    HostAction action;
    bool silent;
  };
  const Case cases[] = {
      {{}, HostAction::kRun, false},
      {{"-DEBUG"}, HostAction::kDebug, false},
      {{"-debug"}, HostAction::kDebug, false},
      {{"/Debug"}, HostAction::kDebug, false},
      {{"DEBUG"}, HostAction::kRun, false},         // a switch needs its "-" or "/"
      {{"-x", "-DEBUG"}, HostAction::kRun, false},  // only as the first argument
      {{"-VERSION"}, HostAction::kVersion, false},
      {{"-install"}, HostAction::kInstall, false},
      {{"/INSTALL", "/silent"}, HostAction::kInstall, true},
      {{"-SILENT", "-UNINSTALL"}, HostAction::kUninstall, true},
      {{"--uninstall"}, HostAction::kUninstall, false},
  };
  for (const Case& c : cases) {
    const HostCommand command = ParseHostCommand(c.args);
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    EXPECT_EQ(command.action, c.action) << joined;
    EXPECT_EQ(command.silent, c.silent) << joined;
  }
}

TEST(ServiceHostTest, UnitFileRunsTheProgramWithItsHome) {
  const ServiceInfo info{kSvrUpgrade, "Test Service 100% sure"};
  const std::string text = UnitFileText(info, "/opt/kestrel/bin/KestrUpgdSvr", "/srv/kestrel home/");
  EXPECT_NE(text.find("Description=Test Service 100%% sure\n"), std::string::npos) << text;
  EXPECT_NE(text.find("ExecStart=/opt/kestrel/bin/KestrUpgdSvr --home \"/srv/kestrel home/\"\n"),
            std::string::npos)
      << text;
  // A service that must not run exits with 0 and stays stopped: the unit
  // restarts on failure only, and 0 is not made to count as one.
  EXPECT_NE(text.find("Restart=on-failure\n"), std::string::npos);
  EXPECT_EQ(text.find("Restart=always"), std::string::npos);
  EXPECT_EQ(text.find("RestartForceExitStatus"), std::string::npos);
  EXPECT_NE(text.find("WantedBy=multi-user.target\n"), std::string::npos);
  // Each connection holds a descriptor; systemd's default of 1024 is far
  // below the connection cap.
  EXPECT_NE(text.find("LimitNOFILE=65536\n"), std::string::npos) << text;
}

TEST(ServiceHostTest, InstallWritesAndUninstallRemovesTheUnit) {
  test::TempDir dir;
  const ServiceInfo info{kSvrUpgrade, "Test Service"};
  const std::string unit = dir.path() + "KestreluneUpgdSrv.service";
  std::string error;
  ASSERT_TRUE(InstallService(info, "/usr/bin/KestrTest", "/srv/k/", dir.path(), false, &error)) << error;
  EXPECT_EQ(test::ReadFileText(unit), UnitFileText(info, "/usr/bin/KestrTest", "/srv/k/"));
  ASSERT_TRUE(UninstallService(info, dir.path(), false, &error)) << error;
  EXPECT_FALSE(std::filesystem::exists(unit));
  EXPECT_FALSE(UninstallService(info, dir.path(), false, &error));
  EXPECT_NE(error.find("not installed"), std::string::npos);
  EXPECT_FALSE(InstallService(info, "/usr/bin/KestrTest", "/srv/k/", dir.path() + "missing/", false, &error));
  EXPECT_NE(error.find("Cannot write"), std::string::npos);
}

// A service started after a long stop lets its old daily files go before
// its first line, and only its own.
TEST(ServiceHostTest, OpeningTheLogAppliesTheRetention) {
  test::TempDir dir;
  TSvrPrjConfig config(dir.path());
  config.log_keep_days = 3;
  const DateTime today = DateTime::Now();
  const std::string old_proj = LogFilePathFor(config.logs_dir, "_Proj", today.AddDays(-4));
  const std::string kept_proj = LogFilePathFor(config.logs_dir, "_Proj", today.AddDays(-3));
  const std::string old_upgd = LogFilePathFor(config.logs_dir, "_Upgd", today.AddDays(-40));
  std::filesystem::create_directories(config.logs_dir);
  for (const std::string& path : {old_proj, kept_proj, old_upgd}) std::ofstream(path) << "line\r\n";
  ASSERT_TRUE(OpenServiceLog(config));
  EXPECT_FALSE(std::filesystem::exists(old_proj));
  EXPECT_TRUE(std::filesystem::exists(kept_proj));
  EXPECT_TRUE(std::filesystem::exists(old_upgd));
  SetLogRetention(0);
}

}  // namespace
}  // namespace ksl
