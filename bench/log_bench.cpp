// Benchmarks of logs and attachments, each next to a floor measured in the
// same run:
//   - SUB_PRJ_GET_LOG_LIST's unfiltered page 1 of a container of 1,000,000
//     logs, end to end, against the page's select alone; with the list's
//     statements timed step by step as the service ran them before (the
//     container's rows counted for the total) and as it runs them now;
//   - where a list request's fixed cost goes: the pool's ping, each of the
//     list's statements prepared anew and prepared before, and compressing
//     a page's reply;
//   - SUB_PRJ_ADD_TASK_LOG into that container against the same request into
//     an empty one; with the add's statements as they were (the container's
//     rows recounted) and as they are, on both containers;
//   - SUB_PRJ_GET_LOG_LIST on a container of 1,000,000 logs in 20,000
//     threads: page 1 and the last page, with and without other users' logs
//     ("IR") and with a keyword search, end to end over a socket, against
//     the bare statements of the same page run directly; SUB_PRJ_TASK_LOG_PAGE
//     for the oldest log;
//   - upload (SUB_PRJ_ADD_TASK_LOG) and download (SUB_PRJ_GET_LOG_FILE) of a
//     1 GiB attachment over loopback against a raw TCP copy of the same bytes
//     from and to disk, with the service's memory growth meanwhile;
//   - list latency (p50, p99) of 20 clients listing logs, alone and with 50
//     transfers in flight;
//   - the expiry sweep of 100,000 logs, and moving 10,000 logs (500 threads)
//     to a second project service.
//
//   log_bench [--logs N] [--threads N] [--file-mb N] [--listers N] [--transfers N]
//             [--seconds S] [--expire N] [--move N]
//             [--skip list,pages,add,files,load,expiry,move]
//
// "pages" leaves out the list's other pages and filters (the unfiltered
// page 1 stays); "list" leaves out the large container altogether.
//
// Needs the private database server of scripts/testdb.sh; makes and drops a
// database of its own. Both services run in child processes on loopback
// ports with homes of their own (one database, two log stores). Prints a
// table; exits non-zero when a check fails, not when a target is missed.
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "mainsvc/main_server.h"
#include "net/socket.h"
#include "records/log.h"
#include "records/search.h"
#include "shared/compress.h"
#include "shared/fileutil.h"
#include "shared/frame_format.h"
#include "store/containers.h"
#include "store/deletions.h"
#include "store/history.h"
#include "store/log_store.h"
#include "store/logs.h"
#include "store/read_marks.h"
#include "store/store.h"

