// Clients that write logs through a project service while a backup is
// taken, and the check that the backup, restored on a new machine, serves
// each log of its snapshot with exactly the files of its row's version.
// Shared by the backup tests on a single server and on a cluster.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "admin/admin.h"
#include "admin_test_util.h"
#include "net/sock_client.h"
#include "projsvc/proj_server.h"
#include "projsvc/projsvc_test_util.h"
#include "protocol/commands.h"
#include "records/log.h"
#include "shared/fileutil.h"
#include "shared/packet.h"
#include "store/log_store.h"
#include "support/seeds.h"
#include "support/temp_dir.h"
#include "support/testdb.h"

namespace ksl::backup_test {

constexpr int32_t kProject = 3;
constexpr int32_t kUser = 12;
constexpr const char* kAttachment = "a.bin";
const int32_t kContainers[] = {0, 10, 11};
// Packed date 2021-03-04 05:06:08.
constexpr uint32_t kFileDate = (41u << 25) | (3u << 21) | (4u << 16) | (5u << 11) | (6u << 5) | 4u;

// The attachment of a log's version: its title repeated to a size of its own.
std::string AttachmentOf(const std::string& title) {
  const size_t size = 1024 + std::hash<std::string>{}(title) % (24 * 1024);
  std::string bytes;
  while (bytes.size() < size) bytes += title + "|";
  bytes.resize(size);
  return bytes;
}

std::string BodyOf(const std::string& title) { return test::LogBody("body of " + title); }

// One client of the service writing logs until told to stop: adds, changes
// (a new title, body and attachment: a new version) and deletes its own logs.
class Writer {
 public:
  Writer(int port, int id, std::atomic<bool>& stop, std::atomic<int>& done)
      : client_("127.0.0.1", port), id_(id), stop_(stop), done_(done), random_(static_cast<unsigned>(id)) {
    client_.UserNo = kUser;
    client_.UserID = "alice";
    client_.SessionID = test::MainServiceStandIn::kSessionId;
    client_.CodedKey = test::MainServiceStandIn::kKey ^ kUser;
  }

  void Run() {
    if (!client_.Connect(5000)) {
      failure_ = "cannot connect";
      return;
    }
    client_.SetReadTimeout(60000);
    while (!stop_.load() && failure_.empty()) {
      const unsigned dice = random_() % 10;
      if (logs_.size() < 3 || dice < 4) {
        Add();
      } else if (dice < 8) {
        Modify();
      } else {
        Delete();
      }
      ++done_;
    }
  }
  const std::string& Failure() const { return failure_; }

 private:
  struct Mine {
    int32_t container = 0;
    int32_t no = 0;
    std::string key;
    int version = 1;
  };

  std::string Title(const Mine& log) const { return log.key + " v" + std::to_string(log.version); }

  bool Exchange(TCmdPacket& request, const std::string* attachment, TCmdPacket& reply) {
    request.SessionID = client_.SessionID;
    request.CodedKey = client_.CodedKey;
    request.UserID = client_.UserID;
    request.UserNo = client_.UserNo;
    TCmdPacket early;
    if (client_.Send(request) != kIoOk || client_.Receive(early) != kIoOk) return Fail("no early reply");
    if (early.Result != kResultOk) return Fail("early reply " + std::to_string(early.Result));
    if (attachment != nullptr) {
      const std::string path = upload_.File(kAttachment);
      test::WriteFileText(path, *attachment);
      if (SendFile(path, *client_.Conn()) != kIoOk) return Fail("cannot send the attachment");
    }
    if (client_.Receive(reply) != kIoOk) return Fail("no reply");
    reply.Params().Rewind();
    return true;
  }

  bool Fail(const std::string& why) {
    failure_ = why;
    return false;
  }

