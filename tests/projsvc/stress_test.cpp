// Many clients at once on many projects of one project service, over real
// connections: containers added, moved (within their group and to another
// group) and deleted, logs added and deleted. Every request must succeed, and
// afterwards the rows and the log store must hold together: numbers unique
// in each group, every tree connected with the right TreeParentNos, nothing a
// client was told it has missing, and verify clean (log counts, folders,
// number files).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "admin/admin.h"
#include "client/project_client.h"
#include "net/sock_client.h"
#include "projsvc/proj_server.h"
#include "projsvc_test_util.h"
#include "protocol/commands.h"
#include "records/log.h"
#include "records/task.h"
#include "shared/log.h"
#include "store/refs.h"
#include "support/seeds.h"
#include "support/testdb.h"

namespace ksl {
namespace {

// Sixteen clients each send 80 requests, all of them concurrently against one server.
constexpr int kClients = 16;
constexpr int kRequestsPerClient = 80;
// Groups, each with a sub-project one above the group's number: container
// numbers are shared by the two.
constexpr int32_t kGroups[] = {3, 7, 11, 15};

// Lists the top-level ContainerRef of each group project and its sub-project: eight in all for the
// four groups.
std::vector<ContainerRef> Projects() {
  std::vector<ContainerRef> projects;
  for (const int32_t group : kGroups) {
    projects.push_back({group, group, 0});
    projects.push_back({group, group + 1, 0});
  }
  return projects;
}

// What one client was told it has: the containers it added and still keeps
// where it put them, each with its logs.
struct Kept {
  // The container's ref; its container number is filled from the server's reply to the add.
  ContainerRef at;
  int32_t parent = 0;  // 0: the project's top level
  // Counts only this client's containers below it. AnyLeaf relies on it to avoid moving or
  // deleting a container that still has children.
  int children = 0;    // the client's own containers below it
  std::string name;
  // Log numbers the server returned, newest last; DeleteLog removes from the back.
  std::vector<int32_t> logs;
};

// Drives one connection through a random mix of requests and records only what succeeded. This
// lets the test compare its own view against the database afterwards.
class Client {
 public:
  // A fixed seed per index makes each client's sequence of choices repeatable between runs.
  Client(int port, int index) : index_(index), random_(static_cast<unsigned>(index) * 7919u + 1u) {
    const int32_t user_no = 100 + index;
    client_ = test::ConnectAs(port, user_no, "user" + std::to_string(index),
                              test::MainServiceStandIn::kKey ^ user_no, 60000);
  }

  // Out of 100: 0–34 add, 35–59 add a log, 60–69 delete a log, 70–84 move and 85–99 delete. An
  // empty kept_ forces an add, so Any and AnyLeaf never pick from an empty vector.
  void Run() {
    for (int i = 0; i < kRequestsPerClient; ++i) {
      const int pick = Between(0, 99);
      if (pick < 35 || kept_.empty()) {
        Add();
      } else if (pick < 60) {
        AddLog(Any());
      } else if (pick < 70) {
        DeleteLog(Any());
      } else if (pick < 85) {
        Move(AnyLeaf());
      } else {
        Delete(AnyLeaf());
      }
    }
  }

  const std::vector<Kept>& KeptContainers() const { return kept_; }
  const std::map<std::string, int>& Done() const { return done_; }

 private:
  int Between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
  // Only called when kept_ is non-empty. Run's forced add guarantees this.
  Kept& Any() { return kept_[static_cast<size_t>(Between(0, static_cast<int>(kept_.size()) - 1))]; }
  // Any non-empty set of containers whose parents are among them has at least one with no
  // children, so leaves is never empty here.
  Kept& AnyLeaf() {
    std::vector<size_t> leaves;
    for (size_t i = 0; i < kept_.size(); ++i) {
      if (kept_[i].children == 0) leaves.push_back(i);
    }
    return kept_[leaves[static_cast<size_t>(Between(0, static_cast<int>(leaves.size()) - 1))]];
  }

  // Sends one request and reads one reply. Send or receive failures are recorded, but the reply is
  // still returned for Succeeded to judge.
  TCmdPacket Ask(uint16_t sub_command, const std::function<void(TStreamData&)>& fill, const char* what) {
    TCmdPacket request(CMD_PRJ, client_->SessionID, client_->CodedKey, client_->UserID, client_->UserNo,
                       sub_command);
    fill(request.Params());
    TCmdPacket reply;
    EXPECT_EQ(client_->Send(request), kIoOk) << what;
    EXPECT_EQ(client_->Receive(reply), kIoOk) << what;
    return reply;
  }
  // Counts the success under the first word of what. For example, "add c3-5" counts as "add" and
  // "deletelog 12 of c3-5" counts as "deletelog".
  bool Succeeded(const TCmdPacket& reply, const std::string& what) {
    EXPECT_EQ(reply.Result, kResultOk) << "client " << index_ << ": " << what;
    if (reply.Result != kResultOk) return false;
    ++done_[what.substr(0, what.find(' '))];
    return true;
  }

