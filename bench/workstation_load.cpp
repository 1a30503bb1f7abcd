// Many workstations at once: N simulated workstations (default 200) spread
// over M projects (default 20, each a tree of 126 containers, the upper 30
// holding --logs logs each),
// each running a workstation's mix in a loop for a fixed time and at most a
// fixed number of requests: mostly reads (the tree with the deletions since
// the last visit, pages of the log list, opening a log, change checks, read
// marks), some writes (new logs and replies with a small attachment,
// renames, new containers). All traffic stays on the loopback.
//
// For each kind of request it prints the throughput and p50/p99, next to the
// same statements sent straight to the database in the same run: the
// statements of a few requests of each kind are taken from the server's
// general log, then as many connections as the services' pools hold replay
// the same mix of them (writes rolled back, so they repeat), plus one-row
// inserts with their commit for the commit's own cost.
//
// With --services 2 the projects are split between two project services.
// With --cluster 1 the database is the cluster of scripts/testdb.sh (its
// env.sh: KSL_TEST_CLUSTER_HOSTS) and service i lists node i+1 first. With
// --kill-node K the cluster's node K is killed (SIGKILL) at --kill-at
// seconds and started again --rejoin-after seconds later; it prints, per
// service, the longest pause of its writes and its write p99 in the minute
// after next to the minute before (at most --kill-at seconds).
//
// Every run then checks that each container and log a workstation was told
// was added exists under its number, and verifies each service's log store.
//
//   workstation_load [--workstations N] [--projects M] [--seconds S] [--requests N]
//                    [--services 1|2] [--think-ms MS] [--logs N] [--direct-seconds S]
//                    [--cluster 0|1] [--kill-node K] [--kill-at S] [--rejoin-after S]
//
// Needs the environment of scripts/testdb.sh; makes and drops a database of
// its own. scripts/bench_load.sh runs it. Exits non-zero when a check fails
// (a lost change, a store that disagrees), not for slow figures.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "admin/admin.h"
#include "bench_support.h"
#include "client/link.h"
#include "client/project_client.h"
#include "shared/fileutil.h"
#include "store/log_store.h"

