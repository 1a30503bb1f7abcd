/*
 * Routes each request packet by command group and sub-command to a pool answer, the connection
 * listing or a database handler. Non-CMD_SERVER requests must pass CheckSession first, and a
 * connection gets its session on its first passing request. Server-only entries are checked
 * against loopback and the server table before they run. On disconnect the connection's pool
 * entries, transfer entries and session are given back, in that order.
 */
#include "projsvc/proj_server.h"

#include <stdexcept>
#include <vector>

#include "db/server_table.h"
#include "net/peer_check.h"
#include "net/request_runner.h"
#include "projsvc/runner.h"
#include "protocol/monitor_replies.h"
#include "shared/frame_format.h"
#include "shared/log.h"
#include "shared/strformat.h"

namespace ksl {
namespace {

// A pool entry for the length of one look-up.
// A server connection as the transfer registry sees it.
class ConnectionLink final : public TransferLink {
 public:
  // Holding the shared pointer keeps the connection object alive for as long as the registry holds
  // the link.
  explicit ConnectionLink(std::shared_ptr<Connection> conn) : conn_(std::move(conn)) {}
  int Handle() const override { return conn_->Handle(); }
  bool Connected() const override { return conn_->Connected(); }
  void Disconnect() override { conn_->Disconnect(); }

 private:
  const std::shared_ptr<Connection> conn_;
};

}  // namespace

// Delegates with default session timings.
TSockProjSvr::TSockProjSvr(TSvrPrjConfig& config) : TSockProjSvr(config, SessionTimings{}) {}

// The base server gets the main-address lookup as a callback; it runs with a pool entry tagged
// with the connection's handle.
TSockProjSvr::TSockProjSvr(TSvrPrjConfig& config, const SessionTimings& timings)
    : TSvcServer([this](Connection& conn, std::string& host,
                        int& port) { return LookupMainAddress(conn, host, port); },
                 timings),
      config_(config),
      log_store_(LogStoreRoot(config)),
      temp_dir_(config.temp_dir),
      transfers_(std::make_unique<TProjTransProcs>()),
      pool_(std::make_unique<TDBPool>(config)) {
  // No connect hook: sessions are made lazily in Dispatch.
  SetOnConnect(nullptr);
  SetOnDisconnect([this](Connection& conn) { ReleaseConnection(conn); });
  SetOnRequest([this](const std::string& peer_ip, Connection& conn, TCmdPacket& request) {
    Dispatch(peer_ip, conn, request);
  });
}

TSockProjSvr::~TSockProjSvr() {
  // Connection threads use the pool and the registry: end them first.
  Stop();
}

// Finds the shared connection by handle; a missing entry throws instead of giving a link to a gone
// connection.
std::shared_ptr<TransferLink> TSockProjSvr::LinkOf(const Connection& conn) const {
  std::shared_ptr<Connection> shared = FindConnection(conn.Handle());
  if (!shared) throw std::runtime_error("The connection is no longer served");
  return std::make_shared<ConnectionLink>(std::move(shared));
}

void TSockProjSvr::Dispatch(const std::string& peer_ip, Connection& conn, TCmdPacket& request) {
  const CommandGroup* group = FindCommandGroup(request.Command);
  // A command group may be found while its sub-command is not: that case is logged below, but
  // still not answered.
  if (group == nullptr) return;  // not a command of this service: ignored, unanswered
  if (group->command != CMD_SERVER) {
    if (!CheckSession(request, conn)) return;  // answered 222 and disconnected
    if (!conn.HasSession()) {
      // Only made once per connection, on the first request that passed the session check.
      MakeSession(peer_ip, request.UserID, conn, kProjectSessionKind, request.UserNo);
    }
  }
  const SubCommandEntry* entry = FindSubCommand(*group, request.SubCommand);
  if (entry == nullptr) {
    WriteLogNoThrow(std::string("Unknown Sub Command in ") + group->name + ".", kLogError);
    return;
  }
  Run(*entry, peer_ip, conn, request);
}

void TSockProjSvr::Run(const SubCommandEntry& entry, const std::string& peer_ip, Connection& conn,
                       TCmdPacket& request) {
  // A refused peer has already been disconnected, so nothing is answered.
  if (entry.server_only && !ServerPeerAllowed(entry, peer_ip, conn)) return;
  switch (entry.runner) {
    case Runner::kPool:
      AnswerPool(conn, request);
      return;
    case Runner::kPlain:
      RunConnectionRequest(entry.name, peer_ip, kLogMid, conn, request,
                           [this](ReplyBuilder& reply, RequestLog&) { ViewConnections(reply); });
      return;
    case Runner::kDb: {
      // Built per request from the shared pool, locks, store and registry; LinkOf can throw here
      // when the connection has just left the list.
      const HandlerServices services{*pool_,    group_locks_, log_store_, *transfers_,
                                     temp_dir_, Limits(),     Port()};
      RunHandler(entry, services, RequestOrigin{peer_ip, conn.Handle(), conn.Conn(), LinkOf(conn)}, request);
      return;
    }
  }
}

// One row per pool entry, in PoolInfo order; an empty pool encodes an empty list.
void WritePoolReply(TDBPool& pool, TStreamData& params) {
  std::vector<PoolRow> rows;
  for (const DbPoolEntryInfo& entry : pool.PoolInfo()) {
    rows.push_back({entry.busy, entry.time_taken, entry.session_no, entry.connected});
  }
  EncodePool(params, rows);
}

void TSockProjSvr::AnswerPool(Connection& conn, TCmdPacket& request) {
  TCmdPacket reply = TCmdPacket::ReplyTo(request);
  WritePoolReply(*pool_, reply.Params());
  SendCmdPacket(conn.Conn(), reply, true, true);
}

bool TSockProjSvr::ServerPeerAllowed(const SubCommandEntry& entry, const std::string& peer_ip,
                                     Connection& conn) {
  // Loopback peers pass without touching the database.
  if (IsLoopbackAddress(peer_ip)) return true;
  std::vector<std::string> registered;
  try {
    DbLease db(*pool_, conn.Handle());
    registered = ReadServerAddresses(*db);
  } catch (const std::exception& e) {
    WriteLogNoThrow(StrFormat("%s : %s(Handle: %d) : Can not read the server list : %s", entry.name,
                              peer_ip.c_str(), conn.Handle(), e.what()),
                    kLogError);
  }
  if (ServerCallAllowed(peer_ip, registered)) return true;
  WriteLogNoThrow(StrFormat("%s : %s(Handle: %d) : Refused, the peer is not a registered server - "
                            "add its address to the server list to allow it",
                            entry.name, peer_ip.c_str(), conn.Handle()),
                  kLogError);
  conn.Disconnect();
  return false;
}

bool TSockProjSvr::LookupMainAddress(Connection& conn, std::string& host, int& port) {
  DbLease db(*pool_, conn.Handle());
  const std::optional<ServerAddress> main = ReadServerAddress(*db);
  // With no main address in the table, host and port are left as they were.
  if (!main) return false;
  host = main->host;
  port = main->port;
  return true;
}

void TSockProjSvr::ReleaseConnection(Connection& conn) {
  // The pool entries go first, so no handle-tagged entry stays checked out once the transfers and
  // session are dropped.
  pool_->ReleaseSession(conn.Handle());
  transfers_->DropConnectionTransfers(conn.Handle());
  conn.FreeSession();
}

}  // namespace ksl
