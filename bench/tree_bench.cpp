// Benchmarks of the project trees, each next to a floor measured in the same
// run on the same database:
//   - SUB_PRJ_GET_INFO of a project of 100,000 containers (depth up to 8)
//     whose requester has read marks among 200 users', end to end over a
//     socket, against the same rows fetched by one statement plus zlib level
//     1 of the same reply bytes; with the service's peak memory while it
//     answers;
//   - SUB_PRJ_ADD_TASK in that project, against the statements it ran,
//     captured from the server's general log and replayed directly;
//   - concurrent clients adding containers to one group, checked for
//     duplicate and lost numbers, against plain inserts from as many
//     connections;
//   - the rename of a container with 50,000 descendants and the move of a
//     10,000-container subtree (each one transaction);
//   - a multi-select move of 300 containers in the 100,000-container
//     project: finding and locking what moves as the service did before
//     (one INSTR scan with "for update" per listed container, its statements
//     replayed) and as it does now, then the whole request; each with the
//     longest time a writer to another container of the project waited;
//   - the deleted-since list over a second holding the records of a move of
//     many containers, its tie pass as it was (a search of the list per
//     record) and as it is;
//   - clients adding containers each to a project of its own, against as
//     many clients adding to one project: changes of different project
//     groups run in parallel;
//   - the p99 of small writes in one project while another project's
//     10,000-container subtree moves, against the same writes' p99 when
//     nothing else runs.
//
//   tree_bench [--containers N] [--users N] [--adds N] [--clients N] [--seconds S]
//              [--rename-below N] [--move-below N] [--multi-move N] [--deleted N]
//
// Needs the private database server of scripts/testdb.sh (its env.sh:
// KSL_TEST_DB_HOST, _PORT, _USER, _PASSWORD and KSL_SCHEMA); makes and drops
// a database of its own. The service runs in a child process on a loopback
// port, so its memory is its own; the stand-in main service hands out the
// session key. Prints a table; exits non-zero when a check fails (a
// duplicate or lost number, a failed request), not when a target is missed.
// With KSL_BENCH_KEEP set, the service's home (and its log) stays.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "db/dbcontrol.h"
#include "db/sqltext.h"
#include "mainsvc/main_server.h"
#include "mainsvc/session_keys.h"
#include "net/sock_client.h"
#include "projsvc/proj_server.h"
#include "protocol/commands.h"
#include "records/task.h"
#include "shared/compress.h"
#include "shared/config.h"
#include "shared/log.h"
#include "store/containers.h"
#include "store/deletions.h"
#include "store/number_list.h"
#include "store/store.h"

namespace {

using namespace ksl;
using namespace ksl::bench;

// Defaults of the run, each overwritten by its flag in main. containers sizes project 1;
// rename_below and move_below size the two subtrees of project 3; multi_move is how many leaves
// one MOV_TASK lists; deleted is how many deletion records share one second.
struct Options {
  int containers = 100000;
  int users = 200;
  int adds = 200;
  int clients = 32;
  int seconds = 10;
  int rename_below = 50000;
  int move_below = 10000;
  int multi_move = 300;
  int deleted = 50000;
};

// Rows written many at a time: one statement per batch, values bound.
class BatchInsert {
 public:
  // head is the "insert into table (columns)" part. columns holds one parameter stem per table
  // column, in the same order, and each value is bound as stem plus row index. At most
  // rows_per_batch rows go into one statement.
  BatchInsert(TDBControl& db, std::string head, std::vector<std::string> columns, size_t rows_per_batch = 400)
      : db_(db), head_(std::move(head)), columns_(std::move(columns)), per_batch_(rows_per_batch) {}
  // Leaving the scope writes the last, partial batch. This is why the callers close a brace around
  // each BatchInsert before they read the rows back.
  ~BatchInsert() { Flush(); }

  using Value = std::function<void(TDBControl&, const std::string&)>;
  // A row needs one Value per column, in column order, because Flush reads rows_[r][c] for every c
  // below columns_.size(). Reaching the batch size writes the batch at once.
  void Add(std::vector<Value> row) {
    rows_.push_back(std::move(row));
    if (rows_.size() >= per_batch_) Flush();
  }
  void Flush() {
    if (rows_.empty()) return;
    // The text grows row by row. With columns {"P","N"} and two rows it becomes "head values
    // (:P0,:N0),(:P1,:N1)".
    std::string sql = head_ + " values ";
    for (size_t r = 0; r < rows_.size(); ++r) {
      sql += r > 0 ? ",(" : "(";
      for (size_t c = 0; c < columns_.size(); ++c)
        sql += (c > 0 ? ",:" : ":") + columns_[c] + std::to_string(r);
      sql += ")";
    }
    db_.SetSQL(sql);
    // The values are bound once the text is set, each by the same stem-plus-row name that was
    // written into it.
    for (size_t r = 0; r < rows_.size(); ++r) {
      for (size_t c = 0; c < columns_.size(); ++c) rows_[r][c](db_, columns_[c] + std::to_string(r));
    }
    db_.ExecSQL();
    // Clearing resets the row index, so the next batch names its parameters from 0 again.
    rows_.clear();
  }

