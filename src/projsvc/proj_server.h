// TSockProjSvr: the request handler of the project service. It takes every
// request packet the TCP server reads, passes user requests (CMD_PRJ,
// CMD_COORDINATE, CMD_SEARCH) through the session-key gate, gives a
// connection its session record on its first accepted request, and runs the
// sub-command's handler from the dispatch tables with a pooled database
// connection. CMD_SERVER requests need no session; those that change data
// or list the sessions and the pool are served only for loopback peers and
// the servers of the server table.
//
// Ownership: borrows the configuration for its whole life; owns the database
// pool and the transfer registry. The destructor stops the server first, so
// no connection thread outlives the pool.
//
// Thread safety: as TSockServer. Handlers of different connections run in
// parallel; the pool, the registry and the group locks are shared and
// thread safe.
#pragma once

#include <memory>
#include <string>

#include "db/dbpool.h"
#include "net/svc_server.h"
#include "projsvc/dispatch.h"
#include "projsvc/transfers.h"
#include "shared/config.h"
#include "store/group_locks.h"
#include "store/log_store.h"

namespace ksl {

class TStreamData;

// The SUB_SVR_DB_POOL reply's parameters: the pool's entries as they are now.
void WritePoolReply(TDBPool& pool, TStreamData& params);

class TSockProjSvr : public TSvcServer {
 public:
  // Creates the pool (which raises config.db_pool to its minimum) and the
  // registry and sets the hooks. Does not listen: call Start().
  explicit TSockProjSvr(TSvrPrjConfig& config);
  TSockProjSvr(TSvrPrjConfig& config, const SessionTimings& timings);
  ~TSockProjSvr() override;

  TSvrPrjConfig& Config() const { return config_; }
  TDBPool& Pool() { return *pool_; }
  TProjTransProcs& Transfers() { return *transfers_; }
  // The log store under the configuration's data folder.
  const LogStoreLayout& LogStore() const { return log_store_; }

  // The connection as the transfer registry sees it. Throws
  // std::runtime_error when the connection is no longer listed (the server
  // is stopping).
  std::shared_ptr<TransferLink> LinkOf(const Connection& conn) const;

  // The on-request hook: picks the handler by command and sub-command.
  void Dispatch(const std::string& peer_ip, Connection& conn, TCmdPacket& request);
  // The on-disconnect hook: gives back the pool entries still tagged with the
  // connection's handle, drops its transfer entries and frees its session.
  void ReleaseConnection(Connection& conn);

 private:
  void Run(const SubCommandEntry& entry, const std::string& peer_ip, Connection& conn, TCmdPacket& request);
  // The SUB_SVR_DB_POOL answer.
  void AnswerPool(Connection& conn, TCmdPacket& request);
  // For the CMD_SERVER requests that change data or list sessions and the
  // pool: true when the peer may send them; otherwise logs the refusal at
  // level 3 and ends the connection.
  bool ServerPeerAllowed(const SubCommandEntry& entry, const std::string& peer_ip, Connection& conn);
  // The main service's address from the server table, with a pool entry
  // tagged with the connection's handle.
  bool LookupMainAddress(Connection& conn, std::string& host, int& port);

  TSvrPrjConfig& config_;
  const LogStoreLayout log_store_;
  const std::string temp_dir_;  // read once: handlers get no mutable configuration
  std::unique_ptr<TProjTransProcs> transfers_;
  std::unique_ptr<TDBPool> pool_;
  GroupLocks group_locks_;  // the changes of one project group, one at a time
};

}  // namespace ksl
