/*
 * Builds a Prometheus text page from the services listed in the server table. The servers of every
 * service type are read from the database first, and the pool entry is released before any network
 * waits. Each server is then probed in turn on a socket of its own. A connection and a session
 * listing mark it up, and a pool listing adds busy and free counts. Lines are gathered into four
 * metric families so that each family's HELP and TYPE header appears once.
 */
#include "web/service_metrics.h"

#include <algorithm>
#include <vector>

#include "db/dbcontrol.h"
#include "db/dbpool.h"
#include "db/server_table.h"
#include "net/monitor_replies.h"
#include "net/sock_client.h"
#include "shared/services.h"

namespace ksl::web {
namespace {

// The label for type i is kTypeNames[i], so the order has to follow the SvrType values the loop
// casts from 0 to kServiceCount - 1.
constexpr const char* kTypeNames[kServiceCount] = {"main", "project", "repository", "messenger", "upgrade"};

struct Server {
  int type = 0;
  TSvcListItem item;
};

std::string Labels(const Server& s) {
  std::string address = s.item.Address;
  // A label value is quoted: keep quotes and backslashes of a stored
  // address from breaking the line.
  std::replace(address.begin(), address.end(), '"', '_');
  std::replace(address.begin(), address.end(), '\\', '_');
  return "{service=\"" + std::string(kTypeNames[s.type]) + "\",no=\"" + std::to_string(s.item.No) +
         "\",address=\"" + address + ":" + std::to_string(s.item.Port) + "\"}";
}

}  // namespace

std::string ServiceMetricsText(TDBPool& pool, int session_no, int timeout_ms) {
  std::vector<Server> servers;
  TDBControl* db = pool.Acquire(session_no);
  // If reading the table throws, the entry goes back to the pool before the error is rethrown to
  // the caller.
  try {
    for (int type = 0; type < kServiceCount; ++type) {
      const TSvcList list(static_cast<SvrType>(type), *db);
      for (const TSvcListItem& item : list.Items()) servers.push_back({type, item});
    }
  } catch (...) {
    pool.Release(db);
    throw;
  }
  pool.Release(db);

  std::string up =
      "# HELP kestrel_service_up Whether the service of the server table answers.\n"
      "# TYPE kestrel_service_up gauge\n";
  std::string sessions =
      "# HELP kestrel_service_sessions Client sessions of the service.\n"
      "# TYPE kestrel_service_sessions gauge\n";
  std::string busy =
      "# HELP kestrel_service_pool_busy Database pool entries in use.\n"
      "# TYPE kestrel_service_pool_busy gauge\n";
  std::string free =
      "# HELP kestrel_service_pool_free Database pool entries free.\n"
      "# TYPE kestrel_service_pool_free gauge\n";
  for (const Server& s : servers) {
    const std::string labels = Labels(s);
    TSockClient client(s.item.Address, s.item.Port);
    bool answered = false;
    // A server that refuses the connection or the session request gets only an "up" 0 line and no
    // other metrics.
    if (client.Connect(timeout_ms)) {
      client.SetReadTimeout(timeout_ms);
      const MonitorReply<SessionRow> rows = AskSessions(client);
      if (rows.status == MonitorStatus::kOk) {
        answered = true;
        sessions += "kestrel_service_sessions" + labels + " " + std::to_string(rows.rows.size()) + "\n";
        // Services without a database (upgrade) refuse the pool request.
        const MonitorReply<PoolRow> entries = AskPool(client);
        if (entries.status == MonitorStatus::kOk) {
          // count_if gives a signed count and size() an unsigned one, so the cast keeps the
          // subtraction signed. For example, 10 rows with 3 busy give busy 3 and free 7.
          const auto in_use = std::count_if(entries.rows.begin(), entries.rows.end(),
                                            [](const PoolRow& row) { return row.busy; });
          busy += "kestrel_service_pool_busy" + labels + " " + std::to_string(in_use) + "\n";
          free += "kestrel_service_pool_free" + labels + " " +
                  std::to_string(static_cast<int64_t>(entries.rows.size()) - in_use) + "\n";
        }
      }
    }
    up += "kestrel_service_up" + labels + (answered ? " 1\n" : " 0\n");
  }
  // The families are joined in a fixed order, each one's lines following its own header.
  return up + sessions + busy + free;
}

}  // namespace ksl::web
