// What the connection and database pool monitors ask a running service and
// how they read the answers (CMD_SERVER 6 and 7 over the service's own
// port on this machine).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/monitor_replies.h"
#include "shared/datetime.h"

namespace ksl {

class TSockClient;

// "dd/MMM/yy hh:nn:ss" with English month abbreviations: "05/Mar/24 09:15:02".
std::string MonitorTime(DateTime time);

// The cells of a pool row: index, "Using" or "-", time or "-", session or
// "-", "True" or "False".
std::vector<std::string> PoolRowCells(int index, const TPoolRow& row);

// One monitor's connection to the services: asks the service on a port and
// reports transfer progress (expected size, then amount done) to the
// callbacks. Belongs to one thread; blocks while it waits for the service.
class TMonitorClient {
 public:
  using WorkBegin = std::function<void(int64_t expected)>;
  using Work = std::function<void(int64_t done)>;

  TMonitorClient();
  ~TMonitorClient();
  TMonitorClient(const TMonitorClient&) = delete;
  TMonitorClient& operator=(const TMonitorClient&) = delete;

  void SetProgress(WorkBegin begin, Work work);
  // Milliseconds a reply may take; 10000 by default.
  void SetReadTimeout(int ms);

  // Connects to 127.0.0.1:port and asks for the list. The rows when the
  // service answered with a whole list; nothing when it could not be
  // reached, refused, or sent a damaged reply. Always disconnects again.
  std::optional<std::vector<TSessionRow>> FetchSessions(int port);
  std::optional<std::vector<TPoolRow>> FetchPool(int port);
  void Disconnect();

 private:
  ProgressFn ReplyProgress();
  template <typename Row, typename Ask>
  std::optional<std::vector<Row>> Fetch(int port, Ask ask);

  std::unique_ptr<TSockClient> client_;
  int read_timeout_ms_ = 10000;
  WorkBegin work_begin_;
  Work work_;
};

}  // namespace ksl