namespace {

using namespace ksl;
using namespace ksl::bench;
namespace kc = ksl::client;

struct Options {
  int workstations = 200;
  int projects = 20;
  int seconds = 30;
  int requests = 100000;  // per workstation
  int services = 1;
  int think_ms = 0;
  int logs = 10;  // per container
  int direct_seconds = 10;
  int cluster = 0;
  int kill_node = 0;
  int kill_at = 30;
  int rejoin_after = 20;
};

// The seeded tree of each project: 6 top containers (1-6), 4 below each
// (7-30), 4 below each of those (31-126). The upper 30 hold the logs.
constexpr int32_t kTop = 6;
constexpr int32_t kUpper = 30;
constexpr int32_t kSeeded = 126;
constexpr int32_t kPerThread = 4;  // logs per seeded thread
constexpr int kPoolPerService = 40;
constexpr int kAttachmentBytes = 4096;

enum Kind { kTree, kLogList, kLogRead, kCheck, kMark, kAddLog, kReply, kRename, kAddContainer, kKinds };

struct KindInfo {
  const char* name;
  int weight;  // in 100
  bool write;
};
constexpr KindInfo kKindInfo[kKinds] = {
    {"tree with deletions since", 14, false},
    {"log list page", 24, false},
    {"open a log", 14, false},
    {"change check of a log", 20, false},
    {"read marks", 12, true},
    {"new log + 4 KB attachment", 6, true},
    {"reply + 4 KB attachment", 4, true},
    {"rename a container", 3, true},
    {"new container", 3, true},
};

Kind PickKind(std::mt19937& rng) {
  int at = static_cast<int>(rng() % 100);
  for (int k = 0; k < kKinds; ++k) {
    if (at < kKindInfo[k].weight) return static_cast<Kind>(k);
    at -= kKindInfo[k].weight;
  }
  return kLogList;
}

std::string Name(int32_t project) { return "Project " + std::to_string(project); }

// ---------------------------------------------------------------- data

int32_t ServerOf(int32_t project, int services) { return 2 + (project - 1) % services; }

void Seed(TDBControl& db, const Options& o) {
  // The stored size of a log is its body's: the seeded bodies are text bodies.
  const std::string body_overhead = std::to_string(kc::TextBody("").Bytes().size());
  for (int32_t p = 1; p <= o.projects; ++p) {
    Exec(db,
         "insert into tblProject (No, PNo, Name, OwnerNo, OwnerID, ProjSvrNo, LogDate, FormulaFields) values "
         "(" +
             std::to_string(p) + "," + std::to_string(p) + ",'" + Name(p) + "',1,'user1'," +
             std::to_string(ServerOf(p, o.services)) + ",now(),'')");
    std::string rows;
    int32_t order[kSeeded + 1] = {};
    for (int32_t no = 1; no <= kSeeded; ++no) {
      int32_t parent = 0;
      std::string path = "0|";
      if (no > kUpper) {
        parent = kTop + 1 + (no - kUpper - 1) / 4;
        path += std::to_string(1 + (parent - kTop - 1) / 4) + "|" + std::to_string(parent) + "|";
      } else if (no > kTop) {
        parent = 1 + (no - kTop - 1) / 4;
        path += std::to_string(parent) + "|";
      }
      rows += std::string(rows.empty() ? "" : ",") + "(" + std::to_string(p) + "," + std::to_string(no) +
              ",'C" + std::to_string(no) + "',1,'user1'," + std::to_string(parent) + "," +
              std::to_string(++order[parent]) + ",'" + path + "',now()," +
              std::to_string(no <= kUpper ? o.logs : 0) + ",'')";
    }
    Exec(db,
         "insert into tblTask (PrjNo, No, Name, OwnerNo, OwnerID, TreeParent, TreeOrder, TreeParentNos, "
         "LogDate, LogCount, FormulaFields) values " +
             rows);
  }
  Exec(db,
       "insert into tblTaskLog "
       "(PrjNo,TaskNo,No,UserNo,UserID,Title,Cdate,LastUp,View,Size,ref_num,ans_num,step"
       ",Priority,Content,Manifest,FontColor,BgColor) select t.PrjNo, t.No, s.seq, 1+s.seq%40,"
       " concat('user',1+s.seq%40), concat('Log ',s.seq), now()-interval 1 day, now()-interval 1 day, 0, " +
           body_overhead +
           "+length(concat('text of log ',s.seq)),"
           " (s.seq-1) div " +
           std::to_string(kPerThread) + "+1, (s.seq-1) mod " + std::to_string(kPerThread) +
           ", if((s.seq-1) mod " + std::to_string(kPerThread) +
           "=0,0,1), 1, concat('text of log ',s.seq), 0, 0, 16777215 from tblTask t join seq_1_to_" +
           std::to_string(o.logs) + " s where t.No<=" + std::to_string(kUpper));
  Exec(db, "analyze table tblTask, tblTaskLog");
}

// A body file for each seeded log, in the store of the service keeping it.
void WriteBodies(const std::vector<std::string>& homes, const Options& o) {
  for (int32_t p = 1; p <= o.projects; ++p) {
    const LogStoreLayout layout(homes[ServerOf(p, o.services) - 2] + "Data/" + kContainerLogsFolder);
    for (int32_t container = 1; container <= kUpper; ++container) {
      for (int32_t log = 1; log <= o.logs; ++log) {
        const std::string dir = layout.LogDir({{p, p, container}, log});
        ForceFolder(LogFilesDir(dir));
        std::ofstream(LogBodyPath(dir), std::ios::binary)
            << kc::TextBody("text of log " + std::to_string(log)).Bytes();
      }
    }
  }
}

// ---------------------------------------------------------------- workstations

struct Sample {
  float at_s;  // when it ended, from the start of the load
  float ms;
  uint8_t kind;
  uint8_t service;
  bool ok;
};

// What a workstation was told was added: checked against the rows afterwards.
struct Added {
  int32_t project;
  int32_t container;  // the new container, or the log's
  int32_t log;        // 0 for a container
  std::string name;   // its name or title
};

struct Shared {
  std::vector<int> ports;  // of each service
  SessionKeys::Key key;
  Options options;
  Clock::time_point start;
  Clock::time_point deadline;
  std::string attachment = std::string(kAttachmentBytes, 'a');
};

class Workstation {
 public:
  Workstation(int id, const Shared& shared)
      : id_(id),
        shared_(shared),
        rng_(static_cast<unsigned>(id) * 7919U + 1),
        service_(ServerOf(1 + id % shared.options.projects, shared.options.services) - 2),
        link_({"127.0.0.1", shared.ports[service_]}, 120000),
        client_(link_, user_) {
    project_.no = 1 + id % shared.options.projects;
    project_.parent = project_.no;
    project_.name = Name(project_.no);
    user_.user_no = 1 + id % 40;
    user_.user_id = "user" + std::to_string(user_.user_no);
    user_.session = {shared.key.key, shared.key.id};
    SignLink(link_, user_);
  }

