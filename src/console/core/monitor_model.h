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

#include "shared/datetime.h"
#include "shared/streamdata.h"

namespace ksl {

class TSockClient;

struct TSessionRow {
  uint32_t session = 0;  // the connection's handle, shown unsigned
  int32_t user_no = 0;
  std::string user_id;
  std::string peer_ip;
  DateTime connect_time;
};

struct TPoolRow {
  bool busy = false;
  DateTime time_taken;
  int32_t session = 0;
  bool connected = false;
};

// Reads the parameters of the replies. Rows past the end of the block are
// not invented: a short block gives the rows it holds.
std::vector<TSessionRow> ReadSessionRows(TStreamData& params);
std::vector<TPoolRow> ReadPoolRows(TStreamData& params);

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

  // Connects to 127.0.0.1:port and sends CMD_SERVER with the sub-command.
  // The rows when the service answered with Result 1; nothing when it could
  // not be reached or answered otherwise. Always disconnects again.
  std::optional<std::vector<TSessionRow>> FetchSessions(int port);
  std::optional<std::vector<TPoolRow>> FetchPool(int port);
  void Disconnect();

 private:
  // The reply's parameters when the exchange succeeded with Result 1.
  std::optional<TStreamData> Exchange(int port, uint16_t sub_command);

  std::unique_ptr<TSockClient> client_;
  int read_timeout_ms_ = 10000;
  WorkBegin work_begin_;
  Work work_;
};

}  // namespace ksl
