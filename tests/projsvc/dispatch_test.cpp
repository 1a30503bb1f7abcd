// The project service's dispatch over real loopback connections, with the
// real database and a stand-in main service handing out the session key.
#include "projsvc/dispatch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "db/dbcontrol.h"
#include "net/monitor_replies.h"
#include "projsvc/handlers/handlers.h"
#include "projsvc/proj_server.h"
#include "projsvc_test_util.h"
#include "protocol/commands.h"
#include "shared/fileutil.h"
#include "shared/log.h"
#include "support/testdb.h"

namespace ksl {
namespace {

using test::MainServiceStandIn;
using test::UserClient;

// Each test gets a fresh test database, a project server on a port chosen at start, and main_,
// whose port is written into the server table so the server can fetch session keys from it.
class DispatchTest : public testdb::DatabaseTest {
 protected:
  void SetUp() override {
    testdb::DatabaseTest::SetUp();
    config_ = std::make_unique<TSvrPrjConfig>(Db().MakeConfig());
    InitLog(config_->logs_dir, "_Proj");
    // Measured after InitLog so that NewLog returns only lines written during this test, not those
    // of earlier runs on the same day.
    log_start_ = test::TodaysLog().size();

    db_ = std::make_unique<TDBControl>(Db().Settings());
    db_->Connect();
    // The server table is emptied and given a single row of type 0 that points at main_;
    // WithoutAMainServiceRowNoUserRequestPasses deletes this row to show nothing gets through
    // without it.
    db_->SetSQL("delete from tblSvrConf");
    db_->ExecSQL();
    db_->SetSQL("insert into tblSvrConf (No, SvrType, Address, Port) values (1, 0, '127.0.0.1', :PORT)");
    db_->SetParam("PORT", int32_t{main_.Port()});
    db_->ExecSQL();

    // Both fetch timeouts are 2000 ms, so a key fetch that gets no answer fails within seconds
    // instead of holding up the test.
    TSvcServer::SessionTimings timings;
    timings.fetch_connect_timeout_ms = 2000;
    timings.fetch_reply_timeout_ms = 2000;
    server_ = std::make_unique<TSockProjSvr>(*config_, timings);
    // Port 0 is passed and the real port is read back through Port(), which every client below
    // connects to.
    server_->Start(0);
  }

  void TearDown() override { server_.reset(); }

  int Port() const { return server_->Port(); }
  // What the log got since the test began.
  std::string NewLog() const { return test::TodaysLog().substr(log_start_); }

  // The handles and user IDs of the sessions the connections list shows.
  std::vector<std::pair<int, std::string>> Sessions() {
    // User 0 with an empty ID only sends CMD_SERVER requests, which create no session record, so
    // the list shows only the user connections of the test.
    UserClient monitor(Port(), 0, "");
    TCmdPacket reply = monitor.Ask(CMD_SERVER, SUB_SVR_VIEW_CONNECTIONS);
    EXPECT_EQ(reply.Result, kResultOk);
    const auto rows = DecodeSessions(reply.Params());
    EXPECT_TRUE(rows);
    std::vector<std::pair<int, std::string>> sessions;
    // If decoding fails, the expectation above records it and the list comes back empty instead of
    // aborting the test.
    for (const SessionRow& row : rows.value_or(std::vector<SessionRow>{})) {
      sessions.emplace_back(static_cast<int>(row.session), row.user_id);
    }
    return sessions;
  }