namespace {

using namespace ksl;
using namespace ksl::bench;

struct Options {
  int logs = 1000000;
  int threads = 20000;
  int file_mb = 1024;
  int listers = 20;
  int transfers = 50;
  int seconds = 10;
  int expire = 100000;
  int move = 10000;
  std::set<std::string> skip;
};

// Containers of project 1 (group 1, kept by service A), and project 2's
// (group 2, kept by service B).
constexpr int32_t kBig = 100;
constexpr int32_t kBusy = 101;
constexpr int32_t kOld = 102;
constexpr int32_t kMover = 103;
constexpr int32_t kFiles = 104;
constexpr int32_t kEmpty = 105;
constexpr int32_t kArrivals = 200;
constexpr int kRows = 20;

constexpr const char* kLogColumns =
    "tl1.No,tl1.UserNo,tl1.UserID,tl1.Title,tl1.Cdate,tl1.LastUp,tl1.View,tl1.Size,tl1.ref_num,tl1.ans_num"
    ",tl1.step,tl1.Priority,tl1.Manifest,tl1.FontColor,tl1.BgColor";

// ---------------------------------------------------------------- data

// `count` logs in threads of `per_thread` in one container, numbered from 1,
// user 1 + No mod 10, every 1000th with the word "needle", changed `age_days`
// ago. Made by the server from its sequence tables.
void InsertLogs(TDBControl& db, int32_t project, int32_t container, int count, int per_thread, int age_days) {
  for (int from = 1; from <= count; from += 200000) {
    const int to = std::min(count, from + 199999);
    Exec(db,
         "insert into tblTaskLog "
         "(PrjNo,TaskNo,No,UserNo,UserID,Title,Cdate,LastUp,View,Size,ref_num,ans_num,step"
         ",Priority,Content,Manifest,FontColor,BgColor) select " +
             std::to_string(project) + "," + std::to_string(container) +
             ",seq,1+seq%10,concat('user',1+seq%10),concat('Log ',seq),now()-interval " +
             std::to_string(age_days) + " day,now()-interval " + std::to_string(age_days) +
             " day,0,100,(seq-1) div " + std::to_string(per_thread) + "+1,(seq-1) mod " +
             std::to_string(per_thread) + ",if((seq-1) mod " + std::to_string(per_thread) +
             "=0,0,1),1,concat('text of log ',seq,if(seq%1000=7,' needle','')),0,0,16777215 from seq_" +
             std::to_string(from) + "_to_" + std::to_string(to));
  }
  Exec(db, "update tblTask set LogCount=" + std::to_string(count) +
               " where PrjNo=" + std::to_string(project) + " and No=" + std::to_string(container));
}

void Generate(TDBControl& db, const Options& o) {
  Exec(db,
       "insert into tblProject (No, PNo, Name, OwnerNo, OwnerID, ProjSvrNo, LogDate, FormulaFields) values "
       "(1, 1, 'Logs', 1, 'owner', 2, now(), ''), (2, 2, 'Arrivals', 1, 'owner', 3, now(), '')");
  for (const int32_t no : {kBig, kBusy, kOld, kMover, kFiles, kEmpty, kArrivals}) {
    Exec(db,
         "insert into tblTask (PrjNo, No, Name, OwnerNo, TreeParent, TreeOrder, TreeParentNos, LogDate, "
         "FormulaFields) values (" +
             std::string(no == kArrivals ? "2" : "1") + "," + std::to_string(no) + ",'C" +
             std::to_string(no) + "',1,0," + std::to_string(no) + ",'0|',now(),'')");
  }
  Exec(db, "update tblTask set LogExpire=30 where No=" + std::to_string(kOld));
  const auto start = Clock::now();
  if (o.skip.count("list") == 0) InsertLogs(db, 1, kBig, o.logs, std::max(1, o.logs / o.threads), 1);
  InsertLogs(db, 1, kBusy, 2000, 10, 1);
  if (o.skip.count("expiry") == 0) InsertLogs(db, 1, kOld, o.expire, 10, 60);
  if (o.skip.count("move") == 0) InsertLogs(db, 1, kMover, o.move, 20, 1);
  Exec(db, "analyze table tblTaskLog");
  std::printf("generated %d + 2000 + %d + %d logs in %.0f s\n", o.skip.count("list") ? 0 : o.logs,
              o.skip.count("expiry") ? 0 : o.expire, o.skip.count("move") ? 0 : o.move,
              Seconds(Clock::now() - start));
}

// A body file for each log of the container in the service's log store
// (and one small attachment for each when asked).
void WriteLogFolders(const std::string& home, int32_t container, int count, bool attachment) {
  const LogStoreLayout layout(home + "Data/" + kContainerLogsFolder);
  for (int no = 1; no <= count; ++no) {
    const std::string dir = layout.LogDir({{1, 1, container}, no});
    ForceFolder(LogFilesDir(dir));
    std::ofstream(LogBodyPath(dir)) << "body of log " << no;
    if (attachment) std::ofstream(LogFilesDir(dir) + "note.txt") << "note " << no;
  }
}

// ---------------------------------------------------------------- requests

void FillList(TStreamData& p, int32_t container, int32_t page, bool all, const char* keyword) {
  p.WriteInteger("PRJNO", 1);
  p.WriteInteger("PARENT", 1);
  p.WriteInteger("TASKNO", container);
  p.WriteBoolean("MR", true);
  p.WriteBoolean("IR", all);
  p.WriteInteger("PAGE", page);
  p.WriteWord("ROWS", kRows);
  TSearchLogOption search;
  if (keyword != nullptr) {
    search.Active = true;
    search.Keywords = {keyword};
  }
  TStreamData stream;
  search.WriteToStream(stream);
  p.WriteStream("SEARCH", stream);
  p.WriteDateTime("DEL_DATE", DateTime::Now().AddDays(-1));
}

// The list reply's number of headers.
int32_t ListedRows(TCmdPacket& reply) {
  reply.Params().Rewind();
  return reply.Params().ReadInteger("ROWS", -1);
}

double TimeRequest(Client& client, uint16_t sub_command, const std::function<void(TStreamData&)>& fill,
                   TCmdPacket& reply) {
  const auto start = Clock::now();
  if (client.Ask(sub_command, fill, reply) != kResultOk) throw std::runtime_error("a request failed");
  return Ms(Clock::now() - start);
}

// Uploads a log with one attachment (none when `path` is empty); its number.
int32_t Upload(Client& client, int32_t container, const std::string& path, const std::string& name) {
  TCmdPacket request(CMD_PRJ, 0, 0, "", 0, SUB_PRJ_ADD_TASK_LOG);
  TStreamData& p = request.Params();
  p.WriteInteger("PRJNO", 1);
  p.WriteInteger("PARENT", 1);
  p.WriteInteger("TASK_NO", container);
  TTaskLogHead head;
  head.Title = "upload";
  if (!path.empty())
    head.Files.Add(name, static_cast<uint32_t>(std::filesystem::file_size(path)), 0x52A42864);
  TStreamData head_stream;
  head.WriteToStream(head_stream);
  p.WriteStream("HEAD", head_stream);
  MemoryStream body;
  body.Write("body");
  p.WriteStream("BODY", body);
  p.WriteStream("TEXT", MemoryStream());
  TSockClient& sock = client.Sock();
  TCmdPacket early;
  TCmdPacket reply;
  const auto fail = [&](const char* step, int code) {
    throw std::runtime_error(std::string("an upload failed at ") + step + " (" + std::to_string(code) + ", " +
                             sock.LastError() + ")");
  };
  if (const int code = sock.Send(request); code != kIoOk) fail("the request", code);
  if (const int code = sock.Receive(early); code != kIoOk || early.Result != kResultOk)
    fail("the early reply", code != kIoOk ? code : early.Result);
  if (!path.empty()) {
    if (const int code = SendFile(path, *sock.Conn()); code != kIoOk) fail("the file", code);
  }
  if (const int code = sock.Receive(reply); code != kIoOk || reply.Result != kResultOk)
    fail("the reply", code != kIoOk ? code : reply.Result);
  reply.Params().Rewind();
  return reply.Params().ReadInteger("NO", 0);
}

void Download(Client& client, int32_t container, int32_t log, const std::string& name,
              const std::string& to) {
  TCmdPacket request(CMD_PRJ, 0, 0, "", 0, SUB_PRJ_GET_LOG_FILE);
  TStreamData& p = request.Params();
  p.WriteInteger("PRJNO", 1);
  p.WriteInteger("PARENT", 1);
  p.WriteInteger("TASKNO", container);
  p.WriteInteger("LOGNO", log);
  p.WriteShortString("FILE", name);
  TSockClient& sock = client.Sock();
  TCmdPacket reply;
  FrameLimits limits;
  limits.max_file_body = int64_t{64} << 30;
  if (sock.Send(request) != kIoOk || sock.Receive(reply) != kIoOk || reply.Result != kResultOk ||
      RecvFile(to, *sock.Conn(), {}, limits) != kIoOk) {
    throw std::runtime_error("a download failed");
  }
}

// Deletes a log through the service, its folder with it.
void DeleteLog(Client& client, int32_t container, int32_t log) {
  TCmdPacket reply;
  const uint8_t result = client.Ask(
      SUB_PRJ_DEL_LOG,
      [&](TStreamData& p) {
        p.WriteInteger("PRJNO", 1);
        p.WriteInteger("PARENT", 1);
        p.WriteInteger("TASKNO", container);
        p.WriteWord("CNT", 1);
        p.WriteInteger(log);
      },
      reply);
  if (result != kResultOk) throw std::runtime_error("a log could not be deleted");
}

// Sends a CMD_SERVER request that has no reply, then one that has, on the
// same connection: the second answer comes once the first is done.
double TimeServerRequest(int port, uint16_t sub_command, int32_t no) {
  TSockClient sock("127.0.0.1", port);
  sock.SessionID = -1;
  sock.CodedKey = -1;
  if (!sock.Connect(5000)) throw std::runtime_error("cannot connect");
  sock.SetReadTimeout(3600000);
  const auto start = Clock::now();
  TCmdPacket request(CMD_SERVER, -1, -1, "", 0, sub_command);
  request.Params().WriteInteger("NO", no);
  TCmdPacket pool(CMD_SERVER, -1, -1, "", 0, SUB_SVR_DB_POOL);
  TCmdPacket reply;
  if (sock.Send(request) != kIoOk || sock.Send(pool) != kIoOk || sock.Receive(reply) != kIoOk) {
    throw std::runtime_error("the server request failed");
  }
  return Seconds(Clock::now() - start);
}

// ---------------------------------------------------------------- the benchmarks

void Verdict(const std::string& what, double measured, double floor, double factor, const std::string& unit,
             const std::string& floor_text = "") {
  const double ratio = measured / std::max(floor, 1e-9);
  Report({what, Fmt("%.2f ", measured) + unit, floor_text.empty() ? Fmt("%.2f ", floor) + unit : floor_text,
          Fmt("<= %gx floor", factor),
          ratio <= factor ? Fmt("pass (%.2fx)", ratio) : Fmt("MISS (%.2fx)", ratio)});
}

// The statements of one list request's database work, each step's time in ms.
struct ListSteps {
  std::vector<double> stamp, read_mark, totals, deleted, page, marks, all;
  std::string Text() const {
    std::string text;
    const auto part = [&text](const char* name, const std::vector<double>& times) {
      if (times.empty()) return;
      text += (text.empty() ? "" : ", ") + Fmt((std::string(name) + " %.2f").c_str(), Median(times));
    };
    part("stamp", stamp);
    part("mark", read_mark);
    part("total", totals);
    part("deleted", deleted);
    part("page", page);
    part("marks", marks);
    return text;
  }
};

// Runs the list's statements for page 1 of every author's logs, as the
// handler does; with `counted`, as main ran them: the stamp, both lists'
// rows counted, then the manifest logs and the page each by a statement of
// its own.
void RunListStatements(TDBControl& db, const LogListQuery& query, bool counted, ListSteps& steps) {
  const ContainerRef& at = query.at;
  auto mark = Clock::now();
  const auto lap = [&mark](std::vector<double>& into) {
    const auto now = Clock::now();
    into.push_back(Ms(now - mark));
    mark = now;
  };
  const auto start = mark;
  const std::string where = " from tblTaskLog tl1 where tl1.PrjNo=" + std::to_string(at.project) +
                            " and tl1.TaskNo=" + std::to_string(at.container) + " and tl1.Manifest=";
  std::vector<TTaskLogHead> heads;
  if (counted) {
    const std::optional<LogDateCount> stamp = ReadLogDateCount(db, at);
    if (!stamp) throw std::runtime_error("the container has no row");
    lap(steps.stamp);
    SetReadMark(db, query.user_no, at, stamp->log_date);
    lap(steps.read_mark);
    Scalar(db, "select count(*)" + where + "1");
    Scalar(db, "select count(*)" + where + "0");
    lap(steps.totals);
    DeletedSince(db, DeletionScope::Logs(at), DateTime::Now().AddDays(-1));
    lap(steps.deleted);
    const auto read = [&](const std::string& sql) {
      db.SetSQL(sql);
      db.StreamRows([&heads](const DbRow& row) { heads.emplace_back().No = row[0].AsInteger(); });
    };
    read(std::string("select ") + kLogColumns + where + "1 order by tl1.ref_num desc, tl1.ans_num, tl1.No");
    read(std::string("select ") + kLogColumns + " from tblTaskLog tl1 join (select tp.No from tblTaskLog tp" +
         " where tp.PrjNo=" + std::to_string(at.project) + " and tp.TaskNo=" + std::to_string(at.container) +
         " and tp.Manifest=0 order by tp.ref_num desc, tp.ans_num, tp.No limit 0, " + std::to_string(kRows) +
         ") pg on pg.No=tl1.No where tl1.PrjNo=" + std::to_string(at.project) + " and tl1.TaskNo=" +
         std::to_string(at.container) + " order by tl1.ref_num desc, tl1.ans_num, tl1.No");
    lap(steps.page);
  } else {
    // As the handler runs them: page 1 with its stamp, marks and deletions
    // in one statement, then the container's mark when it changed.
    const LogList list = ReadLogList(db, query, 1, kRows, DateTime::Now().AddDays(-1));
    if (!list.head || !list.head->found) throw std::runtime_error("the container has no row");
    lap(steps.page);
    const LogListHead& stamp = *list.head;
    if (!stamp.read_mark || stamp.read_mark->Millis() != stamp.log_date.Millis()) {
      SetReadMark(db, query.user_no, at, stamp.log_date);
    }
    lap(steps.read_mark);
    heads = list.page.heads;
  }
  if (counted) {
    std::vector<int32_t> numbers;
    numbers.reserve(heads.size());
    for (const TTaskLogHead& head : heads) numbers.push_back(head.No);
    TUserReadDates marks;
    marks.LoadLogMarks(db, at, query.user_no, numbers);
    lap(steps.marks);
  }
  steps.all.push_back(Ms(Clock::now() - start));
  if (heads.size() != static_cast<size_t>(kRows)) throw std::runtime_error("the page is not whole");
}

// Where a list request's fixed cost goes: the pool's ping, each of the
// list's statements on the empty container (the page on the large one)
// prepared anew and prepared before (on a connection that used the tables
// already), the read marks of a full page as the statement of their own they
// were, and compressing a page's reply; ms.
void BenchFixedCost(const std::string& database, const MemoryStream& page_reply) {
  TDBControl db(ServerSettings(database));
  TSearchLogOption no_search;
  const LogListQuery query{{1, 1, kEmpty}, true, true, 1, &no_search};
  std::vector<int32_t> page_logs;
  for (int32_t no = 1; no <= kRows; ++no) page_logs.push_back(no);
  const auto time = [](const std::function<void()>& fn) {
    const auto start = Clock::now();
    fn();
    return Ms(Clock::now() - start);
  };
  // The page of the large container: the empty one has none to read.
  const LogListQuery big{{1, 1, kBig}, true, true, 1, &no_search};
  db.Connect();
  const LogListTotals big_totals = ReadLogListHead(db, big).value().totals;
  const char* const step_names[] = {"stamp", "read mark", "page of 20 logs, with their marks",
                                    "marks of 20 logs alone (not run now)",
                                    "page 1 with its stamp and deletions in one statement"};
  std::map<std::string, std::vector<double>> first;
  std::map<std::string, std::vector<double>> again;
  std::vector<double> ping;
  std::vector<double> zip;
  const auto run_steps = [&](std::map<std::string, std::vector<double>>& into) {
    std::optional<LogListHead> head;
    into[step_names[0]].push_back(time([&] { head = ReadLogListHead(db, query); }));
    into[step_names[1]].push_back(time([&] { SetReadMark(db, 1, query.at, head->log_date); }));
    into[step_names[2]].push_back(time([&] { ReadLogPage(db, big, 1, kRows, big_totals); }));
    into[step_names[3]].push_back(time([&] {
      TUserReadDates marks;
      marks.LoadLogMarks(db, {1, 1, kBig}, 1, page_logs);
    }));
    into[step_names[4]].push_back(time([&] { ReadLogList(db, big, 1, kRows, DateTime::Now().AddDays(-1)); }));
  };
  std::map<std::string, std::vector<double>> warm_up;
  for (int i = 0; i < 9; ++i) {
    db.Reconnect();
    ping.push_back(time([&] { db.Ping(); }));
    run_steps(warm_up);  // the connection's first use of the tables
    // Other statements push the list's out of the connection's cache.
    for (size_t n = 0; n < TDBControl::kStatementCacheSize; ++n) {
      db.SetSQL("select " + std::to_string(n));
      db.ReadInt64();
    }
    run_steps(first);
    run_steps(again);
    MemoryStream source(page_reply.Bytes());
    MemoryStream packed;
    zip.push_back(time([&] { CompressStream(source, packed, kZipChunk); }));
  }
  Report({"list's fixed cost: ping", Fmt("%.3f ms", Median(ping)), "", "reported", ""});
  for (const char* step : step_names) {
    Report({std::string("  ") + step, Fmt("%.3f ms prepared now", Median(first[step])),
            Fmt("%.3f ms prepared before", Median(again[step])), "reported", ""});
  }
  Report({Fmt("  compressing a page's reply (%.0f bytes)", static_cast<double>(page_reply.Size())),
          Fmt("%.3f ms", Median(zip)), "", "reported", ""});
}

// Unfiltered page 1 of the large container: the request against the page's
// select alone, and the list's statements before (rows counted) and after
// (LogCount), each in the same run.
void BenchFirstPage(const Service& a, const SessionKeys::Key& key, const std::string& database, int logs) {
  Client client(a.port, 1, key);
  TDBControl db(ServerSettings(database));
  db.Connect();
  const ContainerRef at{1, 1, kBig};
  const std::string page_sql =
      std::string("select ") + kLogColumns +
      " from tblTaskLog tl1 where tl1.PrjNo=1 and tl1.TaskNo=" + std::to_string(kBig) +
      " and tl1.Manifest=0 order by tl1.ref_num desc, tl1.ans_num limit 0," + std::to_string(kRows);
  TSearchLogOption no_search;
  const LogListQuery query{at, true, true, 1, &no_search};
  ListSteps before;
  ListSteps after;
  std::vector<double> page_times;
  std::vector<double> times;
  std::vector<double> empty_times;
  TCmdPacket reply;
  for (int i = 0; i < 9; ++i) {
    db.SetSQL(page_sql);
    const auto start = Clock::now();
    db.StreamRows([](const DbRow&) {});
    page_times.push_back(Ms(Clock::now() - start));
    if (i < 5) RunListStatements(db, query, true, before);
    RunListStatements(db, query, false, after);
    times.push_back(TimeRequest(
        client, SUB_PRJ_GET_LOG_LIST, [&](TStreamData& p) { FillList(p, kBig, 1, true, nullptr); }, reply));
    if (ListedRows(reply) != kRows) {
      g_failed = true;
      std::fprintf(stderr, "unfiltered page 1: %d rows listed\n", ListedRows(reply));
    }
    // What the request costs whatever the container holds.
    empty_times.push_back(TimeRequest(
        client, SUB_PRJ_GET_LOG_LIST, [&](TStreamData& p) { FillList(p, kEmpty, 1, true, nullptr); }, reply));
  }
  const double floor = Median(page_times);
  const std::string floor_text = Fmt("%.2f ms (page alone)", floor);
  Report({"GET_LOG_LIST page 1, statements, before", Fmt("%.2f ms", Median(before.all)), floor_text,
          "main's statements", Fmt("%.1fx", Median(before.all) / floor)});
  Report({"  steps before", before.Text(), "", "", ""});
  Report({"GET_LOG_LIST page 1, statements, after", Fmt("%.2f ms", Median(after.all)), floor_text, "reported",
          Fmt("%.1fx", Median(after.all) / floor)});
  Report({"  steps after (one statement)", after.Text(), "", "", ""});
  Verdict("GET_LOG_LIST page 1, request, after", Median(times), floor, 3, "ms", floor_text);
  Report({"GET_LOG_LIST page 1 of an empty container", Fmt("%.2f ms", Median(empty_times)), "", "reported",
          Fmt("%.0f logs: ", logs) + Fmt("%.2fx", Median(times) / std::max(Median(empty_times), 1e-9))});
  TCmdPacket page_reply;
  TimeRequest(
      client, SUB_PRJ_GET_LOG_LIST, [&](TStreamData& p) { FillList(p, kBig, 1, true, nullptr); }, page_reply);
  BenchFixedCost(database, page_reply.Params().Stream());
}

// Adds one log to the container through the store's statements in one
// committed change, as main did it (the container's rows recounted after the
// insert) or as the store does it now; ms.
double AddByStatements(TDBControl& db, const LogStoreLayout& layout, const ContainerRef& at, bool recount) {
  TTaskLogHead head;
  head.Title = "statement add";
  head.UserID = "user1";
  head.UserNo = 1;
  const auto start = Clock::now();
  DbTransaction transaction(db);
  StoreTx tx(db);
  if (recount) {
    if (!LockLogContainer(tx, at)) throw std::runtime_error("the container has no row");
    head.No = AllocateLogNo(tx, layout, at);
    head.ref_num = MaxRefNum(db, at, false) + 1;
    const DateTime now = ChangeTimeNow();
    head.Cdate = now;
    head.LastUp = now;
    InsertLogRow(db, at, head, "text");
    SetReadMark(db, 1, LogRef{at, head.No}, now);
    RecountLogs(db, at, now);
    WriteContainerChange(db, at, now, 1);
  } else {
    NewLog log{head, "text", 1, LogPlacement::kByThread};
    AddLogResult result;
    AddTaskLog(tx, layout, at, log, result);
    if (!result.container_found) throw std::runtime_error("the container has no row");
  }
  transaction.Commit();
  return Ms(Clock::now() - start);
}

// SUB_PRJ_ADD_TASK_LOG into the large container against an empty one: the
// request end to end, and the add's statements before and after.
void BenchAdd(const Service& a, const SessionKeys::Key& key, const std::string& database,
              const std::string& work, int logs) {
  Client client(a.port, 1, key);
  TDBControl db(ServerSettings(database));
  db.Connect();
  // The statements number their logs in a store of their own: the
  // allocator takes the highest number in use as well.
  const LogStoreLayout layout(work + "statements/");
  std::map<std::string, std::vector<double>> times;
  for (int i = 0; i < 15; ++i) {
    for (const int32_t container : {kBig, kEmpty}) {
      const std::string where = container == kBig ? "big" : "empty";
      const ContainerRef at{1, 1, container};
      if (i < 5) times["before " + where].push_back(AddByStatements(db, layout, at, true));
      times["after " + where].push_back(AddByStatements(db, layout, at, false));
      const auto start = Clock::now();
      Upload(client, container, "", "");
      times["request " + where].push_back(Ms(Clock::now() - start));
    }
  }
  const auto row = [&](const std::string& what, const std::string& kind, const std::string& target) {
    const double big = Median(times[kind + " big"]);
    const double empty = Median(times[kind + " empty"]);
    Report({what, Fmt("%.2f ms", big), Fmt("%.2f ms (empty container)", empty), target,
            Fmt("%.2fx", big / std::max(empty, 1e-9))});
  };
  const std::string into = Fmt(" into %.0f logs", logs);
  row("ADD_TASK_LOG statements" + into + ", before", "before", "main's statements");
  row("ADD_TASK_LOG statements" + into + ", after", "after", "reported");
  Verdict("ADD_TASK_LOG request" + into + ", after", Median(times["request big"]),
          Median(times["request empty"]), 1.5, "ms",
          Fmt("%.2f ms (empty container)", Median(times["request empty"])));
  // The counts the adds kept must still be the rows.
  for (const int32_t container : {kBig, kEmpty}) {
    const std::string which = std::to_string(container);
    if (Scalar(db, "select LogCount from tblTask where PrjNo=1 and No=" + which) !=
        Scalar(db, "select count(*) from tblTaskLog where PrjNo=1 and TaskNo=" + which)) {
      g_failed = true;
      std::fprintf(stderr, "container %s: LogCount differs from its rows\n", which.c_str());
    }
  }
}

void BenchList(const Service& a, const SessionKeys::Key& key, const std::string& database, const Options& o) {
  Client client(a.port, 1, key);
  TDBControl db(ServerSettings(database));
  db.Connect();
  struct Case {
    const char* what;
    bool all;
    const char* keyword;
    bool last;
  };
  // The unfiltered page 1 is measured by BenchFirstPage.
  const std::vector<Case> cases = {
      {"last page", true, nullptr, true},
      {"page 1, own logs (IR false)", false, nullptr, false},
      {"last page, own logs", false, nullptr, true},
      {"page 1, keyword search", true, "needle", false},
      {"last page, keyword search", true, "needle", true},
  };
  for (const Case& c : cases) {
    // The page's conditions, as the bare statements have them.
    std::string where = " where tl1.PrjNo=1 and tl1.TaskNo=" + std::to_string(kBig) + " and tl1.Manifest=0";
    if (!c.all) where += " and tl1.UserNo=1";
    if (c.keyword != nullptr) {
      where +=
          " and tl1.ref_num in (select tl2.ref_num from tblTaskLog tl2 where tl2.PrjNo=1 and tl2.TaskNo=" +
          std::to_string(kBig) + " and tl2.Manifest=0 and (tl2.Title like '%" + c.keyword +
          "%' or tl2.Content like '%" + c.keyword + "%'))";
    }
    const int64_t total = Scalar(db, "select count(*) from tblTaskLog tl1" + where);
    const int32_t page = c.last ? static_cast<int32_t>((total + kRows - 1) / kRows) : 1;
    TCmdPacket reply;
    std::vector<double> times;
    for (int i = 0; i < 7; ++i) {
      times.push_back(TimeRequest(
          client, SUB_PRJ_GET_LOG_LIST, [&](TStreamData& p) { FillList(p, kBig, page, c.all, c.keyword); },
          reply));
    }
    const int32_t rows = ListedRows(reply);
    if (rows <= 0) {
      g_failed = true;
      std::fprintf(stderr, "%s: no rows listed\n", c.what);
    }
    // The floor: the page as one statement, and the list's count, run directly.
    std::vector<double> page_times;
    std::vector<double> both_times;
    for (int i = 0; i < 7; ++i) {
      const std::string sql = std::string("select ") + kLogColumns + " from tblTaskLog tl1" + where +
                              " order by tl1.ref_num desc, tl1.ans_num limit " +
                              std::to_string(int64_t{page - 1} * kRows) + "," + std::to_string(kRows);
      db.SetSQL(sql);
      auto start = Clock::now();
      db.StreamRows([](const DbRow&) {});
      page_times.push_back(Ms(Clock::now() - start));
      start = Clock::now();
      Scalar(db, "select count(*) from tblTaskLog tl1" + where);
      db.SetSQL(sql);
      db.StreamRows([](const DbRow&) {});
      both_times.push_back(Ms(Clock::now() - start));
    }
    const double measured = Median(times);
    const double floor = Median(both_times);
    Verdict(std::string("GET_LOG_LIST ") + c.what + " (p." + std::to_string(page) + ")", measured, floor, 3,
            "ms", Fmt("%.2f ms", floor) + Fmt(" (page alone %.2f)", Median(page_times)));
  }

  // The page of the oldest log: it opens the oldest thread, which is last in
  // the list.
  TCmdPacket reply;
  std::vector<double> times;
  for (int i = 0; i < 7; ++i) {
    times.push_back(TimeRequest(
        client, SUB_PRJ_TASK_LOG_PAGE,
        [&](TStreamData& p) {
          p.WriteInteger("PRJNO", 1);
          p.WriteInteger("TASKNO", kBig);
          p.WriteInteger("LOGNO", 1);
          p.WriteInteger("PAGENO", 1);
          p.WriteWord("ROWS", kRows);
          p.WriteBoolean("MR", true);
          p.WriteBoolean("IR", true);
        },
        reply));
  }
  reply.Params().Rewind();
  const int32_t page_no = reply.Params().ReadInteger("PAGENO", 0);
  const int per_thread = std::max(1, o.logs / o.threads);
  const int before = std::max(0, o.logs - per_thread);
  if (page_no != before / kRows + 1) {
    g_failed = true;
    std::fprintf(stderr, "TASK_LOG_PAGE of the oldest log says page %d\n", page_no);
  }
  std::vector<double> sql_times;
  for (int i = 0; i < 7; ++i) {
    const auto start = Clock::now();
    Scalar(db, "select count(*) from tblTaskLog where PrjNo=1 and TaskNo=" + std::to_string(kBig) +
                   " and Manifest=0 and ref_num>1");
    sql_times.push_back(Ms(Clock::now() - start));
  }
  Verdict("TASK_LOG_PAGE of the oldest log", Median(times), Median(sql_times), 3, "ms",
          Fmt("%.2f ms (its count)", Median(sql_times)));
}

// Copies a file over a loopback connection into another file, the way a
// plain program would: the floor of the attachment transfers.
double RawCopy(const std::string& from, const std::string& to) {
  ListenSocket listener(0);
  std::atomic<bool> ok{true};
  const auto start = Clock::now();
  std::thread receiver([&] {
    std::unique_ptr<SocketConnection> conn = listener.Accept();
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    std::string buf(256 * 1024, '\0');
    int64_t left = static_cast<int64_t>(std::filesystem::file_size(from));
    while (left > 0 && conn) {
      const size_t want = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(buf.size())));
      if (conn->ReadExact(buf.data(), want) != IoStatus::kOk) {
        ok = false;
        break;
      }
      out.write(buf.data(), static_cast<std::streamsize>(want));
      left -= static_cast<int64_t>(want);
    }
  });
  std::unique_ptr<SocketConnection> conn = SocketConnection::Connect("127.0.0.1", listener.Port(), 5000);
  std::ifstream in(from, std::ios::binary);
  std::string buf(256 * 1024, '\0');
  while (conn && in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    const auto got = static_cast<size_t>(in.gcount());
    if (got == 0 || conn->Write(buf.data(), got) != IoStatus::kOk) break;
  }
  receiver.join();
  if (!ok) throw std::runtime_error("the raw copy failed");
  return Seconds(Clock::now() - start);
}

