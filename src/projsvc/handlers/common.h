// What many handlers share: refusing a request, checking the numbers a
// client sends before they reach a statement, and reply pieces that several
// requests write alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "projsvc/request.h"
#include "shared/datetime.h"
#include "store/refs.h"

namespace ksl {

class TDBControl;
class TTaskInfoData;
struct ClassTaskQuery;
struct DeletedList;

// A request the service will not carry out: the runner answers 255 and
// writes the message in its level-3 line. Nothing has changed when it is
// thrown before the request's change began.
class RequestRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
[[noreturn]] void Refuse(const std::string& why);

// A container number as a request names it: 0 (the project itself) or
// above. A negative number never reaches a statement where it could mean
// "every row": refused.
int32_t CheckContainerNo(int32_t no, const char* key);
// A log, category or team number: 1 or above.
int32_t CheckItemNo(int32_t no, const char* key);

// The container a request names, with the group ("PARENT") checked against
// the project's row: the group decides the number scope and the folder in
// the log store, so it never comes from the client alone. Refuses numbers
// out of range, a project without a row and a group that is not the
// project's.
ContainerRef ResolveContainer(ProjRequest& r, int32_t project, int32_t group, int32_t container);
// ResolveContainer's check of the group, given the project's group as the
// request read it with other rows (nullopt: the project has no row).
ContainerRef CheckGroup(ProjRequest& r, const ContainerRef& at, std::optional<int32_t> stored);

// The group of a project that must have a row; refuses a negative number
// and a project without a row. The request's later changes hold the group's
// lock (ProjStore::TouchGroup).
int32_t CheckProject(ProjRequest& r, int32_t project, const char* key);

// Refuses a text longer than the column that keeps it (nothing is cut).
void CheckTextSize(std::string_view text, size_t max_bytes, const char* what);
// The same for the texts of a container record.
void CheckContainerTexts(const TTaskInfoData& record);

// Reads the named count of a list that follows in the request. Refuses a
// negative count and one that the rest of the request cannot hold, given
// the fewest bytes one entry takes. The loop it drives still stops at the
// end of the request.
int32_t ReadCount(TStreamData& in, std::string_view key, size_t min_entry_bytes);
// The same for a count sent as an unkeyed integer.
int32_t ReadUnkeyedCount(TStreamData& in, std::string_view what, size_t min_entry_bytes);
// The same for a count sent as a word (16 bits).
int32_t ReadWordCount(TStreamData& in, std::string_view key, size_t min_entry_bytes);

// A counted list of (project, container) pairs of unkeyed integers, each 0
// or above; the group of the references is not known (0).
std::vector<ContainerRef> ReadContainerPairs(TStreamData& in, std::string_view count_key);

// Bytes the smallest unkeyed fields take: an integer, a boolean.
inline constexpr size_t kUnkeyedIntegerBytes = 5;
inline constexpr size_t kUnkeyedBooleanBytes = 2;

// Runs a change whose failure the request reports with its own message: a
// failure other than a refusal makes the reply 255 and the runner's line a
// level-3 line with the message (asked for after the failure, so it can name
// what the change reached) and the error. Returns false then (the reply is
// sent).
bool RunReported(ProjRequest& r, const std::function<std::string()>& message,
                 const std::function<void()>& change);

// The containers of a bulk request that another user deleted meanwhile:
// skipped, the rest applied, and named in the request's level-3 line as
// `what` + " - Skipped, no longer exists - Prj:%d, Task:%d", ...
void ReportSkipped(ProjRequest& r, const char* what, const std::vector<ContainerRef>& skipped);

// "DEL_DATE", "CNT" and the numbers, as the list requests send a deleted-since
// list.
void WriteDeletedList(TStreamData& out, const DeletedList& list);

// A list whose named count comes before rows that stream past once: the
// count is written as 0 and filled in when the rows are done.
class CountedList {
 public:
  CountedList(TStreamData& out, std::string_view key);
  void Add() { ++count_; }
  int32_t Count() const { return count_; }
  // Fills in the count; the position stays after the rows.
  void Finish();

 private:
  TStreamData& out_;
  std::string key_;
  size_t count_at_;
  int32_t count_ = 0;
};

// Who a list is for: read flags come from the user's marks at `now`.
struct ListReader {
  int32_t user = 0;
  DateTime now;
};

// A project's tree as its clients load it: the streams "PrjInfo" (the
// project as container 0), "USERS" (its permission rows after an unkeyed
// count) and "TASKS" ("CNT" and every container, parents first), with the
// reader's read flags. False, with nothing written, when the project has no
// row.
bool WriteProjectInfoBlock(TStreamData& out, TDBControl& db, const ContainerRef& project,
                           const ListReader& reader);

// The stream "ORDERS": "CNT", then per queue-order row of the users six
// unkeyed integers (user, project, container, order, parent's project,
// parent container).
void WriteQueueOrders(TStreamData& out, TDBControl& db, const std::vector<int32_t>& users);
// The stream `key`: "CNT", then the class-typed containers of the query, with
// the read flags of its reader at `now`.
void WriteClassTasks(TStreamData& out, std::string_view key, TDBControl& db, const ClassTaskQuery& query,
                     DateTime now);

// Makes room in `out` for the class-task lists of the queries before they
// are written. A list of tens of megabytes grown by doubling holds the old
// buffer and the new one at once; room reserved beyond what is written is
// never touched, so the estimate errs on the large side.
void ReserveClassTasks(TStreamData& out, TDBControl& db, std::initializer_list<ClassTaskQuery> queries);

// A comma-separated list of numbers from a request, each 0 or above:
// anything else is refused.
std::vector<int32_t> ReadNumberList(const std::string& text, const char* key);

}  // namespace ksl