  void Run(std::vector<Sample>& samples, std::vector<Added>& added) {
    for (int i = 0; i < shared_.options.requests && Clock::now() < shared_.deadline; ++i) {
      const Kind kind = PickKind(rng_);
      try {
        // The workstation's first view, and its view after a rename: not
        // measured, but it fails like any request while a node is lost.
        if (!tree_) Refresh();
      } catch (const std::exception& e) {
        Report(kKindInfo[kTree].name, e);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
      const auto begin = Clock::now();
      bool ok = true;
      try {
        Do(kind, i, added);
      } catch (const std::exception& e) {
        ok = false;
        Report(kKindInfo[kind].name, e);
      }
      const auto end = Clock::now();
      samples.push_back({static_cast<float>(Seconds(end - shared_.start)),
                         static_cast<float>(Ms(end - begin)), static_cast<uint8_t>(kind),
                         static_cast<uint8_t>(service_), ok});
      if (!ok) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (shared_.options.think_ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(shared_.options.think_ms));
    }
  }

  // Reads the tree when the workstation has none (before a capture).
  void Ready() {
    if (!tree_) Refresh();
  }
  // One request of the kind, for the capture of its statements; what it
  // added, or the container it renamed.
  std::optional<Added> Once(Kind kind, int i) {
    std::vector<Added> added;
    Do(kind, i, added);
    if (kind == kRename) return Added{project_.no, renamed_, 0, ""};
    if (added.empty()) return std::nullopt;
    return added.back();
  }

 private:
  // The first two failures of each workstation are shown; the rest only counted.
  void Report(const char* kind, const std::exception& e) {
    if (++errors_ <= 2) std::fprintf(stderr, "workstation %d, %s: %s\n", id_, kind, e.what());
  }

  void Refresh() {
    kc::TreeChanges changes = client_.TreeSince(project_, since_);
    since_ = changes.deleted_until;
    tree_ = std::make_unique<kc::ProjectTree>(std::move(changes.tree));
  }

  // A container holding logs.
  int32_t AnyContainer() { return 1 + static_cast<int32_t>(rng_() % kUpper); }

  // A log the workstation saw in its last list, or a seeded one.
  std::pair<int32_t, TTaskLogHead> AnyLog() {
    if (!seen_.empty()) return {seen_container_, seen_[rng_() % seen_.size()]};
    TTaskLogHead head;
    head.No = 1 + static_cast<int32_t>(rng_() % shared_.options.logs);
    head.ref_num = (head.No - 1) / kPerThread + 1;
    head.ans_num = (head.No - 1) % kPerThread;
    head.step = head.ans_num > 0 ? 1 : 0;
    head.Title = "Log " + std::to_string(head.No);
    return {AnyContainer(), head};
  }

  std::string Tag(int i) const { return "w" + std::to_string(id_) + "-" + std::to_string(i); }

  kc::Posted Post(int32_t container, const TTaskLogHead& head) {
    kc::MemorySource source(shared_.attachment);
    const std::string body = "body of " + head.Title;
    return client_.Post(project_, container, head, body, {{"note.txt", kAttachmentBytes, 0, &source}});
  }

  void Do(Kind kind, int i, std::vector<Added>& added) {
    switch (kind) {
      case kTree:
        Refresh();
        break;
      case kLogList: {
        kc::LogQuery query;
        query.rows = 30;
        query.page = rng_() % 5 == 0 ? 2 : 1;
        seen_container_ = AnyContainer();
        seen_ = client_.ListLogs(project_, seen_container_, query).logs;
        break;
      }
      case kLogRead: {
        const auto [container, head] = AnyLog();
        client_.ReadLogContent(project_, container, head.No, rng_() % 2 == 0);
        break;
      }
      case kCheck: {
        const auto [container, head] = AnyLog();
        client_.ReadLogInfo(project_, container, head.No);
        break;
      }
      case kMark: {
        const auto [container, head] = AnyLog();
        if (rng_() % 2 == 0) {
          client_.MarkLogsRead(project_, container, {{head.No, DateTime::Now()}});
        } else {
          client_.MarkContainers({{project_.no, container, DateTime::Now()}}, true);
        }
        break;
      }
      case kAddLog: {
        const int32_t container = AnyContainer();
        TTaskLogHead head;
        head.Title = Tag(i);
        head.Priority = 1;
        const kc::Posted posted = Post(container, head);
        added.push_back({project_.no, container, posted.no, head.Title});
        break;
      }
      case kReply: {
        const auto [container, parent] = AnyLog();
        TTaskLogHead head;
        head.Title = Tag(i);
        head.Priority = parent.Priority;
        head.ref_num = parent.ref_num;
        head.ans_num = parent.ans_num + 1;
        head.step = parent.step + 1;
        const kc::Posted posted = Post(container, head);
        added.push_back({project_.no, container, posted.no, head.Title});
        break;
      }
      case kRename: {
        const int32_t no = 1 + static_cast<int32_t>(rng_() % kUpper);
        if (tree_->Find(no) == nullptr) Refresh();
        client_.RenameContainer(project_, *tree_, no, "C" + std::to_string(no) + " " + Tag(i));
        renamed_ = no;
        tree_.reset();  // the names changed: read the tree again before the next request
        break;
      }
      case kAddContainer: {
        const int32_t parent = 1 + static_cast<int32_t>(rng_() % kUpper);
        const std::string name = Tag(i);
        const int32_t no = client_.AddContainer(project_, *tree_, parent, name);
        added.push_back({project_.no, no, 0, name});
        break;
      }
      case kKinds:
        break;
    }
  }

  int id_;
  const Shared& shared_;
  std::mt19937 rng_;
  int service_;
  kc::Identity user_;
  kc::ProjectEntry project_;
  kc::ServiceLink link_;
  kc::ProjectClient client_;
  std::unique_ptr<kc::ProjectTree> tree_;
  DateTime since_;
  int32_t seen_container_ = 0;
  std::vector<TTaskLogHead> seen_;
  int32_t renamed_ = 0;
  int errors_ = 0;
};

// ---------------------------------------------------------------- figures

struct Figures {
  int64_t ok = 0;
  int64_t failed = 0;
  double p50 = 0;
  double p99 = 0;
};

Figures Summarise(const std::vector<Sample>& samples, const std::function<bool(const Sample&)>& which) {
  Figures f;
  std::vector<double> ms;
  for (const Sample& s : samples) {
    if (!which(s)) continue;
    if (s.ok) {
      ++f.ok;
      ms.push_back(s.ms);
    } else {
      ++f.failed;
    }
  }
  f.p50 = Percentile(ms, 0.50);
  f.p99 = Percentile(ms, 0.99);
  return f;
}

// ---------------------------------------------------------------- straight to the database

// Takes away the rows a captured write added, so its statements can run
// again without meeting them: a log's row; a container's row with its
// change-log, read-mark and history rows; a rename's history line.
void Undo(TDBControl& db, Kind kind, const Added& added) {
  const std::string where =
      " where PrjNo=" + std::to_string(added.project) + " and TaskNo=" + std::to_string(added.container);
  if (kind == kAddLog || kind == kReply) {
    Exec(db, "delete from tblTaskLog" + where + " and No=" + std::to_string(added.log));
    Exec(db, "delete from tblUserReadLog" + where + " and LogNo=" + std::to_string(added.log));
  } else if (kind == kAddContainer) {
    Exec(db, "delete from tblTask where PrjNo=" + std::to_string(added.project) +
                 " and No=" + std::to_string(added.container));
    for (const char* table : {"tblTaskChangeLog", "tblTaskHistory", "tblUserReadLog"}) {
      Exec(db, std::string("delete from ") + table + where);
    }
  } else if (kind == kRename) {
    Exec(db, "delete from tblTaskHistory" + where + " order by No desc limit 1");
  }
}

bool StartsWith(const std::string& sql, std::initializer_list<const char*> words) {
  std::string head = sql.substr(0, 20);
  std::transform(head.begin(), head.end(), head.begin(), ::tolower);
  return std::any_of(words.begin(), words.end(), [&](const char* w) { return head.rfind(w, 0) == 0; });
}

// Runs one request's statements in a transaction that is rolled back.
void Replay(TDBControl& db, const std::vector<std::string>& statements) {
  db.Begin();
  try {
    for (const std::string& sql : statements) {
      if (StartsWith(sql, {"start", "begin", "commit", "rollback", "set autocommit"})) continue;
      db.SetSQL(sql);
      if (StartsWith(sql, {"select", "show"})) {
        db.ForEachRow([](const DbRow&) {});
      } else {
        db.ExecSQL();
      }
    }
  } catch (...) {
    db.Rollback();
    throw;
  }
  db.Rollback();
}

struct Direct {
  std::vector<std::vector<std::vector<std::string>>> statements;  // per kind, per captured request
  std::vector<Sample> samples;
  std::vector<double> commits;
  double commit_seconds = 0;
  int connections = 0;
};

DbSettings NodeSettings(const std::string& database, const std::vector<std::string>& hosts, size_t node) {
  DbSettings s = ServerSettings(database);
  if (!hosts.empty()) s.host = hosts[node % hosts.size()];
  return s;
}

void RunDirect(Direct& direct, const std::string& database, const std::vector<std::string>& first_hosts,
               const Options& o) {
  direct.connections = std::min(o.workstations, kPoolPerService * o.services);
  std::mutex lock;
  const auto start = Clock::now();
  const auto until = start + std::chrono::seconds(o.direct_seconds);
  std::vector<std::thread> threads;
  threads.reserve(static_cast<size_t>(direct.connections));
  for (int t = 0; t < direct.connections; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 rng(static_cast<unsigned>(t) + 17);
      std::vector<Sample> mine;
      try {
        TDBControl db(NodeSettings(database, first_hosts, static_cast<size_t>(t)));
        db.Connect();
        while (Clock::now() < until) {
          const Kind kind = PickKind(rng);
          const auto& lists = direct.statements[kind];
          if (lists.empty()) continue;
          const auto begin = Clock::now();
          bool ok = true;
          try {
            Replay(db, lists[rng() % lists.size()]);
          } catch (const DbError& e) {
            ok = false;
            static std::atomic<int> told{0};
            if (++told <= 3) std::fprintf(stderr, "direct %s: %s\n", kKindInfo[kind].name, e.what());
          }
          const auto end = Clock::now();
          mine.push_back({static_cast<float>(Seconds(end - start)), static_cast<float>(Ms(end - begin)),
                          static_cast<uint8_t>(kind), 0, ok});
        }
      } catch (const std::exception& e) {
        std::fprintf(stderr, "direct connection %d: %s\n", t, e.what());
      }
      std::scoped_lock guard(lock);
      direct.samples.insert(direct.samples.end(), mine.begin(), mine.end());
    });
  }
  for (std::thread& t : threads) t.join();
  threads.clear();

