// Benchmarks of the coordination list and the log search, each next to the
// bare SQL of the same result measured in the same run on the same database:
//   - SUB_COR_GET_PRJ_TASKS over 200,000 class-typed containers (of the
//     coordination project and 19 others) for a requester with 500,000 read
//     marks, end to end over a socket, against the one statement that reads
//     the same rows with the requester's marks;
//   - a log search (SUB_PRJ_SEARCH_TASK_LOG) over 20 projects of 10,000
//     containers and 1,000,000 logs, against the same grouped statement with
//     the keywords spliced in as literals;
//   - the search result (SUB_SCH_GET_RESULT) of the same search with the
//     trees of the projects that match, for scale.
// Each with the service's peak memory growth while it answers, next to the
// growth of this process while the client library holds the bare SQL's
// result.
//
//   search_bench [--containers N] [--marks N] [--projects N] [--search-containers N] [--logs N]
//                [--runs N]
//
// Needs the private database server of scripts/testdb.sh (its env.sh);
// makes and drops a database of its own. The service runs in a child process
// on a loopback port. Prints a table; exits non-zero when a request fails or
// a result differs from the bare SQL's, not when a target is missed.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_support.h"
#include "db/dbcontrol.h"
#include "mainsvc/main_server.h"
#include "mainsvc/session_keys.h"
#include "net/sock_client.h"
#include "protocol/commands.h"
#include "records/search.h"
#include "records/task.h"
#include "shared/config.h"
#include "shared/log.h"

