// Log threads: reordering, and moving, copying and pasting logs, also to another project service.
#include "store/threads.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "net/sock_client.h"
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
#include "store/folders.h"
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
  ContainerRef at;
  bool reorder = false;
  ReorderType type = ReorderType::kReply;
  bool log_manifest = false;  // of the log reordered against (moves only)
  int32_t log = 0;
};

ReorderType ReadReorderType(TStreamData& in) {
  const uint8_t code = in.ReadByte("REORDER_TYPE");
  const std::optional<ReorderType> type = ParseReorderType(code);
  if (!type) Refuse("Refused: \"REORDER_TYPE\" " + std::to_string(code) + " is not U, D or R");
  return *type;
}

// A connection to the project service that keeps the target, as a client
// of its CMD_SERVER requests. Only project services of the server table are
// called, with limits on connecting and on every wait.
class LogPeer {
 public:
  explicit LogPeer(const Target& target) : client_(target.host, target.port) {
    client_.UserNo = 0;
    client_.UserID.clear();
    client_.CodedKey = -1;
    client_.SessionID = -1;
  }

  // Refuses a peer that is not a project service of the server table.
  static void CheckListed(ProjRequest& r, const Target& target) {
    const std::vector<ProjectServer> servers =
        r.store.Read([](TDBControl& db) { return ReadProjectServers(db); });
    for (const ProjectServer& server : servers) {
      if (server.port == target.port && EqualsIgnoreCase(server.address, target.host)) return;
    }
    Refuse(StrFormat("Refused: %s:%d is not a project service of the server table", target.host.c_str(),
                     target.port));
  }

  bool Connect() {
    if (!client_.Connect(kPeerConnectMs)) return false;
    client_.SetReadTimeout(kPeerReadMs);
    return true;
  }

  // One request: the packet, then a frame per file, then the reply. False
  // when any part fails; the connection is then closed, since the peer may
  // be in the middle of a frame.
  bool Exchange(uint16_t sub_command, TStreamData& params, const std::vector<std::string>& files,
                TCmdPacket& reply) {
    TCmdPacket request(CMD_SERVER, -1, -1, "", 0, sub_command);
    request.Params().Assign(params);
    bool ok = client_.Send(request) == kIoOk;
    for (size_t i = 0; ok && i < files.size(); ++i) {
      try {
        ok = SendFile(files[i], *client_.Conn()) == kIoOk;
      } catch (const std::runtime_error&) {
        ok = false;  // vanished meanwhile: the peer waits for a frame that cannot come
      }
    }
    ok = ok && client_.Receive(reply) == kIoOk;
    if (!ok) client_.Disconnect();
    return ok;
  }

 private:
  static bool EqualsIgnoreCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
             return std::tolower(static_cast<unsigned char>(x)) ==
                    std::tolower(static_cast<unsigned char>(y));
           });
  }

  TSockClient client_;
};

struct Copied {
  int32_t no = 0;
  int32_t ref_num = 0;
};

// The source log's body and attachment files, as frames to send.
std::vector<std::string> LogFrames(const std::string& log_dir, bool with_body, const TFiles& files) {
  std::vector<std::string> frames;
  if (with_body) frames.push_back(LogBodyPath(log_dir));
  for (int i = 0; i < files.Count(); ++i) frames.push_back(LogFilesDir(log_dir) + files.Get(i).FileName);
  return frames;
}