void BenchFiles(const Service& a, const SessionKeys::Key& key, const std::string& work, const Options& o) {
  const std::string source = work + "big.bin";
  {
    std::ofstream out(source, std::ios::binary | std::ios::trunc);
    std::string chunk(1 << 20, '\0');
    std::mt19937 rng(7);
    for (char& c : chunk) c = static_cast<char>(rng());
    for (int i = 0; i < o.file_mb; ++i) out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
  }
  const double mb = o.file_mb;
  Client client(a.port, 1, key);
  std::vector<double> raw;
  std::vector<double> up;
  std::vector<double> down;
  long growth_kb = 0;
  // Each round has its raw copy next to the transfers, so that a busy
  // machine weighs on the floor and the measurement alike; and each step
  // starts with the earlier steps' writes on disk, so that none of them is
  // held back by the write-back of another's gigabyte.
  for (int i = 0; i < 3; ++i) {
    ::sync();
    raw.push_back(RawCopy(source, work + "raw.bin"));
    std::filesystem::remove(work + "raw.bin");
    ::sync();
    const bool reset = ResetPeak(a.pid);
    const long before = StatusKb(a.pid, "VmRSS");
    auto start = Clock::now();
    const int32_t log = Upload(client, kFiles, source, "big.bin");
    up.push_back(Seconds(Clock::now() - start));
    ::sync();
    start = Clock::now();
    Download(client, kFiles, log, "big.bin", work + "down.bin");
    down.push_back(Seconds(Clock::now() - start));
    growth_kb = std::max(growth_kb, StatusKb(a.pid, reset ? "VmHWM" : "VmRSS") - before);
    if (std::filesystem::file_size(work + "down.bin") != std::filesystem::file_size(source)) {
      g_failed = true;
      std::fprintf(stderr, "the download is not whole\n");
    }
    std::filesystem::remove(work + "down.bin");
    // The raw copy's file is removed after it, and so is the uploaded log:
    // otherwise the page cache grows by a gigabyte a round, and on a virtual
    // machine the first touch of memory never used before costs seconds a
    // gigabyte, charged to whichever transfer reaches it first.
    DeleteLog(client, kFiles, log);
  }
  const double raw_rate = mb / Median(raw);
  struct Direction {
    const char* what;
    const std::vector<double>* times;
  };
  for (const Direction& each : {Direction{"upload", &up}, Direction{"download", &down}}) {
    const char* what = each.what;
    const double rate = mb / Median(*each.times);
    const double share = rate / raw_rate;
    Report({Fmt("%.0f MiB attachment ", mb) + what, Fmt("%.0f MiB/s", rate),
            Fmt("%.0f MiB/s raw TCP", raw_rate), ">= 70% of raw",
            share >= 0.7 ? Fmt("pass (%.0f%%)", share * 100) : Fmt("MISS (%.0f%%)", share * 100)});
  }
  const double growth_mb = growth_kb / 1024.0;
  Report({"service memory growth during them", Fmt("%.1f MiB", growth_mb), "", "< 16 MiB",
          growth_mb < 16 ? "pass" : "MISS"});
  std::filesystem::remove(source);
}