namespace {

using namespace ksl;
using namespace ksl::bench;

struct Options {
  int containers = 200000;        // class-typed containers of the coordination list
  int marks = 500000;             // the requester's read marks
  int projects = 20;              // projects of the log search
  int search_containers = 10000;  // their containers, spread evenly
  int logs = 1000000;             // their logs, spread evenly
  int runs = 5;
};

// Projects of the coordination list: 0 and 1..19; of the log search: 101 and up.
constexpr int kListProjects = 20;
constexpr int32_t kFirstSearchProject = 101;
constexpr int32_t kRequester = 1;
// The owners the list asks for: users 1-20 and groups 1-5 own everything.
constexpr const char* kUsers = "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20";
constexpr const char* kGroups = "1,2,3,4,5";

// The settings of this program's own connections: generating a million rows
// takes longer than a service would wait.
DbSettings LongSettings(const std::string& database) {
  DbSettings settings = ServerSettings(database);
  settings.read_timeout_s = 3600;
  settings.write_timeout_s = 3600;
  return settings;
}

void Generate(TDBControl& db, const Options& o) {
  const auto start = Clock::now();
  const int per_project = o.containers / kListProjects;
  Exec(db,
       "insert into tblProject (No, PNo, Name, OwnerNo, OwnerID, ProjSvrNo, LogDate, FormulaFields) "
       "select seq, seq, concat('Project ', seq), 1, 'owner', 1, now(), '' from seq_0_to_" +
           std::to_string(kListProjects - 1));
  // Class-typed containers, a tenth of them below another; owners: users (4
  // in 5) and groups; changed within the last 60 days.
  Exec(
      db,
      "insert into tblTask (PrjNo, No, Name, OwnerNo, OwnerID, IsGroupOwner, LogDate, LogCount, TreeParent,"
      " TreeOrder, TreeParentNos, UseClassID, ClassID, StatusIcon, FormulaFields) "
      "select p.seq, t.seq, concat('Task ', t.seq), if(t.seq % 5 = 0, (t.seq div 5) % 5 + 1, t.seq % 20 + 1),"
      " concat('user', t.seq % 20 + 1), if(t.seq % 5 = 0, 'T', 'F'),"
      " now() - interval (t.seq * 7 + p.seq) % (60 * 24 * 60) minute, t.seq % 7,"
      " if(t.seq % 10 = 0, t.seq - 1, 0), t.seq, if(t.seq % 10 = 0, concat('0|', t.seq - 1, '|'), '0|'),"
      " 'T', 'Task', t.seq % 24, '3;high;' "
      "from seq_0_to_" +
          std::to_string(kListProjects - 1) + " p, seq_1_to_" + std::to_string(per_project) + " t");
  // The requester's marks: every container of the list and as many again
  // elsewhere, dated around the containers' changes.
  const int mark_projects = std::max(kListProjects, (o.marks + per_project - 1) / per_project);
  Exec(db,
       "insert into tblUserReadLog (UserNo, PrjNo, TaskNo, LogNo, ReadDate, ReadType) "
       "select " +
           std::to_string(kRequester) + ", s.seq % " + std::to_string(mark_projects) + ", s.seq div " +
           std::to_string(mark_projects) +
           " + 1, 0, now() - interval (s.seq * 13) % (60 * 24 * 60) minute, 'T' "
           "from seq_0_to_" +
           std::to_string(o.marks - 1) + " s");
  // Other users' marks of the same containers: the requester's must be found among them.
  Exec(db,
       "insert into tblUserReadLog (UserNo, PrjNo, TaskNo, LogNo, ReadDate, ReadType) "
       "select 2 + No % 50, PrjNo, No, 0, now(), 'T' from tblTask");
  Exec(db,
       "insert into tblMyTaskQueueOrder (UserNo, PrjNo, TaskNo, OrderNo, ParentTaskPrjNo, ParentTaskNo) "
       "select No % 20 + 1, PrjNo, No, No, 0, 0 from tblTask where No % 50 = 0");

  // The log search: projects with containers and logs whose titles and texts
  // are made of common words; "budget" is in about one title or text of 1,500.
  const int per_search_project = o.search_containers / o.projects;
  const int per_container = o.logs / o.search_containers;
  Exec(db,
       "insert into tblProject (No, PNo, Name, OwnerNo, OwnerID, ProjSvrNo, LogDate, FormulaFields) "
       "select seq, seq, concat('Search ', seq), 1, 'owner', 1, now(), '' from seq_" +
           std::to_string(kFirstSearchProject) + "_to_" +
           std::to_string(kFirstSearchProject + o.projects - 1));
  Exec(db,
       "insert into tblTask (PrjNo, No, Name, LogDate, LogCount, TreeParent, TreeOrder, TreeParentNos,"
       " FormulaFields) "
       "select p.seq, t.seq, concat('Folder ', t.seq), now(), " +
           std::to_string(per_container) +
           ", 0, t.seq, '0|', '' "
           "from seq_" +
           std::to_string(kFirstSearchProject) + "_to_" +
           std::to_string(kFirstSearchProject + o.projects - 1) + " p, seq_1_to_" +
           std::to_string(per_search_project) + " t");
  const char* words =
      "'design','review','backlog','sprint','release','outline','meeting','client','prototype','research',"
      "'launch','legal','hiring','support','roadmap','audit','training','vendor','invoice','schedule'";
  // In slices: one statement of a million rows would hold a huge transaction.
  constexpr int kSlice = 100000;
  for (int from = 0; from < o.logs; from += kSlice) {
    const int to = std::min(o.logs, from + kSlice) - 1;
    Exec(db,
         "insert into tblTaskLog (PrjNo, TaskNo, No, UserNo, UserID, Title, Cdate, LastUp, Size, ref_num, "
         "ans_num,"
         " step, Priority, Content, Manifest) "
         "select " +
             std::to_string(kFirstSearchProject) + " + (s.seq div " + std::to_string(per_container) + ") % " +
             std::to_string(o.projects) + ", (s.seq div " + std::to_string(per_container) + ") div " +
             std::to_string(o.projects) + " + 1, s.seq % " + std::to_string(per_container) +
             " + 1, s.seq % 40 + 1, concat('user', s.seq % 40 + 1),"
             " concat(elt(s.seq % 20 + 1, " +
             words + "), ' ', if(s.seq % 3001 = 7, 'budget', elt(s.seq % 13 + 1, " + words +
             ")), ' notes'), now() - interval s.seq % 1000 hour, now() - interval s.seq % 1000 hour, 100,"
             " s.seq % " +
             std::to_string(per_container) +
             " + 1, 0, 0, s.seq % 24,"
             " concat('We talked about the ', elt(s.seq % 17 + 1, " +
             words + "), ' and the ', if(s.seq % 2999 = 41, 'budget', elt(s.seq % 11 + 1, " + words +
             ")), ' of the quarter; next steps follow in the thread.'), 0 "
             "from seq_" +
             std::to_string(from) + "_to_" + std::to_string(to) + " s");
  }
  Exec(db, "analyze table tblTask, tblUserReadLog, tblTaskLog, tblMyTaskQueueOrder");
  std::printf(
      "generated %d list containers, %d marks, %d search projects with %d containers and %d logs in %.0f s\n",
      o.containers, o.marks, o.projects, o.search_containers, o.logs, Seconds(Clock::now() - start));
}

// A client that asks any command group.
class AnyClient {
 public:
  AnyClient(int port, const SessionKeys::Key& key) : client_(port, kRequester, key) {}
  TCmdPacket Ask(uint16_t command, uint16_t sub_command, const std::function<void(TStreamData&)>& fill) {
    TSockClient& sock = client_.Sock();
    TCmdPacket request(command, sock.SessionID, sock.CodedKey, sock.UserID, sock.UserNo, sub_command);
    fill(request.Params());
    TCmdPacket reply;
    if (sock.Send(request) != kIoOk || sock.Receive(reply) != kIoOk || reply.Result != kResultOk) {
      throw std::runtime_error("request " + std::to_string(command) + "/" + std::to_string(sub_command) +
                               " failed");
    }
    reply.Params().Rewind();
    return reply;
  }