  // Adds a container to a random project. When this client already keeps containers in that
  // project, half the time one of them becomes the parent.
  void Add() {
    const std::vector<ContainerRef> projects = Projects();
    Kept added;
    added.at = projects[static_cast<size_t>(Between(0, static_cast<int>(projects.size()) - 1))];
    std::vector<size_t> here;
    for (size_t i = 0; i < kept_.size(); ++i) {
      // Parents are chosen only within the same project, because TreeParent holds a container
      // number of that project.
      if (kept_[i].at.project == added.at.project) here.push_back(i);
    }
    Kept* parent = nullptr;
    if (!here.empty() && Between(0, 1) == 1)
      parent = &kept_[here[static_cast<size_t>(Between(0, static_cast<int>(here.size()) - 1))]];
    if (parent != nullptr) added.parent = parent->at.container;
    // Names look like "c4-7": client index, then a per-client counter. That makes them unique
    // across all clients, which Forget and the final checks rely on.
    added.name = "c" + std::to_string(index_) + "-" + std::to_string(++made_);
    TCmdPacket reply = Ask(
        SUB_PRJ_ADD_TASK,
        [&](TStreamData& p) {
          p.WriteWord("TASKPOS", 2);
          p.WriteInteger("PRJNO", added.at.project);
          // PARENT carries the group number, not the tree parent; the tree parent travels in INFO.
          p.WriteInteger("PARENT", added.at.group);
          TTaskInfoData task;
          task.Name = added.name;
          task.TreeParent = added.parent;
          TStreamData info;
          task.WriteToStream(info);
          p.WriteStream("INFO", info);
          p.WriteBoolean("PRJ_VIEW", false);
        },
        "add");
    // A failed add changes nothing here, so the client's view still matches what the server
    // confirmed.
    if (!Succeeded(reply, "add " + added.name)) return;
    reply.Params().Rewind();
    added.at.container = reply.Params().ReadInteger("NO", 0);
    // The parent's child count rises only after the server accepted the add.
    if (parent != nullptr) ++parent->children;
    kept_.push_back(added);
  }

  // Builds the request itself instead of using Ask, because the server answers a log add with two
  // replies: an early one, then the final one carrying the log number.
  void AddLog(Kept& at) {
    TCmdPacket request(CMD_PRJ, client_->SessionID, client_->CodedKey, client_->UserID, client_->UserNo,
                       SUB_PRJ_ADD_TASK_LOG);
    TStreamData& p = request.Params();
    p.WriteInteger("PRJNO", at.at.project);
    p.WriteInteger("PARENT", at.at.group);
    p.WriteInteger("TASK_NO", at.at.container);
    TTaskLogHead head;
    head.Title = "log of " + at.name;
    head.Priority = 1;
    head.UserID = client_->UserID;
    head.UserNo = client_->UserNo;
    TStreamData head_stream;
    head.WriteToStream(head_stream);
    p.WriteStream("HEAD", head_stream);
    p.WriteStream("BODY", client::TextBody("body of " + at.name));
    MemoryStream text;
    text.Write("text\n");
    p.WriteStream("TEXT", text);
    TCmdPacket early;
    TCmdPacket reply;
    // ASSERT inside a void member returns from AddLog only, so a broken send just skips this
    // request.
    ASSERT_EQ(client_->Send(request), kIoOk);
    ASSERT_EQ(client_->Receive(early), kIoOk);
    // The final reply is read only after the early one succeeded.
    if (!Succeeded(early, "early reply to a log for " + at.name)) return;
    ASSERT_EQ(client_->Receive(reply), kIoOk);
    if (!Succeeded(reply, "log for " + at.name)) return;
    reply.Params().Rewind();
    at.logs.push_back(reply.Params().ReadInteger("NO", 0));
  }

  // Deletes the container's newest log; a container with no logs sends nothing.
  void DeleteLog(Kept& at) {
    if (at.logs.empty()) return;
    const int32_t log = at.logs.back();
    const TCmdPacket reply = Ask(
        SUB_PRJ_DEL_LOG,
        [&](TStreamData& p) {
          p.WriteInteger("PRJNO", at.at.project);
          p.WriteInteger("PARENT", at.at.group);
          p.WriteInteger("TASKNO", at.at.container);
          p.WriteWord("CNT", 1);
          // CNT gives the count of log numbers that follow; here it is one unnamed integer.
          p.WriteInteger(log);
        },
        "delete log");
    // The log is forgotten only when the server confirms, so kept logs stay equal to the rows
    // expected later.
    if (Succeeded(reply, "deletelog " + std::to_string(log) + " of " + at.name)) at.logs.pop_back();
  }

