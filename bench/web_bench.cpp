// The web gateway next to the direct way in the same run, on the private
// database of scripts/testdb.sh (scripts/bench_web.sh runs it):
//   - an attachment of --mib MiB posted and downloaded through KestrWeb
//     against the same transfer made by `kestrel`, with the gateway's memory
//     growth (VmRSS before, VmHWM during, from /proc);
//   - one client reading log pages one at a time, then --clients clients
//     reading subtrees and log pages of a project of --containers
//     containers for --seconds each, through the JSON API and straight to
//     the project service with the client library;
//   - expanding nodes of a project of --large containers, one at a time.
// The gateway and kestrel are the built programs beside this one, in
// processes of their own; the project services and the main service
// stand-in run in this process. Not a timed test: it prints figures.
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "client/link.h"
#include "client/project_client.h"
#include "protocol/commands.h"
#include "shared/unique_fd.h"
#include "support/seeds.h"
#include "support/suite_services.h"
#include "support/temp_dir.h"
#include "support/testdb.h"
#include "web/web_config.h"

// Declared here so that Spawn can pass the inherited environment on to the child after the extra
// entries.
extern char** environ;

namespace ksl::bench {
namespace {

// The number of the main benchmark user, seeded in main as a member of the read and transfer
// projects and, when a large tree is made, of that project too.
constexpr int32_t kUserNo = 21;
constexpr const char* kUser = "ann";
// The readers are users of their own, numbered from here ("reader1", ...).
constexpr int32_t kFirstReader = 1000;
// Every seeded user shares this password, the readers included, and SignIn always sends it.
constexpr const char* kPassword = "bench-secret";
constexpr int32_t kTreeProject = 3;      // Alpha, on service A: the read load
constexpr int32_t kTransferProject = 7;  // Gamma, on service B: the big attachment
constexpr int32_t kLargeProject = 5;     // on service A: the large tree
// SeedLogs gives each top-level container of the read project exactly this many logs, and the
// reads check for this count, so a page of 50 rows must return all of them.
constexpr int32_t kLogsPerContainer = 30;

// Resolves the running executable's directory, with a trailing slash, so the gateway and kestrel
// binaries beside this one can be started by full path.
std::string BinDir() { return std::filesystem::canonical("/proc/self/exe").parent_path().string() + "/"; }

// Runs a program with extra environment; returns its pid.
pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& extra_env) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // The extra entries are placed ahead of the inherited ones in the child's environment.
  std::vector<std::string> env_text(extra_env);
  for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  std::vector<char*> envp;
  envp.reserve(env_text.size() + 1);
  // The pointers point into env_text, which stays alive until posix_spawn returns.
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn, not posix_spawnp, so args[0] is used as a path with no PATH search; callers pass
  // BinDir() plus the name.
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) {
    throw std::runtime_error("cannot start " + args[0]);
  }
  return pid;
}