 private:
  Client client_;
};

// What any reader of a result does: takes every value out of the row.
size_t g_touched = 0;
void TouchRow(const DbRow& row) {
  for (int c = 0; c < row.Size(); ++c) g_touched += row[c].AsString().size();
}

struct Measure {
  double median_ms = 0;
  double growth_mb = 0;
};

// Runs `request` `runs` times: the median time and the largest growth of
// the process's peak memory over its size before.
Measure Run(pid_t pid, int runs, const std::function<void()>& request) {
  Measure m;
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const bool reset = ResetPeak(pid);
    const long before = StatusKb(pid, "VmRSS");
    const auto start = Clock::now();
    request();
    times.push_back(Ms(Clock::now() - start));
    const long peak = StatusKb(pid, reset ? "VmHWM" : "VmRSS");
    m.growth_mb = std::max(m.growth_mb, (peak - before) / 1024.0);
  }
  m.median_ms = Median(times);
  return m;
}

void ReportPair(const std::string& what, const Measure& service, const Measure& bare) {
  const double ratio = service.median_ms / std::max(bare.median_ms, 0.001);
  Report({what + ", time", Fmt("%.0f ms", service.median_ms), Fmt("%.0f ms", bare.median_ms),
          "<= 2x bare SQL", ratio <= 2.0 ? Fmt("pass (%.2fx)", ratio) : Fmt("MISS (%.2fx)", ratio)});
  // Below a megabyte both are noise of the allocator: compared from 1 MB up.
  const double mem_ratio = std::max(service.growth_mb, 1.0) / std::max(bare.growth_mb, 1.0);
  Report({what + ", peak memory growth", Fmt("%.1f MB", service.growth_mb), Fmt("%.1f MB", bare.growth_mb),
          "<= 2x bare SQL",
          mem_ratio <= 2.0 ? Fmt("pass (%.2fx)", mem_ratio) : Fmt("MISS (%.2fx)", mem_ratio)});
}

void Check(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "search_bench: %s\n", what.c_str());
    g_failed = true;
  }
}