 private:
  TDBControl& db_;
  std::string head_;
  std::vector<std::string> columns_;
  size_t per_batch_;
  std::vector<std::vector<Value>> rows_;
};

template <typename T>
BatchInsert::Value V(T value) {
  // The lambda holds its own copy of the value, so a row can be built now and bound later in
  // Flush. T chooses which SetParam overload binds it.
  return [value](TDBControl& db, const std::string& name) { db.SetParam(name, value); };
}

// A generated tree: number, parent, name, path of the parent.
struct Node {
  // Each container is numbered from GrowTree's first argument upward, one number per container.
  int32_t no = 0;
  int32_t parent = 0;
  // Depth below the project: top-level containers are 1, and the project root Node is 0.
  int depth = 0;
  // Path of the parent as the service keeps it. A top-level container has "0|". A container under
  // 1 has "0|1|", and one under 5 (itself under 1) has "0|1|5|".
  std::string parent_nos;
};

// NameOf picks with rng() % 20 and rng() % 10, so these arrays must keep 20 and 10 entries.
const char* const kWords[] = {"Design", "Review",  "Backlog", "Sprint",    "Release",  "QA",     "Outline",
                              "Budget", "Meeting", "Client",  "Prototype", "Research", "Launch", "Legal",
                              "Hiring", "Support", "Roadmap", "Audit",     "Training", "Vendor"};
const char* const kTails[] = {"notes", "plan",  "draft", "v2",     "final",
                              "tasks", "items", "docs",  "issues", "review"};

std::string NameOf(std::mt19937& rng, int32_t no) {
  // Two draws plus the number. For container 200 the suffix is 200 % 97 + 1 = 7, giving something
  // like "Design plan 7". Every call uses two values of the seeded sequence, so any change here
  // shifts all the data generated after it.
  return std::string(kWords[rng() % 20]) + " " + kTails[rng() % 10] + " " + std::to_string(no % 97 + 1);
}

// Grows a tree of `count` containers numbered from `first` under `root`
// (0: the project), no deeper than max_depth below it, most children near
// recent containers as real projects grow.
std::vector<Node> GrowTree(std::mt19937& rng, int32_t first, int count, const Node& root, int max_depth) {
  std::vector<Node> nodes;
  nodes.reserve(static_cast<size_t>(count));
  // A nineteenth in twenty of containers are placed under a recent container; the rest go directly
  // under root.
  for (int i = 0; i < count; ++i) {
    Node node;
    node.no = first + i;
    const Node* parent = &root;
    if (!nodes.empty() && rng() % 20 != 0) {
      // Up to 8 tries, each picking from the last 3000 generated containers. A candidate already
      // at max_depth is refused. If all 8 are refused, the container goes under root. With the
      // project root at depth 0 and max_depth 8, no container goes deeper than 8.
      for (int attempt = 0; attempt < 8; ++attempt) {
        const size_t window = std::min<size_t>(nodes.size(), 3000);
        const Node& candidate = nodes[nodes.size() - 1 - rng() % window];
        if (candidate.depth < max_depth) {
          parent = &candidate;
          break;
        }
      }
    }
    node.parent = parent->no;
    node.depth = parent->depth + 1;
    // The child's path extends the parent's path with the parent's own number. Root 0 gives "0|",
    // and root 1 (Big in project 3) gives "0|1|".
    node.parent_nos = parent->no == 0 ? "0|" : parent->parent_nos + std::to_string(parent->no) + "|";
    nodes.push_back(std::move(node));
  }
  return nodes;
}

// PNo is the project's group. Projects 2 and 20 are given the same group, 2, in Main.
void InsertProject(TDBControl& db, int32_t no, int32_t group, const std::string& name) {
  db.SetSQL("insert into tblProject (No, PNo, Name, OwnerNo, OwnerID, ProjSvrNo, LogDate, FormulaFields)");
  db.AddSQL("values (:NO, :PNO, :NAME, 1, 'owner', 1, now(), '')");
  db.SetParam("NO", no);
  db.SetParam("PNO", group);
  db.SetParam("NAME", name);
  db.ExecSQL();
}

void InsertTree(TDBControl& db, std::mt19937& rng, int32_t project, const std::vector<Node>& nodes) {
  // The 20 parameter stems match the 20 listed columns position by position. Adding a column needs
  // a stem at the same place, and a V(...) at the same place in Add below.
  BatchInsert insert(
      db,
      "insert into tblTask (PrjNo, No, Name, OwnerNo, OwnerID, CoordinatorID, StartDate, EndDate,"
      " GantType, Color, BgColor, LogDate, LogCount, TreeParent, TreeOrder, TreeParentNos, ClassID,"
      " StatusIcon, UseClassID, FormulaFields)",
      {"P", "N", "NM", "O",  "OI", "CI", "S",  "E",  "G", "C",
       "B", "L", "LC", "TP", "TO", "TN", "CL", "SI", "U", "F"});
  // TreeOrder counts from 1 within each parent, in insert order: the first child of container 5
  // gets 1 and the second gets 2.
  std::map<int32_t, int32_t> orders;
  const DateTime base = DateTime::FromParts(2023, 1, 1);
  const DateTime now = DateTime::Now();
  // The elements of a braced list are evaluated left to right, so the rng draws per container come
  // in a fixed order and one seed always gives the same rows.
  for (const Node& node : nodes) {
    const DateTime start = base.AddDays(static_cast<int>(rng() % 700));
    // One container in four is typed: it gets ClassID "Task", UseClassID true and FormulaFields
    // "3;high;". The others get empty strings.
    const bool typed = rng() % 4 == 0;
    // Start is within 700 days of the base date, end is 0 to 59 days after start, and LogDate is
    // up to 89 days back.
    insert.Add({V(project),
                V(node.no),
                V(NameOf(rng, node.no)),
                V(int32_t(rng() % 50 + 1)),
                V(std::string("user") + std::to_string(rng() % 50 + 1)),
                V(std::string("unassigned")),
                V(start),
                V(start.AddDays(static_cast<int>(rng() % 60))),
                V(int32_t(rng() % 4)),
                V(int32_t(0)),
                V(int32_t(16777215)),
                V(now.AddDays(-static_cast<int>(rng() % 90))),
                V(int32_t(rng() % 5)),
                V(node.parent),
                V(++orders[node.parent]),
                V(node.parent_nos),
                V(std::string(typed ? "Task" : "")),
                V(int32_t(rng() % 24)),
                V(typed),
                V(std::string(typed ? "3;high;" : ""))});
  }
}

void FillGetInfo(TStreamData& p, int32_t project) {
  // The whole project is asked for, with a deleted-since date one day back.
  p.WriteInteger("PRJNO", project);
  p.WriteInteger("PARENT", project);
  p.WriteDateTime("DEL_DATE", DateTime::Now().AddDays(-1));
}

void FillAdd(TStreamData& p, int32_t project, const Node& parent, const std::string& name) {
  // PARENT is the project number here; BenchConcurrentAdds overwrites it with the group
  // afterwards. The new container goes under parent.no, which is 0 for a default Node, meaning top
  // level.
  p.WriteWord("TASKPOS", 2);
  p.WriteInteger("PRJNO", project);
  p.WriteInteger("PARENT", project);
  TTaskInfoData task;
  task.Name = name;
  task.TreeParent = parent.no;
  task.OwnerNo = 7;
  task.OwnerID = "user7";
  TStreamData info;
  task.WriteToStream(info);
  p.WriteStream("INFO", info);
  p.WriteBoolean("PRJ_VIEW", true);
  p.WriteLongString("ADDR", "");
  // ADDR_NO is the path down to and including the parent. For parent 0 it is "0|". For parent 5
  // with path "0|1|" it is "0|1|5|".
  p.WriteLongString("ADDR_NO",
                    parent.no == 0 ? std::string("0|") : parent.parent_nos + std::to_string(parent.no) + "|");
}

// ---------------------------------------------------------------- the benchmarks

constexpr const char* kTaskColumns =
    "No,TreeParent,TreeOrder,MiniTree,Name,OwnerNo,OwnerID,IsGroupOwner,CoordinatorNo,CoordinatorID,CopyOwner"
    ",StartDate,EndDate,UseWorkingDays,WorkingDays,UseActual,ActualDate,ActualDays"
    ",Color,BgColor,LogDate,LogCount,ShowNo,ShowDate,GantType,UseClassID,ClassID"
    ",StatusIcon,SupportIcon,FormulaFields,LogExpire,VirtualIcon,DefaultNodeStatus";

void BenchGetInfo(const Service& service, const SessionKeys::Key& key, const std::string& database) {
  // Client id 1 is the requester whose read marks Main generated for project 1.
  Client client(service.port, 1, key);
  TCmdPacket reply;
  // This untimed first request warms the service and the database, and its reply gives the raw
  // size.
  if (client.Ask(
          SUB_PRJ_GET_INFO, [](TStreamData& p) { FillGetInfo(p, 1); }, reply) != kResultOk) {
    throw std::runtime_error("GET_INFO failed");
  }
  const size_t raw = reply.Params().Size();
  std::vector<double> times;
  long baseline_kb = 0;
  long peak_kb = 0;
  for (int i = 0; i < 5; ++i) {
    // When the peak can be reset, VmHWM after the request is the peak of that request. Otherwise
    // the resident size after it is the only measure available.
    const bool reset = ResetPeak(service.pid);
    const long before = StatusKb(service.pid, "VmRSS");
    const auto start = Clock::now();
    if (client.Ask(
            SUB_PRJ_GET_INFO, [](TStreamData& p) { FillGetInfo(p, 1); }, reply) != kResultOk) {
      throw std::runtime_error("GET_INFO failed");
    }
    times.push_back(Ms(Clock::now() - start));
    const long peak = StatusKb(service.pid, reset ? "VmHWM" : "VmRSS");
    // Of the five runs, the one that grew the most is kept, together with its own starting size.
    if (peak - before > peak_kb - baseline_kb) {
      baseline_kb = before;
      peak_kb = peak;
    }
  }

  // The floor: the same rows by one statement, and zlib level 1 of the same bytes.
  TDBControl db(ServerSettings(database));
  db.Connect();
  std::vector<double> sql_times;
  for (int i = 0; i < 5; ++i) {
    // This is the same project, the same column list and the order used by the service's reply.
    // Each field is turned into a string and counted, so every row is read in full.
    db.SetSQL(std::string("select ") + kTaskColumns +
              " from tblTask where PrjNo=1 order by TreeParent, TreeOrder desc");
    size_t bytes = 0;
    const auto start = Clock::now();
    db.StreamRows([&bytes](const DbRow& row) {
      for (int c = 0; c < row.Size(); ++c) bytes += row[c].AsString().size();
    });
    sql_times.push_back(Ms(Clock::now() - start));
  }
  TStreamData body;
  // The bytes compressed are a packet header rebuilt from the reply plus its params, which is what
  // goes over the wire.
  TCmdPacket(reply, false).EncodeTo(body);
  body.WriteStream("Param", reply.Params());
  std::vector<double> zip_times;
  size_t packed_size = 0;
  for (int i = 0; i < 5; ++i) {
    MemoryStream packed;
    const auto start = Clock::now();
    CompressStream(body.Stream(), packed, kZipChunk);
    zip_times.push_back(Ms(Clock::now() - start));
    packed_size = packed.Size();
  }
  const double measured = Median(times);
  // The floor is the sum of the two medians. If sql takes 300 ms and zlib 100 ms, the floor is 400
  // ms and the request passes at up to 600 ms.
  const double floor = Median(sql_times) + Median(zip_times);
  Report({"GET_INFO, 100k containers, end to end", Fmt("%.0f ms", measured),
          Fmt("%.0f ms", floor) + " (sql " + Fmt("%.0f", Median(sql_times)) + " + zlib " +
              Fmt("%.0f", Median(zip_times)) + ")",
          "<= 1.5x floor",
          measured <= 1.5 * floor ? Fmt("pass (%.2fx)", measured / floor)
                                  : Fmt("MISS (%.2fx)", measured / floor)});
  // Growth is compared with the raw reply size. A 40 MB reply and 100 MB of growth gives 2.5x, a
  // pass.
  const double growth_mb = (peak_kb - baseline_kb) / 1024.0;
  const double raw_mb = raw / (1024.0 * 1024.0);
  Report({"GET_INFO reply size", Fmt("%.1f MB raw", raw_mb),
          Fmt("%.1f MB on the wire", packed_size / 1048576.0), "", ""});
  Report({"GET_INFO service peak memory (growth)", Fmt("%.1f MB", growth_mb),
          Fmt("rss %.0f MB before", baseline_kb / 1024.0) + Fmt(", peak %.0f", peak_kb / 1024.0),
          "< 3x raw reply",
          growth_mb < 3 * raw_mb ? Fmt("pass (%.2fx)", growth_mb / raw_mb)
                                 : Fmt("MISS (%.2fx)", growth_mb / raw_mb)});
}

void BenchAdd(const Service& service, const SessionKeys::Key& key, const std::string& database,
              const std::vector<Node>& tree, int adds, std::mt19937& rng) {
  Client client(service.port, 1, key);
  TCmdPacket reply;
  std::vector<double> times;
  for (int i = 0; i < adds; ++i) {
    // Parents are drawn from the whole generated tree of project 1, at every depth.
    const Node& parent = tree[rng() % tree.size()];
    const auto start = Clock::now();
    if (client.Ask(
            SUB_PRJ_ADD_TASK, [&](TStreamData& p) { FillAdd(p, 1, parent, "Added " + std::to_string(i)); },
            reply) != kResultOk) {
      throw std::runtime_error("ADD_TASK failed");
    }
    times.push_back(Ms(Clock::now() - start));
  }

  // The same statements, straight to the database: those of a few adds,
  // each run again in a transaction that is rolled back, so it can repeat.
  TDBControl admin(ServerSettings(database));
  admin.Connect();
  std::vector<std::vector<std::string>> captured;
  for (int i = 0; i < 5; ++i) {
    const Node& parent = tree[rng() % tree.size()];
    // Each captured list holds the statements the service ran for one add, in order. The add
    // itself goes through the real request path.
    captured.push_back(CaptureStatements(admin, database, [&] {
      client.Ask(
          SUB_PRJ_ADD_TASK, [&](TStreamData& p) { FillAdd(p, 1, parent, "Captured"); }, reply);
    }));
    // Undone, so that its statements can run again.
    reply.Params().Rewind();
    const std::string no = std::to_string(reply.Params().ReadInteger("NO"));
    Exec(admin, "delete from tblTask where PrjNo=1 and No=" + no);
    for (const char* table : {"tblTaskChangeLog", "tblTaskHistory", "tblUserReadLog"}) {
      // The rows the add left in these tables are removed too, so the replayed inserts can reuse
      // the same numbers.
      Exec(admin, std::string("delete from ") + table + " where PrjNo=1 and TaskNo=" + no);
    }
  }
  TDBControl db(ServerSettings(database));
  db.Connect();
  std::vector<double> direct;
  size_t statements = 0;
  // There are max(1, adds / 5) rounds over the 5 captured lists. With adds 200 that is 40 rounds
  // and 200 timed replays, about as many as the requests measured.
  for (int round = 0; round < std::max(1, adds / 5); ++round) {
    for (const auto& list : captured) {
      statements = list.size();
      const auto start = Clock::now();
      for (const std::string& sql : list) {
        const auto statement_start = Clock::now();
        // Only the first 12 characters are lowercased and compared, so "COMMIT" and "Start
        // transaction" are caught whatever their case.
        std::string lower = sql.substr(0, 12);
        std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
        if (lower.rfind("commit", 0) == 0) {
          // The commit becomes a rollback. Nothing stays, and the same numbers fit again in the
          // next round.
          db.Rollback();
        } else if (lower.rfind("start", 0) == 0 || lower.rfind("begin", 0) == 0) {
          db.Begin();
        } else if (lower.rfind("select", 0) == 0) {
          db.SetSQL(sql);
          // Selects are read to their last row, so their cost includes fetching all of it.
          db.ForEachRow([](const DbRow&) {});
        } else {
          db.SetSQL(sql);
          db.ExecSQL();
        }
        if (std::getenv("KSL_BENCH_VERBOSE") != nullptr && round == 0) {
          std::printf("    %7.2f ms  %.150s\n", Ms(Clock::now() - statement_start), sql.c_str());
        }
      }
      // A list that ended without a commit would leave its transaction open across rounds; this
      // closes it.
      if (db.InTransaction()) db.Rollback();
      direct.push_back(Ms(Clock::now() - start));
    }
  }
  // What any request costs around its statements: one that runs a single select.
  std::vector<double> trivial;
  for (int i = 0; i < 50; ++i) {
    const auto start = Clock::now();
    client.Ask(
        SUB_PRJ_LOAD_TASK_HISTORY,
        [](TStreamData& p) {
          p.WriteInteger("PRJNO", 1);
          p.WriteInteger("TASKNO", 1);
        },
        reply);
    trivial.push_back(Ms(Clock::now() - start));
  }
  // No floor or target is given; this shows what a request costs around its statements. The
  // history replies are not checked.
  Report({"a request of one select (for scale)", Fmt("%.2f ms", Median(trivial)), "", "", ""});
  const double measured = Median(times);
  const double floor = Median(direct);
  Report({"ADD_TASK in the 100k project", Fmt("%.2f ms", measured),
          Fmt("%.2f ms", floor) + " (" + std::to_string(statements) + " statements)", "<= 1.5x floor",
          measured <= 1.5 * floor ? Fmt("pass (%.2fx)", measured / floor)
                                  : Fmt("MISS (%.2fx)", measured / floor)});
}

void BenchConcurrentAdds(const Service& service, const SessionKeys::Key& key, const std::string& database,
                         int clients, int seconds) {
  TDBControl db(ServerSettings(database));
  db.Connect();
  const int64_t before =
      Scalar(db, "select count(*) from tblTask t join tblProject p on t.PrjNo=p.No where p.PNo=2");
  std::mutex lock;
  std::vector<int32_t> numbers;
  std::atomic<long> failed{0};
  const auto until = Clock::now() + std::chrono::seconds(seconds);
  std::vector<std::thread> threads;
  threads.reserve(static_cast<size_t>(clients));
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      try {
        Client client(service.port, 100 + c, key);
        TCmdPacket reply;
        Node top;
        // Even clients add to project 2 and odd clients to project 20, so both projects of the
        // group are written at the same time.
        const int32_t project = c % 2 == 0 ? 2 : 20;  // the group's main project and its sub-project
        while (Clock::now() < until) {
          if (client.Ask(
                  SUB_PRJ_ADD_TASK,
                  [&](TStreamData& p) {
                    FillAdd(p, project, top, "Concurrent");
                    // PARENT is set to the group number, 2, for both projects. The container
                    // itself goes to the top level, since top is a default Node.
                    p.SetInteger("PARENT", 2);
                  },
                  reply) != kResultOk) {
            ++failed;
            continue;
          }
          reply.Params().Rewind();
          const int32_t no = reply.Params().ReadInteger("NO");
          std::lock_guard<std::mutex> guard(lock);
          numbers.push_back(no);
        }
      } catch (const std::exception& e) {
        std::fprintf(stderr, "client %d: %s\n", c, e.what());
        ++failed;
      }
    });
  }
  for (auto& t : threads) t.join();
  const std::set<int32_t> unique(numbers.begin(), numbers.end());
  const int64_t after =
      Scalar(db, "select count(*) from tblTask t join tblProject p on t.PrjNo=p.No where p.PNo=2");
  // Numbers from both projects are pooled, so one number handed out in both 2 and 20 also counts
  // as a duplicate.
  const long duplicates = static_cast<long>(numbers.size() - unique.size());
  // Lost means successful replies without a new row. For example, 5000 OK replies but only 4998
  // more rows gives 2 lost.
  const long lost = static_cast<long>(numbers.size()) - static_cast<long>(after - before);
  // This divides by the planned seconds, not the time the last request finished.
  const double rate = numbers.size() / static_cast<double>(seconds);

  // The floor: plain single-row inserts, committed one by one, from as many connections.
  std::atomic<int32_t> next{1000000};
  std::atomic<long> inserted{0};
  // The floor runs for half the time, with at least 2 s: 5 s when seconds is 10.
  const auto floor_until = Clock::now() + std::chrono::seconds(std::max(2, seconds / 2));
  const auto floor_start = Clock::now();
  threads.clear();
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&] {
      TDBControl conn(ServerSettings(database));
      conn.Connect();
      while (Clock::now() < floor_until) {
        conn.SetSQL(
            "insert into tblTask (PrjNo, No, Name, TreeParentNos, FormulaFields) values (99, :NO, 'floor', "
            "'0|', '')");
        conn.SetParam("NO", next++);
        conn.ExecSQL();
        ++inserted;
      }
    });
  }
  for (auto& t : threads) t.join();
  const double floor_rate = inserted / Seconds(Clock::now() - floor_start);
  const bool ok = duplicates == 0 && lost == 0 && failed == 0;
  // A failed check marks the run, and Main then exits with 3 after every benchmark has run.
  if (!ok) g_failed = true;
  Report({std::to_string(clients) + " clients adding to one group, " + std::to_string(seconds) + " s",
          Fmt("%.0f adds/s", rate), Fmt("%.0f inserts/s", floor_rate), "0 dup, 0 lost",
          std::string(ok ? "pass" : "FAIL") + " (" + std::to_string(numbers.size()) + " adds, " +
              std::to_string(duplicates) + " dup, " + std::to_string(lost) + " lost, " +
              std::to_string(failed.load()) + " failed)"});
}