  MainServiceStandIn main_;
  std::unique_ptr<TSvrPrjConfig> config_;
  std::unique_ptr<TDBControl> db_;
  std::unique_ptr<TSockProjSvr> server_;
  size_t log_start_ = 0;
};

// A wrong coded key gets kResultWrongSession, the connection is closed, an error line is logged
// and no session is recorded; the handler's name missing from the log shows the request never
// reached it.
TEST_F(DispatchTest, WrongCodedKeyIsAnswered222AndTheConnectionCloses) {
  UserClient client(Port(), 12, "mallory", /*right_key=*/false);
  const TCmdPacket reply = client.Ask(CMD_PRJ, SUB_PRJ_GET_INFO);
  EXPECT_EQ(reply.Result, kResultWrongSession);
  EXPECT_TRUE(client.Closed());
  const std::string log = NewLog();
  EXPECT_NE(log.find("[ERR] "), std::string::npos);
  EXPECT_NE(log.find("Wrong Session Key : (Handle: "), std::string::npos) << log;
  EXPECT_EQ(log.find("SUB_PRJ_GET_INFO"), std::string::npos) << "the handler must not run";
  EXPECT_TRUE(Sessions().empty());
}

TEST_F(DispatchTest, WithoutAMainServiceRowNoUserRequestPasses) {
  // With no main-service row the server has nowhere to fetch the key from, so the user request is
  // refused and main_ sees no fetch at all.
  db_->SetSQL("delete from tblSvrConf");
  db_->ExecSQL();
  UserClient client(Port(), 12, "alice");
  EXPECT_EQ(client.Ask(CMD_SEARCH, SUB_SCH_PRJ_LIST).Result, kResultWrongSession);
  EXPECT_TRUE(client.Closed());
  EXPECT_EQ(main_.Fetches(), 0);
}

TEST_F(DispatchTest, UnknownSubCommandsAreLoggedAndUnanswered) {
  struct Case {
    uint16_t command;
    uint16_t sub_command;
    const char* line;
  };
  // Each case is a sub-command number with no entry in its group; the expected line names that
  // group.
  const std::vector<Case> cases = {
      {CMD_PRJ, 3, "Unknown Sub Command in CMD_PRJ."},
      {CMD_PRJ, 18, "Unknown Sub Command in CMD_PRJ."},
      {CMD_PRJ, 58, "Unknown Sub Command in CMD_PRJ."},
      {CMD_COORDINATE, 11, "Unknown Sub Command in CMD_COORDINATE."},
      {CMD_SEARCH, 3, "Unknown Sub Command in CMD_SEARCH."},
      {CMD_SERVER, 10, "Unknown Sub Command in CMD_SERVER."},
  };
  UserClient client(Port(), 12, "alice");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line + std::string(" ") + std::to_string(c.sub_command));
    const size_t before = NewLog().size();
    ASSERT_EQ(client.Send(c.command, c.sub_command), kIoOk);
    // Silent means no reply arrives; the error line is then looked for only in the log text added
    // since this request was sent.
    EXPECT_TRUE(client.Silent());
    const std::string added = NewLog().substr(before);
    EXPECT_NE(added.find(std::string("[ERR] ")), std::string::npos) << added;
    EXPECT_NE(added.find(c.line), std::string::npos) << added;
  }
  // Commands of other services are ignored without a word.
  const size_t before = NewLog().size();
  // CMD_UPDATE belongs to another service: it gets no reply and not even a log line.
  ASSERT_EQ(client.Send(CMD_UPDATE, SUB_UPD_GET_UPDATE), kIoOk);
  EXPECT_TRUE(client.Silent());
  EXPECT_EQ(NewLog().substr(before), "");

  // The connection still serves.
  EXPECT_EQ(client.Ask(CMD_SERVER, SUB_SVR_DB_POOL).Result, kResultOk);
  // GET_INFO with an empty parameter block fails but is still answered, which shows the connection
  // kept serving after the unknown sub-commands.
  EXPECT_EQ(client.Ask(CMD_PRJ, SUB_PRJ_GET_INFO).Result, kResultFailed);
  EXPECT_EQ(main_.Fetches(), 1) << "the key was fetched once for the whole connection";
}

