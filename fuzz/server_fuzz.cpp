// Feeds arbitrary bytes to a running service's whole receive path, as a
// hostile peer on loopback would send them: frame header, body, inflate,
// packet decode, dispatch, the session gate and peer checks, and the
// handler (the upgrade service's; the project service's runner, whose
// database is unreachable here). The first byte picks the service.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "net/socket.h"
#include "projsvc/proj_server.h"
#include "shared/config.h"
#include "shared/log.h"
#include "upgdsvc/upgd_server.h"

namespace {

struct Services {
  Services() : home(MakeHome()), upgd_config(home), proj_config(home) {
    ksl::InitLog(home + "Logs/", "_Fuzz");
    ksl::SetLogDayLimit(int64_t{16} << 20);
    proj_config.db_host = "127.0.0.1:1";  // refused at once: every database step fails
    ksl::TSvcServer::SessionTimings timings;
    timings.fetch_connect_timeout_ms = 200;
    timings.fetch_reply_timeout_ms = 200;
    upgd = std::make_unique<ksl::TSockUpgdSvr>(upgd_config);
    proj = std::make_unique<ksl::TSockProjSvr>(proj_config, timings);
    ksl::FrameLimits limits;
    limits.max_packet_body = 1 << 20;  // keep the fuzzer's memory bounded
    limits.max_request_body = 1 << 20;
    limits.max_file_body = 1 << 20;
    ksl::ConnectionLimits conn_limits;
    conn_limits.first_frame_ms = 2000;
    conn_limits.stall_ms = 2000;
    conn_limits.packet_budget = 4 << 20;
    conn_limits.budget_wait_ms = 10;
    for (ksl::TSockServer* server :
         {static_cast<ksl::TSockServer*>(upgd.get()), static_cast<ksl::TSockServer*>(proj.get())}) {
      server->SetFrameLimits(limits);
      server->SetConnectionLimits(conn_limits);
      server->Start(0);
    }
  }
  static std::string MakeHome() {
    std::string path = (std::filesystem::temp_directory_path() / "ksl-server-fuzz-XXXXXX").string();
    if (::mkdtemp(path.data()) == nullptr) std::abort();
    return path + "/";
  }

  std::string home;
  ksl::TSvrUpgradeConfig upgd_config;
  ksl::TSvrPrjConfig proj_config;
  std::unique_ptr<ksl::TSockUpgdSvr> upgd;
  std::unique_ptr<ksl::TSockProjSvr> proj;
  ksl::TListenSocket listener{0};
  int next_handle = 1000000;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Services services;
  if (size < 1) return 0;
  const bool project = (data[0] & 1) != 0;
  ++data;
  --size;

  auto client = ksl::TSocketConnection::Connect("127.0.0.1", services.listener.Port(), 2000);
  if (!client) std::abort();
  auto accepted = services.listener.Accept();
  if (!accepted) std::abort();
  // Inputs stay far below the loopback socket buffers (scripts/fuzz.sh sets
  // -max_len), so the whole input is written before the service reads.
  if (size > 0 && client->Write(data, size) != ksl::IoStatus::kOk) std::abort();
  client->Shutdown();  // the service reads what was sent, then the end

  ksl::TSockServer& server = project ? static_cast<ksl::TSockServer&>(*services.proj)
                                     : static_cast<ksl::TSockServer&>(*services.upgd);
  ksl::TConnection conn(++services.next_handle, std::move(accepted), server.Limits());
  for (int i = 0; i < 8 && conn.Connected(); ++i) server.ServerExecute(conn);
  if (project) services.proj->ReleaseConnection(conn);
  return 0;
}