  // An add or a change of the log: its header, body and text at its
  // version, the attachment sent as a frame.
  TCmdPacket Version(uint16_t sub_command, const Mine& log, std::string& attachment) const {
    const std::string title = Title(log);
    TCmdPacket request(CMD_PRJ, 0, 0, "", 0, sub_command);
    TStreamData& p = request.Params();
    p.WriteInteger("PRJNO", kProject);
    p.WriteInteger("PARENT", kProject);
    p.WriteInteger("TASK_NO", log.container);
    TTaskLogHead head;
    head.No = log.no;
    head.Title = title;
    head.UserID = "alice";
    head.UserNo = kUser;
    attachment = AttachmentOf(title);
    head.Files.Add(kAttachment, static_cast<uint32_t>(attachment.size()), kFileDate);
    TStreamData head_stream;
    head.WriteToStream(head_stream);
    p.WriteStream("HEAD", head_stream);
    p.WriteBoolean("BODY_CHANGED", true);
    MemoryStream body;
    body.Write(BodyOf(title));
    p.WriteStream("BODY", body);
    MemoryStream text;
    text.Write("text of " + title);
    p.WriteStream("TEXT", text);
    return request;
  }

  void Add() {
    Mine log;
    log.container = kContainers[random_() % 3];
    log.key = "w" + std::to_string(id_) + "-" + std::to_string(next_++);
    std::string attachment;
    TCmdPacket request = Version(SUB_PRJ_ADD_TASK_LOG, log, attachment);
    TCmdPacket reply;
    if (!Exchange(request, &attachment, reply)) return;
    if (reply.Result != kResultOk) {
      Fail("add answered " + std::to_string(reply.Result));
      return;
    }
    log.no = reply.Params().ReadInteger("NO", 0);
    logs_.push_back(log);
  }

  void Modify() {
    Mine& log = logs_[random_() % logs_.size()];
    ++log.version;
    std::string attachment;
    TCmdPacket request = Version(SUB_PRJ_MODIFY_LOG, log, attachment);
    TCmdPacket reply;
    if (Exchange(request, &attachment, reply) && reply.Result != kResultOk) {
      Fail("modify answered " + std::to_string(reply.Result));
    }
  }

  void Delete() {
    const size_t at = random_() % logs_.size();
    const Mine log = logs_[at];
    logs_.erase(logs_.begin() + static_cast<std::ptrdiff_t>(at));
    TCmdPacket request(CMD_PRJ, 0, 0, client_.UserID, kUser, SUB_PRJ_DEL_LOG);
    request.SessionID = client_.SessionID;
    request.CodedKey = client_.CodedKey;
    TStreamData& p = request.Params();
    p.WriteInteger("PRJNO", kProject);
    p.WriteInteger("PARENT", kProject);
    p.WriteInteger("TASKNO", log.container);
    p.WriteWord("CNT", 1);
    p.WriteInteger(log.no);
    TCmdPacket reply;
    if (client_.Send(request) != kIoOk || client_.Receive(reply) != kIoOk) {
      Fail("no reply to a delete");
    } else if (reply.Result != kResultOk) {
      Fail("delete answered " + std::to_string(reply.Result));
    }
  }