// Clients adding top-level containers for `seconds`, client c to
// projects[c % size]; adds per second, or -1 when a request failed.
double AddsPerSecond(const Service& service, const SessionKeys::Key& key, int clients, int seconds,
                     const std::vector<int32_t>& projects) {
  std::atomic<long> added{0};
  std::atomic<long> failed{0};
  const auto start = Clock::now();
  const auto until = start + std::chrono::seconds(seconds);
  std::vector<std::thread> threads;
  threads.reserve(static_cast<size_t>(clients));
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      try {
        Client client(service.port, 100 + c, key);
        TCmdPacket reply;
        // With one project every client writes to it. With one project per client, client c writes
        // to projects[c].
        const int32_t project = projects[static_cast<size_t>(c) % projects.size()];
        while (Clock::now() < until) {
          const uint8_t result = client.Ask(
              SUB_PRJ_ADD_TASK, [&](TStreamData& p) { FillAdd(p, project, Node(), "Parallel"); }, reply);
          if (result == kResultOk) {
            ++added;
          } else if (++failed == 1) {
            std::fprintf(stderr, "client %d: ADD_TASK in project %d answered %d\n", c, project, result);
          }
        }
      } catch (const std::exception& e) {
        std::fprintf(stderr, "client %d: %s\n", c, e.what());
        ++failed;
      }
    });
  }
  for (auto& t : threads) t.join();
  // Any failure turns the result into -1, which BenchParallelProjects treats as a failed check.
  return failed > 0 ? -1 : added / Seconds(Clock::now() - start);
}