  // What a commit costs by itself: one-row inserts, each committed.
  {
    TDBControl db(ServerSettings(database));
    db.Connect();
    Exec(db,
         "create table if not exists bench_commit (Id bigint not null auto_increment primary key, V int)");
  }
  const auto commit_start = Clock::now();
  const auto commit_until = commit_start + std::chrono::seconds(std::max(2, o.direct_seconds / 2));
  for (int t = 0; t < direct.connections; ++t) {
    threads.emplace_back([&, t] {
      std::vector<double> mine;
      try {
        TDBControl db(NodeSettings(database, first_hosts, static_cast<size_t>(t)));
        db.Connect();
        while (Clock::now() < commit_until) {
          const auto begin = Clock::now();
          db.Begin();
          Exec(db, "insert into bench_commit (V) values (" + std::to_string(t) + ")");
          db.Commit();
          mine.push_back(Ms(Clock::now() - begin));
        }
      } catch (const std::exception& e) {
        std::fprintf(stderr, "commit connection %d: %s\n", t, e.what());
      }
      std::scoped_lock guard(lock);
      direct.commits.insert(direct.commits.end(), mine.begin(), mine.end());
    });
  }
  for (std::thread& t : threads) t.join();
  direct.commit_seconds = Seconds(Clock::now() - commit_start);
}

