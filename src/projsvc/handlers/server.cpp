// CMD_SERVER requests from other services: logs moved or copied in, the expiry sweep.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/peer_check.h"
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

// Whether the host names this machine: a loopback address, an address of
// one of its interfaces, or a name that resolves to one of them.
bool IsThisMachine(const std::string& host) {
  std::vector<std::string> own;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) == 0) {
    for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
      if (a->ifa_addr == nullptr) continue;
      char text[INET6_ADDRSTRLEN] = {};
      if (a->ifa_addr->sa_family == AF_INET) {
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text);
      } else if (a->ifa_addr->sa_family == AF_INET6) {
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(a->ifa_addr)->sin6_addr, text,
                    sizeof text);
      } else {
        continue;
      }
      own.emplace_back(text);
    }
    ::freeifaddrs(list);
  }
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return false;
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> guard(found, ::freeaddrinfo);
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    if (::getnameinfo(a->ai_addr, a->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0)
      continue;
    if (IsLoopbackAddress(text) || ServerCallAllowed(text, own)) return true;
  }
  return false;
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
  TStreamData& in = r.Params();
  const int32_t old_project = in.ReadInteger("OLD_PRJNO", -1);
  const int32_t old_group = in.ReadInteger("OLD_PARENT", -1);
  const int32_t old_task = in.ReadInteger("OLD_TASKNO", -1);
  const int32_t old_log = in.ReadInteger("OLD_LOGNO", -1);
  in.ReadBoolean("MANIFEST");
  const int32_t new_project = in.ReadInteger("NEW_PRJNO", -1);
  const int32_t new_group = in.ReadInteger("NEW_PARENT", -1);
  const int32_t new_task = in.ReadInteger("NEW_TASKNO", -1);
  const int32_t new_ref = in.ReadInteger("NEW_REFNO", -1);
  PeerFiles files;
  files.body = in.ReadBoolean("HASLOGFILE");
  const int32_t count = in.ReadInteger("FILE_CNT", 0);
  // A short string takes at least its tag and length byte.
  if (count < 0 || static_cast<size_t>(count) > (in.Size() - std::min(in.Size(), in.Position())) / 2) {
    RefuseUncountable(r,
                      "Refused: \"FILE_CNT\" " + std::to_string(count) + " is more than the request holds");
    return;
  }
  for (int32_t i = 0; i < count; ++i) files.names.push_back(in.ReadShortString());

  // Every announced frame is read before anything is checked.
  TransferGuard busy(r.transfers, kTransferWrite, new_group, r.link, "", -1, new_task, new_project);
  LogUpload upload(r.layout, r.temp_dir, "peer");
  const bool names_ok = ReceivePeerFiles(r, busy, upload, files);
  if (!r.frames.InStep()) {
    RefuseUncountable(r, "Refused: the files of the log did not arrive");
    return;
  }
  if (!names_ok) Refuse("Refused: an attachment name is not a bare file name");
  const LogRef from{ResolveContainer(r, old_project, old_group, old_task), CheckItemNo(old_log, "OLD_LOGNO")};
  const ContainerRef to = ResolveContainer(r, new_project, new_group, new_task);

  upload.MoveIntoStore();
  TrashBin trash(r.layout);
  struct Outcome {
    bool found = false;
    int32_t no = 0;
    int32_t ref_num = 0;
  };
  const Outcome moved = r.store.Change([&](StoreTx& tx) {
    TDBControl& db = tx.Db();
    Outcome out;
    if (!LockLogContainer(tx, to)) return out;
    const TTaskLogHeadRefNum place = ReadLogPosition(db, from);
    if (place.No < 0) return out;
    out.found = true;
    out.no = AllocateLogNo(tx, r.layout, to);
    out.ref_num = new_ref < 0 ? MaxRefNum(db, to, place.Manifest) + 1 : new_ref;
    RelocateLogRow(db, {from, {to, out.no}, out.ref_num, ChangeTimeNow()});
    // The source's clients drop it with their next list.
    RecordDeletion(db, from);
    upload.PlaceAsNewLog(tx, trash, r.layout, {to, out.no});
    return out;
  });
  trash.Empty();
  if (!moved.found) {
    r.reply.Fail(kResultItemMissing);
    return;
  }
  r.reply.Params().WriteInteger("NEWNO", moved.no);
  r.reply.Params().WriteInteger("NEWREFNO", moved.ref_num);
  r.reply.Reply();
}

void SubSvrCopyTaskLog(ProjRequest& r) {
  TStreamData& in = r.Params();
  in.ReadInteger("SRC_PRJNO");
  in.ReadInteger("SRC_PARENT");
  in.ReadInteger("SRC_TASKNO");
  const int32_t project = in.ReadInteger("PRJNO", -1);
  const int32_t group = in.ReadInteger("PARENT", -1);
  const int32_t task = in.ReadInteger("TASKNO", -1);
  PeerFiles files;
  files.body = in.ReadBoolean("HASLOGFILE");
  TStreamData head_stream;
  in.ReadStream("HEAD", head_stream);
  TTaskLogHead head;
  head.ReadFromStream(head_stream);
  const std::string content = JoinLines(in.ReadLongString("CONTENT"));
  for (int i = 0; i < head.Files.Count(); ++i) {
    files.names.push_back(head.Files.Get(i).FileName);
    files.dates.push_back(head.Files.Get(i).FileDate);
  }

  TransferGuard busy(r.transfers, kTransferWrite, group, r.link, "", -1, task, project);
  LogUpload upload(r.layout, r.temp_dir, "peer");
  const bool names_ok = ReceivePeerFiles(r, busy, upload, files);
  if (!r.frames.InStep()) {
    RefuseUncountable(r, "Refused: the files of the log did not arrive");
    return;
  }
  if (!names_ok) Refuse("Refused: an attachment name is not a bare file name");
  CheckLogTexts(head);
  const ContainerRef to = ResolveContainer(r, project, group, task);

  upload.MoveIntoStore();
  // What arrived, not what the sender counted: a file that failed is not here.
  head.Size = ClampSize(upload.Size());
  TrashBin trash(r.layout);
  const bool added = r.store.Change([&](StoreTx& tx) {
    TDBControl& db = tx.Db();
    if (!LockLogContainer(tx, to)) return false;
    head.No = AllocateLogNo(tx, r.layout, to);
    if (head.step == 0) {
      head.ref_num = MaxRefNum(db, to, head.Manifest) + 1;
      head.ans_num = 0;
    }
    head.Cdate = head.LastUp = ChangeTimeNow();
    head.View = 0;
    InsertLogRow(db, to, head, content);
    upload.PlaceAsNewLog(tx, trash, r.layout, {to, head.No});
    return true;
  });
  trash.Empty();
  if (!added) {
    r.reply.Fail(kResultItemMissing);
    return;
  }
  r.reply.Params().WriteInteger("NEWNO", head.No);
  r.reply.Params().WriteInteger("REFNUM", head.ref_num);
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
        swept += static_cast<int64_t>(RemoveLogs(r, at,
                                                 {logs.begin() + static_cast<std::ptrdiff_t>(from),
                                                  logs.begin() + static_cast<std::ptrdiff_t>(to)})
                                          .size());
      }
    }
  }
  r.log.message = StrFormat("Server #%d : %lld expired logs deleted", server, static_cast<long long>(swept));
}

}  // namespace ksl
