// What the benchmark programs share: timing and statistics, the private
// database server of scripts/testdb.sh (a database of their own, made and
// dropped), the project service in a child process with its memory read
// from /proc, a client speaking as a user, and the table they print.
//
// Needs the environment of scripts/testdb.sh (its env.sh). Header only; each
// benchmark is one program, run on one thread unless it says otherwise.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "db/dbcontrol.h"
#include "db/sqltext.h"
#include "mainsvc/main_server.h"
#include "mainsvc/session_keys.h"
#include "net/sock_client.h"
#include "projsvc/proj_server.h"
#include "protocol/commands.h"
#include "shared/config.h"
#include "shared/log.h"

namespace ksl::bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }
inline double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

inline double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

inline std::string Env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr)
    throw std::runtime_error(std::string("Not set: ") + name + " (source the env.sh of scripts/testdb.sh)");
  return value;
}

// The "--name value" pairs of the command line: a flag of `numbers` sets its
// number; any other goes to `other`, which says whether it knows it. False,
// with a line on stderr, for a flag nobody knows.
struct NumberFlag {
  const char* name;
  int* value;
};
inline bool ParseFlags(int argc, char** argv, std::initializer_list<NumberFlag> numbers,
                       const std::function<bool(const std::string&, const std::string&)>& other = {}) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const std::string value = argv[i + 1];
    const auto known =
        std::find_if(numbers.begin(), numbers.end(), [&](const NumberFlag& f) { return flag == f.name; });
    if (known != numbers.end()) {
      *known->value = std::atoi(value.c_str());
    } else if (!other || !other(flag, value)) {
      std::fprintf(stderr, "unknown option %s\n", flag.c_str());
      return false;
    }
  }
  return true;
}

// The value below which the share `p` (0..1) of the values lie.
inline double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto at = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

// ---------------------------------------------------------------- database

inline DbSettings ServerSettings(const std::string& database) {
  DbSettings s;
  s.host = Env("KSL_TEST_DB_HOST") + ":" + Env("KSL_TEST_DB_PORT");
  s.user = Env("KSL_TEST_DB_USER");
  s.password = Env("KSL_TEST_DB_PASSWORD");
  s.database = database;
  return s;
}

inline void Exec(TDBControl& db, const std::string& sql) {
  db.SetSQL(sql);
  db.ExecSQL();
}

inline int64_t Scalar(TDBControl& db, const std::string& sql) {
  db.SetSQL(sql);
  return db.ReadInt64().value_or(-1);
}

inline void CreateDatabase(const std::string& name) {
  TDBControl admin(ServerSettings(""));
  admin.Connect();
  Exec(admin, "drop database if exists `" + name + "`");
  Exec(admin, "create database `" + name + "` character set latin1 collate latin1_swedish_ci");
  // A buffer pool that holds the benchmark's rows, as a production server's would.
  try {
    Exec(admin, "set global innodb_buffer_pool_size=1073741824");
  } catch (const DbError&) {
  }
  std::ifstream file(Env("KSL_SCHEMA"));
  std::stringstream text;
  text << file.rdbuf();
  TDBControl db(ServerSettings(name));
  db.Connect();
  for (const std::string& statement : SplitSqlStatements(text.str())) Exec(db, statement);
}

// The statements a request of a service ran, from the server's general log.
// A statement prepared while the log was off is logged without its values,
// and the services keep their prepared statements: so their connections to
// the database are cut first, and the pool's next take connects and
// prepares again while the log is on. Run it while the services are idle.
inline std::vector<std::string> CaptureStatements(TDBControl& admin, const std::string& database,
                                                  const std::function<void()>& request) {
  admin.SetSQL("select id from information_schema.processlist where id<>connection_id() and db=:DB");
  admin.SetParam("DB", database);
  std::vector<int64_t> others;
  admin.ForEachRow([&others](const DbRow& row) { others.push_back(row[0].AsInt64()); });
  for (const int64_t id : others) {
    try {
      Exec(admin, "kill connection " + std::to_string(id));
    } catch (const DbError&) {
      // It ended meanwhile.
    }
  }
  Exec(admin, "set global log_output='TABLE'");
  Exec(admin, "truncate table mysql.general_log");
  Exec(admin, "set global general_log=1");
  try {
    request();
  } catch (...) {
    Exec(admin, "set global general_log=0");
    throw;
  }
  Exec(admin, "set global general_log=0");
  admin.SetSQL("select argument from mysql.general_log where command_type in ('Query','Execute')");
  admin.AddSQL("and thread_id<>connection_id() order by event_time");
  std::vector<std::string> statements;
  admin.ForEachRow([&statements](const DbRow& row) { statements.push_back(row[0].AsString()); });
  return statements;
}

inline void DropDatabase(const std::string& name) {
  try {
    TDBControl admin(ServerSettings(""));
    admin.Connect();
    Exec(admin, "drop database if exists `" + name + "`");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "cannot drop %s: %s\n", name.c_str(), e.what());
  }
}