// Projects kParallelFirst.. (each its own group) for BenchParallelProjects.
constexpr int32_t kParallelFirst = 100;

void BenchParallelProjects(const Service& service, const SessionKeys::Key& key, int clients, int seconds) {
  // First every client adds to project 100. Then client c adds to project 100 + c, each project a
  // group of its own as Main creates them. A result of 300 adds/s against 1800 adds/s reports
  // 6.0x.
  const double one = AddsPerSecond(service, key, clients, seconds, {kParallelFirst});
  std::vector<int32_t> own;
  own.reserve(static_cast<size_t>(clients));
  for (int c = 0; c < clients; ++c) own.push_back(kParallelFirst + c);
  const double many = AddsPerSecond(service, key, clients, seconds, own);
  const bool ok = one > 0 && many > 0;
  if (!ok) g_failed = true;
  Report({std::to_string(clients) + " clients adding to " + std::to_string(clients) + " projects, " +
              std::to_string(seconds) + " s",
          Fmt("%.0f adds/s", many), Fmt("%.0f adds/s in one project", one), ">= 5x",
          ok ? Fmt("%.1fx", many / one) : std::string("FAIL (a request failed)")});
}

// Small writes (a top-level container added) in `project`, one after
// another, until `done` says stop and at least `at_least` were made;
// the latencies in ms. Counts the failures into `failed`.
std::vector<double> SmallWrites(Client& client, int32_t project, const std::function<bool()>& done,
                                size_t at_least, long& failed) {
  std::vector<double> ms;
  TCmdPacket reply;
  // The loop stops only when both conditions hold. With done always true it makes exactly at_least
  // writes. With done tied to the move, it makes at least one even if the move has already ended.
  while (ms.size() < at_least || !done()) {
    const auto start = Clock::now();
    if (client.Ask(
            SUB_PRJ_ADD_TASK, [&](TStreamData& p) { FillAdd(p, project, Node(), "Small"); }, reply) !=
        kResultOk) {
      ++failed;
    }
    // Failed requests are timed too, so they stay in the percentile.
    ms.push_back(Ms(Clock::now() - start));
  }
  return ms;
}