void BenchLoad(const Service& a, const SessionKeys::Key& key, const std::string& work, const Options& o) {
  const std::string file = work + "transfer.bin";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    const std::string chunk(1 << 20, 't');
    for (int i = 0; i < 16; ++i) out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
  }
  const auto measure = [&](bool with_transfers) {
    std::atomic<bool> stop{false};
    std::mutex lock;
    std::vector<double> latencies;
    std::atomic<int64_t> moved_mb{0};
    std::vector<std::thread> threads;
    if (with_transfers) {
      for (int t = 0; t < o.transfers; ++t) {
        threads.emplace_back([&, t] {
          const std::string down = work + "down" + std::to_string(t) + ".bin";
          try {
            Client client(a.port, 100 + t, key);
            while (!stop) {
              const int32_t log = Upload(client, kFiles, file, "t.bin");
              Download(client, kFiles, log, "t.bin", down);
              moved_mb += 32;
            }
          } catch (const std::exception& e) {
            std::scoped_lock guard(lock);
            g_failed = true;
            std::fprintf(stderr, "transfer %d: %s\n", t, e.what());
          }
          std::filesystem::remove(down);
        });
      }
      std::this_thread::sleep_for(std::chrono::seconds(1));  // all of them under way
    }
    std::vector<std::thread> listers;
    for (int l = 0; l < o.listers; ++l) {
      listers.emplace_back([&, l] {
        std::vector<double> mine;
        try {
          Client client(a.port, 1 + l % 10, key);
          TCmdPacket reply;
          const auto end = Clock::now() + std::chrono::seconds(o.seconds);
          while (Clock::now() < end) {
            mine.push_back(TimeRequest(
                client, SUB_PRJ_GET_LOG_LIST,
                [&](TStreamData& p) { FillList(p, kBusy, 1 + l % 5, true, nullptr); }, reply));
          }
        } catch (const std::exception& e) {
          std::scoped_lock guard(lock);
          g_failed = true;
          std::fprintf(stderr, "lister %d: %s\n", l, e.what());
        }
        std::scoped_lock guard(lock);
        latencies.insert(latencies.end(), mine.begin(), mine.end());
      });
    }
    for (std::thread& t : listers) t.join();
    stop = true;
    for (std::thread& t : threads) t.join();
    return std::make_pair(latencies, moved_mb.load());
  };
  const auto [alone, none] = measure(false);
  const auto [loaded, mb] = measure(true);
  Report({Fmt("list latency, %.0f clients alone", o.listers), Fmt("p50 %.1f ms", Percentile(alone, 0.5)),
          Fmt("p99 %.1f ms", Percentile(alone, 0.99)), Fmt("%.0f lists", static_cast<double>(alone.size())),
          ""});
  Report({Fmt("list latency, %.0f transfers in flight", o.transfers),
          Fmt("p50 %.1f ms", Percentile(loaded, 0.5)), Fmt("p99 %.1f ms", Percentile(loaded, 0.99)),
          Fmt("%.0f lists, ", static_cast<double>(loaded.size())) +
              Fmt("%.0f MiB moved", static_cast<double>(mb)),
          ""});
  (void)none;
  std::filesystem::remove(file);
}

