// Memory under hostile packets: many connections at once each send one small
// zlib body that inflates to many MiB, to an upgrade service running in this
// process on a free loopback port. Prints the peak and the remaining
// resident memory of the process, and exits non-zero when the peak passes
// --max-peak-mb or the memory still held after the connections closed
// passes --max-held-mb (generous bounds, not a timing).
//
//   inflate_load [--connections 40] [--inflate-mb 63] [--max-peak-mb 1024] [--max-held-mb 256]
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "net/socket.h"
#include "shared/log.h"
#include "upgdsvc/upgd_server.h"

namespace {

// A field of /proc/self/status in MiB ("VmHWM", "VmRSS").
double StatusMiB(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0)
      return std::strtod(line.c_str() + field.size() + 1, nullptr) / 1024.0;
  }
  return -1;
}

// Compressed at zlib's best level, as an attacker would: about 1000 to 1.
std::string InflatingFrame(size_t plain_bytes) {
  ksl::TCmdPacket request(ksl::CMD_UPDATE, 0, 0, "", 0, ksl::SUB_UPD_GET_UPDATE);
  request.Params().WriteLongString("PAD", std::string(plain_bytes, 'a'));
  ksl::TStreamData body;
  request.EncodeTo(body);
  std::string packed(compressBound(body.Size()), '\0');
  uLongf packed_size = packed.size();
  compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size,
            reinterpret_cast<const Bytef*>(body.Bytes().data()), body.Size(), 9);
  packed.resize(packed_size);
  ksl::FrameHeader header;
  header.size = static_cast<int64_t>(packed.size());
  header.check = ksl::FrameCheck(header.size);
  uint8_t raw[ksl::kFrameHeaderSize];
  ksl::EncodeFrameHeader(header, raw);
  return std::string(reinterpret_cast<char*>(raw), sizeof raw) + packed;
}

}  // namespace

int main(int argc, char** argv) {
  int connections = 40;
  int inflate_mb = 63;
  double max_peak_mb = 1024;
  double max_held_mb = 256;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string opt = argv[i];
    if (opt == "--connections") connections = std::atoi(argv[i + 1]);
    if (opt == "--inflate-mb") inflate_mb = std::atoi(argv[i + 1]);
    if (opt == "--max-peak-mb") max_peak_mb = std::atof(argv[i + 1]);
    if (opt == "--max-held-mb") max_held_mb = std::atof(argv[i + 1]);
  }
  const std::string home =
      (std::filesystem::temp_directory_path() / ("ksl-inflate-" + std::to_string(::getpid()))).string() + "/";
  std::filesystem::create_directories(home);
  ksl::InitLog(home + "Logs/", "_Upgd");
  ksl::TSvrUpgradeConfig config(home);
  ksl::TSockUpgdSvr server(config);
  server.ApplySettings(config);  // the service's defaults, as its host applies them
  server.Start(0);

  const std::string frame = InflatingFrame(size_t(inflate_mb) << 20);
  std::printf("frame on the wire: %zu bytes, inflating to %d MiB; %d connections\n", frame.size(), inflate_mb,
              connections);
  const double base = StatusMiB("VmRSS");
  std::vector<std::thread> peers;
  for (int i = 0; i < connections; ++i) {
    peers.emplace_back([&] {
      auto conn = ksl::TSocketConnection::Connect("127.0.0.1", server.Port(), 5000);
      if (!conn) return;
      conn->SetReadTimeout(60000);
      conn->Write(frame.data(), frame.size());
      char c;
      conn->ReadExact(&c, 1);  // a reply, or the service closing the connection
    });
  }
  for (auto& t : peers) t.join();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (server.ConnectionCount() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const double peak = StatusMiB("VmHWM");
  const double held = StatusMiB("VmRSS") - base;
  server.Stop();
  std::filesystem::remove_all(home);
  std::printf(
      "peak resident: %.0f MiB (bound %.0f)\nheld after the connections closed: %.0f MiB (bound %.0f)\n",
      peak, max_peak_mb, held, max_held_mb);
  return peak <= max_peak_mb && held <= max_held_mb ? 0 : 1;
}
