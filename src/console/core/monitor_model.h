// The connection and database pool monitors apart from their windows: what
// they ask a running service (CMD_SERVER 6 and 7 over the service's own port
// on this machine), how they show the answer, and the refreshes of one
// monitor, which run off the window's thread.
#pragma once

#include <QObject>
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "console/core/service_table.h"
#include "net/monitor_replies.h"
#include "shared/datetime.h"

namespace ksl {

class BackgroundRunner;
class SocketConnection;

// "dd/MMM/yy hh:nn:ss" with English month abbreviations: "05/Mar/24 09:15:02".
std::string MonitorTime(DateTime time);

// The cells of a session row: session number (unsigned), ID, IP, time.
std::vector<std::string> SessionRowCells(const SessionRow& row);
// The cells of a pool row: index, "Using" or "-", time or "-", session or
// "-", "True" or "False".
std::vector<std::string> PoolRowCells(int index, const PoolRow& row);

enum class MonitorKind { kSessions, kPool };

// What a monitor shows instead of an empty list: that the service of the
// row did not answer on `port` (`answered` false), or that it has no
// sessions or pool entries yet.
std::string MonitorEmptyText(MonitorKind kind, int row, int port, bool answered);

// One line of a monitor's list: its cells as shown, and for a session the
// user number the line keeps.
struct MonitorRow {
  std::vector<std::string> cells;
  int32_t user_no = 0;

  bool operator==(const MonitorRow&) const = default;
};
// The list a service sent, or nothing when none could be read.
using MonitorRows = std::optional<std::vector<MonitorRow>>;

// One request of a monitor to the service on 127.0.0.1:port. Run() blocks
// the thread it runs on; Abort() may be called from any thread and ends a
// running Run() at once (it then reports nothing), or makes a later one
// return at once.
class MonitorRequest {
 public:
  // `timeout_ms` limits the connect and each wait for the reply.
  MonitorRequest(MonitorKind kind, int port, int timeout_ms);
  MonitorRequest(const MonitorRequest&) = delete;
  MonitorRequest& operator=(const MonitorRequest&) = delete;

  // The list when the service answered with a whole one; nothing when it
  // could not be reached, refused, sent a damaged reply, or the request was
  // aborted. `progress` follows the reply as it arrives.
  MonitorRows Run(const ProgressFn& progress);
  void Abort();
  bool Aborted() const;

 private:
  const MonitorKind kind_;
  const int port_;
  const int timeout_ms_;
  mutable std::mutex mutex_;          // guards conn_ and aborted_
  SocketConnection* conn_ = nullptr;  // the connection of a running Run()
  bool aborted_ = false;
};

// The refreshes of one monitor window. Each asks a service off the window's
// thread, giving it 10 s to accept and to answer; at most one request runs
// at a time. Signals come on the thread this object lives in. Destroying it
// ends a running request.
class MonitorModel final : public QObject {
  Q_OBJECT

 public:
  // `ports` by service row.
  MonitorModel(MonitorKind kind, const std::array<int, kServiceCount>& ports, QObject* parent = nullptr);
  ~MonitorModel() override;

  // Asks the service of the row. While a request for the same row runs,
  // that one answers this too; a request for another row is ended first and
  // reports nothing.
  void Refresh(int row);
  // Ends the running request, which then reports nothing.
  void Abort();
  bool Busy() const { return request_ != nullptr; }

 signals:
  // The reply is arriving: its size, then the bytes received so far.
  void ReplyBegins(qint64 expected);
  void ReplyProgress(qint64 done);
  // A refresh of the row ended.
  void Finished(int row, const ksl::MonitorRows& rows);

 private:
  void Start(int row);
  void OnDone(int row, const MonitorRows& rows);

  const MonitorKind kind_;
  const std::array<int, kServiceCount> ports_;
  std::shared_ptr<MonitorRequest> request_;  // the running one; its worker holds it too
  int running_row_ = -1;
  std::optional<int> next_row_;  // asked while the running request was being ended
  // Last, so it goes first and waits for the worker while the rest is alive.
  std::unique_ptr<BackgroundRunner> runner_;
};

}  // namespace ksl