TEST_F(DispatchTest, SessionRecordComesWithTheFirstAcceptedRequest) {
  // This connection only sends CMD_SERVER requests, which are answered without creating a session
  // record.
  UserClient server_only(Port(), 0, "");
  EXPECT_EQ(server_only.Ask(CMD_SERVER, SUB_SVR_DB_POOL).Result, kResultOk);
  EXPECT_TRUE(Sessions().empty()) << "CMD_SERVER requests make no session";

  UserClient alice(Port(), 12, "alice");
  UserClient bob(Port(), 13, "bob");
  // The record appears with the first accepted request, not with the connect: bob is connected but
  // has sent nothing, so only alice is listed.
  alice.Ask(CMD_COORDINATE, SUB_COR_GET_TREE);
  auto sessions = Sessions();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].second, "alice");

  bob.Ask(CMD_SEARCH, SUB_SCH_GET_RESULT);
  alice.Ask(CMD_PRJ, SUB_PRJ_GET_INFO);  // a second request makes no second record
  sessions = Sessions();
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_EQ(sessions[0].second, "alice");
  EXPECT_EQ(sessions[1].second, "bob");
  // alice, whose connection was made first, is listed first and has the smaller handle.
  EXPECT_LT(sessions[0].first, sessions[1].first);

  // The connections list also tells the user number and address.
  TCmdPacket reply = server_only.Ask(CMD_SERVER, SUB_SVR_VIEW_CONNECTIONS);
  const auto rows = DecodeSessions(reply.Params());
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].user_no, 12);
  EXPECT_EQ((*rows)[0].user_id, "alice");
  EXPECT_EQ((*rows)[0].peer_ip, "127.0.0.1");
  // The connect time must lie within 60 000 ms of now, which shows it is a real timestamp without
  // depending on exact timing.
  EXPECT_LT(std::abs((*rows)[0].connect_time.Millis() - DateTime::Now().Millis()), 60'000);

  // A request from user 0 logs an empty ID and UserNo:0.
  EXPECT_NE(NewLog().find("SUB_SVR_VIEW_CONNECTIONS : 127.0.0.1(ID:,UserNo:0, Handle: "), std::string::npos);
}

// After one request has taken and returned a pool entry, the listing shows all config_->db_pool
// entries (10 in the test configuration), none busy or tied to a session.
TEST_F(DispatchTest, PoolListingShowsEveryEntry) {
  UserClient client(Port(), 12, "alice");
  client.Ask(CMD_PRJ, SUB_PRJ_CATE_LIST);  // a request that takes an entry
  TCmdPacket reply = client.Ask(CMD_SERVER, SUB_SVR_DB_POOL);
  ASSERT_EQ(reply.Result, kResultOk);
  const auto rows = DecodePool(reply.Params());
  ASSERT_TRUE(rows);
  EXPECT_EQ(static_cast<int>(rows->size()), config_->db_pool);
  EXPECT_EQ(rows->size(), 10u);
  int used = 0;
  for (size_t i = 0; i < rows->size(); ++i) {
    const PoolRow& row = (*rows)[i];
    EXPECT_FALSE(row.busy) << "entry " << i;
    EXPECT_EQ(row.session, 0) << "entry " << i;
    // A nonzero time_taken marks an entry that was handed out at some point; such an entry must
    // still hold its connection.
    if (!row.time_taken.IsZero()) {
      ++used;
      EXPECT_TRUE(row.connected) << "a used entry keeps its connection";
    }
  }
  EXPECT_GE(used, 1);
  // The pool listing is answered directly rather than through a runner, so it writes no request
  // line to the log.
  EXPECT_EQ(NewLog().find("SUB_SVR_DB_POOL"), std::string::npos) << "answered without a runner line";
}