// Moves one log to the target: the peer relocates its row and receives its
// files; then its folder here goes.
std::optional<Copied> MoveOneLog(ProjRequest& r, LogPeer& peer, const LogRef& source, bool manifest,
                                 const Target& target, int32_t ref_num) {
  r.transfers.AbortLogTransfers(source.at.project, source.at.container, source.log);
  const std::string log_dir = r.layout.LogDir(source);
  const bool has_body = FileExists(LogBodyPath(log_dir));
  const TFiles files = ListAttachments(log_dir);
  TStreamData p;
  p.WriteInteger("OLD_PRJNO", source.at.project);
  p.WriteInteger("OLD_PARENT", source.at.group);
  p.WriteInteger("OLD_TASKNO", source.at.container);
  p.WriteInteger("OLD_LOGNO", source.log);
  p.WriteBoolean("MANIFEST", manifest);
  p.WriteInteger("NEW_PRJNO", target.at.project);
  p.WriteInteger("NEW_PARENT", target.at.group);
  p.WriteInteger("NEW_TASKNO", target.at.container);
  p.WriteInteger("NEW_REFNO", ref_num);
  p.WriteBoolean("HASLOGFILE", has_body);
  p.WriteInteger("FILE_CNT", files.Count());
  for (int i = 0; i < files.Count(); ++i) p.WriteShortString(files.Get(i).FileName);
  TCmdPacket reply;
  if (!peer.Exchange(SUB_SVR_MOVE_TASK_LOG, p, LogFrames(log_dir, has_body, files), reply) ||
      reply.Result != kResultOk) {
    WriteLogNoThrow(
        StrFormat("SUB_PRJ_MOV_TASK_LOG : Cannot move log Prj:%d, Task:%d, Log:%d to Prj:%d, Task:%d "
                  "(%d)",
                  source.at.project, source.at.container, source.log, target.at.project, target.at.container,
                  reply.Result),
        kLogError);
    return std::nullopt;
  }
  reply.Params().Rewind();
  Copied moved{reply.Params().ReadInteger("NEWNO", 0), reply.Params().ReadInteger("NEWREFNO", 0)};
  // Taken under the lock, deleted after it: a deletion may take long.
  TrashBin trash(r.layout);
  {
    std::scoped_lock lock(r.server_lock);
    trash.TakeNow(log_dir);
  }
  trash.Empty();
  return moved;
}

// Copies one log to the target as a new log with the header's place, its
// text and, from a source log (number above 0), its body and, when asked,
// its attachments.
std::optional<Copied> CopyOneLog(ProjRequest& r, LogPeer& peer, const LogRef& source, TTaskLogHead head,
                                 bool attachments, const Target& target) {
  std::string content;
  bool has_body = false;
  std::string log_dir;
  head.Files.Clear();
  head.Size = 0;
  if (source.log > 0) {
    log_dir = r.layout.LogDir(source);
    const std::optional<LogText> text =
        r.store.Read([&](TDBControl& db) { return ReadLogContent(db, source); });
    if (text) content = text->content;
    has_body = FileExists(LogBodyPath(log_dir));
    int64_t size = has_body ? static_cast<int64_t>(FileSize32(LogBodyPath(log_dir)))
                            : static_cast<int64_t>(content.size());
    if (attachments) {
      head.Files = ListAttachments(log_dir);
      for (int i = 0; i < head.Files.Count(); ++i) size += head.Files.Get(i).Size;
    }
    head.Size = ClampSize(size);
  }
  TStreamData p;
  p.WriteInteger("SRC_PRJNO", source.at.project);
  p.WriteInteger("SRC_PARENT", source.at.group);
  p.WriteInteger("SRC_TASKNO", source.at.container);
  p.WriteInteger("PRJNO", target.at.project);
  p.WriteInteger("PARENT", target.at.group);
  p.WriteInteger("TASKNO", target.at.container);
  p.WriteBoolean("HASLOGFILE", has_body);
  TStreamData head_stream;
  head.WriteToStream(head_stream);
  p.WriteStream("HEAD", head_stream);
  p.WriteLongString("CONTENT", content);
  TCmdPacket reply;
  if (!peer.Exchange(SUB_SVR_COPY_TASK_LOG, p, LogFrames(log_dir, has_body, head.Files), reply) ||
      reply.Result != kResultOk) {
    WriteLogNoThrow(
        StrFormat("SUB_PRJ_COPY_TASK_LOG : Cannot copy log Prj:%d, Task:%d, Log:%d to Prj:%d, Task:%d "
                  "(%d)",
                  source.at.project, source.at.container, source.log, target.at.project, target.at.container,
                  reply.Result),
        kLogError);
    return std::nullopt;
  }
  reply.Params().Rewind();
  return Copied{reply.Params().ReadInteger("NEWNO", 0), reply.Params().ReadInteger("REFNUM", 0)};
}

// Reorders a thread that arrived in the target against the target log.
void ReorderArrived(ProjRequest& r, const Target& target, bool manifest, int32_t first_log) {
  r.store.Change([&](StoreTx& tx) {
    return ReorderLogThread(tx, {target.at, manifest, first_log, target.log, target.type});
  });
}

// Counts and stamps a container with now; its count.
int32_t Recount(ProjRequest& r, const ContainerRef& at, DateTime now) {
  return r.store.Change([&](StoreTx& tx) { return RecountLogs(tx.Db(), at, now); });
}

