// KestrConfig changing and showing a service's settings in a fresh home.
#include <gtest/gtest.h>

#include "net/net_test_util.h"
#include "shared/config.h"

namespace ksl {
namespace {

// Runs the KestrConfig program from BinDir with the given arguments and waits for its exit code
// and output.
test::ChildResult RunTool(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {test::BinDir() + "KestrConfig"};
  argv.insert(argv.end(), args.begin(), args.end());
  test::Child child(argv);
  return child.Wait();
}

TEST(KestrConfigTest, SetsAndShowsTheLimits) {
  test::TempDir home;
  // The home switch may follow the service's name.
  EXPECT_EQ(RunTool({"proj", "--home", home.path(), "MAX_PACKET_MB=2", "MAX_FILE_MB=8192"}).exit_code, 0);
  const TSvrPrjConfig saved(home.path());
  EXPECT_EQ(saved.max_packet_mb, 2);
  EXPECT_EQ(saved.max_file_mb, 8192);

  // The "--home=" form stands before the service name here, the opposite order to the call above.
  const test::ChildResult shown = RunTool({"--home=" + home.path(), "proj"});
  EXPECT_EQ(shown.exit_code, 0);
  EXPECT_NE(shown.out.find("MAX_PACKET_MB 2 MiB\n"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("MAX_FILE_MB 8192 MiB\n"), std::string::npos) << shown.out;
}

TEST(KestrConfigTest, RefusesALimitThatIsNotPositive) {
  test::TempDir home;
  // Zero, negative and non-numeric limits must all exit with 2.
  for (const char* setting : {"MAX_PACKET_MB=0", "MAX_FILE_MB=-1", "MAX_FILE_MB=many"}) {
    EXPECT_EQ(RunTool({"--home", home.path(), "upgd", setting}).exit_code, 2) << setting;
  }
  // Refusals must leave no configuration file behind, not even an empty one.
  EXPECT_FALSE(std::filesystem::exists(home.path() + "Conf/UpgdSvc.cfg")) << "nothing was saved";
}

TEST(KestrConfigTest, TakesAListOfDatabaseHostsAndRefusesABadOne) {
  test::TempDir home;
  // A bracketed IPv6 address with its port counts as a valid host.
  const std::string cluster = "10.0.0.1:3306,10.0.0.2:3306,[::1]:3307";
  EXPECT_EQ(RunTool({"--home", home.path(), "proj", "DBH=" + cluster}).exit_code, 0);
  EXPECT_EQ(TSvrPrjConfig(home.path()).db_host, cluster);
  // A trailing comma and the port 70000, which is above 65535, must each be refused as a whole
  // list.
  for (const char* setting : {"DBH=10.0.0.1:3306,", "DBH=10.0.0.1:3306,db2:70000"}) {
    EXPECT_EQ(RunTool({"--home", home.path(), "proj", setting}).exit_code, 2) << setting;
  }
  EXPECT_EQ(TSvrPrjConfig(home.path()).db_host, cluster) << "the refused lists were not saved";
}

}  // namespace
}  // namespace ksl