// ---------------------------------------------------------------- checks

// Every container and log a workstation was told was added, under its number
// and name. Returns how many are missing.
int64_t CountLost(const std::vector<Added>& added, const DbSettings& settings) {
  TDBControl db(settings);
  db.Connect();
  std::map<std::pair<int32_t, int32_t>, std::string> containers;
  db.SetSQL("select PrjNo, No, Name from tblTask where No>" + std::to_string(kSeeded));
  db.ForEachRow([&](const DbRow& row) {
    containers[{row[0].AsInteger(), row[1].AsInteger()}] = row[2].AsString();
  });
  std::map<std::tuple<int32_t, int32_t, int32_t>, std::string> logs;
  db.SetSQL("select PrjNo, TaskNo, No, Title from tblTaskLog where Title like 'w%'");
  db.ForEachRow([&](const DbRow& row) {
    logs[{row[0].AsInteger(), row[1].AsInteger(), row[2].AsInteger()}] = row[3].AsString();
  });
  int64_t lost = 0;
  for (const Added& a : added) {
    if (a.log == 0) {
      const auto it = containers.find({a.project, a.container});
      lost += (it == containers.end() || it->second != a.name) ? 1 : 0;
    } else {
      const auto it = logs.find({a.project, a.container, a.log});
      lost += (it == logs.end() || it->second != a.name) ? 1 : 0;
    }
  }
  return lost;
}

TSvrPrjConfig ConfigOf(const std::string& home, const DbSettings& settings) {
  TSvrPrjConfig config(home);
  config.db_host = settings.host;
  config.db_name = settings.database;
  config.db_user = settings.user;
  config.db_password = settings.password;
  return config;
}

