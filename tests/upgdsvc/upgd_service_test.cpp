// The upgrade service object and the KestrUpgdSvr program as an operator
// runs it: debug mode in a fresh home, SIGTERM, -VERSION, INSTALL/UNINSTALL.
#include "upgdsvc/upgd_service.h"

#include <gtest/gtest.h>

#include "net/net_test_util.h"
#include "net/sock_client.h"

namespace ksl {
namespace {

using test::TempDir;

// An ASSERT in a void helper returns only from the helper. The calling test goes on, with the
// failure recorded.
void WriteConfig(const std::string& home, int port, bool enabled, const std::string& version) {
  TSvrUpgradeConfig config(home);
  config.port = port;
  config.enabled = enabled;
  config.client_version = version;
  ASSERT_TRUE(config.SaveConfig());
}

// Asks for an upgrade from an old version and receives the archive.
void CheckUpgradeExchange(int port, const std::string& home, const std::string& archive) {
  TSockClient client("127.0.0.1", port);
  ASSERT_TRUE(client.Connect(2000)) << client.LastError();
  client.SetReadTimeout(5000);
  TCmdPacket request(CMD_UPDATE, 0, 0, "", 0, SUB_UPD_GET_UPDATE);
  // The version is older than v2.0.0, so the archive must follow the reply.
  request.Params().WriteShortString("VERSION", "v0.9.48a");
  ASSERT_EQ(client.Send(request), kIoOk);
  TCmdPacket reply;
  ASSERT_EQ(client.Receive(reply), kIoOk);
  ASSERT_EQ(reply.Result, kResultOk);
  reply.Params().Rewind();
  EXPECT_EQ(reply.Params().ReadShortString("VERSION"), "v2.0.0");
  EXPECT_EQ(reply.Params().ReadInteger("FILESIZE"), static_cast<int32_t>(archive.size()));
  const std::string got = home + "got.zip";
  ASSERT_EQ(RecvFile(got, *client.Conn()), kIoOk);
  EXPECT_EQ(test::ReadFileText(got), archive);
}

// The files are named for v2.0.0, the client version that the tests also pass to WriteConfig.
void PlaceUpgrade(const std::string& home, const std::string& archive) {
  TSvrUpgradeConfig config(home);
  test::WriteFileText(config.UpgradeDescFile("v2.0.0"), "Version : v2.0.0\r\n\r\nNew\r\n");
  test::WriteFileText(config.UpgradeZipFile("v2.0.0"), archive);
}

TEST(UpgdServiceTest, StartAndStopRoutines) {
  TempDir home;
  const int port = test::FreePort();
  WriteConfig(home.path(), port, true, "v2.0.0");
  PlaceUpgrade(home.path(), "PK-archive");
  TUpgdService service(home.path());
  ASSERT_TRUE(service.ServiceStart());
  // ServiceStart must create each of these folders in a fresh home.
  for (const char* folder : {"Data/", "Temp/", "Conf/", "Logs/"}) {
    EXPECT_TRUE(std::filesystem::is_directory(home.path() + folder)) << folder;
  }
  CheckUpgradeExchange(port, home.path(), "PK-archive");
  service.ServiceStop();
  // After the stop, neither the server nor the configuration is kept.
  EXPECT_EQ(service.Server(), nullptr);
  EXPECT_EQ(service.Config(), nullptr);
  const std::string logs = test::ReadLogs(home.path() + "Logs/");
  EXPECT_EQ(test::LineWith(logs, "Upgrade Service started...(Port #" + std::to_string(port) + ")")
                .rfind("[HIG] ", 0),
            0u)
      << logs;
  EXPECT_EQ(test::LineWith(logs, "Upgrade Service Stopped.").rfind("[HIG] ", 0), 0u) << logs;
  // The port no longer accepts connections once the service has stopped.
  EXPECT_EQ(TSocketConnection::Connect("127.0.0.1", port, 1000), nullptr);
}

TEST(UpgdServiceTest, DisabledOrPortInUseDoesNotStart) {
  {
    TempDir home;
    WriteConfig(home.path(), test::FreePort(), false, "v2.0.0");
    TUpgdService service(home.path());
    EXPECT_FALSE(service.ServiceStart());
    EXPECT_EQ(service.Server(), nullptr);
    // A disabled service logs nothing with "started".
    EXPECT_EQ(test::ReadLogs(home.path() + "Logs/").find("started"), std::string::npos);
  }
  {
    TempDir home;
    // Holds a port chosen by the system until the end of the block, so the service cannot listen
    // on it.
    TListenSocket taken(0);
    WriteConfig(home.path(), taken.Port(), true, "v2.0.0");
    TUpgdService service(home.path());
    EXPECT_FALSE(service.ServiceStart());
    const std::string logs = test::ReadLogs(home.path() + "Logs/");
    EXPECT_EQ(test::LineWith(logs, "Upgrade Service cannot start : Cannot listen on port " +
                                       std::to_string(taken.Port()))
                  .rfind("[ERR] ", 0),
              0u)
        << logs;
  }
}

TEST(UpgdServiceTest, FrameLimitsComeFromTheConfiguration) {
  TempDir home;
  const int port = test::FreePort();
  {
    TSvrUpgradeConfig config(home.path());
    config.port = port;
    config.max_packet_mb = 1;
    config.max_file_mb = 7;
    config.max_request_mb = 2;
    config.max_connections = 9;
    config.first_frame_sec = 11;
    config.stall_sec = 12;
    config.packet_budget_mb = 13;
    ASSERT_TRUE(config.SaveConfig());
  }
  TUpgdService service(home.path());
  ASSERT_TRUE(service.ServiceStart());
  // Megabyte settings become bytes by shifting left 20 bits, so 1 gives 1048576. Seconds become
  // milliseconds, so 11 gives 11000.
  EXPECT_EQ(service.Server()->Limits().max_packet_body, int64_t{1} << 20);
  EXPECT_EQ(service.Server()->Limits().max_file_body, int64_t{7} << 20);
  EXPECT_EQ(service.Server()->Limits().max_request_body, int64_t{2} << 20);
  const ConnectionLimits& conn = service.Server()->ConnLimits();
  EXPECT_EQ(conn.max_connections, 9);
  EXPECT_EQ(conn.first_frame_ms, 11000);
  EXPECT_EQ(conn.stall_ms, 12000);
  EXPECT_EQ(conn.packet_budget, int64_t{13} << 20);

  // A packet announced over the limit ends the connection at once.
  auto raw = test::ConnectRaw(port);
  // One byte over the 1 MiB packet limit: 1048577. With a matching check value, the size alone is
  // the cause for closing.
  const int64_t size = (int64_t{1} << 20) + 1;
  const std::string header = test::RawHeader(kFrameMagic, size, FrameCheck(size), false);
  ASSERT_EQ(raw->Write(header.data(), header.size()), IoStatus::kOk);
  EXPECT_TRUE(test::PeerCloses(*raw));
  service.ServiceStop();
  const std::string logs = test::ReadLogs(home.path() + "Logs/");
  EXPECT_NE(logs.find("Frame over the limit of 1048576 bytes from 127.0.0.1"), std::string::npos) << logs;
}

// ---------------------------------------------------------------- the program

std::string Program() { return test::BinDir() + "KestrUpgdSvr"; }

// Tries for up to 10 seconds, with each connection attempt limited to 200 ms.
bool WaitForPort(int port) {
  return test::WaitFor([port] { return TSocketConnection::Connect("127.0.0.1", port, 200) != nullptr; },
                       10000);
}

TEST(UpgdProgramTest, DebugModeServesARealClientUntilSigterm) {
  TempDir home;
  const int port = test::FreePort();
  WriteConfig(home.path(), port, true, "v2.0.0");
  std::string archive(100000, 'z');
  PlaceUpgrade(home.path(), archive);

  // The list type is given explicitly because a string literal and nullptr cannot be deduced to
  // one element type.
  for (const char* mode : std::initializer_list<const char*>{
           "-debug", nullptr}) {  // the debug switch in lower case, then as systemd runs it
    SCOPED_TRACE(mode ? mode : "no switch");
    std::vector<std::string> args = {Program()};
    if (mode) args.push_back(mode);
    args.insert(args.end(), {"--home", home.path()});
    test::Child child(args);
    ASSERT_TRUE(WaitForPort(port));
    CheckUpgradeExchange(port, home.path(), archive);
    // SIGTERM is the normal stop, so the program must exit with 0 in both modes.
    child.Signal(SIGTERM);
    const test::ChildResult result = child.Wait();
    EXPECT_EQ(result.exit_code, 0);
  }
  const std::string logs = test::ReadLogs(home.path() + "Logs/");
  // Both runs share one home and one log folder, so each line appears twice.
  EXPECT_EQ(test::CountLines(logs, "Upgrade Service started...(Port #" + std::to_string(port) + ")"), 2);
  EXPECT_EQ(test::CountLines(logs, "Upgrade Service Stopped."), 2) << logs;
}

// systemd restarts a unit that fails (Restart=on-failure): a service that
// must not run ends with success, so it stays stopped.
TEST(UpgdProgramTest, DisabledServiceStaysStopped) {
  TempDir home;
  WriteConfig(home.path(), test::FreePort(), false, "v2.0.0");
  for (const char* mode : {"-DEBUG", "--home"}) {  // in a terminal, then as systemd runs it
    SCOPED_TRACE(mode);
    // Through a shell, so standard error is read as well.
    std::vector<std::string> args = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", Program(), mode};
    // When the mode is "--home" itself, the path must follow it directly.
    if (std::string(mode) != "--home") args.push_back("--home");
    args.push_back(home.path());
    test::Child child(args);
    const test::ChildResult result = child.Wait();
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_NE(result.out.find("Kestrelune Upgrade is not enabled"), std::string::npos) << result.out;
  }
  const std::string logs = test::ReadLogs(home.path() + "Logs/");
  EXPECT_EQ(test::CountLines(logs, "Kestrelune Upgrade is not enabled"), 2) << logs;
  EXPECT_EQ(logs.find("started"), std::string::npos) << logs;
}

TEST(UpgdProgramTest, VersionPrintsTwoLinesWhereverTheHomeStands) {
  TempDir home;
  // Were the switch missed, the service would run: on a port of its own.
  WriteConfig(home.path(), test::FreePort(), true, "v2.0.0");
  // The version switch is accepted in any letter case and before or after either form of --home.
  const std::vector<std::vector<std::string>> command_lines = {
      {"-Version"},
      {"--home", home.path(), "-VERSION"},
      {"--home=" + home.path(), "-version"},
      {"-VERSION", "--home", home.path()},
  };
  for (const auto& args : command_lines) {
    std::vector<std::string> argv = {Program()};
    argv.insert(argv.end(), args.begin(), args.end());
    test::Child child(argv);
    const test::ChildResult result = child.Wait();
    EXPECT_EQ(result.exit_code, 0) << args.front();
    EXPECT_EQ(result.out, "v0.9.49c\nEF10-1211\n") << args.front();
  }
}

TEST(UpgdProgramTest, InstallAndUninstallTheUnit) {
  TempDir units;
  TempDir home;
  // KSL_SYSTEMD_DIR sends the unit file to a temporary folder instead of the system's.
  const std::vector<std::string> env = {"KSL_SYSTEMD_DIR=" + units.path()};
  const std::string unit = units.path() + "KestreluneUpgdSrv.service";
  {
    // Mixed switch forms, including a repeated install switch, must install the unit silently.
    test::Child child({Program(), "INSTALL", "--home", home.path(), "-install", "/SILENT"}, env);
    const test::ChildResult result = child.Wait();
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "");  // silent
  }
  const std::string text = test::ReadFileText(unit);
  EXPECT_NE(text.find("Description=Kestrelune Auto Client Upgrade Service\n"), std::string::npos);
  // The unit's command line must carry the home passed at install.
  EXPECT_NE(text.find(" --home " + home.path() + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("ExecStart=/"), std::string::npos) << text;
  {
    test::Child child({Program(), "-UNINSTALL", "--home", home.path()}, env);
    const test::ChildResult result = child.Wait();
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_NE(result.out.find("Kestrelune Upgrade uninstalled"), std::string::npos) << result.out;
  }
  // Uninstall removes the unit file itself.
  EXPECT_FALSE(std::filesystem::exists(unit));
}

}  // namespace
}  // namespace ksl