// Blocks until the child ends and returns its exit code, or -1 when it did not exit normally, e.g.
// when a signal killed it.
int WaitExit(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Binding port 0 on loopback makes the kernel choose a free port, which getsockname reads back.
// The socket closes when fd leaves scope, leaving the number for the gateway to bind.
int FreePort() {
  const UniqueFd fd(socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (bind(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("no free port");
  }
  return ntohs(addr.sin_port);
}

// A project of `count` containers below `project`: about sqrt(count) at
// the top level, the rest spread evenly below them; numbers from 1. Written
// by the server from its sequence tables, so a large tree takes seconds.
// Returns the number of top-level containers.
int32_t SeedTree(TDBControl& db, int32_t project, int32_t count) {
  // top becomes the largest integer whose square is at most count, and at least 1. For count
  // 10000, top is 100 and below is (10000 - 100) / 100 = 99, giving 100 + 100 * 99 = 10000 rows.
  // For count 10, top is 3 and below is 2, so only 9 rows are made and the remainder is dropped.
  int32_t top = 1;
  while ((top + 1) * (top + 1) <= count) ++top;
  const int32_t below = (count - top) / top;
  // Top-level rows are numbered 1..top from the seq_1_to_N table, each with parent 0, path '0|'
  // and its own number as order.
  db.SetSQL("insert into tblTask (PrjNo, No, Name, OwnerNo, TreeParent, TreeOrder, TreeParentNos, LogDate,");
  db.AddSQL(
      "LogCount, FormulaFields) select :PRJNO, seq, concat('Box ', seq), 1, 0, seq, '0|', now(), 0, ''");
  db.AddSQL("from seq_1_to_" + std::to_string(top));
  db.SetParam("PRJNO", project);
  db.ExecSQL();
  // When below is 0, for count 1 for example, only top-level rows exist.
  if (below > 0) {
    db.SetSQL(
        "insert into tblTask (PrjNo, No, Name, OwnerNo, TreeParent, TreeOrder, TreeParentNos, LogDate,");
    // Children of top-level t take a contiguous block after the top-level numbers. With top 100
    // and below 99, container 1's children are 101..199 and container 2's are 200..298.
    db.AddSQL("LogCount, FormulaFields) select :PRJNO, :TOP + (t.seq - 1) * :BELOW + c.seq,");
    db.AddSQL("concat('Item ', t.seq, '.', c.seq), 1, t.seq, c.seq, concat('0|', t.seq, '|'), now(), 0, ''");
    db.AddSQL("from seq_1_to_" + std::to_string(top) + " t, seq_1_to_" + std::to_string(below) + " c");
    db.SetParam("PRJNO", project);
    db.SetParam("TOP", top);
    db.SetParam("BELOW", below);
    db.ExecSQL();
  }
  return top;
}

// kLogsPerContainer logs in each of the top-level containers 1..`containers`.
void SeedLogs(TDBControl& db, int32_t project, int32_t containers) {
  // A cross join of containers with 1..kLogsPerContainer makes logs numbered 1..30 in each
  // container 1..containers, with ref_num equal to the log number.
  db.SetSQL(
      "insert into tblTaskLog (PrjNo, TaskNo, No, UserNo, UserID, Title, Cdate, LastUp, ref_num, ans_num,");
  db.AddSQL(
      "step, Content, Manifest) select :PRJNO, t.seq, l.seq, 1, 'author', concat('Log ', l.seq), now(),");
  db.AddSQL("now(), l.seq, 0, 0, '', 0 from seq_1_to_" + std::to_string(containers) + " t, seq_1_to_" +
            std::to_string(kLogsPerContainer) + " l");
  db.SetParam("PRJNO", project);
  db.ExecSQL();
  // The rows were inserted directly, so LogCount is set to match. Containers numbered at most LAST
  // are the top-level ones when main passes SeedTree's result.
  db.SetSQL("update tblTask set LogCount=:N where PrjNo=:PRJNO and No<=:LAST");
  db.SetParam("N", kLogsPerContainer);
  db.SetParam("PRJNO", project);
  db.SetParam("LAST", containers);
  db.ExecSQL();
}

// ---------------------------------------------------------------- the gateway in its own process

class GatewayProcess {
 public:
  // `links_per_user` < 0 leaves the gateway's own default.
  GatewayProcess(const testdb::TestDatabase& database, int main_port, int project_port, int links_per_user) {
    // The gateway gets its own temporary home, holding the database settings file and its own
    // config.
    TSvrPrjConfig db_config = database.MakeConfig(home_.path());
    if (!db_config.SaveConfig()) throw std::runtime_error("cannot write the gateway's ProjSvc.cfg");
    // The port is chosen here because the gateway is told it through PORT and the probe below must
    // know it.
    port_ = FreePort();
    web::WebConfig config(home_.path());
    for (const std::string& setting : std::vector<std::string>{
             "PORT=" + std::to_string(port_), "MAIN=127.0.0.1:" + std::to_string(main_port),
             "PROJ=127.0.0.1:" + std::to_string(project_port), "MAX_UPLOAD_MB=8192", "TIMEOUT_SEC=600"}) {
      // Apply returns a non-empty problem text when it rejects a setting, and that text becomes
      // the exception.
      const std::string problem = config.Apply(setting);
      if (!problem.empty()) throw std::runtime_error(problem);
    }
    // A negative value keeps whatever default the config already holds.
    if (links_per_user >= 0) config.links_per_user = links_per_user;
    if (!config.Save()) throw std::runtime_error("cannot write WebSvc.cfg");
    pid_ = Spawn({BinDir() + "KestrWeb", "-DEBUG", "--home", home_.path()}, {});
    httplib::Client probe("127.0.0.1", port_);
    // Polls up to 200 times at 50 ms, roughly ten seconds plus request time, until the OpenAPI
    // document answers 200. The constructor returns at the first success.
    for (int i = 0; i < 200; ++i) {
      if (auto res = probe.Get("/api/v1/openapi.json"); res && res->status == 200) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    throw std::runtime_error("the gateway did not start (see its log in " + home_.path() + "Logs/)");
  }
  // SIGTERM, then a wait, so the child is reaped before the temporary home is destroyed after this
  // body.
  ~GatewayProcess() {
    kill(pid_, SIGTERM);
    WaitExit(pid_);
  }
  // Copies would signal and wait for the same pid twice.
  GatewayProcess(const GatewayProcess&) = delete;
  GatewayProcess& operator=(const GatewayProcess&) = delete;

  int Port() const { return port_; }
  pid_t Pid() const { return pid_; }

 private:
  // Members are destroyed after the destructor body, so the home outlives the process that uses
  // it.
  test::TempDir home_;
  int port_ = 0;
  pid_t pid_ = -1;
};

// A browser's session: the cookie and the CSRF token.
struct WebLogin {
  // Only the name=value part of the Set-Cookie header.
  std::string cookie;
  std::string csrf;
  // Both headers go with every API request made for this session.
  httplib::Headers Headers() const { return {{"Cookie", cookie}, {"X-CSRF-Token", csrf}}; }
};

// Reader number 1001 gives "reader1". Seeding and sign-in both build names here, so they always
// match.
std::string ReaderId(int32_t no) { return "reader" + std::to_string(no - kFirstReader); }

WebLogin SignIn(httplib::Client& http, const std::string& user = kUser) {
  // Only used to report how long a sign-in took when no response came at all.
  const auto asked = Clock::now();
  const auto res = http.Post("/api/v1/session", httplib::Params{{"user", user}, {"password", kPassword}});
  if (!res) std::fprintf(stderr, "after %.1f s: ", Seconds(Clock::now() - asked));
  if (!res || res->status != 200) {
    throw std::runtime_error(
        "sign-in at the gateway failed: " +
        (res ? std::to_string(res->status) + " " + res->body : httplib::to_string(res.error())));
  }
  WebLogin login;
  const std::string cookie = res->get_header_value("Set-Cookie");
  // Cutting at the first ';' drops the cookie attributes. With no ';', find gives npos and the
  // whole value is kept. Only the first Set-Cookie header is read.
  login.cookie = cookie.substr(0, cookie.find(';'));
  // The token is taken from the JSON body by text search, up to the next quote. This expects the
  // compact form "csrf":"...", with no space after the colon.
  const std::string key = "\"csrf\":\"";
  const size_t at = res->body.find(key);
  if (at == std::string::npos) throw std::runtime_error("no CSRF token in " + res->body);
  login.csrf = res->body.substr(at + key.size(), res->body.find('"', at + key.size()) - at - key.size());
  return login;
}

// ---------------------------------------------------------------- the big attachment

void WriteRandomFile(const std::string& path, int64_t bytes) {
  // Fixed seed 42, so every run writes the same bytes. Blocks are 32768 words, or 256 KiB, and the
  // last block is cut to the remainder; 1 MiB takes exactly four blocks.
  std::ofstream out(path, std::ios::binary);
  std::mt19937_64 rng(42);
  std::vector<uint64_t> block(1 << 15);
  for (int64_t done = 0; done < bytes;) {
    for (uint64_t& word : block) word = rng();
    const auto n = std::min<int64_t>(bytes - done, static_cast<int64_t>(block.size() * sizeof(uint64_t)));
    out.write(reinterpret_cast<const char*>(block.data()), n);
    done += n;
  }
}

// Compares in 1 MiB chunks. Any difference in chunk length or content gives false, and both
// streams must end together. A file that cannot be opened also gives false, since its stream fails
// without reaching end of file.
bool SameFiles(const std::string& a, const std::string& b) {
  std::ifstream fa(a, std::ios::binary);
  std::ifstream fb(b, std::ios::binary);
  std::vector<char> ba(1 << 20);
  std::vector<char> bb(1 << 20);
  while (fa && fb) {
    fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
    fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
    if (fa.gcount() != fb.gcount() || !std::equal(ba.begin(), ba.begin() + fa.gcount(), bb.begin()))
      return false;
  }
  return fa.eof() && fb.eof();
}

// Posts the file through the gateway as a browser's form does, the body
// streamed from the file. Returns the new log's number, or -1.
int32_t GatewayUpload(httplib::Client& http, const WebLogin& login, const std::string& path, int64_t size) {
  // The same boundary separates the fields in head and closes the body in tail.
  const std::string boundary = "kslbench7f3a9c";
  const auto field = [&](const std::string& name, const std::string& value) {
    return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value +
           "\r\n";
  };
  // Three text fields, then the file part's headers. The file bytes follow head directly, and tail
  // closes the part and the body.
  const std::string head = field("title", "Big upload") + field("name", "big.bin") +
                           field("size", std::to_string(size)) + "--" + boundary +
                           "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"big.bin\"\r\n"
                           "Content-Type: application/octet-stream\r\n\r\n";
  const std::string tail = "\r\n--" + boundary + "--\r\n";
  const UniqueFd fd(open(path.c_str(), O_RDONLY));
  std::vector<char> buffer(256 * 1024);
  // The full length is known in advance, so the body is sent with a Content-Length of head plus
  // file plus tail.
  const int64_t total = static_cast<int64_t>(head.size()) + size + static_cast<int64_t>(tail.size());
  const auto res = http.Post(
      "/api/v1/projects/" + std::to_string(kTransferProject) + "/containers/1/logs", login.Headers(),
      static_cast<size_t>(total),
      [&](size_t offset, size_t, httplib::DataSink& sink) {
        // offset counts the bytes already sent. It picks one of three regions: the rest of head,
        // the file, or the rest of tail.
        const auto at = static_cast<int64_t>(offset);
        if (at < static_cast<int64_t>(head.size())) return sink.write(head.data() + at, head.size() - offset);
        if (at < static_cast<int64_t>(head.size()) + size) {
          // File bytes are read sequentially from fd, ignoring the offset, so this depends on the
          // provider being called in order. A short or empty read returns false, which aborts the
          // request.
          const ssize_t n = read(fd.Get(), buffer.data(), buffer.size());
          return n > 0 && sink.write(buffer.data(), static_cast<size_t>(n));
        }
        // The position inside tail: offset minus head and file sizes.
        const size_t in_tail = offset - head.size() - static_cast<size_t>(size);
        return sink.write(tail.data() + in_tail, tail.size() - in_tail);
      },
      "multipart/form-data; boundary=" + boundary);
  // The gateway must answer 201 Created; anything else prints the body or the transport error.
  if (!res || res->status != 201) {
    std::fprintf(stderr, "gateway upload: %s\n",
                 res ? res->body.c_str() : httplib::to_string(res.error()).c_str());
    return -1;
  }
  // Takes the log number from the first "no": in the reply body; atoi reads the digits after the
  // five-character key.
  const size_t at = res->body.find("\"no\":");
  return at == std::string::npos ? -1 : std::atoi(res->body.c_str() + at + 5);
}

bool GatewayDownload(httplib::Client& http, const WebLogin& login, int32_t log, const std::string& to) {
  // The body goes straight to the file as it arrives. A short write returns false, which stops the
  // receive and fails the download.
  const UniqueFd fd(open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
  const auto res = http.Get("/api/v1/projects/" + std::to_string(kTransferProject) + "/containers/1/logs/" +
                                std::to_string(log) + "/files/big.bin",
                            login.Headers(), httplib::ContentReceiver([&](const char* data, size_t n) {
                              return write(fd.Get(), data, n) == static_cast<ssize_t>(n);
                            }));
  return res && res->status == 200;
}

// Samples the gateway's resident memory every few milliseconds while `work` runs.
struct MemoryGrowth {
  // All figures in kB as read from /proc; peak_kb is the larger of the samples and, when
  // available, the high-water mark.
  long before_kb = 0;
  long peak_kb = 0;
  double cpu_s = 0;  // the gateway's processor time meanwhile
};

// User and system time of a process so far, seconds.
double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Parsing starts after the last ')', since the command name in parentheses may hold spaces or
  // parentheses; +2 skips the ") " so the first field read is field 3.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  // Fields 14 and 15 are user and system time in clock ticks; their sum divided by _SC_CLK_TCK
  // gives seconds.
  for (int i = 3; fields >> field && i <= 15; ++i) {
    if (i == 14 || i == 15) ticks += std::stod(field);
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}
template <typename Fn>
MemoryGrowth Watch(pid_t pid, Fn&& work) {
  MemoryGrowth growth;
  growth.before_kb = StatusKb(pid, "VmRSS");
  const double cpu_before = CpuSeconds(pid);
  // VmHWM is used only when ResetPeak reports success, so an older peak cannot count as growth
  // from this work.
  const bool reset = ResetPeak(pid);
  std::atomic<bool> done{false};
  // Written only by the sampler thread and read by this thread only after the join.
  long sampled = growth.before_kb;
  std::thread sampler([&] {
    while (!done) {
      // Samples every 5 ms, so a brief peak between samples shows only through VmHWM.
      sampled = std::max(sampled, StatusKb(pid, "VmRSS"));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  work();
  done = true;
  sampler.join();
  growth.peak_kb = reset ? std::max(sampled, StatusKb(pid, "VmHWM")) : sampled;
  // CPU time is the difference across the work, so time spent before it is excluded.
  growth.cpu_s = CpuSeconds(pid) - cpu_before;
  return growth;
}

void Transfer(int mib, const GatewayProcess& gateway, const std::vector<std::string>& kestrel_env,
              const std::string& work) {
  // MiB to bytes: 1024 gives 1073741824. mb below uses decimal megabytes for the MB/s figures.
  const int64_t size = int64_t{mib} * 1024 * 1024;
  const std::string source = work + "big.bin";
  WriteRandomFile(source, size);
  const double mb = static_cast<double>(size) / 1e6;
  std::printf("\nAn attachment of %d MiB, kestrel next to the gateway:\n", mib);

  auto start = Clock::now();
  // Exit code 0 counts as success. The post is made first, and the get below fetches log 1 of that
  // container.
  const int posted = WaitExit(Spawn(
      {BinDir() + "kestrel", "post", "Gamma/Transfers", "--title", "Big", "--attach", source}, kestrel_env));
  const double kestrel_up = Seconds(Clock::now() - start);
  std::filesystem::create_directories(work + "kestrel_down");
  start = Clock::now();
  const int got = WaitExit(Spawn(
      {BinDir() + "kestrel", "get", "Gamma/Transfers:1", "--all", "-o", work + "kestrel_down"}, kestrel_env));
  const double kestrel_down = Seconds(Clock::now() - start);
  // The direct transfer counts as correct only when both runs exit 0 and the fetched big.bin
  // matches the source byte for byte.
  const bool kestrel_same = posted == 0 && got == 0 && SameFiles(source, work + "kestrel_down/big.bin");
  std::filesystem::remove_all(work + "kestrel_down");

  httplib::Client http("127.0.0.1", gateway.Port());
  http.set_read_timeout(600, 0);
  http.set_write_timeout(600, 0);
  // Sign-in happens before the watched window, so its memory and time are not part of the upload
  // figures.
  const WebLogin login = SignIn(http);
  int32_t log = -1;
  start = Clock::now();
  const MemoryGrowth up_memory =
      Watch(gateway.Pid(), [&] { log = GatewayUpload(http, login, source, size); });
  const double web_up = Seconds(Clock::now() - start);
  bool fetched = false;
  start = Clock::now();
  const MemoryGrowth down_memory = Watch(
      gateway.Pid(), [&] { fetched = log > 0 && GatewayDownload(http, login, log, work + "web_down.bin"); });
  const double web_down = Seconds(Clock::now() - start);
  const bool web_same = fetched && SameFiles(source, work + "web_down.bin");
  std::filesystem::remove(work + "web_down.bin");
  std::filesystem::remove(source);

  std::printf("  %-10s %-12s %-12s %-10s %-8s\n", "", "kestrel MB/s", "gateway MB/s", "ratio", "target");
  const auto line = [&](const char* what, double direct_s, double web_s) {
    // Direct time over gateway time is the gateway's throughput as a fraction of kestrel's: 10 s
    // direct and 12.5 s through the gateway gives 0.8, shown as 80%, target met.
    const double ratio = direct_s / web_s;
    std::printf("  %-10s %-12.1f %-12.1f %-10s %-8s %s\n", what, mb / direct_s, mb / web_s,
                Fmt("%.0f%%", ratio * 100).c_str(), ">= 70%", ratio >= 0.7 ? "met" : "MISSED");
    if (ratio < 0.7) g_failed = true;
  };
  line("upload", kestrel_up, web_up);
  line("download", kestrel_down, web_down);
  std::printf("  bytes identical: kestrel %s, gateway %s\n", kestrel_same ? "yes" : "NO",
              web_same ? "yes" : "NO");
  const auto memory = [&](const char* what, const MemoryGrowth& m) {
    // Growth is peak minus the resident size before. For example, 40960 kB before and a 65536 kB
    // peak give 24 MiB, under the 32 MiB target.
    const double grown = static_cast<double>(m.peak_kb - m.before_kb) / 1024;
    std::printf(
        "  gateway during %-8s: %.1f MiB before, peak %.1f MiB, growth %.1f MiB (target < 32) %s; %.1f s of "
        "processor time\n",
        what, static_cast<double>(m.before_kb) / 1024, static_cast<double>(m.peak_kb) / 1024, grown,
        grown < 32 ? "met" : "MISSED", m.cpu_s);
    if (grown >= 32) g_failed = true;
  };
  memory("upload", up_memory);
  memory("download", down_memory);
  if (!kestrel_same || !web_same) g_failed = true;
}

// ---------------------------------------------------------------- many readers

struct Latencies {
  // Times in ms of the requests counted, split by kind.
  std::vector<double> tree_ms;
  std::vector<double> logs_ms;
  // Failures of counted requests, plus one for each client whose setup threw.
  int64_t failures = 0;
};

// `clients` threads, each with its own session, alternating a subtree read
// and a log page: a warm-up of `seconds` / 2, then the requests begun in
// the next `seconds` are counted (each to its end). `one` makes one request
// of the kind (true: the tree) for the client's state and returns whether
// it succeeded.
template <typename State, typename Make, typename One>
Latencies Load(int clients, int seconds, Make&& make, One&& one) {
  // Each client writes only its own slot, so no locking is needed; the slots are merged after the
  // join.
  std::vector<Latencies> per(static_cast<size_t>(clients));
  std::atomic<bool> go{false};
  std::atomic<bool> counting{false};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  threads.reserve(static_cast<size_t>(clients));
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      Latencies& mine = per[static_cast<size_t>(c)];
      // Seeded by client index, so each client's node choices repeat from run to run.
      std::mt19937 rng(static_cast<unsigned>(c));
      std::unique_ptr<State> state;
      try {
        // A client whose setup throws records one failure and takes no further part.
        state = make(c);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "client %d: %s\n", c, e.what());
        ++mine.failures;
        return;
      }
      while (!go) std::this_thread::yield();
      // Even clients begin with a tree read and odd ones with a log page, so both kinds run from
      // the start.
      for (bool tree = (c % 2) == 0; !stop; tree = !tree) {
        const auto start = Clock::now();
        // counting is read when a request begins. A request started in the warm-up is never
        // counted, and one started before stop is counted to its end.
        const bool counted = counting;
        bool ok = false;
        // An exception counts as a failed request.
        try {
          ok = one(*state, tree, rng);
        } catch (const std::exception&) {
        }
        if (!counted) continue;
        if (!ok) {
          ++mine.failures;
          continue;
        }
        (tree ? mine.tree_ms : mine.logs_ms).push_back(Ms(Clock::now() - start));
      }
    });
  }
  go = true;
  // seconds * 500 ms is the half-length warm-up.
  std::this_thread::sleep_for(std::chrono::milliseconds(seconds * 500));
  counting = true;
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  // Threads finish the request in progress, then leave the loop.
  stop = true;
  for (std::thread& t : threads) t.join();
  Latencies all;
  for (Latencies& l : per) {
    all.tree_ms.insert(all.tree_ms.end(), l.tree_ms.begin(), l.tree_ms.end());
    all.logs_ms.insert(all.logs_ms.end(), l.logs_ms.begin(), l.logs_ms.end());
    all.failures += l.failures;
  }
  return all;
}

void ReadLoad(int clients, int seconds, int32_t top, const GatewayProcess& gateway, int main_port,
              int project_port) {
  const client::ProjectEntry alpha{kTreeProject, kTreeProject, "Alpha", std::nullopt, true};
  const client::Endpoint service{"127.0.0.1", project_port};
  const client::Endpoint main{"127.0.0.1", main_port};

  struct Direct {
    client::Identity user;
    std::unique_ptr<client::ServiceLink> link;
  };
  const Latencies direct = Load<Direct>(
      clients, seconds,
      [&](int c) {
        auto d = std::make_unique<Direct>();
        // Client c signs in as reader 1001 + c, matching the readers main seeded for each client.
        const int32_t no = kFirstReader + c + 1;
        d->user = client::Identity{no, ReaderId(no), client::FetchSession(main, 60000)};
        d->link = std::make_unique<client::ServiceLink>(service, 600000);
        client::SignLink(*d->link, d->user);
        // Each client holds its own link to the project service for the whole run.
        d->link->Open();
        return d;
      },
      [&](Direct& d, bool tree, std::mt19937& rng) {
        client::ProjectClient project(*d.link, d.user);
        if (tree) {
          // What an expand asks of the service: the whole tree, then the node's children.
          const client::ProjectTree whole = project.Tree(alpha);
          // Success requires the chosen top-level node to have children. With below 0 in SeedTree,
          // no node has any and every tree read fails.
          return !whole.Children(static_cast<int32_t>(rng() % static_cast<unsigned>(top)) + 1).empty();
        }
        const int32_t container = static_cast<int32_t>(rng() % static_cast<unsigned>(top)) + 1;
        // Containers 1..top are the ones given logs, so a page must hold exactly kLogsPerContainer
        // entries.
        return project.ListLogs(alpha, container, client::LogQuery{1, 50, false}).logs.size() ==
               static_cast<size_t>(kLogsPerContainer);
      });

  struct Browser {
    std::unique_ptr<httplib::Client> http;
    WebLogin login;
  };
  const Latencies web = Load<Browser>(
      clients, seconds,
      [&](int c) {
        auto b = std::make_unique<Browser>();
        b->http = std::make_unique<httplib::Client>("127.0.0.1", gateway.Port());
        // Each browser keeps one connection and its own session for all its requests.
        b->http->set_keep_alive(true);
        b->http->set_read_timeout(600, 0);
        b->login = SignIn(*b->http, ReaderId(kFirstReader + c + 1));
        return b;
      },
      [&](Browser& b, bool tree, std::mt19937& rng) {
        const int32_t node = static_cast<int32_t>(rng() % static_cast<unsigned>(top)) + 1;
        const std::string base = "/api/v1/projects/" + std::to_string(kTreeProject) + "/containers";
        // A tree read asks for the children of the node through ?parent; a log read asks for its
        // first page of 50 rows.
        const auto res =
            tree ? b.http->Get(base + "?parent=" + std::to_string(node), b.login.Headers())
                 : b.http->Get(base + "/" + std::to_string(node) + "/logs?rows=50", b.login.Headers());
        if (res && res->status == 200) return true;
        // A function-local static is shared by every client thread, so at most five error reports
        // are printed in the whole run.
        static std::atomic<int> told{0};
        if (told++ < 5) {
          std::fprintf(stderr, "gateway: %s\n",
                       res ? (std::to_string(res->status) + " " + res->body).c_str()
                           : httplib::to_string(res.error()).c_str());
        }
        return false;
      });

  std::printf(
      "\n%d clients, %d s counted each after a warm-up, a project of %d top-level containers and their "
      "children:\n",
      clients, seconds, top);
  std::printf("  %-14s %-10s %-10s %-10s %-10s %-10s %-14s %s\n", "", "req/s", "p50 ms", "p99 ms", "failures",
              "", "p50 vs direct", "target");
  // req/s is counted requests per counted second. The p50 is compared with the direct p50 against
  // the 1.5x target, and a direct_p50 of 0 skips the comparison.
  const auto line = [&](const char* what, const std::vector<double>& ms, int64_t failures,
                        double direct_p50) {
    const double p50 = Percentile(ms, 0.5);
    std::printf("  %-14s %-10.0f %-10.1f %-10.1f %-10lld %-10s", what,
                static_cast<double>(ms.size()) / seconds, p50, Percentile(ms, 0.99),
                static_cast<long long>(failures), "");
    if (direct_p50 > 0) {
      const double ratio = p50 / direct_p50;
      std::printf(" %-14s %s %s", Fmt("%.2fx", ratio).c_str(), "<= 1.5x", ratio <= 1.5 ? "met" : "MISSED");
      if (ratio > 1.5) g_failed = true;
    }
    std::printf("\n");
  };
  line("tree direct", direct.tree_ms, direct.failures, 0);
  line("tree gateway", web.tree_ms, web.failures, Percentile(direct.tree_ms, 0.5));
  // Failures are per client, not per kind, so they appear only on the tree rows.
  line("logs direct", direct.logs_ms, 0, 0);
  line("logs gateway", web.logs_ms, 0, Percentile(direct.logs_ms, 0.5));
  // The high-water mark covers everything since the last reset in Watch, including this read load.
  std::printf("  the gateway's peak resident memory so far: %.1f MiB\n",
              static_cast<double>(StatusKb(gateway.Pid(), "VmHWM")) / 1024);
  // Any failure, direct or through the gateway, marks the run as failed.
  if (direct.failures + web.failures > 0) g_failed = true;
}

// ---------------------------------------------------------------- one reader

// The user, signed in both ways: straight to the project service and at
// the gateway.
struct Ann {
  // Members are initialized in declaration order, so user and link exist before project is built
  // from them, and http before login.
  Ann(const GatewayProcess& gateway, int main_port, int project_port)
      : user{kUserNo, kUser, client::FetchSession({"127.0.0.1", main_port}, 60000)},
        link({"127.0.0.1", project_port}, 600000),
        project(link, user),
        http("127.0.0.1", gateway.Port()) {
    // The link is signed before any request, since project sends through it.
    client::SignLink(link, user);
    http.set_keep_alive(true);
    http.set_read_timeout(600, 0);
    login = SignIn(http);
  }
  client::Identity user;
  client::ServiceLink link;
  client::ProjectClient project;
  httplib::Client http;
  WebLogin login;
};

// One client asking one log page at a time, through the gateway and
// straight to the project service in turns, so that both meet the same
// load: what a request costs the gateway besides the service's own work.
void OneReader(int requests, int32_t top, const GatewayProcess& gateway, int main_port, int project_port) {
  const client::ProjectEntry alpha{kTreeProject, kTreeProject, "Alpha", std::nullopt, true};
  Ann ann(gateway, main_port, project_port);
  client::ProjectClient& project = ann.project;
  // A fixed seed makes both paths ask for the same containers in every run.
  std::mt19937 rng(7);
  std::vector<double> direct_ms;
  std::vector<double> web_ms;
  // Each round asks the same container directly and then through the gateway, so both paths meet
  // the same load.
  for (int i = 0; i < requests; ++i) {
    const int32_t container = static_cast<int32_t>(rng() % static_cast<unsigned>(top)) + 1;
    auto start = Clock::now();
    // A wrong count marks the run failed, but the time is still recorded.
    if (project.ListLogs(alpha, container, client::LogQuery{1, 50, false}).logs.size() !=
        static_cast<size_t>(kLogsPerContainer)) {
      g_failed = true;
    }
    direct_ms.push_back(Ms(Clock::now() - start));
    start = Clock::now();
    // The gateway figure includes the HTTP round trip to it, on top of its own request to the
    // service.
    const auto res = ann.http.Get("/api/v1/projects/" + std::to_string(kTreeProject) + "/containers/" +
                                      std::to_string(container) + "/logs?rows=50",
                                  ann.login.Headers());
    web_ms.push_back(Ms(Clock::now() - start));
    if (!res || res->status != 200) g_failed = true;
  }
  std::printf("\nOne client, %d log pages of 50 one at a time, gateway and direct in turns:\n", requests);
  std::printf("  %-14s %-10s %s\n", "", "p50 ms", "p99 ms");
  std::printf("  %-14s %-10.2f %.2f\n", "logs direct", Percentile(direct_ms, 0.5),
              Percentile(direct_ms, 0.99));
  std::printf("  %-14s %-10.2f %.2f\n", "logs gateway", Percentile(web_ms, 0.5), Percentile(web_ms, 0.99));
}

// ---------------------------------------------------------------- one large tree

void LargeTree(int32_t top, int32_t count, const GatewayProcess& gateway, int main_port, int project_port) {
  const client::ProjectEntry large{kLargeProject, kLargeProject, "Large", std::nullopt, true};
  Ann ann(gateway, main_port, project_port);
  client::ProjectClient& project = ann.project;
  const std::string base = "/api/v1/projects/" + std::to_string(kLargeProject) + "/containers?parent=";
  // The service's first read of the tree, then the gateway's: the first look
  // at the project through the gateway reads its whole tree; the expands
  // after it find the tree kept.
  auto start = Clock::now();
  // The root's children must number exactly the top-level count SeedTree returned.
  if (project.Tree(large).Children(0).size() != static_cast<size_t>(top)) g_failed = true;
  const double first_direct_ms = Ms(Clock::now() - start);
  start = Clock::now();
  // Parent 0 asks for the project's top level.
  const auto first = ann.http.Get(base + "0", ann.login.Headers());
  const double open_ms = Ms(Clock::now() - start);
  if (!first || first->status != 200) g_failed = true;
  std::vector<double> direct_ms;
  std::vector<double> decode_ms;
  std::vector<double> expand_ms;
  for (int i = 0; i < 5; ++i) {
    // The request ProjectClient::Tree makes, with the reply's decoding timed apart.
    start = Clock::now();
    TCmdPacket request = client::MakeRequest(ann.user, CMD_PRJ, SUB_PRJ_GET_INFO);
    request.Params().WriteInteger("PRJNO", large.no);
    request.Params().WriteInteger("PARENT", large.parent);
    request.Params().WriteDateTime("DEL_DATE", DateTime());
    // The request is sent and the reply read before decode_start, so decode_ms covers only the
    // decoding while direct_ms covers both.
    TCmdPacket reply = ann.link.Ask(request, "read the large tree");
    const auto decode_start = Clock::now();
    const client::ProjectTree tree = client::ProjectTree::Decode(reply.Params());
    decode_ms.push_back(Ms(Clock::now() - decode_start));
    direct_ms.push_back(Ms(Clock::now() - start));
    if (tree.Children(0).size() != static_cast<size_t>(top)) g_failed = true;
    start = Clock::now();
    // Nodes i * 7 % top + 1: with top 316, for --large 100000, these are 1, 8, 15, 22 and 29.
    const auto node = ann.http.Get(base + std::to_string(i * 7 % top + 1), ann.login.Headers());
    expand_ms.push_back(Ms(Clock::now() - start));
    if (!node || node->status != 200) g_failed = true;
  }
  std::printf("\nA project of %d containers (%d at the top level), one request at a time:\n", count, top);
  std::printf("  whole tree straight from the service, its first read: %.1f ms\n", first_direct_ms);
  std::printf("  whole tree straight from the service (median of 5):   %.1f ms\n", Median(direct_ms));
  std::printf("    of which decoding the arrived reply (median of 5):  %.1f ms\n", Median(decode_ms));
  std::printf("  gateway, open the project (its first tree read):      %.1f ms\n", open_ms);
  std::printf("  gateway, expand a node after that (median of 5):      %.1f ms\n", Median(expand_ms));
}

}  // namespace
}  // namespace ksl::bench

int main(int argc, char** argv) {
  using namespace ksl;
  using namespace ksl::bench;
  // Default sizes. Setting any part's size to 0 skips that part, and --clients 0 skips both reader
  // parts.
  int mib = 1024;
  int clients = 200;
  int containers = 10000;
  int seconds = 20;
  int large = 100000;
  int links_per_user = -1;
  if (!ParseFlags(argc, argv,
                  {{"--mib", &mib},
                   {"--clients", &clients},
                   {"--containers", &containers},
                   {"--seconds", &seconds},
                   {"--large", &large},
                   {"--links-per-user", &links_per_user}})) {
    std::fprintf(stderr,
                 "usage: web_bench [--mib N] [--clients N] [--containers N] [--seconds S] [--large N] "
                 "[--links-per-user N]\n");
    return 2;
  }
  // Every benchmark client is a connection of this process.
  signal(SIGPIPE, SIG_IGN);
  try {
    // The test database and every service made below live in this scope. Unwinding on an exception
    // destroys the gateway object, which stops its process.
    testdb::TestDatabase database("web_bench");
    TDBControl db(database.Settings());
    db.Connect();
    test::TempDir work;
    // Pools big enough for every client at once: the gateway's cost is measured, not the pool's.
    test::SuiteServices services(database, db, clients + 20);
    // The benchmark user is a member of the read project and of the transfer project.
    testdb::SeedUser(db, {kUserNo, kUser, kPassword});
    testdb::SeedProjectUser(db, kTreeProject, kUserNo);
    testdb::SeedProjectUser(db, kTransferProject, kUserNo);
    // Readers 1001..1000 + clients, one per load client, each a member of the read project.
    for (int32_t no = kFirstReader + 1; no <= kFirstReader + clients; ++no) {
      testdb::SeedUser(db, {no, ReaderId(no), kPassword});
      testdb::SeedProjectUser(db, kTreeProject, no);
    }
    // Container 1 of the transfer project is where both transfer paths post and fetch.
    testdb::SeedContainer(db, testdb::ContainerSeed(kTransferProject, 1, 0, "Transfers"));
    std::printf("Seeding a project of %d containers...\n", containers);
    std::fflush(stdout);
    const int32_t top = SeedTree(db, kTreeProject, containers);
    // Logs go only into the top-level containers, the ones the reads pick.
    SeedLogs(db, kTreeProject, top);
    int32_t large_top = 0;
    if (large > 0) {
      testdb::ProjectSeed seed(kLargeProject, kLargeProject, "Large");
      seed.server_no = 2;
      testdb::SeedProject(db, seed);
      testdb::SeedProjectUser(db, kLargeProject, kUserNo);
      large_top = SeedTree(db, kLargeProject, large);
    }
    // Started after seeding, and pointed at the main service and service A.
    GatewayProcess gateway(database, services.MainPort(), services.A().Port(), links_per_user);
    // kestrel reads its settings from these variables and writes its config into the work
    // directory.
    const std::vector<std::string> kestrel_env = {
        "KESTREL_CONFIG=" + work.File("kestrel.cfg"),
        "KESTREL_SERVER=127.0.0.1:" + std::to_string(services.MainPort()),
        "KESTREL_PROJECT_SERVER=127.0.0.1:" + std::to_string(services.A().Port()),
        "KESTREL_USER=" + std::string(kUser),
        "KESTREL_USER_NO=" + std::to_string(kUserNo),
        "KESTREL_TIMEOUT=600"};
    if (mib > 0) Transfer(mib, gateway, kestrel_env, work.path());
    // A fixed 400 requests, run before the many-reader load.
    if (clients > 0) OneReader(400, top, gateway, services.MainPort(), services.A().Port());
    if (clients > 0) ReadLoad(clients, seconds, top, gateway, services.MainPort(), services.A().Port());
    if (large > 0) LargeTree(large_top, large, gateway, services.MainPort(), services.A().Port());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "web_bench: %s\n", e.what());
    return 1;
  }
  // g_failed is set by any missed target or failure in the parts above, and makes the exit code 1.
  std::printf("\n%s\n", g_failed ? "Some targets were missed (see above)." : "Every target was met.");
  return g_failed ? 1 : 0;
}