int RunScript(const std::string& args) {
  const std::string command =
      std::string("bash ") + KSL_SOURCE_DIR_PATH + "/scripts/testdb.sh " + args + " >/dev/null 2>&1";
  return std::system(command.c_str());
}

// ---------------------------------------------------------------- the run

struct NodeLoss {
  double killed_at = -1;
  double rejoin_started = -1;
  double rejoin_seconds = -1;
  int kill_status = 0;
  int rejoin_status = 0;
};

std::vector<std::string> SplitHosts(const std::string& text) {
  std::vector<std::string> hosts;
  std::stringstream in(text);
  for (std::string host; std::getline(in, host, ',');) hosts.push_back(host);
  return hosts;
}

void PrintTable(const std::vector<Sample>& load, double load_seconds, const Direct& direct,
                const Options& o) {
  std::printf("\n  %-28s %8s %6s %9s %9s %9s   %-9s %9s %9s %5s\n", "request (service)", "ok", "fail",
              "req/s", "p50 ms", "p99 ms", "| direct", "p50 ms", "p99 ms", "stmts");
  const double direct_seconds = std::max(1, o.direct_seconds);
  for (int k = 0; k <= kKinds; ++k) {
    const auto of_kind = [k](const Sample& s) { return k == kKinds || s.kind == k; };
    const Figures f = Summarise(load, of_kind);
    const Figures d = Summarise(direct.samples, of_kind);
    size_t statements = 0;
    if (k < kKinds && !direct.statements[k].empty()) statements = direct.statements[k][0].size();
    std::printf("  %-28s %8lld %6lld %9.1f %9.2f %9.2f   | %7.1f/s %9.2f %9.2f %5s\n",
                k == kKinds ? "all" : kKindInfo[k].name, static_cast<long long>(f.ok),
                static_cast<long long>(f.failed), static_cast<double>(f.ok) / load_seconds, f.p50, f.p99,
                static_cast<double>(d.ok) / direct_seconds, d.p50, d.p99,
                k == kKinds ? "" : std::to_string(statements).c_str());
  }
  if (!direct.commits.empty()) {
    std::printf("  %-28s %8s %6s %9s %9s %9s   | %7.1f/s %9.2f %9.2f %5s\n", "one-row insert + commit", "",
                "", "", "", "", static_cast<double>(direct.commits.size()) / direct.commit_seconds,
                Percentile(direct.commits, 0.5), Percentile(direct.commits, 0.99), "2");
  }
  std::printf(
      "  (direct: %d connections replay each kind's captured statements in the same mix; writes are "
      "rolled back, so their commit is the last row's)\n",
      direct.connections);
}

void PrintNodeLoss(const std::vector<Sample>& load, const NodeLoss& loss, const Options& o) {
  std::printf(
      "\nnode loss: node %d killed (SIGKILL) at %.1f s (script status %d); started again at %.1f s, "
      "synced after %.1f s (status %d)\n",
      o.kill_node, loss.killed_at, loss.kill_status, loss.rejoin_started, loss.rejoin_seconds,
      loss.rejoin_status);
  for (int service = 0; service < o.services; ++service) {
    const bool on_killed = o.cluster != 0 && (service % 3) + 1 == o.kill_node;
    std::vector<const Sample*> writes;
    for (const Sample& s : load) {
      if (s.service == service && kKindInfo[s.kind].write) writes.push_back(&s);
    }
    std::sort(writes.begin(), writes.end(),
              [](const Sample* a, const Sample* b) { return a->at_s < b->at_s; });
    double longest = 0;
    double pause_end = 0;
    double last = -1;
    for (const Sample* s : writes) {
      if (!s->ok) continue;
      if (last >= 0 && s->at_s - last > longest && s->at_s > loss.killed_at - 5) {
        longest = s->at_s - last;
        pause_end = s->at_s;
      }
      last = s->at_s;
    }
    const auto window = [&](double from, double to) {
      return Summarise(load, [&](const Sample& s) {
        return s.service == service && kKindInfo[s.kind].write && s.at_s >= from && s.at_s < to;
      });
    };
    const Figures before = window(loss.killed_at - 60, loss.killed_at);
    const Figures after = window(loss.killed_at, loss.killed_at + 60);
    std::printf(
        "  service %c (%s): writes' longest pause %.1f s (ending at %.1f s); write p99 %.1f ms in the "
        "minute before, %.1f ms in the minute after; failed writes %lld before, %lld after\n",
        'A' + service, on_killed ? "its first node killed" : "surviving", longest, pause_end, before.p99,
        after.p99, static_cast<long long>(before.failed), static_cast<long long>(after.failed));
  }
}