// Project kBystander is the one written beside the move.
constexpr int32_t kBystander = 30;

void BenchWritesBesideMove(const Service& service, const SessionKeys::Key& key, const std::string& database) {
  TDBControl db(ServerSettings(database));
  db.Connect();
  // The moved subtree, wherever BenchRenameAndMove left it.
  const int32_t project = static_cast<int32_t>(Scalar(db, "select PrjNo from tblTask where Name='Mover'"));
  const int32_t mover = static_cast<int32_t>(Scalar(db, "select No from tblTask where Name='Mover'"));
  const int64_t moving =
      1 + Scalar(db, "select count(*) from tblTask where PrjNo=" + std::to_string(project) +
                         " and TreeParentNos like '0|" + std::to_string(mover) + "|%'");
  Client writer(service.port, 2, key);
  long failed = 0;
  // The idle baseline is 400 writes in a row, with nothing else running.
  const std::vector<double> idle = SmallWrites(
      writer, kBystander, [] { return true; }, 400, failed);

  std::atomic<bool> moved{false};
  uint8_t move_result = 0;
  double move_ms = 0;
  std::thread mover_thread([&] {
    Client client(service.port, 1, key);
    TCmdPacket reply;
    const auto start = Clock::now();
    // Back to the top level of the other group's project: renumbered, all
    // paths and history rewritten, one transaction.
    const int32_t target = project == 3 ? 4 : 3;
    move_result = client.Ask(
        SUB_PRJ_MOV_TASK,
        [&](TStreamData& p) {
          p.WriteInteger("SRC_PNO", project);
          p.WriteInteger("SRC_PRJ", project);
          p.WriteInteger("TARGET_PNO", target);
          p.WriteInteger("TARGET_PRJ", target);
          p.WriteBoolean("NEW_OWNER", false);
          p.WriteInteger("Tar_Order", 1);
          TTaskAddrInfo parent;
          parent.AddrNos = "0|";
          parent.WriteToStream(p);
          p.WriteInteger("CNT", 1);
          TTaskAddrInfo item;
          item.No = mover;
          item.WriteToStream(p);
        },
        reply);
    move_ms = Ms(Clock::now() - start);
    moved = true;
  });
  // The writer client that took the idle baseline now writes while the move runs, until the move
  // thread sets moved.
  const std::vector<double> beside = SmallWrites(
      writer, kBystander, [&] { return moved.load(); }, 1, failed);
  // After join, move_result and move_ms are read from this thread without further synchronisation.
  mover_thread.join();
  const double idle_p99 = Percentile(idle, 0.99);
  const double beside_p99 = Percentile(beside, 0.99);
  const bool ok = move_result == kResultOk && failed == 0;
  if (!ok) g_failed = true;
  Report({"p99 of writes beside a move of " + std::to_string(moving) + " (" + Fmt("%.0f ms", move_ms) + ")",
          Fmt("%.1f ms", beside_p99) + " (" + std::to_string(beside.size()) + ")",
          Fmt("%.1f ms idle", idle_p99) + " (" + std::to_string(idle.size()) + ")", "<= 2x",
          ok ? Fmt("%.1fx", beside_p99 / idle_p99) : std::string("FAIL")});
}