void BenchPrjTasks(const Service& service, const SessionKeys::Key& key, const std::string& database,
                   const Options& o) {
  AnyClient client(service.port, key);
  const auto fill = [](TStreamData& p) {
    p.WriteLongString("USERS", kUsers);
    p.WriteLongString("GROUPS", kGroups);
    p.WriteDateTime("DEL_DATE", DateTime::Now().AddDays(-1));
  };
  TCmdPacket reply;
  const Measure measured =
      Run(service.pid, o.runs, [&] { reply = client.Ask(CMD_COORDINATE, SUB_COR_GET_PRJ_TASKS, fill); });
  int32_t listed = 0;
  int32_t read = 0;
  for (const char* key_name : {"COORD_TASKS", "PRJ_TASKS"}) {
    TStreamData list;
    reply.Params().ReadStream(key_name, list);
    const int32_t count = list.ReadInteger("CNT");
    for (int32_t i = 0; i < count; ++i) {
      TTeamTaskData t;
      t.ReadFromStream(list);
      read += t.IsRead ? 1 : 0;
    }
    listed += count;
  }

  // The bare SQL: the same rows with the requester's marks, held by the
  // client library as a plain client holds a result, every value taken out.
  TDBControl db(LongSettings(database));
  db.Connect();
  int64_t rows = 0;
  const Measure bare = Run(getpid(), o.runs, [&] {
    rows = 0;
    for (const char* project : {"t.PrjNo=0", "t.PrjNo<>0"}) {
      db.SetSQL(
          "select t.PrjNo, t.TreeParentNos, r.ReadDate, t.No, t.TreeParent, t.TreeOrder, t.MiniTree,"
          " t.Name, t.OwnerNo, t.OwnerID, t.IsGroupOwner, t.CoordinatorNo, t.CoordinatorID, t.CopyOwner,"
          " t.StartDate, t.EndDate, t.UseWorkingDays, t.WorkingDays, t.UseActual, t.ActualDate,"
          " t.ActualDays, t.Color, t.BgColor, t.LogDate, t.LogCount, t.ShowNo, t.ShowDate, t.GantType,"
          " t.UseClassID, t.ClassID, t.StatusIcon, t.SupportIcon, t.FormulaFields, t.LogExpire,"
          " t.VirtualIcon, t.DefaultNodeStatus");
      db.AddSQL("from tblTask t left join tblUserReadLog r on r.UserNo=1 and r.ReadType='T'");
      db.AddSQL("and r.PrjNo=t.PrjNo and r.TaskNo=t.No and r.LogNo=0");
      db.AddSQL(std::string("where ") + project + " and t.UseClassID='T'");
      db.AddSQL(std::string("and ((t.OwnerNo in (") + kUsers +
                ") and t.IsGroupOwner='F') or (t.OwnerNo in (" + kGroups + ") and t.IsGroupOwner='T'))");
      db.AddSQL("order by t.PrjNo, t.TreeParentNos, t.No");
      rows += db.ForEachRow(TouchRow);
    }
  });
  Check(listed == rows,
        "GET_PRJ_TASKS listed " + std::to_string(listed) + " containers, the SQL " + std::to_string(rows));
  Check(listed == o.containers,
        "GET_PRJ_TASKS listed " + std::to_string(listed) + " of " + std::to_string(o.containers));
  std::printf("  (GET_PRJ_TASKS: %d containers, %d of them read; reply %.1f MB raw)\n", listed, read,
              static_cast<double>(reply.Params().Size()) / 1048576.0);
  ReportPair("COR_GET_PRJ_TASKS, " + std::to_string(listed / 1000) + "k containers", measured, bare);
}

TSearchLogOption SearchOption() {
  TSearchLogOption option;
  option.Active = true;
  option.Keywords = {"budget"};
  option.UserIDs = {"user1", "user2"};  // "user1" also matches user10-19
  return option;
}

std::string SearchProjects(const Options& o) {
  std::string list;
  for (int i = 0; i < o.projects; ++i) list += (i > 0 ? "," : "") + std::to_string(kFirstSearchProject + i);
  return list;
}

