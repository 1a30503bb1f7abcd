// Load check of the upgrade service: many concurrent connections, each doing
// a run of version checks, against a plain TCP echo of the same frame sizes
// measured in the same run. Prints requests per second and p50/p99 latency
// of both. Exits non-zero when any request failed or the time limit passed.
//
//   upgd_load [--connections N] [--requests N] [--max-seconds S]
//             [--host H --port P [--client-version V]]
//
// Without --port the service runs in this process on a free loopback port
// with a temporary home; with --port the checks go to a running service
// (which should offer --client-version, "v0.9.49e" by default, so that the
// replies carry no archive). Traffic stays on the given host: use loopback.
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/sock_client.h"
#include "net/socket.h"
#include "shared/log.h"
#include "upgdsvc/upgd_server.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  int connections = 200;
  int requests = 1000;
  int max_seconds = 600;
  std::string host = "127.0.0.1";
  int port = 0;
  std::string client_version = "v0.9.49e";
};

struct RunResult {
  std::string name;
  long long done = 0;
  long long failed = 0;
  double seconds = 0;
  std::vector<double> latencies_us;  // one per completed request
  bool timed_out = false;
};

// Starts all workers together, so connecting is not part of the timing.
class StartGate {
 public:
  explicit StartGate(int parties) : waiting_(parties) {}
  void ArriveAndWait() {
    std::unique_lock lock(mutex_);
    if (--waiting_ == 0) {
      cv_.notify_all();
    } else {
      cv_.wait(lock, [this] { return waiting_ <= 0; });
    }
  }

 private:
  std::mutex mutex_;  // guards waiting_
  std::condition_variable cv_;
  int waiting_;
};

// One worker: connect, wait at the gate, run `requests` round trips through
// `round_trip` (true when the answer was right), keep the latencies.
template <typename Connect, typename RoundTrip>
RunResult RunLoad(const std::string& name, const Options& opt, Connect connect, RoundTrip round_trip) {
  RunResult result;
  result.name = name;
  std::vector<std::vector<double>> latencies(static_cast<size_t>(opt.connections));
  std::atomic<long long> done{0}, failed{0};
  std::atomic<bool> timed_out{false};
  StartGate gate(opt.connections + 1);
  const auto limit = std::chrono::seconds(opt.max_seconds);
  Clock::time_point start;
  std::vector<std::thread> threads;
  for (int i = 0; i < opt.connections; ++i) {
    threads.emplace_back([&, i] {
      auto conn = connect();
      gate.ArriveAndWait();
      auto& mine = latencies[static_cast<size_t>(i)];
      mine.reserve(static_cast<size_t>(opt.requests));
      if (!conn) {
        failed += opt.requests;
        return;
      }
      for (int r = 0; r < opt.requests; ++r) {
        const auto t0 = Clock::now();
        if (t0 - start > limit) {
          timed_out = true;
          failed += opt.requests - r;
          return;
        }
        const bool ok = round_trip(*conn);
        const auto t1 = Clock::now();
        if (!ok) {
          // A broken stream cannot go on: count the rest as failed.
          failed += opt.requests - r;
          return;
        }
        mine.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        ++done;
      }
    });
  }
  start = Clock::now();
  gate.ArriveAndWait();
  for (auto& t : threads) t.join();
  result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  result.done = done;
  result.failed = failed;
  result.timed_out = timed_out;
  for (auto& l : latencies) result.latencies_us.insert(result.latencies_us.end(), l.begin(), l.end());
  return result;
}

double Percentile(std::vector<double>& values, double p) {
  if (values.empty()) return 0;
  const size_t at = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())));
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(at), values.end());
  return values[at];
}

void Report(RunResult& r) {
  const double rps = r.seconds > 0 ? static_cast<double>(r.done) / r.seconds : 0;
  const double p50 = Percentile(r.latencies_us, 0.50);
  const double p99 = Percentile(r.latencies_us, 0.99);
  std::printf("%-14s %9lld ok %6lld failed %8.2f s %10.0f req/s  p50 %8.1f us  p99 %8.1f us%s\n",
              r.name.c_str(), r.done, r.failed, r.seconds, rps, p50, p99,
              r.timed_out ? "  (time limit reached)" : "");
}

// The frame sizes of one version check on the wire, request and reply.
std::pair<size_t, size_t> FrameSizes(const std::string& version) {
  const auto encoded_size = [](ksl::TCmdPacket& packet) {
    auto [a, b] = ksl::PipeTransport::MakePair();
    ksl::SendCmdPacket(*a, packet);
    a->Close();
    size_t n = 0;
    char c;
    while (b->ReadExact(&c, 1) == ksl::IoStatus::kOk) ++n;
    return n;
  };
  ksl::TCmdPacket request(ksl::CMD_UPDATE, 0, 0, "", 0, ksl::SUB_UPD_GET_UPDATE);
  request.Params().WriteShortString("VERSION", version);
  ksl::TCmdPacket reply(request, false);
  reply.Params().WriteShortString("VERSION", version);
  return {encoded_size(request), encoded_size(reply)};
}