// Every sub-command is served: with an empty parameter block a request is
// refused (255) or finds nothing to do (1); either way it answers with its
// own command and sub-command and logs its line. The two that never answer
// only log.
TEST_F(DispatchTest, EveryRequestIsAnsweredAndLogged) {
  UserClient client(Port(), 12, "alice");
  int checked = 0;
  for (const CommandGroup* group :
       {&PrjCommands(), &CoordinateCommands(), &SearchCommands(), &ServerCommands()}) {
    for (const SubCommandEntry& entry : group->entries) {
      // Only sub-commands served by the database runner are sent and counted.
      if (entry.runner != Runner::kDb) continue;
      SCOPED_TRACE(entry.name);
      const size_t before = NewLog().size();
      ASSERT_EQ(client.Send(group->command, entry.code), kIoOk);
      // These two sub-commands never send a reply, so only their log line is checked.
      const bool no_reply = (group->command == CMD_PRJ && entry.code == SUB_PRJ_CLEAR_CHANGES) ||
                            (group->command == CMD_SERVER && entry.code == SUB_SVR_DEL_EXPIRED_LOG);
      if (no_reply) {
        EXPECT_TRUE(client.Silent());
      } else {
        TCmdPacket reply;
        ASSERT_EQ(client.Receive(reply), kIoOk);
        // With an empty parameter block either result is accepted; what matters is that the reply
        // echoes the request's command and sub-command.
        EXPECT_TRUE(reply.Result == kResultOk || reply.Result == kResultFailed) << int{reply.Result};
        EXPECT_EQ(reply.Command, group->command);
        EXPECT_EQ(reply.SubCommand, entry.code);
      }
      const std::string line = std::string(entry.name) + " : 127.0.0.1(ID:alice, Handle: ";
      // The log line may be written after the reply has been sent, so it is polled for, searching
      // from the offset taken before the request.
      ASSERT_TRUE(test::WaitFor([&] { return NewLog().find(line, before) != std::string::npos; }));
      ++checked;
    }
  }
  // The total number of database sub-commands over the four groups, 62 in all; adding or dropping
  // an entry changes it.
  EXPECT_EQ(checked, 47 + 10 + 2 + 3);
}

TEST_F(DispatchTest, AbortingATransferCutsOffOnlyItsConnection) {
  UserClient reader(Port(), 12, "reader");
  UserClient other(Port(), 13, "other");
  reader.Ask(CMD_PRJ, SUB_PRJ_GET_INFO);
  other.Ask(CMD_PRJ, SUB_PRJ_GET_INFO);
  const auto sessions = Sessions();
  ASSERT_EQ(sessions.size(), 2u);
  // The handles from the sessions list, reader first and other second, locate each connection on
  // the server.
  auto reader_conn = server_->FindConnection(sessions[0].first);
  auto other_conn = server_->FindConnection(sessions[1].first);
  ASSERT_NE(reader_conn, nullptr);
  ASSERT_NE(other_conn, nullptr);

  TProjTransProcs& transfers = server_->Transfers();
  // The two transfers differ only in the connection and the fifth argument (41 for reader, 42 for
  // other), which the abort calls below use to tell them apart.
  transfers.RegisterTransfer(kTransferDownload, 3, server_->LinkOf(*reader_conn), "a.txt", 41, 17, 5);
  transfers.RegisterTransfer(kTransferDownload, 3, server_->LinkOf(*other_conn), "a.txt", 42, 17, 5);

  auto started = std::chrono::steady_clock::now();
  // Naming a file no transfer has returns 0 at once, well under 150 ms.
  EXPECT_EQ(transfers.AbortFileTransfers(kTransferDownload, 5, "b.txt", 41, 17), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(150));

  started = std::chrono::steady_clock::now();
  // A call matching reader's transfer returns 1 and takes at least 200 ms; afterwards reader's
  // connection is closed.
  EXPECT_EQ(transfers.AbortFileTransfers(kTransferDownload, 5, "a.txt", 41, 17), 1);
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(200));

  EXPECT_TRUE(reader.Closed());
  // Its thread ended and the disconnect dropped its entry; the other stays.
  EXPECT_TRUE(test::WaitFor([&] { return transfers.Count() == 1; }));
  EXPECT_EQ(other.Ask(CMD_SERVER, SUB_SVR_DB_POOL).Result, kResultOk);
  // With 42 only the other connection's entry matches; that connection kept serving until this
  // call.
  EXPECT_EQ(transfers.AbortLogTransfers(5, 17, 42), 1);
  EXPECT_TRUE(other.Closed());
  EXPECT_TRUE(test::WaitFor([&] { return transfers.Count() == 0; }));
}