// Waits (a minute at most) until the server has written out what the
// generation left in its buffer pool, so that the measurements do not share
// the disk with that.
inline void WaitForQuietDatabase(const std::string& database) {
  TDBControl db(ServerSettings(database));
  db.Connect();
  db.SetSQL("select @@global.innodb_max_dirty_pages_pct");
  const int64_t was = db.ReadInt64().value_or(90);
  try {
    Exec(db, "set global innodb_max_dirty_pages_pct=0");  // write everything out now
  } catch (const DbError&) {
  }
  for (int i = 0; i < 60; ++i) {
    db.SetSQL("select variable_value from information_schema.global_status");
    db.AddSQL("where variable_name='INNODB_BUFFER_POOL_PAGES_DIRTY'");
    if (db.ReadInt64().value_or(0) < 200) break;
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  try {
    Exec(db, "set global innodb_max_dirty_pages_pct=" + std::to_string(was));
  } catch (const DbError&) {
  }
}

// ---------------------------------------------------------------- the service in a child process

// The stand-in main service that issues the session keys, registered as
// server 1 of the database. Made after the services' fork: it runs threads.
class BenchMainService {
 public:
  BenchMainService(const std::string& home, const std::string& database)
      : keys_(home + "SessionID.dat", std::chrono::seconds(0)), peers_(nullptr), server_(keys_, peers_) {
    server_.Start(0);
    TDBControl db(ServerSettings(database));
    db.Connect();
    Exec(db, "insert into tblSvrConf (No, SvrType, Address, Port, RegistDate) values (1, 0, '127.0.0.1', " +
                 std::to_string(server_.Port()) + ", now())");
  }
  SessionKeys::Key Key() { return keys_.Current(); }

 private:
  SessionKeys keys_;
  KeyPeers peers_;
  MainStandInServer server_;
};

struct Service {
  pid_t pid = -1;
  int port = 0;
  int stop_fd = -1;  // closing it stops the child
};

// The stop pipes of the services started so far: a later child must not
// keep an earlier one's open, or that one never sees its pipe close.
inline std::vector<int>& OpenStopPipes() {
  static std::vector<int> fds;
  return fds;
}

// Forks before this process starts any thread; the child runs a
// TSockProjSvr with a home of its own until its stop pipe closes.
inline Service StartService(const std::string& home, const DbSettings& settings) {
  int port_pipe[2];
  int stop_pipe[2];
  // Close-on-exec: a program the benchmark runs later (a database node it
  // restarts) must not hold a stop pipe open.
  if (pipe2(port_pipe, O_CLOEXEC) != 0 || pipe2(stop_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    close(port_pipe[0]);
    close(stop_pipe[1]);
    for (const int fd : OpenStopPipes()) close(fd);
    int code = 0;
    try {
      TSvrPrjConfig config(home);
      config.db_host = settings.host;
      config.db_name = settings.database;
      config.db_user = settings.user;
      config.db_password = settings.password;
      config.db_pool = 40;
      std::filesystem::create_directories(config.logs_dir);
      InitLog(config.logs_dir, "_Proj");
      TSockProjSvr server(config);
      server.Start(0);
      const int port = server.Port();
      if (write(port_pipe[1], &port, sizeof port) != sizeof port) code = 2;
      char byte;
      while (read(stop_pipe[0], &byte, 1) > 0) {
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "service: %s\n", e.what());
      code = 1;
    }
    _exit(code);
  }
  close(port_pipe[1]);
  close(stop_pipe[0]);
  Service service;
  service.pid = pid;
  service.stop_fd = stop_pipe[1];
  OpenStopPipes().push_back(service.stop_fd);
  if (read(port_pipe[0], &service.port, sizeof service.port) != sizeof service.port) {
    throw std::runtime_error("the service did not start");
  }
  close(port_pipe[0]);
  return service;
}

inline Service StartService(const std::string& home, const std::string& database) {
  return StartService(home, ServerSettings(database));
}

inline void StopService(Service& service) {
  if (service.pid < 0) return;
  std::erase(OpenStopPipes(), service.stop_fd);
  close(service.stop_fd);
  int status = 0;
  waitpid(service.pid, &status, 0);
  service.pid = -1;
}

// Kilobytes of a /proc/<pid>/status line ("VmRSS", "VmHWM").
inline long StatusKb(pid_t pid, const char* key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) == 0) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
  }
  return -1;
}

// Starts the peak (VmHWM) afresh at the present size.
inline bool ResetPeak(pid_t pid) {
  std::ofstream out("/proc/" + std::to_string(pid) + "/clear_refs");
  out << "5";
  out.flush();
  return static_cast<bool>(out);
}

// ---------------------------------------------------------------- clients

class Client {
 public:
  Client(int port, int32_t user_no, const SessionKeys::Key& key) : sock_("127.0.0.1", port) {
    sock_.UserNo = user_no;
    sock_.UserID = "user" + std::to_string(user_no);
    sock_.SessionID = key.id;
    sock_.CodedKey = key.key ^ user_no;
    if (!sock_.Connect(5000)) throw std::runtime_error("cannot connect: " + sock_.LastError());
    sock_.SetReadTimeout(600000);
  }
  // Sends and receives; the reply's Result, or 0 when the exchange failed.
  uint8_t Ask(uint16_t sub_command, const std::function<void(TStreamData&)>& fill, TCmdPacket& reply) {
    TCmdPacket request(CMD_PRJ, 0, 0, "", 0, sub_command);
    fill(request.Params());
    if (sock_.Send(request) != kIoOk || sock_.Receive(reply) != kIoOk) return 0;
    return reply.Result;
  }

  TSockClient& Sock() { return sock_; }

 private:
  TSockClient sock_;
};

// ---------------------------------------------------------------- report

struct Row {
  std::string what;
  std::string measured;
  std::string floor;
  std::string target;
  std::string verdict;
};
inline std::vector<Row> g_rows;
inline bool g_failed = false;

inline std::string Fmt(const char* format, double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, value);
  return buf;
}

inline void Report(Row row) {
  std::printf("  %-52s %-22s %-34s %-16s %s\n", row.what.c_str(), row.measured.c_str(), row.floor.c_str(),
              row.target.c_str(), row.verdict.c_str());
  std::fflush(stdout);
  g_rows.push_back(std::move(row));
}

}  // namespace ksl::bench