void BenchRenameAndMove(const Service& service, const SessionKeys::Key& key, const std::string& database,
                        const Node& rename_root, const Node& move_root) {
  Client client(service.port, 1, key);
  TCmdPacket reply;
  TDBControl db(ServerSettings(database));
  db.Connect();
  // Big is container 1 at the top level, so its descendants are the rows whose path starts with
  // "0|1|".
  const int64_t below = Scalar(db, "select count(*) from tblTask where PrjNo=3 and TreeParentNos like '0|" +
                                       std::to_string(rename_root.no) + "|%'");
  auto start = Clock::now();
  const uint8_t renamed = client.Ask(
      SUB_PRJ_TASK_RENAME,
      [&](TStreamData& p) {
        p.WriteInteger("PRJ_NO", 3);
        p.WriteInteger("PRJ_PNO", 3);
        p.WriteInteger("TASK_NO", rename_root.no);
        p.WriteInteger("OWNERNO", 1);
        p.WriteBoolean("GRPOWNER", false);
        p.WriteShortString("OLDNAME", "Big");
        p.WriteShortString("NEWNAME", "Bigger");
      },
      reply);
  const double rename_ms = Ms(Clock::now() - start);
  const int64_t rewritten =
      Scalar(db, "select count(*) from tblTaskChangeLog where PrjNo=3 and locate('Bigger', Address)=7");
  if (renamed != kResultOk || rewritten < below) g_failed = true;
  Report({"rename, " + std::to_string(below) + " descendants", Fmt("%.0f ms", rename_ms),
          std::to_string(rewritten) + " change rows rewritten", "reported",
          renamed == kResultOk ? "ok" : "FAIL"});

  const int64_t moving =
      1 + Scalar(db, "select count(*) from tblTask where PrjNo=3 and TreeParentNos like '0|" +
                         std::to_string(move_root.no) + "|%'");
  // This moves Mover from project 3 under target_parent of target_group, given its path, in one
  // request.
  const auto move = [&](int32_t target_group, int32_t target_parent, const std::string& target_nos) {
    return client.Ask(
        SUB_PRJ_MOV_TASK,
        [&](TStreamData& p) {
          p.WriteInteger("SRC_PNO", 3);
          p.WriteInteger("SRC_PRJ", 3);
          p.WriteInteger("TARGET_PNO", target_group);
          p.WriteInteger("TARGET_PRJ", target_group);
          p.WriteBoolean("NEW_OWNER", false);
          p.WriteInteger("Tar_Order", 1);
          TTaskAddrInfo target;
          target.No = target_parent;
          target.AddrNos = target_nos;
          target.WriteToStream(p);
          p.WriteInteger("CNT", 1);
          TTaskAddrInfo item;
          item.No = move_root.no;
          item.WriteToStream(p);
        },
        reply);
  };
  start = Clock::now();
  // This moves Mover under Big, in the same project, with "0|1|" as the path of Big.
  const uint8_t within = move(3, rename_root.no, "0|" + std::to_string(rename_root.no) + "|");
  const double within_ms = Ms(Clock::now() - start);
  Report({"move within the project, " + std::to_string(moving) + " containers", Fmt("%.0f ms", within_ms),
          "paths and history rewritten", "reported", within == kResultOk ? "ok" : "FAIL"});
  start = Clock::now();
  // This moves Mover to the top level of project 4. Every row must arrive there, so project 4 must
  // hold nothing before this.
  const uint8_t away = move(4, 0, "0|");
  const double away_ms = Ms(Clock::now() - start);
  const int64_t arrived = Scalar(db, "select count(*) from tblTask where PrjNo=4");
  if (within != kResultOk || away != kResultOk || arrived != moving) g_failed = true;
  Report({"move to another group, " + std::to_string(moving) + " containers", Fmt("%.0f ms", away_ms),
          std::to_string(arrived) + " arrived, renumbered", "reported", away == kResultOk ? "ok" : "FAIL"});
}