// The sessions list (user IDs and addresses) and the pool go to the console
// on this machine and to the servers of the server table, never to any peer.
TEST_F(DispatchTest, MonitoringListsGoOnlyToLoopbackAndListedServers) {
  db_->SetSQL("insert into tblSvrConf (No, SvrType, Address, Port) values (2, 1, '10.0.0.6', 10102)");
  db_->ExecSQL();
  struct Case {
    const char* peer;
    uint16_t sub;
    bool answered;
  };
  for (const Case& c :
       {Case{"192.0.2.7", SUB_SVR_VIEW_CONNECTIONS, false}, Case{"192.0.2.7", SUB_SVR_DB_POOL, false},
        Case{"10.0.0.6", SUB_SVR_VIEW_CONNECTIONS, true}, Case{"10.0.0.6", SUB_SVR_DB_POOL, true},
        Case{"127.0.0.1", SUB_SVR_DB_POOL, true}}) {
    SCOPED_TRACE(std::string(c.peer) + " " + std::to_string(c.sub));
    // Dispatch is called directly with a given peer address; the socket pair lets the reply, or
    // the closing, be read at the far end.
    auto [mine, peer] = test::SocketPair();
    peer->SetReadTimeout(5000);
    Connection conn(77, std::move(mine), FrameLimits{});
    TCmdPacket request(CMD_SERVER, -1, -1, "", 0, c.sub);
    server_->Dispatch(c.peer, conn, request);
    TCmdPacket reply;
    const int code = RecvCmdPacket(*peer, reply);
    if (c.answered) {
      EXPECT_EQ(code, kIoOk);
      EXPECT_EQ(reply.Result, kResultOk);
    } else {
      // A refused peer gets nothing and its connection is closed, so reading reports
      // kIoNotConnected, and the refusal line must begin with [ERR].
      EXPECT_EQ(code, kIoNotConnected) << "no list for an unknown peer";
      const std::string line = test::LineWith(
          NewLog(), std::string(c.sub == SUB_SVR_DB_POOL ? "SUB_SVR_DB_POOL" : "SUB_SVR_VIEW_CONNECTIONS") +
                        " : 192.0.2.7(Handle: 77) : Refused");
      EXPECT_EQ(line.rfind("[ERR] ", 0), 0u) << NewLog();
    }
  }
}

TEST_F(DispatchTest, TheLogStoreLiesInTheDataFolder) {
  // The log store's root is the configured data folder with Container_Logs/ appended.
  EXPECT_EQ(server_->LogStore().Root(), config_->data_dir + "Container_Logs/");
}

TEST_F(DispatchTest, MonitorToolPrintsBothLists) {
  UserClient alice(Port(), 12, "alice");
  alice.Ask(CMD_PRJ, SUB_PRJ_GET_INFO);
  // Runs the monitor tool from KSL_BIN_DIR against this server, with its output sent to a file in
  // the test home; the output must show alice's one session and all 10 pool entries.
  const std::string out_file = Db().HomeDir() + "monitor.out";
  const char* bin = std::getenv("KSL_BIN_DIR");
  ASSERT_NE(bin, nullptr);
  const std::string command =
      std::string(bin) + "/KestrMonitor 127.0.0.1:" + std::to_string(Port()) + " > " + out_file + " 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0);
  const std::string out = test::ReadFileText(out_file);
  EXPECT_NE(out.find("Sessions of 127.0.0.1:" + std::to_string(Port()) + ": 1"), std::string::npos) << out;
  EXPECT_NE(out.find("alice"), std::string::npos) << out;
  EXPECT_NE(out.find("DB pool of 127.0.0.1:" + std::to_string(Port()) + ": 10 entries"), std::string::npos)
      << out;

  // A second run asks for the pool of a port nothing listens on; the tool must exit nonzero and
  // print its connection error.
  const std::string refused = std::string(bin) +
                              "/KestrMonitor 127.0.0.1:" + std::to_string(test::FreePort()) + " pool > " +
                              out_file + " 2>&1";
  EXPECT_NE(std::system(refused.c_str()), 0);
  EXPECT_NE(test::ReadFileText(out_file).find("Cannot connect Server (127.0.0.1:"), std::string::npos);
}

}  // namespace
}  // namespace ksl
