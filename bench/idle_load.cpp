// Idle connections: opens many connections that send nothing to a
// KestrUpgdSvr started from the build (its own process, started with the
// 1024-descriptor soft limit systemd gives by default), then checks that a
// workstation's request is still answered and that the first-frame time-out
// closes the idle ones. Prints the figures; exits non-zero when the request
// was not answered or idle connections were still held after the time-out.
// Traffic goes to 127.0.0.1 only.
//
//   idle_load [--connections 1100] [--first-frame-sec 5] [--bin DIR]
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/sock_client.h"
#include "net/socket.h"
#include "shared/config.h"

int main(int argc, char** argv) {
  int connections = 1100;
  int first_frame_sec = 5;
  std::string bin = std::filesystem::path(argv[0]).parent_path().string();
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string opt = argv[i];
    if (opt == "--connections") connections = std::atoi(argv[i + 1]);
    if (opt == "--first-frame-sec") first_frame_sec = std::atoi(argv[i + 1]);
    if (opt == "--bin") bin = argv[i + 1];
  }
  rlimit mine{};
  getrlimit(RLIMIT_NOFILE, &mine);
  mine.rlim_cur = mine.rlim_max;  // this program holds one end of every connection
  setrlimit(RLIMIT_NOFILE, &mine);

  const std::string home =
      (std::filesystem::temp_directory_path() / ("ksl-idle-" + std::to_string(::getpid()))).string() + "/";
  int port = 0;
  {
    ksl::TListenSocket probe(0);
    port = probe.Port();
  }
  {
    ksl::TSvrUpgradeConfig config(home);
    config.port = port;
    config.first_frame_sec = first_frame_sec;  // ignored by a build without the setting
    config.SaveConfig();
  }
  const pid_t child = ::fork();
  if (child == 0) {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = 1024;  // as systemd starts a unit without LimitNOFILE
    setrlimit(RLIMIT_NOFILE, &limit);
    const std::string exe = bin + "/KestrUpgdSvr";
    ::execl(exe.c_str(), exe.c_str(), "-DEBUG", "--home", home.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  for (int i = 0; i < 100 && !ksl::TSocketConnection::Connect("127.0.0.1", port, 200); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }

  std::vector<std::unique_ptr<ksl::TSocketConnection>> idle;
  for (int i = 0; i < connections; ++i) {
    auto conn = ksl::TSocketConnection::Connect("127.0.0.1", port, 2000);
    if (conn) idle.push_back(std::move(conn));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  const auto ask = [&] {
    ksl::TSockClient client("127.0.0.1", port);
    if (!client.Connect(2000)) return false;
    client.SetReadTimeout(3000);
    ksl::TCmdPacket request(ksl::CMD_UPDATE, 0, 0, "", 0, ksl::SUB_UPD_GET_UPDATE);
    request.Params().WriteShortString("VERSION", "v0.9.49e");
    ksl::TCmdPacket reply;
    return client.Send(request) == ksl::kIoOk && client.Receive(reply) == ksl::kIoOk &&
           reply.Result == ksl::kResultOk;
  };
  const bool served = ask();
  std::this_thread::sleep_for(std::chrono::seconds(first_frame_sec + 3));
  int still_open = 0;
  for (auto& conn : idle) still_open += conn->Connected() ? 1 : 0;
  const bool served_after = ask();
  ::kill(child, SIGTERM);
  ::waitpid(child, nullptr, 0);
  std::filesystem::remove_all(home);
  std::printf("idle connections opened: %zu of %d\n", idle.size(), connections);
  std::printf("a workstation's request with them open: %s\n", served ? "answered" : "NOT answered");
  std::printf("idle connections still held %d s later: %d\n", first_frame_sec + 3, still_open);
  std::printf("a workstation's request afterwards: %s\n", served_after ? "answered" : "NOT answered");
  return served && served_after && still_open == 0 ? 0 : 1;
}