  // Moves a leaf to the top level of any project, in its group or another;
  // the client forgets it then, since a move to another project numbers it
  // anew.
  void Move(Kept& leaf) {
    // The target may be the leaf's own project, another project in its group, or a project of
    // another group.
    const std::vector<ContainerRef> projects = Projects();
    const ContainerRef target =
        projects[static_cast<size_t>(Between(0, static_cast<int>(projects.size()) - 1))];
    const TCmdPacket reply = Ask(
        SUB_PRJ_MOV_TASK,
        [&](TStreamData& p) {
          p.WriteInteger("SRC_PNO", leaf.at.group);
          p.WriteInteger("SRC_PRJ", leaf.at.project);
          p.WriteInteger("TARGET_PNO", target.group);
          p.WriteInteger("TARGET_PRJ", target.project);
          p.WriteBoolean("NEW_OWNER", false);
          p.WriteInteger("Tar_Order", 1);
          TTaskAddrInfo parent;
          // Parent number 0 with address "0|" places the moved container at the target's top
          // level. That matches the top-level TreeParentNos the final checks expect.
          parent.No = 0;
          parent.AddrNos = "0|";
          parent.WriteToStream(p);
          p.WriteInteger("CNT", 1);
          TTaskAddrInfo item;
          item.No = leaf.at.container;
          item.WriteToStream(p);
        },
        "move");
    if (Succeeded(reply, "move " + leaf.name + " to project " + std::to_string(target.project))) {
      // Records name, target project and current log count. After the move, the container can only
      // be found by name in its new project.
      moved_.push_back({leaf.name, target.project, static_cast<int32_t>(leaf.logs.size())});
      Forget(leaf);
    }
  }

  void Delete(Kept& leaf) {
    const TCmdPacket reply = Ask(
        SUB_PRJ_DEL_TASK,
        [&](TStreamData& p) {
          p.WriteInteger("PRJNO", leaf.at.project);
          p.WriteInteger("PARENT", leaf.at.group);
          p.WriteInteger("TASKNO", leaf.at.container);
        },
        "delete");
    if (Succeeded(reply, "delete " + leaf.name)) Forget(leaf);
  }

  // First lowers the former parent's child count, matched by container number within the leaf's
  // project. Then it removes the entry by its unique name.
  void Forget(const Kept& leaf) {
    for (Kept& each : kept_) {
      if (leaf.parent != 0 && each.at.project == leaf.at.project && each.at.container == leaf.parent)
        --each.children;
    }
    const std::string name = leaf.name;
    kept_.erase(std::remove_if(kept_.begin(), kept_.end(), [&](const Kept& k) { return k.name == name; }),
                kept_.end());
  }

 public:
  // A container this client moved away. The final check expects its LogCount in the target project
  // to equal logs.
  struct Moved {
    std::string name;
    int32_t project;
    int32_t logs;
  };
  const std::vector<Moved>& MovedContainers() const { return moved_; }

 private:
  const int index_;
  std::mt19937 random_;
  std::unique_ptr<TSockClient> client_;
  std::vector<Kept> kept_;
  std::vector<Moved> moved_;
  // Successful requests per kind, keyed as Succeeded builds them.
  std::map<std::string, int> done_;
  int made_ = 0;
};

class StressTest : public testdb::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // Stops here if the base fixture failed, so no server is started on a broken store.
    if (HasFatalFailure()) return;
    config_ = std::make_unique<TSvrPrjConfig>(Db().MakeConfig());
    // The database pool gets one slot per client.
    config_->db_pool = kClients;
    InitLog(config_->logs_dir, "_Proj");
    testdb::SeedServer(db(), 1, 0, "127.0.0.1", main_.Port());
    for (const int32_t group : kGroups) {
      testdb::SeedProject(db(), testdb::ProjectSeed(group, group, "Group " + std::to_string(group)));
      // Each group gets a sub-project numbered one above it; both share the group's container
      // numbers.
      testdb::SeedProject(db(), testdb::ProjectSeed(group + 1, group, "Sub " + std::to_string(group)));
    }
    server_ = std::make_unique<TSockProjSvr>(*config_);
    // The server is started with port 0, and the test reads the actual port back through Port().
    server_->Start(0);
  }
  // Destroys the server before the base fixture's teardown runs.
  void TearDown() override { server_.reset(); }