void BenchExpiry(const Service& a, const std::string& database, const Options& o) {
  const double seconds = TimeServerRequest(a.port, SUB_SVR_DEL_EXPIRED_LOG, 2);
  TDBControl db(ServerSettings(database));
  db.Connect();
  const int64_t left = Scalar(db, "select count(*) from tblTaskLog where TaskNo=" + std::to_string(kOld));
  if (left != 0) {
    g_failed = true;
    std::fprintf(stderr, "the sweep left %lld logs\n", static_cast<long long>(left));
  }
  Report({Fmt("expiry sweep of %.0f logs (with folders)", o.expire), Fmt("%.1f s", seconds),
          Fmt("%.0f logs/s", o.expire / seconds), "reported", ""});
}

void BenchMove(const Service& a, const Service& b, const SessionKeys::Key& key, const std::string& database,
               const Options& o) {
  Client client(a.port, 1, key);
  const int threads = o.move / 20;
  TCmdPacket reply;
  const auto start = Clock::now();
  const uint8_t result = client.Ask(
      SUB_PRJ_MOV_TASK_LOG,
      [&](TStreamData& p) {
        p.WriteShortString("SVRADDR", "127.0.0.1");
        p.WriteInteger("SVRPORT", b.port);
        p.WriteInteger("TAR_PRJNO", 2);
        p.WriteInteger("TAR_PARENT", 2);
        p.WriteInteger("TAR_TASKNO", kArrivals);
        p.WriteBoolean("REORDER", false);
        p.WriteInteger("SRC_PRJNO", 1);
        p.WriteInteger("SRC_PARENT", 1);
        p.WriteInteger("SRC_TASKNO", kMover);
        p.WriteInteger("SRC_LOG_CNT", threads);
        for (int t = 1; t <= threads; ++t) {
          p.WriteInteger(t);
          p.WriteBoolean(false);
        }
      },
      reply);
  const double seconds = Seconds(Clock::now() - start);
  TDBControl db(ServerSettings(database));
  db.Connect();
  const int64_t arrived = Scalar(db, "select count(*) from tblTaskLog where PrjNo=2");
  if (result != kResultOk || arrived != o.move) {
    g_failed = true;
    std::fprintf(stderr, "the move answered %d, %lld logs arrived\n", result,
                 static_cast<long long>(arrived));
  }
  Report({Fmt("moving %.0f logs to a second service", o.move), Fmt("%.1f s", seconds),
          Fmt("%.0f logs/s", o.move / seconds), "reported", ""});
}