int Main(const Options& o) {
  const std::string database = "ksl_workstation_load";
  const std::string work = (std::filesystem::temp_directory_path() / "ksl_workstation_load/").string();
  std::filesystem::remove_all(work);
  std::vector<std::string> cluster_hosts;
  if (o.cluster != 0) {
    cluster_hosts = SplitHosts(Env("KSL_TEST_CLUSTER_HOSTS"));
    if (cluster_hosts.size() < 2)
      throw std::runtime_error("KSL_TEST_CLUSTER_HOSTS lists fewer than two nodes");
  }
  // Each service lists every node, its own first; the statements straight
  // to the database go to the services' own nodes.
  std::vector<std::string> homes;
  std::vector<DbSettings> service_db;
  std::vector<std::string> first_hosts;
  for (int s = 0; s < o.services; ++s) {
    homes.push_back(work + static_cast<char>('a' + s) + "/");
    std::filesystem::create_directories(homes.back());
    DbSettings settings = ServerSettings(database);
    if (!cluster_hosts.empty()) {
      std::string list;
      for (size_t n = 0; n < cluster_hosts.size(); ++n) {
        list += (n == 0 ? "" : ",") + cluster_hosts[(static_cast<size_t>(s) + n) % cluster_hosts.size()];
      }
      settings.host = list;
      first_hosts.push_back(cluster_hosts[static_cast<size_t>(s) % cluster_hosts.size()]);
    }
    service_db.push_back(settings);
  }
  DbSettings check_db = ServerSettings(database);
  if (!cluster_hosts.empty()) check_db.host = service_db[0].host;

  const auto seed_start = Clock::now();
  CreateDatabase(database);
  {
    TDBControl db(ServerSettings(database));
    db.Connect();
    Seed(db, o);
  }
  WriteBodies(homes, o);
  WaitForQuietDatabase(database);
  std::printf("seeded %d projects of %d containers and %d logs each in %.0f s\n", o.projects, kSeeded,
              kUpper * o.logs, Seconds(Clock::now() - seed_start));

  std::vector<Service> services;
  services.reserve(static_cast<size_t>(o.services));
  for (int s = 0; s < o.services; ++s)
    services.push_back(StartService(homes[static_cast<size_t>(s)], service_db[s]));
  InitLog(work, "_Bench");
  int code = 0;
  try {
    BenchMainService main(work, database);
    Shared shared;
    shared.options = o;
    shared.key = main.Key();
    {
      TDBControl db(ServerSettings(database));
      db.Connect();
      for (int s = 0; s < o.services; ++s) {
        shared.ports.push_back(services[static_cast<size_t>(s)].port);
        Exec(db, "insert into tblSvrConf (No, SvrType, Address, Port, RegistDate) values (" +
                     std::to_string(2 + s) + ", 1, '127.0.0.1', " +
                     std::to_string(services[static_cast<size_t>(s)].port) + ", now())");
      }
    }
    std::printf(
        "workstation mix: %d workstations over %d projects, %d project service%s, %s, %d s "
        "(at most %d requests each), think time %d ms\n",
        o.workstations, o.projects, o.services, o.services == 1 ? "" : "s",
        o.cluster != 0 ? (std::to_string(cluster_hosts.size()) + "-node cluster").c_str() : "plain server",
        o.seconds, o.requests, o.think_ms);
    std::fflush(stdout);

    std::vector<std::vector<Sample>> samples(static_cast<size_t>(o.workstations));
    std::vector<std::vector<Added>> added(static_cast<size_t>(o.workstations));
    std::vector<std::unique_ptr<Workstation>> stations;
    stations.reserve(static_cast<size_t>(o.workstations));
    for (int w = 0; w < o.workstations; ++w) stations.push_back(std::make_unique<Workstation>(w, shared));
    shared.start = Clock::now();
    shared.deadline = shared.start + std::chrono::seconds(o.seconds);
    NodeLoss loss;
    std::thread killer;
    if (o.kill_node > 0) {
      killer = std::thread([&] {
        std::this_thread::sleep_until(shared.start + std::chrono::seconds(o.kill_at));
        // The signal goes at once; the script then waits for the process to end.
        loss.killed_at = Seconds(Clock::now() - shared.start);
        loss.kill_status =
            RunScript("cluster kill " + Env("KSL_TEST_CLUSTER_DIR") + " " + std::to_string(o.kill_node));
        std::this_thread::sleep_until(shared.start + std::chrono::seconds(o.kill_at + o.rejoin_after));
        loss.rejoin_started = Seconds(Clock::now() - shared.start);
        loss.rejoin_status = RunScript("cluster start-node " + Env("KSL_TEST_CLUSTER_DIR") + " " +
                                       std::to_string(o.kill_node));
        loss.rejoin_seconds = Seconds(Clock::now() - shared.start) - loss.rejoin_started;
      });
    }
    std::vector<std::thread> threads;
    threads.reserve(static_cast<size_t>(o.workstations));
    for (int w = 0; w < o.workstations; ++w) {
      threads.emplace_back([&, w] {
        stations[static_cast<size_t>(w)]->Run(samples[static_cast<size_t>(w)], added[static_cast<size_t>(w)]);
      });
    }
    for (std::thread& t : threads) t.join();
    const double load_seconds = Seconds(Clock::now() - shared.start);
    if (killer.joinable()) killer.join();
    stations.clear();

    std::vector<Sample> load;
    std::vector<Added> all_added;
    for (size_t w = 0; w < samples.size(); ++w) {
      load.insert(load.end(), samples[w].begin(), samples[w].end());
      all_added.insert(all_added.end(), added[w].begin(), added[w].end());
    }

    // The checks come before the capture below, which takes its rows away again.
    const int64_t lost = CountLost(all_added, check_db);
    std::printf("\nchecks: %zu changes acknowledged as added, %lld missing\n", all_added.size(),
                static_cast<long long>(lost));
    if (lost != 0) g_failed = true;
    for (int s = 0; s < o.services; ++s) {
      admin::VerifyOptions verify_options;
      verify_options.server = 2 + s;
      const admin::VerifyResult verified =
          admin::VerifyInstallation(ConfigOf(homes[static_cast<size_t>(s)], check_db), verify_options);
      const std::string described = admin::DescribeVerify(verified);
      // The summary and the first disagreements; a broken store would fill the screen.
      size_t cut = 0;
      for (int line = 0; line < 12 && cut != std::string::npos; ++line) cut = described.find('\n', cut + 1);
      std::printf("verify of service %c: %s", 'A' + s,
                  described.substr(0, cut == std::string::npos ? cut : cut + 1).c_str());
      if (!verified.store.Clean()) g_failed = true;
    }
    Direct direct;
    direct.statements.resize(kKinds);
    if (o.direct_seconds > 0) {
      TDBControl admin(ServerSettings(database));
      admin.Connect();
      Workstation capturer(0, shared);  // project 1, kept by the first service
      for (int k = 0; k < kKinds; ++k) {
        for (int i = 0; i < 3; ++i) {
          capturer.Ready();
          std::optional<Added> did;
          direct.statements[k].push_back(CaptureStatements(
              admin, database, [&] { did = capturer.Once(static_cast<Kind>(k), 1000000 + i); }));
          if (did) Undo(admin, static_cast<Kind>(k), *did);
          if (std::getenv("KSL_BENCH_VERBOSE") != nullptr && i == 0) {
            std::printf("%s:\n", kKindInfo[k].name);
            for (const std::string& sql : direct.statements[k].back())
              std::printf("    %.160s\n", sql.c_str());
          }
        }
      }
      RunDirect(direct, database, first_hosts, o);
    }
    PrintTable(load, load_seconds, direct, o);
    if (o.kill_node > 0) PrintNodeLoss(load, loss, o);

  } catch (const std::exception& e) {
    std::fprintf(stderr, "workstation_load: %s\n", e.what());
    code = 1;
  }
  for (Service& s : services) StopService(s);
  DropDatabase(database);
  std::filesystem::remove_all(work);
  return code != 0 ? code : (g_failed ? 3 : 0);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseFlags(argc, argv,
                  {{"--workstations", &o.workstations},
                   {"--projects", &o.projects},
                   {"--seconds", &o.seconds},
                   {"--requests", &o.requests},
                   {"--services", &o.services},
                   {"--think-ms", &o.think_ms},
                   {"--logs", &o.logs},
                   {"--direct-seconds", &o.direct_seconds},
                   {"--cluster", &o.cluster},
                   {"--kill-node", &o.kill_node},
                   {"--kill-at", &o.kill_at},
                   {"--rejoin-after", &o.rejoin_after}})) {
    return 2;
  }
  if (o.workstations < 1 || o.projects < 1 || o.services < 1 || o.services > 9 || o.logs < 1 ||
      (o.kill_node > 0 && o.cluster == 0)) {
    std::fprintf(stderr, "workstation_load: bad options (a node can be killed only with --cluster 1)\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // lines as they come, also into a file
  try {
    return Main(o);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "workstation_load: %s\n", e.what());
    return 1;
  }
}
