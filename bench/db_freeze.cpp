// A frozen database: runs requests through a pool of the project service's
// size against a private MariaDB server, stops the server with SIGSTOP for a
// while, lets it go on, and prints how long requests and the pool monitor
// waited during the freeze and how long after the thaw every worker was
// served again. Exits non-zero when the monitor waited longer than
// --max-monitor-s or a request longer than --max-request-s.
//
// Only for a server this run owns: start one with
//   scripts/testdb.sh start /tmp/kfreeze && source /tmp/kfreeze/env.sh
//   db_freeze --pid $(cat /tmp/kfreeze/mysqld.pid) [--freeze-s 200]
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "db/dbpool.h"
#include "shared/config.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

int main(int argc, char** argv) {
  pid_t pid = 0;
  int freeze_s = 200;
  int workers = 5;
  double max_monitor_s = 10;
  double max_request_s = 100;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string opt = argv[i];
    if (opt == "--pid") pid = static_cast<pid_t>(std::atoi(argv[i + 1]));
    if (opt == "--freeze-s") freeze_s = std::atoi(argv[i + 1]);
    if (opt == "--workers") workers = std::atoi(argv[i + 1]);
    if (opt == "--max-monitor-s") max_monitor_s = std::atof(argv[i + 1]);
    if (opt == "--max-request-s") max_request_s = std::atof(argv[i + 1]);
  }
  if (pid <= 0 || Env("KSL_TEST_DB_PORT").empty()) {
    std::fprintf(stderr, "usage: source DIR/env.sh; db_freeze --pid PID [--freeze-s S]\n");
    return 2;
  }
  ksl::TSvrPrjConfig config("/tmp/");
  config.db_host = Env("KSL_TEST_DB_HOST") + ":" + Env("KSL_TEST_DB_PORT");
  config.db_name = Env("KSL_TEST_DB_NAME");
  config.db_user = Env("KSL_TEST_DB_USER");
  config.db_password = Env("KSL_TEST_DB_PASSWORD");
  config.db_pool = workers + 1;
  ksl::TDBPool pool(config);

  std::atomic<bool> stop{false};
  std::mutex lock;  // guards the figures below
  double longest_request = 0, longest_monitor = 0;
  int failed = 0, served = 0;
  std::vector<Clock::time_point> last_ok(static_cast<size_t>(workers));
  std::vector<std::thread> threads;
  for (int w = 0; w < workers; ++w) {
    threads.emplace_back([&, w] {
      while (!stop) {
        const auto start = Clock::now();
        bool ok = false;
        try {
          ksl::DbLease db(pool, w + 1);
          db->SetSQL("select 1");
          ok = db->ReadInt64() == 1;
        } catch (...) {
        }
        const auto end = Clock::now();
        {
          std::scoped_lock guard(lock);
          longest_request = std::max(longest_request, Seconds(end - start));
          (ok ? served : failed)++;
          if (ok) last_ok[static_cast<size_t>(w)] = end;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(ok ? 50 : 200));
      }
    });
  }
  threads.emplace_back([&] {
    while (!stop) {
      const auto start = Clock::now();
      pool.PoolInfo();
      {
        std::scoped_lock guard(lock);
        longest_monitor = std::max(longest_monitor, Seconds(Clock::now() - start));
      }
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  });

  std::this_thread::sleep_for(std::chrono::seconds(2));
  std::printf("freezing the server (pid %d) for %d s\n", static_cast<int>(pid), freeze_s);
  std::fflush(stdout);
  ::kill(pid, SIGSTOP);
  std::this_thread::sleep_for(std::chrono::seconds(freeze_s));
  const auto thawed = Clock::now();
  ::kill(pid, SIGCONT);
  // Recovered when every worker has been served after the thaw.
  double recovered = -1;
  while (Seconds(Clock::now() - thawed) < 300) {
    {
      std::scoped_lock guard(lock);
      if (std::all_of(last_ok.begin(), last_ok.end(), [&](auto t) { return t > thawed; })) {
        recovered = Seconds(*std::max_element(last_ok.begin(), last_ok.end()) - thawed);
        break;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  stop = true;
  for (auto& t : threads) t.join();
  std::printf("requests served %d, failed %d\n", served, failed);
  std::printf("longest request: %.1f s (bound %.0f)\n", longest_request, max_request_s);
  std::printf("longest pool monitor call: %.1f s (bound %.0f)\n", longest_monitor, max_monitor_s);
  std::printf("every worker served again %.2f s after the thaw\n", recovered);
  return recovered >= 0 && longest_monitor <= max_monitor_s && longest_request <= max_request_s ? 0 : 1;
}