int Main(const Options& o) {
  const std::string database = "ksl_log_bench";
  const std::string work = (std::filesystem::temp_directory_path() / "ksl_log_bench/").string();
  std::filesystem::remove_all(work);
  const std::string home_a = work + "a/";
  const std::string home_b = work + "b/";
  std::filesystem::create_directories(home_a);
  std::filesystem::create_directories(home_b);
  CreateDatabase(database);
  {
    TDBControl db(ServerSettings(database));
    db.Connect();
    Generate(db, o);
  }
  if (o.skip.count("expiry") == 0) WriteLogFolders(home_a, kOld, o.expire, false);
  if (o.skip.count("move") == 0) WriteLogFolders(home_a, kMover, o.move, true);
  WaitForQuietDatabase(database);

  Service a = StartService(home_a, database);
  Service b = StartService(home_b, database);
  InitLog(work, "_Bench");
  int code = 0;
  try {
    BenchMainService main(work, database);
    {
      TDBControl db(ServerSettings(database));
      db.Connect();
      Exec(db, "insert into tblSvrConf (No, SvrType, Address, Port, RegistDate) values (2, 1, '127.0.0.1', " +
                   std::to_string(a.port) + ", now()), (3, 1, '127.0.0.1', " + std::to_string(b.port) +
                   ", now())");
    }
    const SessionKeys::Key key = main.Key();
    std::printf("\n  %-52s %-22s %-34s %-16s %s\n", "benchmark", "measured", "floor (same run)", "target",
                "verdict");
    if (o.skip.count("list") == 0) BenchFirstPage(a, key, database, o.logs);
    if (o.skip.count("list") == 0 && o.skip.count("pages") == 0) BenchList(a, key, database, o);
    if (o.skip.count("list") == 0 && o.skip.count("add") == 0) BenchAdd(a, key, database, work, o.logs);
    if (o.skip.count("files") == 0) BenchFiles(a, key, work, o);
    if (o.skip.count("load") == 0) BenchLoad(a, key, work, o);
    if (o.skip.count("expiry") == 0) BenchExpiry(a, database, o);
    if (o.skip.count("move") == 0) BenchMove(a, b, key, database, o);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "log_bench: %s\n", e.what());
    code = 1;
  }
  StopService(a);
  StopService(b);
  DropDatabase(database);
  std::filesystem::remove_all(work);
  return code != 0 ? code : (g_failed ? 3 : 0);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  const auto skip = [&options](const std::string& flag, const std::string& value) {
    if (flag != "--skip") return false;
    std::stringstream list(value);
    for (std::string item; std::getline(list, item, ',');) options.skip.insert(item);
    return true;
  };
  if (!ParseFlags(argc, argv,
                  {{"--logs", &options.logs},
                   {"--threads", &options.threads},
                   {"--file-mb", &options.file_mb},
                   {"--listers", &options.listers},
                   {"--transfers", &options.transfers},
                   {"--seconds", &options.seconds},
                   {"--expire", &options.expire},
                   {"--move", &options.move}},
                  skip)) {
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  try {
    return Main(options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "log_bench: %s\n", e.what());
    return 1;
  }
}
