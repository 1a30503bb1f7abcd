// A service front end for the monitor tests and pictures: the suite's TCP
// server with real client sessions and a real database pool, answering the
// two monitor requests as the services do.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "db/dbpool.h"
#include "net/request_runner.h"
#include "net/sock_client.h"
#include "net/sock_server.h"
#include "protocol/monitor_replies.h"
#include "shared/config.h"
#include "shared/log.h"

namespace ksl::test {

// A service as the monitors see it: the suite's TCP front end, which keeps a
// session record for each signed-in client, and a database pool (pointed at
// a port where no database answers, so every entry reads as not connected).
class MonitoredService {
 public:
  MonitoredService(const std::string& home, int port) : config_(home) {
    config_.db_host = "127.0.0.1:1";
    config_.db_pool = 6;
    pool_ = std::make_unique<TDBPool>(config_);
    server_.SetOnDisconnect([](Connection& conn) { conn.FreeSession(); });
    server_.SetOnRequest([this](const std::string& ip, Connection& conn, TCmdPacket& request) {
      if (request.Command == CMD_PRJ) {
        // A user's first accepted request opens the session.
        server_.MakeSession(ip, request.UserID, conn, kProjectSessionKind, request.UserNo);
        TCmdPacket reply(request, false);
        SendCmdPacket(conn.Conn(), reply);
      } else if (request.SubCommand == SUB_SVR_VIEW_CONNECTIONS) {
        RunConnectionRequest("SUB_SVR_VIEW_CONNECTIONS", ip, kLogMid, conn, request,
                             [this](ReplyBuilder& reply, RequestLog&) { server_.ViewConnections(reply); });
      } else if (request.SubCommand == SUB_SVR_DB_POOL) {
        RunConnectionRequest(
            "SUB_SVR_DB_POOL", ip, kLogMid, conn, request, [this](ReplyBuilder& reply, RequestLog&) {
              std::vector<PoolRow> rows;
              for (const DbPoolEntryInfo& entry : pool_->PoolInfo()) {
                rows.push_back({entry.busy, entry.time_taken, entry.session_no, entry.connected});
              }
              EncodePool(reply.Params(), rows);
              reply.Reply();
            });
      }
    });
    server_.Start(port);
  }
  ~MonitoredService() { server_.Stop(); }

 private:
  TSvrPrjConfig config_;
  std::unique_ptr<TDBPool> pool_;
  TSockServer server_;
};

// A signed-in user: one connection whose first request was accepted.
inline std::unique_ptr<TSockClient> SignIn(int port, const std::string& user_id, int32_t user_no) {
  auto client = std::make_unique<TSockClient>("127.0.0.1", port);
  if (!client->Connect(2000)) return nullptr;
  client->SetReadTimeout(5000);
  client->UserID = user_id;
  client->UserNo = user_no;
  TCmdPacket request(CMD_PRJ, 0, 0, "", 0, 1);
  TCmdPacket reply;
  if (client->Send(request) != kIoOk || client->Receive(reply) != kIoOk) return nullptr;
  return client;
}

}  // namespace ksl::test
