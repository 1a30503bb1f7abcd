/*
 * Handlers share the request checks, failure reporting and reply writers defined here. Every
 * refusal goes through Refuse, which throws RequestRefused; RunReported lets that exception pass
 * and turns any other exception into a kLogError log line and a failed reply. Client numbers pass
 * CheckContainerNo or CheckItemNo, and list counts pass CheckCount, which bounds them by the bytes
 * left in the request. CheckGroup and CheckProject read the project's group and call TouchGroup
 * before any later change. The writers stream project trees, queue orders and class tasks in
 * place, in nested streams, with CountedList filling in a count written ahead of rows whose number
 * is not yet known.
 */
#include "projsvc/handlers/common.h"

#include <algorithm>
#include <optional>

#include "projsvc/handlers/handlers.h"
#include "records/project.h"
#include "records/task.h"
#include "shared/log.h"
#include "store/containers.h"
#include "store/coordination.h"
#include "store/deletions.h"
#include "store/number_list.h"
#include "store/permissions.h"
#include "store/read_marks.h"
#include "store/store.h"

namespace ksl {

// Never returns: every caller's check relies on the throw ending the handler.
void Refuse(const std::string& why) { throw RequestRefused(why); }

int32_t CheckContainerNo(int32_t no, const char* key) {
  // For example -1 is refused, while 0, the project itself, passes.
  if (no < 0)
    Refuse(std::string("Refused: \"") + key + "\" " + std::to_string(no) + " is not a container number");
  return no;
}

int32_t CheckItemNo(int32_t no, const char* key) {
  // Stricter than CheckContainerNo: 0 is refused as well.
  if (no < 1)
    Refuse(std::string("Refused: \"") + key + "\" " + std::to_string(no) + " is not a number of a row");
  return no;
}

ContainerRef ResolveContainer(ProjRequest& r, int32_t project, int32_t group, int32_t container) {
  // Both numbers are checked before the project row is read; the group itself is only compared in
  // CheckGroup.
  CheckContainerNo(project, "PRJNO");
  CheckContainerNo(container, "TASKNO");
  return CheckGroup(r, {group, project, container},
                    r.store.Read([&](TDBControl& db) { return ReadProjectGroup(db, project); }));
}

ContainerRef CheckGroup(ProjRequest& r, const ContainerRef& at, std::optional<int32_t> stored) {
  if (!stored) Refuse("Refused: project " + std::to_string(at.project) + " does not exist");
  // Touches the group stored in the row, not the one the client sent.
  r.store.TouchGroup(*stored);  // the request's changes take the group's lock from their start
  // For example, project 5 stored in group 2 but named with group 3 is refused.
  if (*stored != at.group) {
    Refuse("Refused: project " + std::to_string(at.project) + " belongs to group " + std::to_string(*stored) +
           ", the request says " + std::to_string(at.group));
  }
  return at;
}

int32_t CheckProject(ProjRequest& r, int32_t project, const char* key) {
  CheckContainerNo(project, key);
  const std::optional<int32_t> group =
      r.store.Read([&](TDBControl& db) { return ReadProjectGroup(db, project); });
  if (!group) Refuse("Refused: project " + std::to_string(project) + " does not exist");
  r.store.TouchGroup(*group);  // the request's changes take the group's lock from their start
  return *group;
}

void CheckTextSize(std::string_view text, size_t max_bytes, const char* what) {
  if (text.size() > max_bytes) {
    Refuse(std::string("Refused: ") + what + " of " + std::to_string(text.size()) + " bytes is longer than " +
           std::to_string(max_bytes));
  }
}

void CheckContainerTexts(const TTaskInfoData& record) {
  CheckTextSize(record.Name, kNameColumnSize, "Name");
  CheckTextSize(record.OwnerID, kIdColumnSize, "OwnerID");
  CheckTextSize(record.CoordinatorID, kIdColumnSize, "CoordinatorID");
  CheckTextSize(record.ClassID, kIdColumnSize, "ClassID");
}

namespace {

int32_t CheckCount(TStreamData& in, std::string_view key, int32_t count, size_t min_entry_bytes) {
  // Guards against a position past the end, so the subtraction cannot wrap around to a huge size.
  const size_t left = in.Size() > in.Position() ? in.Size() - in.Position() : 0;
  // The max with 1 keeps a zero entry size from dividing by zero. For example, with 20 bytes left
  // and 5 bytes per entry, a count of 4 passes and 5 is refused; a negative count is refused
  // before the cast.
  if (count < 0 || static_cast<size_t>(count) > left / std::max<size_t>(min_entry_bytes, 1)) {
    Refuse("Refused: \"" + std::string(key) + "\" " + std::to_string(count) +
           " is more than the request holds");
  }
  return count;
}

}  // namespace

int32_t ReadCount(TStreamData& in, std::string_view key, size_t min_entry_bytes) {
  // A missing key reads as 0, an empty list.
  return CheckCount(in, key, in.ReadInteger(key, 0), min_entry_bytes);
}

int32_t ReadUnkeyedCount(TStreamData& in, std::string_view what, size_t min_entry_bytes) {
  return CheckCount(in, what, in.ReadInteger(), min_entry_bytes);
}

int32_t ReadWordCount(TStreamData& in, std::string_view key, size_t min_entry_bytes) {
  return CheckCount(in, key, in.ReadWord(key, 0), min_entry_bytes);
}

std::vector<ContainerRef> ReadContainerPairs(TStreamData& in, std::string_view count_key) {
  // Each entry is two unkeyed integers, so it takes at least 10 bytes.
  const int32_t count = ReadCount(in, count_key, 2 * kUnkeyedIntegerBytes);
  std::vector<ContainerRef> items;
  for (int32_t i = 0; i < count && !in.AtEnd(); ++i) {
    const int32_t project = CheckContainerNo(in.ReadInteger(), "project");
    const int32_t container = CheckContainerNo(in.ReadInteger(), "container");
    items.push_back({0, project, container});
  }
  return items;
}

bool RunReported(ProjRequest& r, const std::function<std::string()>& message,
                 const std::function<void()>& change) {
  try {
    // The message callback is run only after a failure, so it can read values the change set
    // before it threw.
    change();
    return true;
  } catch (const RequestRefused&) {
    throw;
  } catch (const std::exception& e) {
    r.log.level = kLogError;
    r.log.message = message() + " : " + e.what();
    r.reply.Fail(kResultFailed);
    return false;
  }
}

void ReportSkipped(ProjRequest& r, const char* what, const std::vector<ContainerRef>& skipped) {
  // Nothing is logged when no container was skipped.
  if (skipped.empty()) return;
  std::string message = std::string(what) + " - Skipped, no longer exists - ";
  for (size_t i = 0; i < skipped.size(); ++i) {
    // Entries are joined with "; ", e.g. "Prj:1, Task:4; Prj:1, Task:9".
    if (i > 0) message += "; ";
    message += "Prj:" + std::to_string(skipped[i].project) + ", Task:" + std::to_string(skipped[i].container);
  }
  r.log.level = kLogError;
  r.log.message = message;
}

void WriteDeletedList(TStreamData& out, const DeletedList& list) {
  out.WriteDateTime("DEL_DATE", list.del_date);
  out.WriteInteger("CNT", static_cast<int32_t>(list.numbers.size()));
  for (const int32_t number : list.numbers) out.WriteInteger(number);
}

CountedList::CountedList(TStreamData& out, std::string_view key)
    : out_(out), key_(key), count_at_(out.Position()) {
  out_.WriteInteger(key_, 0);
}

void CountedList::Finish() {
  // Saves the end, writes the count at the placeholder, then returns to the end so later writes
  // follow the rows.
  const size_t end = out_.Position();
  out_.SetPosition(count_at_);
  out_.SetInteger(key_, count_);
  out_.SetPosition(end);
}

bool WriteProjectInfoBlock(TStreamData& out, TDBControl& db, const ContainerRef& project,
                           const ListReader& reader) {
  std::optional<TTaskInfoData> info = ReadProjectInfo(db, project.project);
  if (!info) return false;
  TUserReadDates marks;
  // The reader's marks are loaded once and reused for the project and for every task.
  marks.LoadContainerMarks(db, project, reader.user);

  // The project itself is checked as container 0.
  info->IsRead = marks.IsRead(0, reader.now, info->LogDate);
  const auto info_mark = out.BeginStream("PrjInfo");
  info->WriteToStream(out);
  out.EndStream(info_mark);

  const std::vector<TPrjUser> users = ReadProjectUsers(db, project.project);
  const auto users_mark = out.BeginStream("USERS");
  // The user count is an unkeyed integer, unlike the keyed "CNT" in "TASKS".
  out.WriteInteger(static_cast<int32_t>(users.size()));
  for (const TPrjUser& user : users) user.WriteToStream(out);
  out.EndStream(users_mark);

  // Written in place, stream inside stream: a large tree is never copied.
  const auto list_mark = out.BeginStream("TASKS");
  // The number of tasks is known only after ForEachProjectTask ends, hence the placeholder count.
  CountedList list(out, "CNT");
  ForEachProjectTask(db, project.project, [&](TTaskInfoData& task) {
    task.IsRead = marks.IsRead(task.No, reader.now, task.LogDate);
    task.WriteToStream(out);
    list.Add();
  });
  list.Finish();
  out.EndStream(list_mark);
  return true;
}

void WriteQueueOrders(TStreamData& out, TDBControl& db, const std::vector<int32_t>& users) {
  const std::vector<QueueOrder> orders = ReadQueueOrders(db, users);
  const auto mark = out.BeginStream("ORDERS");
  out.WriteInteger("CNT", static_cast<int32_t>(orders.size()));
  for (const QueueOrder& q : orders) {
    out.WriteInteger(q.user);
    out.WriteInteger(q.task.project);
    out.WriteInteger(q.task.container);
    out.WriteInteger(q.order);
    out.WriteInteger(q.parent.project);
    out.WriteInteger(q.parent.container);
  }
  out.EndStream(mark);
}

void WriteClassTasks(TStreamData& out, std::string_view key, TDBControl& db, const ClassTaskQuery& query,
                     DateTime now) {
  const auto mark = out.BeginStream(key);
  CountedList list(out, "CNT");
  ForEachClassTask(db, query, [&](TTeamTaskData& task, const std::optional<DateTime>& read) {
    // Each row comes with the reader's read time, if any, which is compared with `now` and the
    // task's LogDate.
    task.IsRead = IsReadAt(read, now, task.LogDate);
    task.WriteToStream(out);
    list.Add();
  });
  list.Finish();
  out.EndStream(mark);
}

void ReserveClassTasks(TStreamData& out, TDBControl& db, std::initializer_list<ClassTaskQuery> queries) {
  // A row's bytes besides its text: those of a record with empty texts.
  static const size_t kFixedBytes = [] {
    // Computed once for the process, since it is a static local. Texts are cleared so only the
    // fixed fields count, and dates are set to a current time so they are measured as filled
    // dates.
    TTeamTaskData probe;
    probe.OwnerID.clear();
    probe.CoordinatorID.clear();
    probe.StartDate = probe.EndDate = probe.ActualDate = probe.LogDate = DateTime::Now();
    TStreamData s;
    probe.WriteToStream(s);
    return s.Size();
  }();
  // The lists' keys and counts, and the reply's head put in front later.
  size_t bytes = out.Size() + 4096;
  for (const ClassTaskQuery& query : queries) {
    const ClassTaskSize size = MeasureClassTasks(db, query);
    // Some fields' lengths vary (dates, numbers in text): a margin per row.
    bytes += static_cast<size_t>(size.rows) * (kFixedBytes + 16) + static_cast<size_t>(size.text_bytes);
  }
  // One reservation covers every query, so the buffer is not grown list by list.
  out.Stream().Reserve(bytes);
}

std::vector<int32_t> ReadNumberList(const std::string& text, const char* key) {
  std::vector<int32_t> numbers;
  // If the text does not parse, the whole list is refused; nothing is partly accepted.
  if (!ParseNumberList(text, numbers))
    Refuse(std::string("Refused: \"") + key + "\" is not a list of numbers");
  for (const int32_t n : numbers) {
    // For example, "3,-1" parses but is then refused for holding -1.
    if (n < 0) Refuse(std::string("Refused: \"") + key + "\" holds " + std::to_string(n));
  }
  return numbers;
}

}  // namespace ksl
