// Logs (tblTaskLog): rows, thread places, counts and new log numbers, the
// log list in pages with its search conditions, adding and deleting logs,
// and what container deletion and moves do to a container's logs. The
// thread procedures (reordering and renumbering threads) are in threads.h,
// a log's files on disk in attachments.h.
//
// Functions take the connection a ProjStore lends (see store.h), or its
// transaction where they must run inside one; statement failures throw
// DbError. A ContainerRef's group is used only where files are touched.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "records/log.h"
#include "records/search.h"
#include "shared/datetime.h"
#include "store/deletions.h"
#include "store/refs.h"

namespace ksl {

class StoreTx;
class TDBControl;
class LogStoreLayout;
class TrashBin;
struct MoveSet;

// The number of logs of the container (of the project's own logs for
// container 0).
int32_t CountLogs(TDBControl& db, const ContainerRef& ref);

// Locks the container's row (the project's row for container 0) until the
// change ends: what adds logs to the container or rewrites its threads, in
// any process sharing the database, takes this lock first. False when the
// container has no row.
bool LockLogContainer(StoreTx& tx, const ContainerRef& ref);

// A new log number for the container: never given out before in it, by this
// or any other process sharing the database, not even when its highest log
// was deleted or moved away. Locks the container's row (the project's row
// for container 0) until the change ends, takes the highest number in use and
// the container folder's number file, and writes the new number into that
// file before returning it. Throws DbError when the container has no row,
// std::runtime_error when the number file cannot be written.
int32_t AllocateLogNo(StoreTx& tx, const LogStoreLayout& layout, const ContainerRef& ref);

// Deletes every log row of the container. Returns the rows gone.
int64_t DeleteContainerLogs(TDBControl& db, const ContainerRef& ref);

// The logs of the containers of a move follow them.
void MoveLogs(TDBControl& db, const MoveSet& move);

// --- reading one log

// The log's row as a header: every column field, the file fields left at
// their defaults (attachments.h fills them from the folder). nullopt when
// the log has no row.
std::optional<TTaskLogHead> ReadLogHead(TDBControl& db, const LogRef& ref);

bool LogExists(TDBControl& db, const LogRef& ref);

// What tells one state of a log's files from the next: the row's LastUp and
// Size. nullopt when the log has no row. With `lock`, the row stays locked
// for the caller's transaction.
struct LogStamp {
  DateTime last_up;
  int32_t size = 0;
};
std::optional<LogStamp> ReadLogStamp(TDBControl& db, const LogRef& ref, bool lock = false);

struct LogOwner {
  int32_t user_no = 0;
  bool manifest = false;
};
std::optional<LogOwner> ReadLogOwner(TDBControl& db, const LogRef& ref);

struct LogText {
  DateTime last_up;
  std::string content;
};
std::optional<LogText> ReadLogContent(TDBControl& db, const LogRef& ref);

// The log's place in its thread; No stays -1 when the log has no row.
TTaskLogHeadRefNum ReadLogPosition(TDBControl& db, const LogRef& ref);

// The container's LogDate and LogCount (the project's for container 0);
// nullopt when it has no row.
struct LogDateCount {
  DateTime log_date;
  int32_t log_count = 0;
};
std::optional<LogDateCount> ReadLogDateCount(TDBControl& db, const ContainerRef& ref);

// --- threads of one list (manifest or ordinary)

// The highest thread number of the list; 0 when it has none.
int32_t MaxRefNum(TDBControl& db, const ContainerRef& at, bool manifest);
// The priority of the thread's first log (lowest ans_num) in the list;
// nullopt when the list has no such thread.
std::optional<int8_t> ReadThreadPriority(TDBControl& db, const ContainerRef& at, bool manifest,
                                         int32_t ref_num);
// The replies (ans_num above 0) of an ordinary thread.
int32_t CountReplies(TDBControl& db, const ContainerRef& at, int32_t ref_num);

// Makes room inside a thread: every log of the thread whose ans_num is at
// least `from` moves down by `by`, whatever its list.
struct AnswerShift {
  int32_t ref_num = 0;
  int32_t from = 0;
  int32_t by = 1;
};
void ShiftAnswers(TDBControl& db, const ContainerRef& at, const AnswerShift& shift);

// --- changing one log

// Inserts the log's row from the header (No, author, title, dates, size,
// thread place, priority, manifest flag, colours) with its text.
void InsertLogRow(TDBControl& db, const ContainerRef& at, const TTaskLogHead& head,
                  const std::string& content);

// Writes a changed header into the log's row: title, LastUp, size, thread
// place, manifest flag and colours; the priority only for a manifest log or
// a thread's first log (a reply keeps its thread's), and, when an ordinary
// thread's first log changes its priority, the whole thread takes it. The
// text is written when given. Returns false when the log has no row.
bool UpdateLogRow(TDBControl& db, const ContainerRef& at, const TTaskLogHead& head,
                  const std::optional<std::string>& content);

// LastUp and Size after the attachments changed; false when no row.
bool UpdateLogStamp(TDBControl& db, const LogRef& ref, DateTime last_up, int32_t size);
// Title and LastUp; false when no row.
bool UpdateLogTitle(TDBControl& db, const LogRef& ref, const std::string& title, DateTime last_up);
// An ordinary log's LastUp, and the priority of every ordinary log of its
// thread.
struct ThreadPriority {
  int32_t ref_num = 0;
  int8_t priority = 0;
  DateTime last_up;
};
void SetThreadPriority(TDBControl& db, const LogRef& ref, const ThreadPriority& change);
void IncrementViews(TDBControl& db, const LogRef& ref);

// --- adding

struct AddLogResult {
  bool container_found = false;  // false: nothing was written (215)
  int32_t no = 0;                // set as soon as the number is taken
  DateTime last_up;
};

// How a new log finds its place among the container's threads.
enum class LogPlacement {
  // As a client adds it: a reply to an existing thread of its list (with
  // ref_num, ans_num and step above 0) goes in at its ans_num and takes the
  // thread's priority; anything else starts a new thread at the top of its
  // list. The log is marked read for `user_no`, and the container gets its
  // change-log row.
  kByThread,
  // As a peer sends a copy: a thread start (step 0) starts a new thread at
  // the top of its list; a reply keeps the place it came with.
  kAsSent,
};

struct NewLog {
  TTaskLogHead head;  // comes back with its number, thread place, priority and dates
  std::string content;
  int32_t user_no = 0;  // who adds it
  LogPlacement placement = LogPlacement::kByThread;
};

// The row of a new log, inside the caller's change: checks that the
// container exists, takes the next log number, places the log as
// `placement` says, sets Cdate and LastUp to now, inserts the row with its
// text, and counts it into the container's LogCount and LogDate. `result`
// holds what was reached when a statement throws. A log with files is added
// through AddLogWithFiles (attachments.h), which pairs the row with them.
void AddTaskLog(StoreTx& tx, const LogStoreLayout& layout, const ContainerRef& at, NewLog& log,
                AddLogResult& result);

// Moves the container's LogCount by `by` logs and stamps its LogDate (the
// project's for container 0), in the change that adds or removes the rows.
void AdjustLogCount(TDBControl& db, const ContainerRef& ref, int32_t by, DateTime date);

// --- deleting

// Deletes the logs of the list that have a row, inside the caller's change:
// their rows, their read marks, each one's earlier deletion record replaced
// by a new one, their folders into the bin (also a folder whose row is gone
// already), and the container's LogCount and LogDate follow. With
// `expired_before`, only ordinary logs last changed before it go, as the
// locking select finds them now: a log edited or made a manifest log since
// the list was read stays, folder and all. Returns the numbers whose rows
// were deleted, ascending.
std::vector<int32_t> DeleteLogs(StoreTx& tx, const LogStoreLayout& layout, TrashBin& trash,
                                const ContainerRef& at, const std::vector<int32_t>& logs,
                                std::optional<DateTime> expired_before = std::nullopt);

// --- moving a log to another container (the receiving side of a move)

struct RelocatedLog {
  bool found = false;  // false: nothing was changed (215)
  int32_t no = 0;
  int32_t ref_num = 0;
};

// Inside the caller's change: the log's row leaves `from` for `to` with a
// new number there, thread `ref_num` (a new thread at the top of its list
// when below 0) and LastUp now; its ans_num, step and everything else stay.
// Both containers' counts follow, and `from` records the deletion. Not
// found when `to` or the row has no row, also when the row moved away
// meanwhile.
RelocatedLog RelocateLog(StoreTx& tx, const LogStoreLayout& layout, const LogRef& from,
                         const ContainerRef& to, int32_t ref_num);

// --- the log list

// What a list request asks for: the container's ordinary logs in pages
// ("order by ref_num desc, ans_num"), only the requester's when not
// `all_authors`, only the threads holding a match when the search is
// active; and, with `manifest_rows`, every manifest log that matches first.
struct LogListQuery {
  ContainerRef at;
  bool manifest_rows = false;
  bool all_authors = true;
  int32_t user_no = 0;                       // the requester: "${me}" and the own-logs filter
  const TSearchLogOption* search = nullptr;  // its window fixed against now; null: none
};

struct LogListTotals {
  int32_t manifest = 0;  // 0 without manifest_rows
  int32_t ordinary = 0;
  int32_t Total() const { return manifest + ordinary; }
};
// The container's LogDate and LogCount (the project's for container 0)
// with the list's counts and the project's group; nullopt when the project
// has no row. A list of every author's logs without a search takes its
// ordinary count from LogCount, less the logs that are not ordinary,
// instead of counting the container's rows: every change that adds, deletes
// or moves logs keeps LogCount exact.
//
// The same statement reads the requester's (query.user_no) read mark of the
// container, so an unchanged mark need not be written again, and, given
// `deleted_since`, whether any log of the container was deleted after it,
// so an empty deleted-since list need not be read.
struct LogListHead {
  int32_t group = 0;   // the project's group ("PNo")
  bool found = false;  // the container has a row; when not, only `group` is set
  DateTime log_date;
  int32_t log_count = 0;
  LogListTotals totals;
  std::optional<DateTime> read_mark;  // nullopt: no mark, or one without a date
  bool deleted_after = true;          // false only when asked and there are none
};
std::optional<LogListHead> ReadLogListHead(TDBControl& db, const LogListQuery& query,
                                           std::optional<DateTime> deleted_since = std::nullopt);

// The headers of the list's page `page` (from 1) of `rows` ordinary logs,
// after every manifest log when asked for, in list order: manifest logs by
// ref_num descending, then the page; each with the requester's
// (query.user_no) read mark, read by the same statement. The file fields are
// left at their defaults. `totals` are ReadLogListHead's: a part they count
// empty is not read, and a page in the second half of the list is read from
// its end, so no page costs more than half a walk of the list.
struct LogPage {
  std::vector<TTaskLogHead> heads;
  std::vector<std::optional<DateTime>> read_marks;  // one per head; nullopt: no mark
};
LogPage ReadLogPage(TDBControl& db, const LogListQuery& query, int64_t page, int32_t rows,
                    const LogListTotals& totals);

// What a list request reads: the stamp (ReadLogListHead), the deleted-since
// list when `deleted_since` is given and the list is not empty, and the page
// (ReadLogPage). Page 1 of every author's logs without a search, what a
// client opening a container asks for, takes one statement.
struct LogList {
  std::optional<LogListHead> head;     // nullopt: the project has no row
  std::optional<DeletedList> deleted;  // asked for, and the list holds logs
  LogPage page;
};
LogList ReadLogList(TDBControl& db, const LogListQuery& query, int64_t page, int32_t rows,
                    std::optional<DateTime> deleted_since);

// How many ordinary logs of the list (the requester's only when not
// all_authors; the search is not used) come before the log at `place`.
int32_t CountLogsBefore(TDBControl& db, const LogListQuery& query, const TTaskLogHeadRefNum& place);

// Every log of the container, manifest logs first, then by ref_num
// descending and ans_num: what pasting a container as a thread copies.
// Headers without file fields.
std::vector<TTaskLogHead> ReadContainerLogHeads(TDBControl& db, const ContainerRef& at);

// The log numbers of one thread of a list, by ans_num.
std::vector<int32_t> ReadThreadLogs(TDBControl& db, const ContainerRef& at, bool manifest, int32_t ref_num);

// --- searching logs across projects

// The containers (project and number; group unused) of the listed projects
// that hold at least one log, manifest or not, matching the search (its
// window fixed against now; every log when it is not active), ordered by
// project and container. Every condition is bound.
std::vector<ContainerRef> SearchLogContainers(TDBControl& db, const std::vector<int32_t>& projects,
                                              const TSearchLogOption& search);

// --- expiry

// Days after which the project's own ordinary logs expire (0: never, also
// when the project has no row).
int32_t ReadProjectLogExpire(TDBControl& db, int32_t project);
struct ExpiringContainer {
  int32_t container = 0;
  int32_t days = 0;
};
// The containers of the project whose LogExpire is above 0.
std::vector<ExpiringContainer> ReadExpiringContainers(TDBControl& db, int32_t project);
// The ordinary logs of the container last changed before `expire`.
std::vector<int32_t> ReadExpiredLogs(TDBControl& db, const ContainerRef& at, DateTime expire);

}  // namespace ksl