// A plain TCP server answering each request_size bytes with reply_size bytes,
// one thread per connection, Nagle off like the service.
class EchoServer {
 public:
  EchoServer(size_t request_size, size_t reply_size)
      : listener_(0), request_size_(request_size), reply_size_(reply_size) {
    accept_ = std::thread([this] {
      while (!stop_) {
        auto conn = listener_.Accept();
        if (!conn) continue;
        conn->SetNoDelay(true);
        std::scoped_lock lock(mutex_);
        threads_.emplace_back([this, c = std::shared_ptr<ksl::SocketConnection>(std::move(conn))] {
          std::string in(request_size_, '\0'), out(reply_size_, 'r');
          while (c->ReadExact(in.data(), in.size()) == ksl::IoStatus::kOk &&
                 c->Write(out.data(), out.size()) == ksl::IoStatus::kOk) {
          }
        });
      }
    });
  }
  ~EchoServer() {
    stop_ = true;
    listener_.Wake();
    accept_.join();
    std::scoped_lock lock(mutex_);
    for (auto& t : threads_) t.join();  // clients have closed by now
  }
  int Port() const { return listener_.Port(); }

 private:
  ksl::ListenSocket listener_;
  size_t request_size_, reply_size_;
  std::atomic<bool> stop_{false};
  std::thread accept_;
  std::mutex mutex_;  // guards threads_
  std::vector<std::thread> threads_;
};

bool ParseArgs(int argc, char** argv, Options& opt) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool has_value = i + 1 < argc;
    if (a == "--connections" && has_value) {
      opt.connections = std::atoi(argv[++i]);
    } else if (a == "--requests" && has_value) {
      opt.requests = std::atoi(argv[++i]);
    } else if (a == "--max-seconds" && has_value) {
      opt.max_seconds = std::atoi(argv[++i]);
    } else if (a == "--host" && has_value) {
      opt.host = argv[++i];
    } else if (a == "--port" && has_value) {
      opt.port = std::atoi(argv[++i]);
    } else if (a == "--client-version" && has_value) {
      opt.client_version = argv[++i];
    } else {
      std::fprintf(stderr,
                   "usage: %s [--connections N] [--requests N] [--max-seconds S] "
                   "[--host H --port P [--client-version V]]\n",
                   argv[0]);
      return false;
    }
  }
  return opt.connections > 0 && opt.requests > 0 && opt.max_seconds > 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  if (!ParseArgs(argc, argv, opt)) return 2;

  // The in-process service, unless a running one was named.
  std::string home;
  std::unique_ptr<ksl::TSvrUpgradeConfig> config;
  std::unique_ptr<ksl::TSockUpgdSvr> server;
  if (opt.port == 0) {
    std::string pattern = (std::filesystem::temp_directory_path() / "ksl_upgd_load_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return 2;
    home = pattern + "/";
    config = std::make_unique<ksl::TSvrUpgradeConfig>(home);
    config->client_version = opt.client_version;
    ksl::InitLog(config->logs_dir, "_Upgd");
    server = std::make_unique<ksl::TSockUpgdSvr>(*config);
    server->Start(0);
    opt.host = "127.0.0.1";
    opt.port = server->Port();
  }

  const std::pair<size_t, size_t> sizes = FrameSizes(opt.client_version);
  const size_t request_size = sizes.first;
  const size_t reply_size = sizes.second;
  std::printf("%d connections x %d version checks; frames: request %zu bytes, reply %zu bytes\n",
              opt.connections, opt.requests, request_size, reply_size);

  RunResult service = RunLoad(
      "upgrade", opt,
      [&]() -> std::unique_ptr<ksl::TSockClient> {
        auto client = std::make_unique<ksl::TSockClient>(opt.host, opt.port);
        if (!client->Connect(10000)) return nullptr;
        client->SetReadTimeout(30000);
        return client;
      },
      [&](ksl::TSockClient& client) {
        ksl::TCmdPacket request(ksl::CMD_UPDATE, 0, 0, "", 0, ksl::SUB_UPD_GET_UPDATE);
        request.Params().WriteShortString("VERSION", opt.client_version);
        if (client.Send(request) != ksl::kIoOk) return false;
        ksl::TCmdPacket reply;
        if (client.Receive(reply) != ksl::kIoOk || reply.Result != ksl::kResultOk) return false;
        reply.Params().Rewind();
        return reply.Params().ReadShortString("VERSION") == opt.client_version;
      });

  RunResult echo;
  {
    EchoServer echo_server(request_size, reply_size);
    const std::string request_bytes(request_size, 'q');
    echo = RunLoad(
        "plain echo", opt,
        [&]() -> std::unique_ptr<ksl::SocketConnection> {
          auto conn = ksl::SocketConnection::Connect("127.0.0.1", echo_server.Port(), 10000);
          if (conn) {
            conn->SetNoDelay(true);
            conn->SetReadTimeout(30000);
          }
          return conn;
        },
        [&](ksl::SocketConnection& conn) {
          std::string reply(reply_size, '\0');
          return conn.Write(request_bytes.data(), request_bytes.size()) == ksl::IoStatus::kOk &&
                 conn.ReadExact(reply.data(), reply.size()) == ksl::IoStatus::kOk;
        });
  }

  Report(service);
  Report(echo);

  server.reset();
  config.reset();
  if (!home.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
  }
  const bool ok = service.failed == 0 && echo.failed == 0 && !service.timed_out && !echo.timed_out;
  std::printf("%s\n", ok ? "all requests succeeded" : "SOME REQUESTS FAILED");
  return ok ? 0 : 1;
}