void CannotConnect(ProjRequest& r, const char* name, const Target& target) {
  r.log.level = kLogError;
  r.log.message =
      StrFormat("%s: (ID:%s, Handle: %d) : Cannot Connect Service Server %s:%d", name, r.UserID().c_str(),
                r.link ? r.link->Handle() : 0, target.host.c_str(), target.port);
}

bool ContainerThere(ProjRequest& r, const ContainerRef& at) {
  return r.store.Read([&](TDBControl& db) { return ContainerExists(db, at); });
}

}  // namespace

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
  const ContainerRef at{CheckProject(r, project, "PRJNO"), project, task};
  const ReorderOutcome outcome = r.store.Change([&](StoreTx& tx) {
    const ReorderOutcome done = ReorderLogThread(tx, {at, manifest, moved, target, *type});
    if (done == ReorderOutcome::kMoved) UpdateLogDate(tx.Db(), at, ChangeTimeNow());
    return done;
  });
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

void SubPrjMovTaskLog(ProjRequest& r) {
  // Named and unkeyed fields mixed: read in the order they were written.
  TStreamData& in = r.Params();
  Target target;
  target.host = in.ReadShortString("SVRADDR");
  target.port = in.ReadInteger("SVRPORT");
  const int32_t tar_project = in.ReadInteger("TAR_PRJNO", -1);
  const int32_t tar_group = in.ReadInteger("TAR_PARENT", -1);
  const int32_t tar_task = in.ReadInteger("TAR_TASKNO", -1);
  target.reorder = in.ReadBoolean("REORDER");
  if (target.reorder) {
    target.type = ReadReorderType(in);
    target.log_manifest = in.ReadBoolean("TAR_LOG_MANIFEST");
    target.log = in.ReadInteger("TAR_LOGNO");
  }
  const int32_t src_project = in.ReadInteger("SRC_PRJNO", -1);
  const int32_t src_group = in.ReadInteger("SRC_PARENT", -1);
  const int32_t src_task = in.ReadInteger("SRC_TASKNO", -1);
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
  LogPeer::CheckListed(r, target);
  if (!ContainerThere(r, source) || !ContainerThere(r, target.at)) {
    r.reply.Fail(kResultItemMissing);
    return;
  }

  LogPeer peer(target);
  struct Arrived {
    int32_t first_log;
    bool manifest;
  };
  std::vector<Arrived> arrived;
  if (!peer.Connect()) {
    CannotConnect(r, "SUB_PRJ_MOV_TASK_LOG", target);
  } else {
    for (const Thread& thread : threads) {
      const std::vector<int32_t> logs = r.store.Read(
          [&](TDBControl& db) { return ReadThreadLogs(db, source, thread.manifest, thread.ref_num); });
      int32_t ref_num = -1;
      for (const int32_t log : logs) {
        const std::optional<Copied> moved =
            MoveOneLog(r, peer, {source, log}, thread.manifest, target, ref_num);
        if (!moved) break;
        if (ref_num < 0) arrived.push_back({moved->no, thread.manifest});
        ref_num = moved->ref_num;
      }
    }
    if (target.reorder) {
      if (target.type == ReorderType::kUp) std::reverse(arrived.begin(), arrived.end());
      for (const Arrived& each : arrived) {
        if (each.manifest == target.log_manifest) ReorderArrived(r, target, each.manifest, each.first_log);
      }
    }
  }
  const DateTime now = ChangeTimeNow();
  TStreamData& out = r.reply.Params();
  out.WriteInteger("SRC_COUNT", Recount(r, source, now));
  out.WriteDateTime("SRC_DATE", now);
  out.WriteInteger("TAR_COUNT", Recount(r, target.at, now));
  out.WriteDateTime("TAR_DATE", now);
  r.reply.Reply(r.log.level == kLogError ? kResultFailed : kResultOk);
}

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
    CheckLogTexts(entry.head);
    entries.push_back(std::move(entry));
  }
  const ContainerRef source = ResolveContainer(r, src_project, src_group, src_task);
  target.at = ResolveContainer(r, tar_project, tar_group, tar_task);
  LogPeer::CheckListed(r, target);
  if (!ContainerThere(r, source) || !ContainerThere(r, target.at)) {
    r.reply.Fail(kResultItemMissing);
    return;
  }

  LogPeer peer(target);
  bool all_copied = false;
  bool any_copied = false;
  if (!peer.Connect()) {
    CannotConnect(r, "SUB_PRJ_COPY_TASK_LOG", target);
  } else {
    // Thread starts first, last to first, so that the first of the list
    // gets the newest thread; the first entry starts a thread whatever it was.
    if (!entries.empty()) entries.front().head.step = 0;
    bool failed = false;
    for (auto it = entries.rbegin(); it != entries.rend() && !failed; ++it) {
      if (it->head.step != 0) continue;
      const std::optional<Copied> copy = CopyOneLog(r, peer, {source, it->no}, it->head, attachments, target);
      failed = !copy;
      if (copy) {
        it->head.No = copy->no;
        it->head.ref_num = copy->ref_num;
        it->copied = true;
      }
    }
    // Then each reply, into the thread of the entry before it.
    for (size_t i = 1; i < entries.size() && !failed; ++i) {
      if (entries[i].head.step == 0) continue;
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
    any_copied = std::any_of(entries.begin(), entries.end(), [](const Entry& e) { return e.copied; });
    if (target.reorder && all_copied) {
      std::vector<const Entry*> starts;
      for (const Entry& entry : entries) {
        if (entry.head.step == 0) starts.push_back(&entry);
      }
      if (target.type != ReorderType::kUp) std::reverse(starts.begin(), starts.end());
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
    if (source.no < 1) Refuse("Refused: container " + std::to_string(source.no) + " cannot be pasted");
    CheckTextSize(source.name, kTitleColumnSize, "name");
    sources.push_back(std::move(source));
  }
  const int32_t src_checked = CheckProject(r, src_project, "SRC_PRJNO");
  if (src_checked != src_group) Refuse("Refused: \"SRC_PARENT\" is not the group of \"SRC_PRJNO\"");
  target.at = ResolveContainer(r, tar_project, tar_group, tar_task);
  LogPeer::CheckListed(r, target);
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
      if (delete_sources && skip_task == 0 && !ReadChildContainers(db, at).empty()) skip_task = source.no;
    }
  });
  TStreamData& out = r.reply.Params();
  if (skip_task != 0) {
    out.WriteInteger("TAR_COUNT", Recount(r, target.at, ChangeTimeNow()));
    out.WriteDateTime("TAR_DATE", ChangeTimeNow());
    out.WriteInteger("SKIP_TASK", skip_task);
    r.reply.Reply(kResultHasChildren);
    return;
  }

  LogPeer peer(target);
  std::vector<int32_t> pasted;  // the new thread starts, in order
  if (!peer.Connect()) {
    CannotConnect(r, "SUB_PRJ_COPY_TASK_LOG", target);
  } else {
    for (const Source& source : sources) {
      const ContainerRef from{src_group, src_project, source.no};
      TTaskLogHead start;
      start.Cdate = start.LastUp = ChangeTimeNow();
      start.UserID = r.UserID();
      start.UserNo = r.UserNo();
      start.Title = source.name;
      start.FontColor = source.font;
      start.BgColor = source.background;
      start.Priority = source.priority;
      const std::optional<Copied> thread = CopyOneLog(r, peer, {from, -1}, start, false, target);
      if (!thread) break;
      pasted.push_back(thread->no);
      const std::vector<TTaskLogHead> logs =
          r.store.Read([&](TDBControl& db) { return ReadContainerLogHeads(db, from); });
      bool copied_all = true;
      int32_t ans_num = 0;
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
      if (!copied_all) break;
      if (delete_sources) {
        r.transfers.AbortContainerTransfers(from.project, from.container);
        TrashBin trash(r.layout);
        r.store.Change([&](StoreTx& tx) { return DeleteContainer(tx, r.layout, trash, from); });
        trash.Empty();
      }
    }
    if (target.reorder) {
      if (target.type == ReorderType::kUp) std::reverse(pasted.begin(), pasted.end());
      for (const int32_t start : pasted) ReorderArrived(r, target, false, start);
    }
  }
  const DateTime now = ChangeTimeNow();
  if (!pasted.empty())
    r.store.Read([&](TDBControl& db) { WriteContainerChange(db, target.at, now, r.UserNo()); });
  out.WriteInteger("TAR_COUNT", Recount(r, target.at, now));
  out.WriteDateTime("TAR_DATE", now);
  r.reply.Reply(r.log.level == kLogError ? kResultFailed : kResultOk);
}

}  // namespace ksl