// Writes to one container of the project, one statement after another,
// while a benchmark runs beside it; keeps the longest wait of one write.
class ProjectWriter {
 public:
  // The writer has a connection of its own. Its thread starts at once and updates one container
  // about every 2 ms until Stop.
  ProjectWriter(const std::string& database, int32_t project, int32_t container) : database_(database) {
    db_ = std::make_unique<TDBControl>(ServerSettings(database));
    db_->Connect();
    thread_ = std::thread([this, project, container] {
      while (!stop_) {
        const auto start = Clock::now();
        try {
          Exec(*db_, "update tblTask set BgColor=BgColor+1 where PrjNo=" + std::to_string(project) +
                         " and No=" + std::to_string(container));
        } catch (const DbError&) {
          // Gave up waiting (lock-wait or read time-out): the wait so far counts.
          gave_up_ = true;
          // A fresh connection replaces the one that timed out, so the next update does not depend
          // on its state. Only this thread uses db_.
          db_ = std::make_unique<TDBControl>(ServerSettings(database_));
          db_->Connect();
        }
        // Only this thread writes longest_, so a load followed by a store is enough.
        longest_ = std::max(longest_.load(), Ms(Clock::now() - start));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }
  ~ProjectWriter() { Stop(); }
  ProjectWriter(const ProjectWriter&) = delete;
  ProjectWriter& operator=(const ProjectWriter&) = delete;
  // Stops the writer; the longest wait, in ms.
  double Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return longest_;
  }
  // Whether a write gave up waiting.
  bool GaveUp() const { return gave_up_; }

 private:
  std::string database_;
  std::unique_ptr<TDBControl> db_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<double> longest_{0};
  // This is set once any update has raised DbError.
  std::atomic<bool> gave_up_{false};
};

void BenchMultiMove(const Service& service, const SessionKeys::Key& key, const std::string& database,
                    const std::vector<Node>& tree, int count) {
  // The listed containers: leaves spread over the project, as a multi-select
  // of a filtered view picks them; the writer's container is none of them.
  std::set<int32_t> parents;
  // Leaves are the generated containers that are no one's parent.
  for (const Node& n : tree) parents.insert(n.parent);
  std::vector<const Node*> leaves;
  for (const Node& n : tree) {
    if (parents.count(n.no) == 0) leaves.push_back(&n);
  }
  std::vector<const Node*> listed;
  // Leaves are spaced evenly. For example, 60,000 leaves and 300 to list gives step 200, so
  // leaves[0], leaves[200] and so on are listed, 300 of them.
  const size_t step = std::max<size_t>(1, leaves.size() / static_cast<size_t>(count));
  for (size_t i = 0; i < leaves.size() && listed.size() < static_cast<size_t>(count); i += step)
    listed.push_back(leaves[i]);
  // With a step of 200, leaves[1] lies between leaves[0] and leaves[200] and is not listed.
  const int32_t written = leaves[1]->no;  // between two listed ones
  std::vector<int32_t> numbers;
  numbers.reserve(listed.size());
  for (const Node* n : listed) numbers.push_back(n->no);

  TDBControl db(ServerSettings(database));
  db.Connect();
  const auto lock_phase = [&](const std::function<void()>& phase) {
    // Each phase has a new writer on the written container. It gets 20 ms to start before the
    // phase and 20 ms after, so a write held behind the locks finishes and is counted.
    ProjectWriter writer(database, 1, written);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto start = Clock::now();
    {
      // The transaction ends with its scope, before the time is taken, so the time includes its
      // rollback.
      DbTransaction transaction(db);
      phase();
    }  // rolled back: nothing moves yet
    const double ms = Ms(Clock::now() - start);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const double waited = writer.Stop();
    return std::make_pair(
        ms, Fmt(writer.GaveUp() ? "writer gave up after %.0f ms" : "writer waited %.0f ms", waited));
  };
  const auto before = lock_phase([&] {
    // Each listed container is locked by its own row and then by its subtree. INSTR(...)=1 matches
    // paths that start with the container's own path, such as "0|1|5|" for container 5 under 1.
    for (const Node* n : listed) {
      db.SetSQL("select No, Name, TreeParent, TreeParentNos, TreeOrder from tblTask");
      db.AddSQL("where PrjNo=1 and No=:NO for update");
      db.SetParam("NO", n->no);
      db.ForEachRow([](const DbRow&) {});
      db.SetSQL("select No, Name, TreeParent, TreeParentNos, TreeOrder from tblTask");
      db.AddSQL("where PrjNo=1 and INSTR(TreeParentNos, :ADDR_NOS)=1 for update");
      db.SetParam("ADDR_NOS", n->parent_nos + std::to_string(n->no) + "|");
      db.ForEachRow([](const DbRow&) {});
    }
  });
  const auto after = lock_phase([&] {
    StoreTx tx(db);
    // The new way receives all the listed numbers at once.
    LockSubtrees(tx, {1, 1, 0}, numbers);
  });
  const std::string what = std::to_string(listed.size()) + " listed, 100k project";
  Report({"MOV_TASK locking, " + what + ", before", Fmt("%.0f ms", before.first), before.second,
          "main's statements", ""});
  Report(
      {"MOV_TASK locking, " + what + ", after", Fmt("%.0f ms", after.first), after.second, "reported", ""});

  Client client(service.port, 1, key);
  TCmdPacket reply;
  ProjectWriter writer(database, 1, written);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const auto start = Clock::now();
  const uint8_t moved = client.Ask(
      SUB_PRJ_MOV_TASK,
      [&](TStreamData& p) {
        p.WriteInteger("SRC_PNO", 1);
        p.WriteInteger("SRC_PRJ", 1);
        p.WriteInteger("TARGET_PNO", 1);
        p.WriteInteger("TARGET_PRJ", 1);
        p.WriteBoolean("NEW_OWNER", false);
        p.WriteInteger("Tar_Order", 1);
        TTaskAddrInfo target;
        target.AddrNos = "0|";
        target.WriteToStream(p);
        // CNT gives how many items follow. Each listed container then goes in, in the same order.
        p.WriteInteger("CNT", static_cast<int32_t>(listed.size()));
        for (const Node* n : listed) {
          TTaskAddrInfo item;
          item.No = n->no;
          item.WriteToStream(p);
        }
      },
      reply);
  const double request_ms = Ms(Clock::now() - start);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const double waited = writer.Stop();
  const bool gave_up = writer.GaveUp();
  const int64_t on_top =
      Scalar(db, "select count(*) from tblTask where PrjNo=1 and TreeParent=0 and No in (" +
                     NumberListSql(numbers) + ")");
  // All listed containers must now be at the top level of project 1.
  if (moved != kResultOk || on_top != static_cast<int64_t>(listed.size())) g_failed = true;
  Report({"MOV_TASK request, " + what, Fmt("%.0f ms", request_ms),
          Fmt(gave_up ? "writer gave up after %.0f ms" : "writer waited %.0f ms", waited), "reported",
          moved == kResultOk ? "ok" : "FAIL"});
}

void BenchDeletedSince(const std::string& database, int records) {
  TDBControl db(ServerSettings(database));
  db.Connect();
  // One second's records, as a move of that many containers out of group 9 leaves them.
  const DateTime since = DateTime::FromParts(2026, 1, 1, 9, 0, 0);
  const DateTime second = since.AddMillis(1000);
  {
    // Rows are written 1000 to a statement. Every record has the same DelDate, one second after
    // since, and its own TaskNo from 1 upward.
    BatchInsert insert(db, "insert into tblDeletedTaskLog (PrjNo, PNo, TaskNo, LogNo, DelDate, DelType)",
                       {"P", "G", "T", "L", "D", "Y"}, 1000);
    for (int i = 0; i < records; ++i)
      insert.Add(
          {V(int32_t(9)), V(int32_t(9)), V(int32_t(i + 1)), V(int32_t(0)), V(second), V(std::string("T"))});
  }
  const DeletionScope scope = DeletionScope::Containers(9);
  // The tie pass as it was: each record searched for in the list so far.
  auto start = Clock::now();
  db.SetSQL("select TaskNo from tblDeletedTaskLog where DelType='T' and PNo=9 and DelDate=:D");
  db.SetParam("D", second);
  std::deque<int32_t> listed;
  db.ForEachRow([&listed](const DbRow& row) {
    const int32_t number = row[0].AsInteger();
    // Each row searches the whole list so far. With 50,000 distinct numbers that is 50,000 ×
    // 49,999 / 2, about 1.25 billion comparisons.
    if (std::find(listed.begin(), listed.end(), number) == listed.end()) listed.push_front(number);
  });
  const double before_ms = Ms(Clock::now() - start);
  start = Clock::now();
  const DeletedList list = DeletedSince(db, scope, since);
  const double after_ms = Ms(Clock::now() - start);
  // The TaskNos are distinct, so all records must come back listed.
  if (list.numbers.size() != static_cast<size_t>(records)) g_failed = true;
  Report({"deleted-since list, " + std::to_string(records) + " records in one second, before",
          Fmt("%.0f ms", before_ms), "tie pass searching the list", "", ""});
  Report({"deleted-since list, " + std::to_string(records) + " records in one second, after",
          Fmt("%.0f ms", after_ms), std::to_string(list.numbers.size()) + " listed", "reported",
          list.numbers.size() == static_cast<size_t>(records) ? "ok" : "FAIL"});
  // The records are removed, so group 9 is empty again afterwards.
  Exec(db, "delete from tblDeletedTaskLog where PNo=9");
}

int Main(const Options& options) {
  // Both the database and the home are named after the process id, so runs at the same time do not
  // share them.
  const std::string database = "ksl_bench_" + std::to_string(getpid());
  const std::string home =
      (std::filesystem::temp_directory_path() / ("ksl_bench_" + std::to_string(getpid()))).string() + "/";
  std::filesystem::create_directories(home);
  std::printf("tree_bench: database %s, home %s\n", database.c_str(), home.c_str());
  CreateDatabase(database);
  // The fixed seed makes the generated data the same from run to run for the same options.
  std::mt19937 rng(20240531);
  std::vector<Node> tree;
  Node rename_root;
  Node move_root;
  {
    TDBControl db(ServerSettings(database));
    db.Connect();
    const auto start = Clock::now();
    // The projects used later: 1 holds the big tree, 2 and 20 share group 2, 3 holds Big and
    // Mover, 4 receives moves, 30 is the bystander, and 100 upward are one per client.
    InsertProject(db, 1, 1, "Harbour Bridge");
    InsertProject(db, 2, 2, "Concurrency");
    InsertProject(db, 20, 2, "Concurrency sub");
    InsertProject(db, 3, 3, "Large");
    InsertProject(db, 4, 4, "Receiver");
    InsertProject(db, kBystander, kBystander, "Bystander");
    for (int c = 0; c < options.clients; ++c) {
      InsertProject(db, kParallelFirst + c, kParallelFirst + c, "Parallel " + std::to_string(c));
    }
    const Node project;
    // Project 1's containers are numbered 1..containers, with depth capped at 8.
    tree = GrowTree(rng, 1, options.containers, project, 8);
    InsertTree(db, rng, 1, tree);
    int max_depth = 0;
    for (const Node& n : tree) max_depth = std::max(max_depth, n.depth);
    // Read marks: the requester (user 1) has seen half of the project, 199
    // other users a few thousand containers each.
    {
      BatchInsert marks(db, "insert into tblUserReadLog (UserNo, PrjNo, TaskNo, LogNo, ReadDate, ReadType)",
                        {"U", "P", "T", "L", "D", "R"}, 1000);
      const DateTime now = DateTime::Now();
      for (int user = 1; user <= options.users; ++user) {
        // User 1 marks half the project and every other user 2000 containers. With the defaults
        // that is 50,000 + 199 × 2000 = 448,000 rows.
        const int count = user == 1 ? options.containers / 2 : std::min(options.containers, 2000);
        std::set<int32_t> seen;
        // Drawing goes on until count distinct numbers in 1..containers have been found, so no
        // mark is repeated.
        while (static_cast<int>(seen.size()) < count)
          seen.insert(static_cast<int32_t>(rng() % options.containers + 1));
        for (const int32_t no : seen) {
          marks.Add({V(int32_t(user)), V(int32_t(1)), V(no), V(int32_t(0)),
                     V(now.AddDays(-static_cast<int>(rng() % 60))), V(std::string("T"))});
        }
      }
    }
    {
      BatchInsert users(db, "insert into tblPrjUsers (PrjNo, RefNo, RefType, UserNo, Type, Permission)",
                        {"P", "R", "K", "U", "Y", "M"});
      for (int i = 0; i < options.users; ++i) {
        users.Add({V(int32_t(1)), V(int32_t(rng() % options.containers)), V(int32_t(0)), V(int32_t(i + 1)),
                   V(int32_t(1)), V(std::string("000101010000001011101100"))});
      }
    }
    // Project 3: a container "Big" with the rename's descendants, and "Mover"
    // with the moved subtree; change-log rows and favourite links below them.
    rename_root.no = 1;
    // Big and Mover are both top-level containers, TreeParent 0, in project 3.
    rename_root.parent_nos = "0|";
    // Numbers follow one another. Big is 1, its descendants 2..rename_below+1, and Mover
    // rename_below+2. With the defaults these are 50,001 and 50,002.
    move_root.no = options.rename_below + 2;
    move_root.parent_nos = "0|";
    std::vector<Node> big = GrowTree(rng, 2, options.rename_below, rename_root, 7);
    // Mover gets move_below - 1 descendants, so with Mover itself the subtree has move_below
    // containers.
    std::vector<Node> mover = GrowTree(rng, move_root.no + 1, options.move_below - 1, move_root, 7);
    std::vector<Node> large = {rename_root, move_root};
    large.insert(large.end(), big.begin(), big.end());
    large.insert(large.end(), mover.begin(), mover.end());
    InsertTree(db, rng, 3, large);
    Exec(db, "update tblTask set Name='Big' where PrjNo=3 and No=1");
    Exec(db, "update tblTask set Name='Mover' where PrjNo=3 and No=" + std::to_string(move_root.no));
    // Each container of project 3 gets one change row. The doubled backslashes stay single
    // backslashes in the stored Address, which BenchRenameAndMove relies on when it looks at
    // position 7.
    Exec(db,
         "insert into tblTaskChangeLog (PrjNo, TaskNo, TaskOwnerNo, TaskName, Address, AddrNos, ChangeDate)"
         " select PrjNo, No, OwnerNo, Name, concat('Large\\\\Big\\\\', No, '\\\\'), concat(TreeParentNos, "
         "No, '|'), now()"
         " from tblTask where PrjNo=3");
    // Every tenth container of project 3 gets a favourite link.
    Exec(db,
         "insert into tblFavouriteLink (No, RefNo, PrjPNo, PrjNo, TaskNo, LinkType, Hierarchy, Hierarchy_Nos)"
         " select No, 5, 3, 3, No, 1, concat('Large\\\\Big\\\\', No, '\\\\'), concat(TreeParentNos, No, '|')"
         " from tblTask where PrjNo=3 and No % 10 = 0");
    Exec(db,
         "insert into tblTaskHistory (PrjNo, TaskNo, No, UserID, CDate, Content)"
         " select PrjNo, No, 1, 'seed', now(), 'Name : x' from tblTask where PrjNo=3");
    // Table statistics are refreshed after the bulk inserts, before the service plans its queries.
    Exec(db, "analyze table tblTask, tblUserReadLog, tblTaskChangeLog, tblFavouriteLink");
    std::printf(
        "generated %d containers (depth up to %d), %d users' read marks, %d + %d in the rename and move "
        "project, in %.0f s\n",
        options.containers, max_depth, options.users, options.rename_below, options.move_below,
        Seconds(Clock::now() - start));
  }

  WaitForQuietDatabase(database);
  // The service starts only after the database has gone quiet, so the loading does not weigh on
  // the first measures.
  Service service = StartService(home, database);
  std::filesystem::create_directories(home + "Logs/");
  InitLog(home + "Logs/", "_Bench");
  int code = 0;
  try {
    BenchMainService main(home, database);
    const SessionKeys::Key key = main.Key();
    std::printf("\n  %-52s %-22s %-34s %-16s %s\n", "benchmark", "measured", "floor (same run)", "target",
                "verdict");
    // The order matters. BenchWritesBesideMove finds Mover where BenchRenameAndMove left it.
    // BenchMultiMove moves 300 containers of project 1 to the top level, so it comes after the
    // benchmarks that read and add to that tree.
    BenchGetInfo(service, key, database);
    BenchAdd(service, key, database, tree, options.adds, rng);
    BenchConcurrentAdds(service, key, database, options.clients, options.seconds);
    BenchRenameAndMove(service, key, database, rename_root, move_root);
    BenchParallelProjects(service, key, options.clients, options.seconds);
    BenchWritesBesideMove(service, key, database);
    BenchMultiMove(service, key, database, tree, options.multi_move);
    BenchDeletedSince(database, options.deleted);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tree_bench: %s\n", e.what());
    code = 1;
  }
  // The service and the database are removed even after a benchmark threw.
  StopService(service);
  DropDatabase(database);
  if (getenv("KSL_BENCH_KEEP") == nullptr) std::filesystem::remove_all(home);
  // Exit code 1 means an exception, 3 means a failed check, and 0 means all checks passed.
  return code != 0 ? code : (g_failed ? 3 : 0);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseFlags(argc, argv,
                  {{"--containers", &options.containers},
                   {"--users", &options.users},
                   {"--adds", &options.adds},
                   {"--clients", &options.clients},
                   {"--seconds", &options.seconds},
                   {"--rename-below", &options.rename_below},
                   {"--move-below", &options.move_below},
                   {"--multi-move", &options.multi_move},
                   {"--deleted", &options.deleted}})) {
    // A bad flag exits with 2 before anything is created.
    return 2;
  }
  // With SIGPIPE ignored, a write to a closed socket returns an error instead of ending the
  // process.
  signal(SIGPIPE, SIG_IGN);
  try {
    return Main(options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tree_bench: %s\n", e.what());
    return 1;
  }
}