  TSockClient client_;
  const int id_;
  std::atomic<bool>& stop_;
  std::atomic<int>& done_;
  std::mt19937 random_;
  test::TempDir upload_;
  std::vector<Mine> logs_;
  int next_ = 1;
  std::string failure_;
};

// The rows the writers need: the main service's server row, project 3
// "Alpha" with containers 10 and 11, and the group's number file.
inline void SeedWritersProject(TDBControl& db, int main_port, const TSvrPrjConfig& config) {
  testdb::SeedServer(db, 1, 0, "127.0.0.1", main_port);
  testdb::SeedProject(db, testdb::ProjectSeed(kProject, kProject, "Alpha"));
  testdb::SeedContainer(db, testdb::ContainerSeed(kProject, 10, 0, "Plan"));
  testdb::SeedContainer(db, testdb::ContainerSeed(kProject, 11, 0, "Draft"));
  ASSERT_TRUE(SaveMaxNo(LogStoreLayout(LogStoreRoot(config)).GroupDir(kProject), 11));
}

// A log's body and attachment as a service serves them; "" when it has none.
struct Served {
  std::string body;
  std::string attachment;
  std::vector<std::string> names;
};
inline Served Serve(TSockClient& client, int32_t container, int32_t log) {
  Served served;
  TCmdPacket content(CMD_PRJ, client.SessionID, client.CodedKey, client.UserID, client.UserNo,
                     SUB_PRJ_GET_LOG_CONTENT);
  TStreamData& p = content.Params();
  p.WriteInteger("PRJNO", kProject);
  p.WriteInteger("PARENT", kProject);
  p.WriteInteger("TASKNO", container);
  p.WriteInteger("LOGNO", log);
  p.WriteBoolean("ISREAD", true);
  TCmdPacket reply;
  EXPECT_EQ(client.Send(content), kIoOk);
  EXPECT_EQ(client.Receive(reply), kIoOk);
  EXPECT_EQ(reply.Result, kResultOk);
  reply.Params().Rewind();
  MemoryStream body;
  reply.Params().ReadStream("BODY", body);
  served.body = body.Bytes();

  TCmdPacket list(CMD_PRJ, client.SessionID, client.CodedKey, client.UserID, client.UserNo,
                  SUB_PRJ_LOG_ATTACH_LIST);
  list.Params().WriteInteger("PRJNO", kProject);
  list.Params().WriteInteger("PARENT", kProject);
  list.Params().WriteInteger("TASKNO", container);
  list.Params().WriteInteger("LOGNO", log);
  EXPECT_EQ(client.Send(list), kIoOk);
  EXPECT_EQ(client.Receive(reply), kIoOk);
  reply.Params().Rewind();
  TFiles files;
  files.ReadFromStream(reply.Params());
  for (int i = 0; i < files.Count(); ++i) served.names.push_back(files.Get(i).FileName);

  TCmdPacket file(CMD_PRJ, client.SessionID, client.CodedKey, client.UserID, client.UserNo,
                  SUB_PRJ_GET_LOG_FILE);
  file.Params().WriteInteger("PRJNO", kProject);
  file.Params().WriteInteger("PARENT", kProject);
  file.Params().WriteInteger("TASKNO", container);
  file.Params().WriteInteger("LOGNO", log);
  file.Params().WriteShortString("FILE", kAttachment);
  EXPECT_EQ(client.Send(file), kIoOk);
  EXPECT_EQ(client.Receive(reply), kIoOk);
  if (reply.Result == kResultOk) {
    MemoryStream bytes;
    EXPECT_EQ(RecvStreamFrame(*client.Conn(), bytes), kIoOk);
    served.attachment = bytes.Bytes();
  }
  return served;
}

// Restores the backup in `archive` into a fresh database and program
// folder and asks a service there for every log of the snapshot
// (`snapshot_logs` of them). `db` drops the restore's leftovers.
inline void ExpectRestoreServesTheSnapshot(TDBControl& db, const std::string& archive,
                                           int64_t snapshot_logs) {
  // A new machine: its own program folder and database.
  testdb::TestDatabase restored_db("admin_restored");
  test::TempDir home2;
  TSvrPrjConfig config2 = test::MakeInstallation(home2.path(), restored_db);
  const admin::RestoreResult restored = admin::Restore({archive, home2.path(), false});
  EXPECT_TRUE(restored.verify.Clean()) << admin::DescribeVerify(restored.verify);
  if (!restored.old_database.empty()) {
    db.SetSQL("drop database `" + restored.old_database + "`");
    db.ExecSQL();
  }

  // The restored rows are the snapshot's, and each is served with the
  // files of its own version.
  TDBControl rows(restored_db.Settings());
  rows.Connect();
  rows.SetSQL("select TaskNo, No, Title from tblTaskLog order by TaskNo, No");
  std::vector<std::tuple<int32_t, int32_t, std::string>> logs;
  rows.ForEachRow([&logs](const DbRow& row) {
    logs.emplace_back(row[0].AsInteger(), row[1].AsInteger(), row[2].AsString());
  });
  ASSERT_EQ(static_cast<int64_t>(logs.size()), snapshot_logs);
  TSockProjSvr server2(config2);
  server2.Start(0);
  TSockClient client("127.0.0.1", server2.Port());
  client.UserNo = kUser;
  client.UserID = "alice";
  client.SessionID = test::MainServiceStandIn::kSessionId;
  client.CodedKey = test::MainServiceStandIn::kKey ^ kUser;
  ASSERT_TRUE(client.Connect(5000));
  client.SetReadTimeout(20000);
  for (const auto& [container, no, title] : logs) {
    SCOPED_TRACE(title);
    const Served served = Serve(client, container, no);
    EXPECT_EQ(served.body, BodyOf(title));
    EXPECT_EQ(served.names, std::vector<std::string>{kAttachment});
    EXPECT_EQ(served.attachment, AttachmentOf(title));
    if (::testing::Test::HasFailure()) break;
  }
}

}  // namespace ksl::backup_test