void BenchLogSearch(const Service& service, const SessionKeys::Key& key, const std::string& database,
                    const Options& o) {
  AnyClient client(service.port, key);
  const std::string projects = SearchProjects(o);
  TStreamData option_stream;
  SearchOption().WriteToStream(option_stream);
  int32_t pairs = 0;
  const Measure measured = Run(service.pid, o.runs, [&] {
    TCmdPacket reply = client.Ask(CMD_PRJ, SUB_PRJ_SEARCH_TASK_LOG, [&](TStreamData& p) {
      p.WriteLongString("PRJNOS", projects);
      p.WriteStream("LOG_OPT", option_stream);
    });
    pairs = reply.Params().ReadInteger("TASK_CNT");
  });

  TDBControl db(LongSettings(database));
  db.Connect();
  int64_t rows = 0;
  const Measure bare = Run(getpid(), o.runs, [&] {
    db.SetSQL("select tl.PrjNo, tl.TaskNo from tblTaskLog tl where tl.PrjNo in (" + projects + ")");
    db.AddSQL("and ((tl.Title like '%budget%') or (tl.Content like '%budget%'))");
    db.AddSQL("and ((tl.UserID like '%user1%') or (tl.UserID like '%user2%'))");
    db.AddSQL("group by tl.PrjNo, tl.TaskNo order by tl.PrjNo, tl.TaskNo");
    rows = db.ForEachRow(TouchRow);
  });
  Check(pairs == rows,
        "the log search found " + std::to_string(pairs) + " containers, the SQL " + std::to_string(rows));
  std::printf("  (log search: %d of %d containers hold a match)\n", pairs, o.search_containers);
  ReportPair(
      "log search, " + std::to_string(o.projects) + " projects, " + std::to_string(o.logs / 1000) + "k logs",
      measured, bare);

  // The result with the trees of the matching projects, for scale.
  const Measure result = Run(service.pid, o.runs, [&] {
    client.Ask(CMD_SEARCH, SUB_SCH_GET_RESULT, [&](TStreamData& p) {
      p.WriteLongString("TEAM_GRPNOS", "");
      p.WriteLongString("TEAM_USERNOS", "");
      p.WriteBoolean("TASK", false);
      p.WriteBoolean("LOG", true);
      TStreamData list;
      list.WriteInteger(o.projects);
      for (int i = 0; i < o.projects; ++i) list.WriteInteger(kFirstSearchProject + i);
      p.WriteStream("PROJ", list);
      p.WriteStream("LOG_OPT", option_stream);
    });
  });
  Report({"SCH_GET_RESULT, same search + trees", Fmt("%.0f ms", result.median_ms),
          Fmt("%.0f ms search alone", measured.median_ms), "reported",
          Fmt("%.1f MB peak growth", result.growth_mb)});
}

int Main(const Options& o) {
  const std::string database = "ksl_sbench_" + std::to_string(getpid());
  const std::string home =
      (std::filesystem::temp_directory_path() / ("ksl_sbench_" + std::to_string(getpid()))).string() + "/";
  std::filesystem::create_directories(home);
  std::printf("search_bench: database %s, home %s\n", database.c_str(), home.c_str());
  CreateDatabase(database);
  {
    TDBControl db(LongSettings(database));
    db.Connect();
    Generate(db, o);
  }
  WaitForQuietDatabase(database);
  Service service = StartService(home, database);
  std::filesystem::create_directories(home + "Logs/");
  InitLog(home + "Logs/", "_Bench");
  int code = 0;
  try {
    BenchMainService main(home, database);
    const SessionKeys::Key key = main.Key();
    std::printf("\n  %-44s %-22s %-22s %-16s %s\n", "benchmark", "measured", "bare SQL (same run)", "target",
                "verdict");
    BenchPrjTasks(service, key, database, o);
    BenchLogSearch(service, key, database, o);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "search_bench: %s\n", e.what());
    code = 1;
  }
  StopService(service);
  DropDatabase(database);
  std::filesystem::remove_all(home);
  return code != 0 ? code : (g_failed ? 3 : 0);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseFlags(argc, argv,
                  {{"--containers", &options.containers},
                   {"--marks", &options.marks},
                   {"--projects", &options.projects},
                   {"--search-containers", &options.search_containers},
                   {"--logs", &options.logs},
                   {"--runs", &options.runs}})) {
    return 2;
  }
  if (options.containers < kListProjects || options.projects < 1 ||
      options.search_containers < options.projects || options.logs < options.search_containers ||
      options.runs < 1) {
    std::fprintf(stderr, "search_bench: sizes too small\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  try {
    return Main(options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "search_bench: %s\n", e.what());
    return 1;
  }
}
