// Log threads: reordering, and moving, copying and pasting logs, also to another project service.
#include "store/threads.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "net/peer_call.h"
#include "projsvc/handlers/common.h"
#include "projsvc/handlers/handlers.h"
#include "projsvc/handlers/log_common.h"
#include "projsvc/transfers.h"
#include "protocol/log_transfer.h"
#include "records/log.h"
#include "shared/fileutil.h"
#include "shared/log.h"
#include "shared/strformat.h"
#include "store/attachments.h"
#include "store/containers.h"
#include "store/folders.h"
#include "store/group_locks.h"
#include "store/history.h"
#include "store/log_store.h"
#include "store/logs.h"
#include "store/servers.h"
#include "store/store.h"

namespace ksl {
namespace {

// Limits of a call to another project service: a peer that does not answer
// must not hold this request's thread for long.
constexpr int kPeerConnectMs = 10000;
constexpr int kPeerReadMs = 60000;

// Maps the wire byte to a reorder type. Any code other than the three enum values gives nullopt,
// which callers turn into a refusal.
std::optional<ReorderType> ParseReorderType(uint8_t code) {
  switch (code) {
    case static_cast<uint8_t>(ReorderType::kUp):
      return ReorderType::kUp;
    case static_cast<uint8_t>(ReorderType::kDown):
      return ReorderType::kDown;
    case static_cast<uint8_t>(ReorderType::kReply):
      return ReorderType::kReply;
    default:
      return std::nullopt;
  }
}

// Where the logs go and how they are placed there.
struct Target {
  std::string host;
  int32_t port = 0;
  // The target container, filled in only after all request fields have been read and the container
  // has been resolved.
  ContainerRef at;
  // When false, type, log_manifest and log keep their defaults and are not read from the request.
  bool reorder = false;
  ReorderType type = ReorderType::kReply;
  bool log_manifest = false;  // of the log reordered against (moves only)
  // The target log that each arrived thread is reordered against.
  int32_t log = 0;
};

// Reads REORDER_TYPE and refuses any code that ParseReorderType does not map.
ReorderType ReadReorderType(TStreamData& in) {
  const uint8_t code = in.ReadByte("REORDER_TYPE");
  const std::optional<ReorderType> type = ParseReorderType(code);
  if (!type) Refuse("Refused: \"REORDER_TYPE\" " + std::to_string(code) + " is not U, D or R");
  return *type;
}

// Compares the strings character by character after std::tolower, so host names match regardless
// of case; strings of different lengths never match.
bool EqualsIgnoreCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// A call to the project service that keeps the target. Only project
// services of the server table are called.
PeerCall CallTarget(ProjRequest& r, const Target& target) {
  // The server table is read afresh on each call. The target's port must match a row exactly and
  // its host must match that row case-insensitively; otherwise the request ends in Refuse. Callers
  // connect the returned call later with Connect.
  const std::vector<ProjectServer> servers =
      r.store.Read([](TDBControl& db) { return ReadProjectServers(db); });
  for (const ProjectServer& server : servers) {
    if (server.port == target.port && EqualsIgnoreCase(server.address, target.host))
      return PeerCall(target.host, target.port, kPeerConnectMs, kPeerReadMs);
  }
  Refuse(StrFormat("Refused: %s:%d is not a project service of the server table", target.host.c_str(),
                   target.port));
}

// The number and thread reference that the peer gave the log that arrived.
struct Copied {
  int32_t no = 0;
  int32_t ref_num = 0;
};

// The source log's body and attachment files, as frames to send.
std::vector<std::string> LogFrames(const std::string& log_dir, bool with_body, const TFiles& files) {
  // The body comes first when it is sent, then the attachments in list order. This is the order
  // ReceivePeerFiles reads them in on the receiving side.
  std::vector<std::string> frames;
  if (with_body) frames.push_back(LogBodyPath(log_dir));
  for (int i = 0; i < files.Count(); ++i) frames.push_back(LogFilesDir(log_dir) + files.Get(i).FileName);
  return frames;
}

// Sends one log's packet and its files to the target; the reply's fields,
// or nullopt after a level-3 line naming the request.
std::optional<TStreamData> SendLog(PeerCall& peer, uint16_t sub_command, const TStreamData& p,
                                   const std::vector<std::string>& frames, const LogRef& source,
                                   const Target& target) {
  // The sub-command alone decides the request name and the verb in the error line.
  const bool move = sub_command == SUB_SVR_MOVE_TASK_LOG;
  TCmdPacket reply;
  // A failed exchange and a non-OK result are handled alike. The line reports whatever Result the
  // reply packet holds at that point.
  if (!peer.Exchange(sub_command, p, frames, reply) || reply.Result != kResultOk) {
    WriteLogNoThrow(StrFormat("%s : Cannot %s log Prj:%d, Task:%d, Log:%d to Prj:%d, Task:%d (%d)",
                              move ? "SUB_PRJ_MOV_TASK_LOG" : "SUB_PRJ_COPY_TASK_LOG", move ? "move" : "copy",
                              source.at.project, source.at.container, source.log, target.at.project,
                              target.at.container, reply.Result),
                    kLogError);
    return std::nullopt;
  }
  // Rewound so that the caller reads the reply's fields from the first one.
  reply.Params().Rewind();
  return reply.Params();
}

// Moves one log to the target: the peer relocates its row and receives its
// files; then its folder here goes.
std::optional<Copied> MoveOneLog(ProjRequest& r, PeerCall& peer, const LogRef& source, bool manifest,
                                 const Target& target, int32_t ref_num) {
  // Running transfers of the source log are stopped before its files are listed and sent.
  r.transfers.AbortLogTransfers(source.at.project, source.at.container, source.log);
  const std::string log_dir = r.layout.LogDir(source);
  MoveLogRequest req;
  req.old_project = source.at.project;
  req.old_group = source.at.group;
  req.old_task = source.at.container;
  req.old_log = source.log;
  req.manifest = manifest;
  req.new_project = target.at.project;
  req.new_group = target.at.group;
  req.new_task = target.at.container;
  req.new_ref = ref_num;
  // has_body tells the peer whether a body frame follows. The attachment list is read from the
  // folder now, so the announced names match the frames that are sent.
  req.has_body = FileExists(LogBodyPath(log_dir));
  const TFiles files = ListAttachments(log_dir);
  for (int i = 0; i < files.Count(); ++i) req.files.push_back(files.Get(i).FileName);
  TStreamData p;
  req.Write(p);
  std::optional<TStreamData> reply =
      SendLog(peer, SUB_SVR_MOVE_TASK_LOG, p, LogFrames(log_dir, req.has_body, files), source, target);
  // On failure the source log's folder here is left as it was.
  if (!reply) return std::nullopt;
  MoveLogReply moved;
  moved.Read(*reply);
  // Taken under the lock, deleted after it: a deletion may take long.
  TrashBin trash(r.layout);
  {
    // The group lock covers only moving the folder into the trash. Empty runs after the lock is
    // released.
    std::scoped_lock lock(r.group_locks.For(source.at.group));
    trash.TakeNow(log_dir, {TrashEntry::Kind::kLog, source});
  }
  trash.Empty();
  return Copied{moved.no, moved.ref_num};
}

// Copies one log to the target as a new log with the header's place, its
// text and, from a source log (number above 0), its body and, when asked,
// its attachments.
std::optional<Copied> CopyOneLog(ProjRequest& r, PeerCall& peer, const LogRef& source, TTaskLogHead head,
                                 bool attachments, const Target& target) {
  CopyLogRequest req;
  std::string log_dir;
  // Files and size in the caller's header are discarded. They are rebuilt from the source folder,
  // or left empty when there is no source log.
  head.Files.Clear();
  head.Size = 0;
  // A log number of 0 or below, such as the -1 used by paste, names no source log. Only the header
  // is sent, with no content and no frames, and log_dir stays empty.
  if (source.log > 0) {
    log_dir = r.layout.LogDir(source);
    const std::optional<LogText> text =
        r.store.Read([&](TDBControl& db) { return ReadLogContent(db, source); });
    if (text) req.content = text->content;
    req.has_body = FileExists(LogBodyPath(log_dir));
    // The size counts the body file when one exists, otherwise the text length, and adds
    // attachments only when they are sent. Example: a 1000-byte body and two 200-byte attachments
    // give 1400.
    int64_t size = req.has_body ? static_cast<int64_t>(FileSize32(LogBodyPath(log_dir)))
                                : static_cast<int64_t>(req.content.size());
    if (attachments) {
      head.Files = ListAttachments(log_dir);
      for (int i = 0; i < head.Files.Count(); ++i) size += head.Files.Get(i).Size;
    }
    // The size is summed in 64 bits, then clamped to fit the header's field.
    head.Size = ClampSize(size);
  }
  req.src_project = source.at.project;
  req.src_group = source.at.group;
  req.src_task = source.at.container;
  req.project = target.at.project;
  req.group = target.at.group;
  req.task = target.at.container;
  req.head = head;
  TStreamData p;
  req.Write(p);
  std::optional<TStreamData> reply =
      SendLog(peer, SUB_SVR_COPY_TASK_LOG, p, LogFrames(log_dir, req.has_body, head.Files), source, target);
  if (!reply) return std::nullopt;
  CopyLogReply copied;
  copied.Read(*reply);
  return Copied{copied.no, copied.ref_num};
}

// Reorders a thread that arrived in the target against the target log.
void ReorderArrived(ProjRequest& r, const Target& target, bool manifest, int32_t first_log) {
  // Each reorder is a change of its own. It places first_log's thread against target.log using the
  // target's type.
  r.store.Change([&](StoreTx& tx) {
    return ReorderLogThread(tx, {target.at, manifest, first_log, target.log, target.type});
  });
}

// Stamps a container with now; its count, which every change of its logs
// keeps.
int32_t Recount(ProjRequest& r, const ContainerRef& at, DateTime now) {
  // Stamps the date and reads the count back in one Read. The answer is 0 when no date-count row
  // is found.
  return r.store.Read([&](TDBControl& db) {
    UpdateLogDate(db, at, now);
    const std::optional<LogDateCount> stamp = ReadLogDateCount(db, at);
    return stamp ? stamp->log_count : 0;
  });
}

// Sets the error level, which the calling handlers turn into a kResultFailed reply while still
// sending their counts.
void CannotConnect(ProjRequest& r, const char* name, const Target& target) {
  r.log.level = kLogError;
  r.log.message =
      StrFormat("%s: (ID:%s, Handle: %d) : Cannot Connect Service Server %s:%d", name, r.UserID().c_str(),
                r.link ? r.link->Handle() : 0, target.host.c_str(), target.port);
}

// Deletes a pasted container, but only while its logs are still the ones
// copied: a log added or changed since stays with its container, which is
// then kept and named in a level-3 line (the paste itself stands).
void DeletePastedSource(ProjRequest& r, const ContainerRef& from, const std::vector<TTaskLogHead>& copied) {
  // Two lists are equal only when they have the same length and every position holds the same log
  // number and last-update time.
  const auto same = [](const std::vector<TTaskLogHead>& a, const std::vector<TTaskLogHead>& b) {
    return std::equal(
        a.begin(), a.end(), b.begin(), b.end(),
        [](const TTaskLogHead& x, const TTaskLogHead& y) { return x.No == y.No && x.LastUp == y.LastUp; });
  };
  r.transfers.AbortContainerTransfers(from.project, from.container);
  TrashBin trash(r.layout);
  // Lock, compare and delete all run in one change. Returning false leaves the container and its
  // logs untouched. The files taken into the trash are emptied only after the change.
  const bool deleted = r.store.Change([&](StoreTx& tx) {
    // The lock comes first, so the read below sees every log added before it.
    if (!LockLogContainer(tx, from) || !same(ReadContainerLogHeads(tx.Db(), from), copied)) return false;
    DeleteContainer(tx, r.layout, trash, from);
    return true;
  });
  trash.Empty();
  if (!deleted) {
    WriteLogNoThrow(StrFormat("SUB_PRJ_PASTE_TASK_AS_LOG : container %s kept: its logs changed while they "
                              "were copied",
                              ToString(from).c_str()),
                    kLogError);
  }
}

bool ContainerThere(ProjRequest& r, const ContainerRef& at) {
  return r.store.Read([&](TDBControl& db) { return ContainerExists(db, at); });
}

}  // namespace

// Reorders log LOGNO1 against log LOGNO2 within one container. The Type byte comes first on the
// wire but is checked only after every field has been read. The container date is stamped only
// when the log actually moved, and in the same change.
void SubPrjReorderLog(ProjRequest& r) {
  TStreamData& in = r.Params();
  const uint8_t code = in.ReadByte("Type");
  const int32_t project = in.ReadInteger("PRJNO", -1);
  const int32_t task = CheckContainerNo(in.ReadInteger("TASKNO", -1), "TASKNO");
  const bool manifest = in.ReadBoolean("MANIFEST");
  const int32_t moved = CheckItemNo(in.ReadInteger("LOGNO1", -1), "LOGNO1");
  const int32_t target = CheckItemNo(in.ReadInteger("LOGNO2", -1), "LOGNO2");
  const std::optional<ReorderType> type = ParseReorderType(code);
  if (!type) Refuse("Refused: \"Type\" " + std::to_string(code) + " is not U, D or R");
  // CheckProject yields the group of PRJNO, which becomes the reference's group.
  const ContainerRef at{CheckProject(r, project, "PRJNO"), project, task};
  const ReorderOutcome outcome = r.store.Change([&](StoreTx& tx) {
    const ReorderOutcome done = ReorderLogThread(tx, {at, manifest, moved, target, *type});
    if (done == ReorderOutcome::kMoved) UpdateLogDate(tx.Db(), at, ChangeTimeNow());
    return done;
  });
  // Every outcome sends a reply: success, item missing, or failure with an error line.
  switch (outcome) {
    case ReorderOutcome::kMoved:
      r.reply.Reply();
      return;
    case ReorderOutcome::kMissing:
      r.reply.Fail(kResultItemMissing);
      return;
    case ReorderOutcome::kIntoOwnSubtree:
      r.log.level = kLogError;
      r.log.message = "Refused: the target log is the moved log or one of its replies";
      r.reply.Fail(kResultFailed);
      return;
    case ReorderOutcome::kOtherList:
      r.log.level = kLogError;
      r.log.message = "Refused: the logs are not both in the list named by \"MANIFEST\"";
      r.reply.Fail(kResultFailed);
      return;
  }
}

// Renumbers a container's logs in the order ORDTYPE selects. A negative result from the procedure
// is answered as an item missing.
void SubPrjReorderLogsByDate(ProjRequest& r) {
  TStreamData& in = r.Params();
  const int32_t project = in.ReadInteger("PRJNO", -1);
  const int32_t task = CheckContainerNo(in.ReadInteger("TASKNO", -1), "TASKNO");
  const uint16_t order_type = in.ReadWord("ORDTYPE");
  const ContainerRef at{CheckProject(r, project, "PRJNO"), project, task};
  const int32_t renumbered =
      r.store.Change([&](StoreTx& tx) { return TReorderTaskLogProc(at, order_type).Run(tx); });
  if (renumbered < 0) {
    r.reply.Fail(kResultItemMissing);
    return;
  }
  r.reply.Reply();
}

// Moves whole threads from a source container to a target container on the project service at
// SVRADDR:SVRPORT. Each thread is named by a reference number and a list flag. The arrived threads
// may then be reordered, and the counts of both containers are answered.
void SubPrjMovTaskLog(ProjRequest& r) {
  // Named and unkeyed fields mixed: read in the order they were written.
  TStreamData& in = r.Params();
  Target target;
  target.host = in.ReadShortString("SVRADDR");
  target.port = in.ReadInteger("SVRPORT");
  const int32_t tar_project = in.ReadInteger("TAR_PRJNO", -1);
  const int32_t tar_group = in.ReadInteger("TAR_PARENT", -1);
  const int32_t tar_task = in.ReadInteger("TAR_TASKNO", -1);
  // The reorder fields are present only when REORDER is set. Reading them otherwise would consume
  // the fields that follow.
  target.reorder = in.ReadBoolean("REORDER");
  if (target.reorder) {
    target.type = ReadReorderType(in);
    target.log_manifest = in.ReadBoolean("TAR_LOG_MANIFEST");
    target.log = in.ReadInteger("TAR_LOGNO");
  }
  const int32_t src_project = in.ReadInteger("SRC_PRJNO", -1);
  const int32_t src_group = in.ReadInteger("SRC_PARENT", -1);
  const int32_t src_task = in.ReadInteger("SRC_TASKNO", -1);
  // Each entry is an unkeyed integer and an unkeyed boolean.
  const int32_t count = ReadCount(in, "SRC_LOG_CNT", kUnkeyedIntegerBytes + kUnkeyedBooleanBytes);
  struct Thread {
    int32_t ref_num;
    bool manifest;
  };
  std::vector<Thread> threads;
  for (int32_t i = 0; i < count && !in.AtEnd(); ++i) {
    const int32_t ref_num = in.ReadInteger();
    threads.push_back({ref_num, in.ReadBoolean()});
  }
  const ContainerRef source = ResolveContainer(r, src_project, src_group, src_task);
  target.at = ResolveContainer(r, tar_project, tar_group, tar_task);
  // The target is checked against the server table before the containers, so an unknown peer is
  // refused even when a container is missing.
  PeerCall peer = CallTarget(r, target);
  if (!ContainerThere(r, source) || !ContainerThere(r, target.at)) {
    r.reply.Fail(kResultItemMissing);
    return;
  }

  struct Arrived {
    int32_t first_log;
    bool manifest;
  };
  std::vector<Arrived> arrived;
  // A failed connection still answers the counts below, and the error level makes the result
  // kResultFailed.
  if (!peer.Connect()) {
    CannotConnect(r, "SUB_PRJ_MOV_TASK_LOG", target);
  } else {
    for (const Thread& thread : threads) {
      const std::vector<int32_t> logs = r.store.Read(
          [&](TDBControl& db) { return ReadThreadLogs(db, source, thread.manifest, thread.ref_num); });
      // Stays -1 until the thread's first log arrives. After that, each log is sent with the
      // reference number the peer gave the previous one, so all of them land in one thread at the
      // target.
      int32_t ref_num = -1;
      for (const int32_t log : logs) {
        const std::optional<Copied> moved =
            MoveOneLog(r, peer, {source, log}, thread.manifest, target, ref_num);
        // A failed log stops only this thread. Later threads are still tried, and logs already
        // moved stay moved.
        if (!moved) break;
        // Only each thread's first arrived log is recorded, as the start to reorder.
        if (ref_num < 0) arrived.push_back({moved->no, thread.manifest});
        ref_num = moved->ref_num;
      }
    }
    if (target.reorder) {
      // For kUp the starts are reordered in reverse order of arrival; for the other types, in
      // arrival order.
      if (target.type == ReorderType::kUp) std::reverse(arrived.begin(), arrived.end());
      for (const Arrived& each : arrived) {
        // Only threads from the same list as the target log (log_manifest) are reordered. The
        // others stay where they arrived.
        if (each.manifest == target.log_manifest) ReorderArrived(r, target, each.manifest, each.first_log);
      }
    }
  }
  // One time stamps both containers and both reply dates.
  const DateTime now = ChangeTimeNow();
  TStreamData& out = r.reply.Params();
  out.WriteInteger("SRC_COUNT", Recount(r, source, now));
  out.WriteDateTime("SRC_DATE", now);
  out.WriteInteger("TAR_COUNT", Recount(r, target.at, now));
  out.WriteDateTime("TAR_DATE", now);
  // The result is kResultFailed once r.log.level holds an error, as CannotConnect sets, even
  // though the counts are sent.
  r.reply.Reply(r.log.level == kLogError ? kResultFailed : kResultOk);
}

// Copies the listed logs, each with the header the client sent, into the target container as new
// logs. Thread starts go first, then each reply joins the thread of the entry before it. When
// every entry was copied the starts may be reordered, and the target is marked changed when
// anything was copied.
void SubPrjCopyTaskLog(ProjRequest& r) {
  TStreamData& in = r.Params();
  Target target;
  target.host = in.ReadShortString("SVRADDR");
  target.port = in.ReadInteger("SVRPORT");
  const int32_t tar_project = in.ReadInteger("TAR_PRJNO", -1);
  const int32_t tar_group = in.ReadInteger("TAR_PARENT", -1);
  const int32_t tar_task = in.ReadInteger("TAR_TASKNO", -1);
  const bool attachments = in.ReadBoolean("ATTACH");
  target.reorder = in.ReadBoolean("REORDER");
  if (target.reorder) {
    target.type = ReadReorderType(in);
    target.log = in.ReadInteger("TAR_LOGNO");
  }
  const int32_t src_project = in.ReadInteger("SRC_PRJNO", -1);
  const int32_t src_group = in.ReadInteger("SRC_PARENT", -1);
  const int32_t src_task = in.ReadInteger("SRC_TASKNO", -1);
  const int32_t count = ReadCount(in, "SRC_LOG_CNT", kUnkeyedIntegerBytes + 5);
  struct Entry {
    int32_t no;
    TTaskLogHead head;
    bool copied = false;
  };
  std::vector<Entry> entries;
  for (int32_t i = 0; i < count && !in.AtEnd(); ++i) {
    Entry entry{CheckItemNo(in.ReadInteger(), "log"), {}};
    TStreamData head;
    in.ReadStream(head);
    entry.head.ReadFromStream(head);
    // Each header's texts are checked as they are read, before any connection is made.
    CheckLogTexts(entry.head);
    entries.push_back(std::move(entry));
  }
  const ContainerRef source = ResolveContainer(r, src_project, src_group, src_task);
  target.at = ResolveContainer(r, tar_project, tar_group, tar_task);
  PeerCall peer = CallTarget(r, target);
  if (!ContainerThere(r, source) || !ContainerThere(r, target.at)) {
    r.reply.Fail(kResultItemMissing);
    return;
  }

  bool all_copied = false;
  bool any_copied = false;
  if (!peer.Connect()) {
    CannotConnect(r, "SUB_PRJ_COPY_TASK_LOG", target);
  } else {
    // Thread starts first, last to first, so that the first of the list
    // gets the newest thread; the first entry starts a thread whatever it was.
    if (!entries.empty()) entries.front().head.step = 0;
    bool failed = false;
    // Stops at the first start that fails. In that case the reply loop below does not send
    // anything.
    for (auto it = entries.rbegin(); it != entries.rend() && !failed; ++it) {
      if (it->head.step != 0) continue;
      const std::optional<Copied> copy = CopyOneLog(r, peer, {source, it->no}, it->head, attachments, target);
      failed = !copy;
      if (copy) {
        // The header keeps its new number and reference, so the replies after it and the reorder
        // use the target's values.
        it->head.No = copy->no;
        it->head.ref_num = copy->ref_num;
        it->copied = true;
      }
    }
    // Then each reply, into the thread of the entry before it.
    for (size_t i = 1; i < entries.size() && !failed; ++i) {
      if (entries[i].head.step == 0) continue;
      // Example: for entries [start S, reply A, reply B], A takes S's new ref_num. B then takes
      // A's ref_num, which A copied from S, so both join S's thread.
      entries[i].head.ref_num = entries[i - 1].head.ref_num;
      const std::optional<Copied> copy =
          CopyOneLog(r, peer, {source, entries[i].no}, entries[i].head, attachments, target);
      failed = !copy;
      if (copy) {
        entries[i].head.No = copy->no;
        entries[i].copied = true;
      }
    }
    all_copied = !failed;
    // A partial copy also counts here, so the target is still marked as changed.
    any_copied = std::any_of(entries.begin(), entries.end(), [](const Entry& e) { return e.copied; });
    // Reordering runs only when every entry was copied.
    if (target.reorder && all_copied) {
      std::vector<const Entry*> starts;
      for (const Entry& entry : entries) {
        if (entry.head.step == 0) starts.push_back(&entry);
      }
      // Starts are reordered in list order for kUp, and in reverse list order for the other types.
      if (target.type != ReorderType::kUp) std::reverse(starts.begin(), starts.end());
      // head.No now holds each start's new number at the target.
      for (const Entry* start : starts) ReorderArrived(r, target, start->head.Manifest, start->head.No);
    }
  }
  const DateTime now = ChangeTimeNow();
  if (any_copied) r.store.Read([&](TDBControl& db) { WriteContainerChange(db, target.at, now, r.UserNo()); });
  TStreamData& out = r.reply.Params();
  out.WriteInteger("TAR_COUNT", Recount(r, target.at, now));
  out.WriteDateTime("TAR_DATE", now);
  r.reply.Reply(r.log.level == kLogError ? kResultFailed : kResultOk);
}

// Turns each source container into a new thread at the target. The thread's start log carries the
// container's name, colours and priority, and every log of the container follows as a reply. With
// DEL, each source container is deleted after all its logs were copied.
void SubPrjPasteTaskAsLog(ProjRequest& r) {
  TStreamData& in = r.Params();
  const bool delete_sources = in.ReadBoolean("DEL");
  Target target;
  target.host = in.ReadShortString("SVRADDR");
  target.port = in.ReadInteger("SVRPORT");
  const int32_t tar_project = in.ReadInteger("TAR_PRJNO", -1);
  const int32_t tar_group = in.ReadInteger("TAR_PARENT", -1);
  const int32_t tar_task = in.ReadInteger("TAR_TASKNO", -1);
  target.reorder = in.ReadBoolean("REORDER");
  if (target.reorder) {
    target.type = ReadReorderType(in);
    target.log = in.ReadInteger("TAR_LOGNO");
  }
  const int32_t src_project = in.ReadInteger("SRC_PRJNO", -1);
  const int32_t src_group = in.ReadInteger("SRC_PARENT", -1);
  const int32_t count = ReadCount(in, "SRC_TASK_CNT", 5);
  struct Source {
    int32_t no = 0;
    std::string name;
    int32_t font = 0;
    int32_t background = 0;
    int8_t priority = 0;
  };
  std::vector<Source> sources;
  for (int32_t i = 0; i < count && !in.AtEnd(); ++i) {
    TStreamData one;
    in.ReadStream(one);
    Source source;
    source.no = one.ReadInteger();
    source.name = one.ReadShortString();
    source.font = one.ReadInteger();
    source.background = one.ReadInteger();
    source.priority = static_cast<int8_t>(one.ReadByte());
    // Container numbers below 1 are refused as soon as they are read.
    if (source.no < 1) Refuse("Refused: container " + std::to_string(source.no) + " cannot be pasted");
    CheckTextSize(source.name, kTitleColumnSize, "name");
    sources.push_back(std::move(source));
  }
  const int32_t src_checked = CheckProject(r, src_project, "SRC_PRJNO");
  // Source references are built from SRC_PARENT, so it must be the group of SRC_PRJNO.
  if (src_checked != src_group) Refuse("Refused: \"SRC_PARENT\" is not the group of \"SRC_PRJNO\"");
  target.at = ResolveContainer(r, tar_project, tar_group, tar_task);
  for (const Source& source : sources) {
    // A source that is also the target would be pasted into itself.
    if (target.at.project == src_project && target.at.container == source.no)
      Refuse("Refused: container " + ToString(target.at) + " is both the target and a source");
  }
  PeerCall peer = CallTarget(r, target);
  if (!ContainerThere(r, target.at)) {
    r.reply.Fail(kResultItemMissing);
    return;
  }
  // Every source is looked at before anything is pasted: a missing one, or
  // one that cannot be deleted afterwards, stops the request unchanged.
  int32_t skip_task = 0;
  r.store.Read([&](TDBControl& db) {
    for (const Source& source : sources) {
      const ContainerRef at{src_group, src_project, source.no};
      if (!ContainerExists(db, at)) Refuse("Refused: container " + ToString(at) + " does not exist");
      // skip_task keeps only the first source that has child containers.
      if (delete_sources && skip_task == 0 && !ReadChildContainers(db, at).empty()) skip_task = source.no;
    }
  });
  TStreamData& out = r.reply.Params();
  // The answer still carries the target's count and date, and SKIP_TASK names the container that
  // has children.
  if (skip_task != 0) {
    out.WriteInteger("TAR_COUNT", Recount(r, target.at, ChangeTimeNow()));
    out.WriteDateTime("TAR_DATE", ChangeTimeNow());
    out.WriteInteger("SKIP_TASK", skip_task);
    r.reply.Reply(kResultHasChildren);
    return;
  }

  std::vector<int32_t> pasted;  // the new thread starts, in order
  if (!peer.Connect()) {
    CannotConnect(r, "SUB_PRJ_COPY_TASK_LOG", target);
  } else {
    for (const Source& source : sources) {
      const ContainerRef from{src_group, src_project, source.no};
      TTaskLogHead start;
      // The start log takes the requester as its author and the current time as both its creation
      // and its last update.
      start.Cdate = start.LastUp = ChangeTimeNow();
      start.UserID = r.UserID();
      start.UserNo = r.UserNo();
      start.Title = source.name;
      start.FontColor = source.font;
      start.BgColor = source.background;
      start.Priority = source.priority;
      // Log number -1 sends this header only, with no content and no files.
      const std::optional<Copied> thread = CopyOneLog(r, peer, {from, -1}, start, false, target);
      if (!thread) break;
      // Recorded before its replies are sent, so a start whose replies fail is still reordered.
      pasted.push_back(thread->no);
      const std::vector<TTaskLogHead> logs =
          r.store.Read([&](TDBControl& db) { return ReadContainerLogHeads(db, from); });
      bool copied_all = true;
      int32_t ans_num = 0;
      // Each log is copied by value and becomes a reply one level deeper than it was. The replies
      // are numbered 1, 2, … in the start's thread, take the source's priority and leave the
      // manifest list. Their attachments are always sent.
      for (TTaskLogHead head : logs) {
        const int32_t no = head.No;
        head.ref_num = thread->ref_num;
        head.ans_num = ++ans_num;
        head.step += 1;
        head.Priority = source.priority;
        head.Manifest = false;
        if (!CopyOneLog(r, peer, {from, no}, head, true, target)) {
          copied_all = false;
          break;
        }
      }
      // A failed reply stops the paste. This source is not deleted and later sources are not
      // pasted.
      if (!copied_all) break;
      // The heads read before copying are passed, so the deletion goes ahead only if the
      // container's logs are unchanged since then.
      if (delete_sources) DeletePastedSource(r, from, logs);
    }
    if (target.reorder) {
      if (target.type == ReorderType::kUp) std::reverse(pasted.begin(), pasted.end());
      // Pasted starts are always reordered within the regular list (manifest false).
      for (const int32_t start : pasted) ReorderArrived(r, target, false, start);
    }
  }
  const DateTime now = ChangeTimeNow();
  // The target is marked changed once any start was pasted, even if the paste stopped partway.
  if (!pasted.empty())
    r.store.Read([&](TDBControl& db) { WriteContainerChange(db, target.at, now, r.UserNo()); });
  out.WriteInteger("TAR_COUNT", Recount(r, target.at, now));
  out.WriteDateTime("TAR_DATE", now);
  r.reply.Reply(r.log.level == kLogError ? kResultFailed : kResultOk);
}

}  // namespace ksl
