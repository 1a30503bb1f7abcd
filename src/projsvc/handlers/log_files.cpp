// Attachments and bodies: downloading, replacing and listing them.
#include <fcntl.h>
#include <unistd.h>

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
#include "shared/fileutil.h"
#include "shared/log.h"
#include "shared/strformat.h"
#include "store/attachments.h"
#include "store/containers.h"
#include "store/history.h"
#include "store/log_store.h"
#include "store/logs.h"
#include "store/read_marks.h"
#include "store/store.h"

namespace ksl {
namespace {

bool LogIsThere(ProjRequest& r, const LogRef& ref) {
  // This check runs outside any change, so the log can still vanish before a later change, which
  // checks again.
  return r.store.Read([&](TDBControl& db) { return LogExists(db, ref); });
}

// Receives the files of a change into the upload: the body first (written
// from the request), then the attachments. On a failure answers 255 with the
// level-3 line and returns false; the log is untouched.
bool ReceiveChange(ProjRequest& r, TransferGuard& busy, LogUpload& upload,
                   const std::optional<std::string>& body, const TFiles& files) {
  Received got;
  // A body that cannot be written counts as a file error on the body path. Every announced
  // attachment frame is then skipped, so the stream stays aligned.
  if (body && !upload.WriteBody(*body)) {
    got.code = kIoFileError;
    got.failed_path = upload.BodyPath();
    SkipFrames(r, files.Count());
  } else {
    got = ReceiveAttachments(r, busy, upload, files);
  }
  // On failure the error goes into the request's log line and the reply fails with a fixed result.
  // A link left out of step is closed after that reply.
  if (got.code == kIoOk) return true;
  r.log.level = kLogError;
  r.log.message = "File Receive Error : " + got.failed_path;
  r.reply.Fail(kResultFailed);
  EndIfOutOfStep(r);
  return false;
}

// Cuts off whoever downloads a file that is about to be replaced or
// deleted; outside the lock, since each cut waits for the transfer to end.
void CutOffReaders(ProjRequest& r, const LogRef& ref, const std::vector<std::string>& deleted, bool body,
                   const TFiles& replaced) {
  const int32_t project = ref.at.project;
  const int32_t task = ref.at.container;
  // Deleted names have transfers of any kind cut. The body and replaced files cut only downloads.
  for (const std::string& name : deleted)
    r.transfers.AbortFileTransfers(kTransferAny, project, name, ref.log, task);
  if (body) r.transfers.AbortFileTransfers(kTransferDownload, project, kLogBodyFileName, ref.log, task);
  for (int i = 0; i < replaced.Count(); ++i) {
    r.transfers.AbortFileTransfers(kTransferDownload, project, replaced.Get(i).FileName, ref.log, task);
  }
}

// What a log's change stamps after its files and row changed: the author's
// read mark, the container's date and its change-log row.
void StampLogChange(TDBControl& db, ProjRequest& r, const LogRef& ref, DateTime now) {
  SetReadMark(db, r.UserNo(), ref, now);
  UpdateLogDate(db, ref.at, now);
  WriteContainerChange(db, ref.at, now, r.UserNo());
}

}  // namespace

void SubPrjGetLogFile(ProjRequest& r) {
  TStreamData& in = r.Params();
  const int32_t project = in.ReadInteger("PRJNO", -1);
  const int32_t group = in.ReadInteger("PARENT", -1);
  const int32_t task = in.ReadInteger("TASKNO", -1);
  const int32_t log = CheckItemNo(in.ReadInteger("LOGNO", -1), "LOGNO");
  const std::string file = in.ReadShortString("FILE");
  CheckFileName(file, "attachment");
  const LogRef ref{ResolveContainer(r, project, group, task), log};
  // The name has passed CheckFileName, so appending it cannot reach outside the log's files
  // folder.
  const std::string path = LogFilesDir(r.layout.LogDir(ref)) + file;

  // The guard records this download under the file name, which lets CutOffReaders find it and
  // abort it when the file is replaced or deleted.
  TransferGuard busy(r.transfers, kTransferDownload, group, r.link, file, log, task, project);
  // Opened before "AGE" goes out: after it the client takes the next frame
  // for the file, so a file that cannot be read must be found now.
  const int probe = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // Both the open and FileExists must succeed. A descriptor that was opened is closed on every
  // path before any reply.
  if (probe < 0 || !FileExists(path)) {
    if (probe >= 0) ::close(probe);
    r.reply.Fail(kResultFailed);
    return;
  }
  ::close(probe);
  r.reply.Params().WriteInteger("AGE", FileStamp(path));
  // If the reply with AGE could not be sent, no file frame follows.
  if (r.reply.Reply() != kIoOk) return;
  const int code = r.frames.SendFile(path);
  if (code != kIoOk) {
    // The reply is out: the runner ends the connection, as the client now
    // reads a file frame that will not come whole.
    throw std::runtime_error("Cannot send " + path + " (" + std::to_string(code) + ")");
  }
  WriteLogNoThrow(StrFormat("SUB_PRJ_GET_LOG_FILE - %s : %s(ID:%s, Handle: %d) ", path.c_str(),
                            r.peer_ip.c_str(), r.UserID().c_str(), r.link ? r.link->Handle() : 0),
                  kLogLow);
}

void SubPrjModifyLog(ProjRequest& r) {
  TStreamData& in = r.Params();
  const int32_t project = in.ReadInteger("PRJNO", -1);
  const int32_t group = in.ReadInteger("PARENT", -1);
  const int32_t task = in.ReadInteger("TASK_NO", -1);
  // When CHG_TYPE is true, the log gets a new thread number inside the change below.
  const bool new_thread = in.ReadBoolean("CHG_TYPE");
  TStreamData head_stream;
  in.ReadStream("HEAD", head_stream);
  TTaskLogHead head;
  head.ReadFromStream(head_stream);
  const std::vector<std::string> deleted = ReadFileNameList(in, "DEL_FILES");
  const bool body_changed = in.ReadBoolean("BODY_CHANGED");
  std::optional<std::string> body;
  std::optional<std::string> content;
  // Body and text are read only when BODY_CHANGED is set. Otherwise no body is written, no body
  // readers are cut, and UpdateLogRow receives an empty content.
  if (body_changed) {
    TStreamData bytes;
    in.ReadStream("BODY", bytes);
    body = bytes.Bytes();
    TStreamData text;
    in.ReadStream("TEXT", text);
    content = JoinLines(text.Bytes());
  }
  // Names and texts are checked before the container is resolved or any frame is received, so a
  // refusal leaves nothing written.
  CheckFileNames(head.Files, "attachment");
  CheckLogTexts(head);
  const LogRef ref{ResolveContainer(r, project, group, task), CheckItemNo(head.No, "No")};
  if (!LogIsThere(r, ref)) {
    r.reply.Fail(kResultItemMissing);
    return;
  }

  r.reply.Early();
  TransferGuard busy(r.transfers, kTransferWrite, group, r.link, "", ref.log, task, project);
  LogUpload upload(r.layout, r.temp_dir, r.UserID());
  if (!ReceiveChange(r, busy, upload, body, head.Files)) return;
  // Moving the files and cutting readers both happen before the store change, since each cut waits
  // for its transfer to end.
  upload.MoveIntoStore();
  CutOffReaders(r, ref, deleted, body_changed, head.Files);

  const std::string log_dir = r.layout.LogDir(ref);
  const bool changed = r.store.Change([&](StoreTx& tx) {
    TDBControl& db = tx.Db();
    // Taken before the place is read: reordering threads takes it too.
    LockLogContainer(tx, ref.at);
    const TTaskLogHeadRefNum stored = ReadLogPosition(db, ref);
    // A negative No means the log was deleted after LogIsThere. The change returns false and the
    // client gets the missing-item result.
    if (stored.No < 0) return false;
    const std::optional<DateTime> last_up = upload.SwapInto(tx, r.layout, ref, deleted);
    if (!last_up) return false;
    // The size is measured from the folder after SwapInto, then capped to 32 bits.
    head.Size = ClampSize(LogFilesSize(log_dir));
    if (new_thread) {
      // The new thread is numbered one above the highest in the container for the head's Manifest
      // kind, with answer number and step reset to 0.
      head.ref_num = MaxRefNum(db, ref.at, head.Manifest) + 1;
      head.ans_num = 0;
      head.step = 0;
    } else {
      // The client's copy of the place may be stale: threads were reordered since.
      head.ref_num = stored.ref_num;
      head.ans_num = stored.ans_num;
      head.step = stored.step;
    }
    head.LastUp = *last_up;
    UpdateLogRow(db, ref.at, head, content);
    StampLogChange(db, r, ref, head.LastUp);
    return true;
  });
  if (!changed) {
    r.reply.Fail(kResultItemMissing);
    return;
  }
  TStreamData& out = r.reply.Params();
  out.WriteDateTime("LASTUP", head.LastUp);
  if (body_changed)
    out.WriteInteger("BODY_AGE", static_cast<int32_t>(ReadBodyInfo(log_dir, head.LastUp).age));
  r.reply.Reply();
}

void SubPrjChgLogAttach(ProjRequest& r) {
  TStreamData& in = r.Params();
  const int32_t project = in.ReadInteger("PRJNO", -1);
  const int32_t group = in.ReadInteger("PARENT", -1);
  const int32_t task = in.ReadInteger("TASK_NO", -1);
  const int32_t log = CheckItemNo(in.ReadInteger("LOG_NO", -1), "LOG_NO");
  TStreamData new_stream;
  in.ReadStream("NEW_FILES", new_stream);
  TFiles files;
  files.ReadFromStream(new_stream);
  const std::vector<std::string> deleted = ReadFileNameList(in, "DEL_FILES");
  CheckFileNames(files, "attachment");
  const LogRef ref{ResolveContainer(r, project, group, task), log};
  if (!LogIsThere(r, ref)) {
    r.reply.Fail(kResultItemMissing);
    return;
  }

  r.reply.Early();
  TransferGuard busy(r.transfers, kTransferWrite, group, r.link, "", log, task, project);
  LogUpload upload(r.layout, r.temp_dir, r.UserID());
  // No body is written here; only the attachment frames are received.
  if (!ReceiveChange(r, busy, upload, std::nullopt, files)) return;
  upload.MoveIntoStore();
  CutOffReaders(r, ref, deleted, false, files);

  const std::string log_dir = r.layout.LogDir(ref);
  DateTime now;
  int32_t size = 0;
  bool changed = false;
  // changed, now and size are set inside the change and are read only when RunReported did not end
  // the handler.
  if (!RunReported(
          r, [] { return std::string("CMD_PRJ_ChangeAttachFiles - Update SQL Fail"); },
          [&] {
            changed = r.store.Change([&](StoreTx& tx) {
              TDBControl& db = tx.Db();
              const std::optional<DateTime> last_up = upload.SwapInto(tx, r.layout, ref, deleted);
              if (!last_up) return false;
              size = ClampSize(LogFilesSize(log_dir));
              now = *last_up;
              UpdateLogStamp(db, ref, now, size);
              StampLogChange(db, r, ref, now);
              return true;
            });
          })) {
    return;
  }
  if (!changed) {
    r.reply.Fail(kResultItemMissing);
    return;
  }
  TStreamData& out = r.reply.Params();
  out.WriteDateTime("LASTUP", now);
  out.WriteInteger("SIZE", size);
  TStreamData listing;
  // The reply lists the attachments as they are on disk after the change.
  ListAttachments(log_dir).WriteToStream(listing);
  out.WriteStream("FILES", listing);
  r.reply.Reply();
}

void SubPrjLogAttachList(ProjRequest& r) {
  TStreamData& in = r.Params();
  const int32_t project = in.ReadInteger("PRJNO", -1);
  const int32_t group = in.ReadInteger("PARENT", -1);
  const int32_t task = in.ReadInteger("TASKNO", -1);
  const int32_t log = CheckItemNo(in.ReadInteger("LOGNO", -1), "LOGNO");
  const LogRef ref{ResolveContainer(r, project, group, task), log};
  if (!LogIsThere(r, ref)) {
    r.reply.Fail(kResultItemMissing);
    return;
  }
  // The listing is read from the log's folder, not from its row.
  ListAttachments(r.layout.LogDir(ref)).WriteToStream(r.reply.Params());
  r.reply.Reply();
}

}  // namespace ksl
