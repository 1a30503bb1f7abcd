// CMD_SERVER requests from other services: logs moved or copied in, the expiry sweep.
#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/this_machine.h"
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
#include "store/deletions.h"
#include "store/folders.h"
#include "store/log_store.h"
#include "store/logs.h"
#include "store/servers.h"
#include "store/store.h"

namespace ksl {
namespace {

// Logs expire after at most this many days.
constexpr int32_t kMaxExpireDays = 36500;
// Expired logs deleted per change, so the lock is never held for long.
constexpr size_t kExpiryBatch = 500;

// What a peer announced after its request: the body when it has one, then
// one frame per attachment name, in order.
struct PeerFiles {
  bool body = false;
  std::vector<std::string> names;
  std::vector<uint32_t> dates;  // empty: none sent
};

// Receives every announced frame into the upload. A frame that fails is
// logged and the next is still read, as long as the connection stays in
// step; a name that is not bare is not written anywhere (its frame is read
// through) and makes the request fail afterwards.
bool ReceivePeerFiles(ProjRequest& r, TransferGuard& busy, LogUpload& upload, const PeerFiles& files) {
  if (files.body && ReceiveFrame(r, busy, kLogBodyFileName, upload.BodyPath()) != kIoOk) {
    WriteLogNoThrow("Log Content File Receive Error : " + upload.Dir(), kLogError);
  }
  bool names_ok = true;
  for (size_t i = 0; i < files.names.size() && r.frames.InStep(); ++i) {
    const std::string& name = files.names[i];
    if (!IsBareFileName(name)) {
      names_ok = false;
      r.frames.SkipFrame();
      continue;
    }
    const std::string path = upload.AttachmentPath(name);
    if (ReceiveFrame(r, busy, name, path) != kIoOk) {
      WriteLogNoThrow("File Receive Error : Dir:" + upload.Dir() + "File:" + name, kLogError);
    } else if (i < files.dates.size()) {
      SetFileStamp(path, static_cast<int32_t>(files.dates[i]));
    }
  }
  return names_ok;
}

// A request whose frames cannot be counted: answered 255, and the
// connection ends, since what follows cannot be told from a request.
void RefuseUncountable(ProjRequest& r, const std::string& why) {
  r.log.level = kLogError;
  r.log.message = why;
  r.reply.Fail(kResultFailed);
  if (r.link) r.link->Disconnect();
}

// Whether the project service row `no` of the server table is this
// service: its port and an address of this machine.
bool IsThisServer(ProjRequest& r, int32_t no) {
  const std::vector<ProjectServer> servers =
      r.store.Read([](TDBControl& db) { return ReadProjectServers(db); });
  const auto row =
      std::find_if(servers.begin(), servers.end(), [no](const ProjectServer& s) { return s.no == no; });
  return row != servers.end() && r.service_port != 0 && row->port == r.service_port &&
         IsThisMachine(row->address);
}

}  // namespace

void SubSvrMoveTaskLog(ProjRequest& r) {
  MoveLogRequest req;
  if (!req.Read(r.Params())) {
    RefuseUncountable(r, "Refused: \"FILE_CNT\" is more than the request holds");
    return;
  }
  PeerFiles files;
  files.body = req.has_body;
  files.names = req.files;

  // Every announced frame is read before anything is checked.
  TransferGuard busy(r.transfers, kTransferWrite, req.new_group, r.link, "", -1, req.new_task,
                     req.new_project);
  LogUpload upload(r.layout, r.temp_dir, "peer");
  const bool names_ok = ReceivePeerFiles(r, busy, upload, files);
  if (!r.frames.InStep()) {
    RefuseUncountable(r, "Refused: the files of the log did not arrive");
    return;
  }
  if (!names_ok) Refuse("Refused: an attachment name is not a bare file name");
  const LogRef from{ResolveContainer(r, req.old_project, req.old_group, req.old_task),
                    CheckItemNo(req.old_log, "OLD_LOGNO")};
  const ContainerRef to = ResolveContainer(r, req.new_project, req.new_group, req.new_task);

  const RelocatedLog moved = MoveLogWithFiles(r.store, r.layout, upload, from, to, req.new_ref);
  if (!moved.found) {
    r.reply.Fail(kResultItemMissing);
    return;
  }
  MoveLogReply{moved.no, moved.ref_num}.Write(r.reply.Params());
  r.reply.Reply();
}

void SubSvrCopyTaskLog(ProjRequest& r) {
  CopyLogRequest req;
  req.Read(r.Params());
  TTaskLogHead& head = req.head;
  const std::string content = JoinLines(req.content);
  PeerFiles files;
  files.body = req.has_body;
  for (int i = 0; i < head.Files.Count(); ++i) {
    files.names.push_back(head.Files.Get(i).FileName);
    files.dates.push_back(head.Files.Get(i).FileDate);
  }

  TransferGuard busy(r.transfers, kTransferWrite, req.group, r.link, "", -1, req.task, req.project);
  LogUpload upload(r.layout, r.temp_dir, "peer");
  const bool names_ok = ReceivePeerFiles(r, busy, upload, files);
  if (!r.frames.InStep()) {
    RefuseUncountable(r, "Refused: the files of the log did not arrive");
    return;
  }
  if (!names_ok) Refuse("Refused: an attachment name is not a bare file name");
  CheckLogTexts(head);
  const ContainerRef to = ResolveContainer(r, req.project, req.group, req.task);

  // What arrived, not what the sender counted: a file that failed is not here.
  head.Size = ClampSize(upload.Size());
  NewLog log{head, content, r.UserNo(), LogPlacement::kAsSent};
  AddLogResult added;
  AddLogWithFiles(r.store, r.layout, to, log, upload, added);
  if (!added.container_found) {
    r.reply.Fail(kResultItemMissing);
    return;
  }
  CopyLogReply{log.head.No, log.head.ref_num}.Write(r.reply.Params());
  r.reply.Reply();
}

void SubSvrDelExpiredLog(ProjRequest& r) {
  const int32_t server = r.Params().ReadInteger("NO", -1);
  // The logs' rows are shared, their folders are not: another server's logs
  // are that server's to sweep.
  if (!IsThisServer(r, server)) {
    r.log.level = kLogError;
    r.log.message = StrFormat("Server #%d is not this project service", server);
    return;
  }
  const DateTime now = DateTime::Now();
  const std::vector<ServerProject> projects =
      r.store.Read([&](TDBControl& db) { return ReadServerProjects(db, server); });
  if (projects.empty()) {
    r.log.message = StrFormat("Server #%d does not have any project", server);
    return;
  }
  int64_t swept = 0;
  for (const ServerProject& project : projects) {
    std::vector<ExpiringContainer> expiring;
    r.store.Read([&](TDBControl& db) {
      const int32_t own = ReadProjectLogExpire(db, project.project);
      if (own > 0) expiring.push_back({0, own});
      for (const ExpiringContainer& each : ReadExpiringContainers(db, project.project))
        expiring.push_back(each);
    });
    for (const ExpiringContainer& each : expiring) {
      const ContainerRef at{project.group, project.project, each.container};
      const DateTime expire = now.AddDays(-std::min(each.days, kMaxExpireDays));
      const std::vector<int32_t> logs =
          r.store.Read([&](TDBControl& db) { return ReadExpiredLogs(db, at, expire); });
      if (logs.empty()) continue;
      TransferGuard busy(r.transfers, kTransferWrite, at.group, r.link, "", -1, at.container, at.project);
      for (size_t from = 0; from < logs.size(); from += kExpiryBatch) {
        const size_t to = std::min(logs.size(), from + kExpiryBatch);
        const std::vector<int32_t> batch(logs.begin() + static_cast<std::ptrdiff_t>(from),
                                         logs.begin() + static_cast<std::ptrdiff_t>(to));
        swept += static_cast<int64_t>(RemoveLogs(r, at, batch, expire).size());
      }
    }
  }
  r.log.message = StrFormat("Server #%d : %lld expired logs deleted", server, static_cast<long long>(swept));
}

}  // namespace ksl
