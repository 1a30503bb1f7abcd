// Adding, listing, paging, reading, renaming and deleting logs, priorities, change checks.
#include "store/logs.h"

#include <algorithm>
#include <climits>
#include <optional>
#include <string>
#include <vector>

#include "projsvc/handlers/common.h"
#include "projsvc/handlers/handlers.h"
#include "projsvc/handlers/log_common.h"
#include "projsvc/transfers.h"
#include "records/log.h"
#include "records/search.h"
#include "shared/fileutil.h"
#include "shared/log.h"
#include "shared/strformat.h"
#include "store/attachments.h"
#include "store/containers.h"
#include "store/deletions.h"
#include "store/folders.h"
#include "store/history.h"
#include "store/log_store.h"
#include "store/read_marks.h"
#include "store/store.h"

namespace ksl {

void SubPrjAddTaskLog(ProjRequest& r) {
  TStreamData& in = r.Params();
  const int32_t project = in.ReadInteger("PRJNO", -1);
  const int32_t group = in.ReadInteger("PARENT", -1);
  const int32_t task = in.ReadInteger("TASK_NO", -1);
  TStreamData head_stream;
  in.ReadStream("HEAD", head_stream);
  TTaskLogHead head;
  if (!head.ReadFromStream(head_stream)) Refuse("Refused: \"HEAD\" counts more attachments than it holds");
  TStreamData body;
  in.ReadStream("BODY", body);
  TStreamData text;
  in.ReadStream("TEXT", text);
  // Stored text uses CR LF breaks with no trailing break.
  const std::string content = JoinLines(text.Bytes());
  CheckFileNames(head.Files, "attachment");
  CheckLogTexts(head);
  const ContainerRef at = ResolveContainer(r, project, group, task);
  // This check happens before any frame is received. AddLogWithFiles reports container_found
  // again, because the container can disappear during the upload.
  if (!r.store.Read([&](TDBControl& db) { return ContainerExists(db, at); })) {
    r.reply.Fail(kResultItemMissing);
    return;
  }

  r.reply.Early();
  TransferGuard busy(r.transfers, kTransferWrite, group, r.link, "", -1, task, project);
  LogUpload upload(r.layout, r.temp_dir, r.UserID());
  Received got;
  // Failure handling matches ReceiveChange in log_files, except that the result byte comes from
  // the receive code through ResultByte.
  if (!upload.WriteBody(body.Bytes())) {
    got.code = kIoFileError;
    got.failed_path = upload.BodyPath();
    SkipFrames(r, head.Files.Count());
  } else {
    got = ReceiveAttachments(r, busy, upload, head.Files);
  }
  if (got.code != kIoOk) {
    r.log.level = kLogError;
    r.log.message = "File Receive Error : " + got.failed_path;
    r.reply.Fail(ResultByte(got.code));
    EndIfOutOfStep(r);
    return;
  }

  // The stored size comes from what was actually received, not from the client's head, and is
  // capped to 32 bits.
  head.Size = ClampSize(upload.Size());
  NewLog log{head, content, r.UserNo(), LogPlacement::kByThread};
  AddLogResult result;
  // The message reads result.no when it is built, so it shows whatever number AddLogWithFiles had
  // set by the time of the failure.
  const auto message = [&] {
    return StrFormat("CMD_PRJ_AddTaskLog - SQL Fail - Prj:%d, Parent Prj:%d, Task:%d, Log:%d (%s)", project,
                     group, task, result.no, head.Title.c_str());
  };
  if (!RunReported(r, message, [&] { AddLogWithFiles(r.store, r.layout, at, log, upload, result); })) return;
  if (!result.container_found) {
    r.reply.Fail(kResultItemMissing);
    return;
  }
  const BodyInfo placed = ReadBodyInfo(r.layout.LogDir({at, result.no}), result.last_up);
  TStreamData& out = r.reply.Params();
  out.WriteInteger("NO", result.no);
  out.WriteDateTime("LASTUP", result.last_up);
  // BODY_AGE is 0 when no body file exists.
  out.WriteInteger("BODY_AGE", placed.exists ? static_cast<int32_t>(placed.age) : 0);
  r.reply.Reply();
}

void SubPrjGetLogList(ProjRequest& r) {
  TStreamData& in = r.Params();
  const int32_t project = in.ReadInteger("PRJNO", -1);
  const int32_t group = in.ReadInteger("PARENT", -1);
  const int32_t task = in.ReadInteger("TASKNO", -1);
  const bool manifest_rows = in.ReadBoolean("MR");
  const bool all_authors = in.ReadBoolean("IR");
  const int32_t page = in.ReadInteger("PAGE", 1);
  const uint16_t rows = in.ReadWord("ROWS");
  TSearchLogOption search(r.UserID());
  TStreamData search_stream;
  if (in.ReadStream("SEARCH", search_stream)) search.ReadFromStream(search_stream);
  const DateTime since = in.ReadDateTime("DEL_DATE");

  const DateTime now = DateTime::Now();
  // The date range and IsRead below use the same now, so both judge against one instant.
  search.ApplyDateRange(now);
  CheckContainerNo(project, "PRJNO");
  CheckContainerNo(task, "TASKNO");
  const ContainerRef at{group, project, task};
  const LogListQuery query{at, manifest_rows, all_authors, r.UserNo(), &search};
  // Deletions are asked for only without an active search and with a nonzero DEL_DATE.
  const bool deletions_asked = !search.Active && !since.IsZero();
  // One pooled connection for the whole request; the project's group comes
  // with the list's rows.
  LogList listed = r.store.Read([&](TDBControl& db) {
    LogList list = ReadLogList(db, query, page, rows, deletions_asked ? std::optional(since) : std::nullopt);
    // CheckGroup receives the group read with the rows, or nullopt when no head came back.
    CheckGroup(r, at, list.head ? std::optional(list.head->group) : std::nullopt);
    const std::optional<LogListHead>& stamp = list.head;
    // A mark that holds the date already is left as it is: a client polling
    // an unchanged container writes nothing.
    if (stamp->found && (!stamp->read_mark || stamp->read_mark->Millis() != stamp->log_date.Millis())) {
      SetReadMark(db, r.UserNo(), at, stamp->log_date);
    }
    return list;
  });
  const LogListHead& stamp = *listed.head;
  if (!stamp.found) {
    r.reply.Fail(kResultItemMissing);
    return;
  }
  // A first look, and an empty list, start the client's deletions from now.
  const DeletedList deleted = listed.deleted.value_or(DeletedList{now, {}});

  TStreamData& out = r.reply.Params();
  out.WriteDateTime("LOGDATE", stamp.log_date);
  out.WriteInteger("LOG_TOTAL", stamp.log_count);
  // DELETED is written only without a search, the same condition that decides whether deletions
  // were read.
  if (!search.Active) {
    const auto deleted_mark = out.BeginStream("DELETED");
    WriteDeletedList(out, deleted);
    out.EndStream(deleted_mark);
  }
  out.WriteInteger("LIST_TOTAL", stamp.totals.Total());
  // ROWS is written as 0 first and patched after the loop, once the number of heads written is
  // known. The position is then restored to the end, so later writes append after the rows.
  const size_t rows_at = out.Position();
  out.WriteInteger("ROWS", 0);
  LogPage& page_rows = listed.page;
  for (size_t i = 0; i < page_rows.heads.size(); ++i) {
    TTaskLogHead& head = page_rows.heads[i];
    // File details for each row come from the log's folder on disk.
    FillFileFields(head, r.layout.LogDir({at, head.No}));
    head.IsRead = IsReadAt(page_rows.read_marks[i], now, head.LastUp);
    const auto mark = out.BeginStream();
    head.WriteToStream(out);
    out.EndStream(mark);
  }
  const size_t end = out.Position();
  out.SetPosition(rows_at);
  out.SetInteger("ROWS", static_cast<int32_t>(page_rows.heads.size()));
  out.SetPosition(end);
  r.reply.Reply();
}

void SubPrjTaskLogPage(ProjRequest& r) {
  TStreamData& in = r.Params();
  const int32_t project = in.ReadInteger("PRJNO", -1);
  const int32_t task = in.ReadInteger("TASKNO", -1);
  const int32_t log = CheckItemNo(in.ReadInteger("LOGNO", -1), "LOGNO");
  // A PAGENO below 1 is raised to 1.
  const int32_t page = std::max(in.ReadInteger("PAGENO", 1), 1);
  const uint16_t rows = in.ReadWord("ROWS");
  const bool manifest_rows = in.ReadBoolean("MR");
  const bool all_authors = in.ReadBoolean("IR");
  // A ROWS of 0 would divide by zero in the page computation below.
  if (rows == 0) Refuse("Refused: \"ROWS\" 0 makes no pages");
  const ContainerRef where{CheckProject(r, project, "PRJNO"), project, CheckContainerNo(task, "TASKNO")};

  const LogRef ref{where, log};
  const std::optional<int32_t> page_no = r.store.Read([&](TDBControl& db) -> std::optional<int32_t> {
    const std::optional<LogOwner> owner = ReadLogOwner(db, ref);
    if (!owner) return std::nullopt;
    // For a manifest log, the sent page is echoed only when manifest rows are asked for. Otherwise
    // the log counts as missing.
    if (owner->manifest) return manifest_rows ? std::optional<int32_t>(page) : std::nullopt;
    // Without IR, only the caller's own logs can be located.
    if (!all_authors && owner->user_no != r.UserNo()) return std::nullopt;
    const LogListQuery query{where, false, all_authors, r.UserNo(), nullptr};
    // The page is the number of logs listed before this one, divided by rows, plus one. With 10
    // rows, 0 to 9 earlier logs give page 1 and 25 give page 3.
    return CountLogsBefore(db, query, ReadLogPosition(db, ref)) / rows + 1;
  });
  if (!page_no) {
    r.reply.Fail(kResultItemMissing);
    return;
  }
  r.reply.Params().WriteInteger("PAGENO", *page_no);
  r.reply.Reply();
}

void SubPrjGetLogContent(ProjRequest& r) {
  TStreamData& in = r.Params();
  const int32_t project = in.ReadInteger("PRJNO", -1);
  const int32_t group = in.ReadInteger("PARENT", -1);
  const int32_t task = in.ReadInteger("TASKNO", -1);
  const int32_t log = CheckItemNo(in.ReadInteger("LOGNO", -1), "LOGNO");
  const bool is_read = in.ReadBoolean("ISREAD");
  const bool is_down = in.ReadBoolean("ISDOWN");
  const LogRef ref{ResolveContainer(r, project, group, task), log};
  const std::string log_dir = r.layout.LogDir(ref);

  const std::optional<LogText> text = r.store.Read([&](TDBControl& db) { return ReadLogContent(db, ref); });
  if (!text) {
    r.log.level = kLogError;
    r.log.message = "DB Select Fail";
    r.reply.Fail(kResultItemMissing);
    return;
  }
  // A missing body file is rebuilt from the stored content. The check is repeated inside the
  // change.
  if (!FileExists(LogBodyPath(log_dir))) {
    // Made under the lock and only while the row is there, so a deletion
    // running meanwhile cannot be followed by a folder of a deleted log.
    r.store.Change([&](StoreTx& tx) {
      if (LogExists(tx.Db(), ref) && !FileExists(LogBodyPath(log_dir)) &&
          !WriteBodyFromContent(r.layout, ref, text->content)) {
        throw std::runtime_error("Cannot write " + LogBodyPath(log_dir));
      }
    });
  }
  TStreamData& out = r.reply.Params();
  const BodyInfo body = ReadBodyInfo(log_dir, text->last_up);
  out.WriteInteger("BODY_AGE", static_cast<int32_t>(body.age));
  out.WriteInteger("BODY_SIZE", body.size);
  out.WriteDateTime("LASTUP", text->last_up);
  // When ISREAD is false, a view is counted and the caller's read mark is set to the log's LASTUP.
  if (!is_read) {
    r.store.Read([&](TDBControl& db) {
      IncrementViews(db, ref);
      SetReadMark(db, r.UserNo(), ref, text->last_up);
    });
  }
  // When ISDOWN is false, the body goes inline in the reply, read with the packet body limit as
  // its bound.
  if (!is_down) {
    std::string bytes;
    if (!ReadFileBytes(LogBodyPath(log_dir), r.frames.Limits().max_packet_body, bytes)) {
      throw std::runtime_error("Cannot read " + LogBodyPath(log_dir));
    }
    MemoryStream stream;
    stream.Write(bytes);
    out.WriteStream("BODY", stream);
  }
  r.reply.Reply();
}

void SubPrjDelLog(ProjRequest& r) {
  TStreamData& in = r.Params();
  const int32_t project = in.ReadInteger("PRJNO", -1);
  const int32_t group = in.ReadInteger("PARENT", -1);
  const int32_t task = in.ReadInteger("TASKNO", -1);
  const int32_t count = ReadWordCount(in, "CNT", kUnkeyedIntegerBytes);
  std::vector<int32_t> logs;
  // The loop stops at the end of the stream, so fewer logs than CNT may be collected.
  for (int32_t i = 0; i < count && !in.AtEnd(); ++i) logs.push_back(CheckItemNo(in.ReadInteger(), "log"));
  const ContainerRef at = ResolveContainer(r, project, group, task);
  // An empty list is answered with success, without checking the container.
  if (logs.empty()) {
    r.reply.Reply();
    return;
  }
  if (!r.store.Read([&](TDBControl& db) { return ContainerExists(db, at); })) {
    r.reply.Fail(kResultItemMissing);
    return;
  }
  // The write guard covers the whole removal, including the transfer cut-off inside RemoveLogs.
  TransferGuard busy(r.transfers, kTransferWrite, group, r.link, "", -1, task, project);
  RemoveLogs(r, at, logs);
  r.reply.Reply();
}

void SubPrjRenameLog(ProjRequest& r) {
  TStreamData& in = r.Params();
  const int32_t project = in.ReadInteger("PRJNO", -1);
  const int32_t task = CheckContainerNo(in.ReadInteger("TASKNO", -1), "TASKNO");
  const int32_t log = CheckItemNo(in.ReadInteger("LOGNO", -1), "LOGNO");
  const std::string title = in.ReadShortString("TITLE");
  CheckTextSize(title, kTitleColumnSize, "Title");
  const LogRef ref{{CheckProject(r, project, "PRJNO"), project, task}, log};
  const bool renamed = r.store.Change([&](StoreTx& tx) {
    // The title, change-log row, read mark and container date all carry this same time.
    const DateTime now = ChangeTimeNow();
    // False means no row was updated; nothing else is written and the client gets the missing-item
    // result.
    if (!UpdateLogTitle(tx.Db(), ref, title, now)) return false;
    WriteContainerChange(tx.Db(), ref.at, now, r.UserNo());
    SetReadMark(tx.Db(), r.UserNo(), ref, now);
    UpdateLogDate(tx.Db(), ref.at, now);
    return true;
  });
  if (!renamed) {
    r.reply.Fail(kResultItemMissing);
    return;
  }
  r.reply.Reply();
}

void SubPrjLogPriority(ProjRequest& r) {
  TStreamData& in = r.Params();
  const int32_t project = in.ReadInteger("PRJNO", -1);
  const int32_t task = CheckContainerNo(in.ReadInteger("TASKNO", -1), "TASKNO");
  const uint16_t priority = in.ReadWord("PRIORITY");
  // Each entry is two unkeyed integers: a log number and a thread number that is read and dropped.
  const int32_t count = ReadCount(in, "CNT", 2 * kUnkeyedIntegerBytes);
  std::vector<int32_t> logs;
  for (int32_t i = 0; i < count && !in.AtEnd(); ++i) {
    logs.push_back(CheckItemNo(in.ReadInteger(), "log"));
    in.ReadInteger();  // the client's thread number: the log's row knows it
  }
  // The range check follows the list read. 0 to 127 fits the int8_t cast below.
  if (priority > 127) Refuse("Refused: \"PRIORITY\" " + std::to_string(priority) + " is not a priority");
  const ContainerRef at{CheckProject(r, project, "PRJNO"), project, task};
  const bool done = r.store.Change([&](StoreTx& tx) {
    TDBControl& db = tx.Db();
    // Only the container's absence fails the change; logs already gone are skipped.
    if (!ContainerExists(db, at)) return false;
    const DateTime now = ChangeTimeNow();
    for (const int32_t log : logs) {
      const TTaskLogHeadRefNum place = ReadLogPosition(db, {at, log});
      if (place.No < 0) continue;
      // A manifest log's thread number names no ordinary thread.
      if (!place.Manifest)
        SetThreadPriority(db, {at, log}, {place.ref_num, static_cast<int8_t>(priority), now});
      // Manifest logs still get the caller's read mark, though their thread priority is left
      // alone.
      SetReadMark(db, r.UserNo(), LogRef{at, log}, now);
    }
    // One change-log row and one container date are written for the whole batch, even when every
    // log was skipped.
    WriteContainerChange(db, at, now, r.UserNo());
    UpdateLogDate(db, at, now);
    return true;
  });
  if (!done) {
    r.reply.Fail(kResultItemMissing);
    return;
  }
  r.reply.Reply();
}

void SubPrjChkLogChange(ProjRequest& r) {
  TStreamData& in = r.Params();
  const int32_t project = in.ReadInteger("PRJNO", -1);
  const int32_t group = in.ReadInteger("PARENT", -1);
  const int32_t task = in.ReadInteger("TASKNO", -1);
  const int32_t log = CheckItemNo(in.ReadInteger("LOGNO", -1), "LOGNO");
  const bool manifest = in.ReadBoolean("MANIFEST");
  const LogRef ref{ResolveContainer(r, project, group, task), log};
  int32_t replies = 0;
  const std::optional<TTaskLogHead> head = r.store.Read([&](TDBControl& db) -> std::optional<TTaskLogHead> {
    std::optional<TTaskLogHead> found = ReadLogHead(db, ref);
    // Replies are counted by the log's thread number, and only for non-manifest logs; otherwise
    // SUBLOGCNT is 0.
    if (found && !manifest) replies = CountReplies(db, ref.at, found->ref_num);
    return found;
  });
  if (!head) {
    r.log.level = kLogError;
    r.log.message = "SUB_PRJ_CHK_LOG_CHANGE - The log does not exit";
    r.reply.Fail(kResultItemMissing);
    return;
  }
  // The read result is const, so file details are filled into a copy.
  TTaskLogHead full = *head;
  FillFileFields(full, r.layout.LogDir(ref));
  TStreamData& out = r.reply.Params();
  out.WriteInteger("SUBLOGCNT", replies);
  full.WriteToStream(out);
  r.reply.Reply();
}

}  // namespace ksl