  int64_t Count(const std::string& sql) {
    db().SetSQL(sql);
    // Returns -1 when the query yields no value, so a failed count cannot pass as 0.
    return db().ReadInt64().value_or(-1);
  }

  test::MainServiceStandIn main_;
  std::unique_ptr<TSvrPrjConfig> config_;
  std::unique_ptr<TSockProjSvr> server_;
};

TEST_F(StressTest, ManyClientsOnManyProjectsLeaveEveryInvariantStanding) {
  std::vector<std::unique_ptr<Client>> clients;
  clients.reserve(kClients);
  // All clients connect before any thread starts, so no client can finish its requests before the
  // last one connects.
  for (int i = 0; i < kClients; ++i) clients.push_back(std::make_unique<Client>(server_->Port(), i));
  std::vector<std::thread> threads;
  threads.reserve(kClients);
  // Captures the unique_ptr by reference; clients outlives every thread, because each is joined
  // before clients goes out of scope.
  for (auto& client : clients) threads.emplace_back([&client] { client->Run(); });
  for (std::thread& t : threads) t.join();

  std::map<std::string, int> done;
  for (const auto& client : clients) {
    for (const auto& [what, n] : client->Done()) done[what] += n;
  }
  // Each kind must have succeeded at least once, or the invariants below were never really
  // exercised.
  for (const char* what : {"add", "log", "deletelog", "move", "delete"}) {
    EXPECT_GT(done[what], 0) << what << ": the mix never got there";
  }

  // Groups rows by the group number (the project's PNo) and container number. Any pair counted
  // more than once means two projects of one group share a container number.
  EXPECT_EQ(Count("select count(*) from (select p.PNo, t.No from tblTask t join tblProject p on p.No=t.PrjNo"
                  " group by p.PNo, t.No having count(*) > 1) d"),
            0)
      << "a container number twice in one group";
  // Counts containers whose TreeParent names no container in the same project.
  EXPECT_EQ(
      Count("select count(*) from tblTask c left join tblTask p on p.PrjNo=c.PrjNo and p.No=c.TreeParent"
            " where c.TreeParent<>0 and p.No is null"),
      0)
      << "a container whose parent is gone";
  // A child's TreeParentNos must be its parent's path plus the parent's number and '|'. For
  // example, a parent with "0|" and No 12 gives children "0|12|".
  EXPECT_EQ(Count("select count(*) from tblTask c join tblTask p on p.PrjNo=c.PrjNo and p.No=c.TreeParent"
                  " where c.TreeParentNos <> concat(p.TreeParentNos, p.No, '|')"),
            0)
      << "a wrong TreeParentNos below a container";
  EXPECT_EQ(Count("select count(*) from tblTask where TreeParent=0 and TreeParentNos<>'0|'"), 0)
      << "a wrong TreeParentNos at the top level";

  // Nothing a client was told it has is lost, nor in the wrong place.
  for (const auto& client : clients) {
    // Every container a client still keeps must sit in its project, under its number, name and
    // parent, with exactly the logs the client was told it added.
    for (const Kept& kept : client->KeptContainers()) {
      db().SetSQL(
          "select count(*) from tblTask where PrjNo=:PRJNO and No=:NO and Name=:NAME and TreeParent=:PARENT");
      db().SetParam("PRJNO", kept.at.project);
      db().SetParam("NO", kept.at.container);
      db().SetParam("NAME", kept.name);
      db().SetParam("PARENT", kept.parent);
      EXPECT_EQ(db().ReadInt64(), 1) << kept.name;
      db().SetSQL("select count(*) from tblTaskLog where PrjNo=:PRJNO and TaskNo=:NO");
      db().SetParam("PRJNO", kept.at.project);
      db().SetParam("NO", kept.at.container);
      EXPECT_EQ(db().ReadInt64(), static_cast<int64_t>(kept.logs.size())) << kept.name;
    }
    for (const Client::Moved& moved : client->MovedContainers()) {
      // Moved containers are found by name in their target project, since the move may have given
      // them a new number.
      db().SetSQL("select LogCount from tblTask where PrjNo=:PRJNO and Name=:NAME");
      db().SetParam("PRJNO", moved.project);
      db().SetParam("NAME", moved.name);
      EXPECT_EQ(db().ReadInt64(), moved.logs) << moved.name << " after its move";
    }
  }

  // Runs the installation verification over the same config. It must report nothing wrong, and
  // must have found at least one log in the store.
  const admin::VerifyResult verified = admin::VerifyInstallation(*config_, {});
  EXPECT_TRUE(verified.Clean()) << admin::DescribeVerify(verified);
  EXPECT_GT(verified.store.logs, 0);
}

}  // namespace
}  // namespace ksl
