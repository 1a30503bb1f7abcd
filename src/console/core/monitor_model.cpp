/*
 * Builds and runs the monitors' requests to a service on this machine and turns the replies into
 * display rows. MonitorRequest::Run connects, asks for sessions or pool entries, and converts the
 * reply through Shown. It publishes its connection under a mutex so Abort can shut it from another
 * thread. MonitorModel keeps at most one request running on a BackgroundRunner. It queues a
 * refresh for another row until the aborted one finishes, and forwards progress and results as
 * signals. The request being replaced never reports.
 */
#include "console/core/monitor_model.h"

#include <array>
#include <cstdio>
#include <type_traits>

#include "console/core/background_runner.h"
#include "net/sock_client.h"
#include "net/socket.h"

namespace ksl {

namespace {

constexpr int kTimeoutMs = 10000;

// A reply whose status is not kOk gives nothing. Session rows keep their user number, and pool
// rows are numbered from 0 with no user.
template <typename Row>
MonitorRows Shown(MonitorReply<Row> reply) {
  if (reply.status != MonitorStatus::kOk) return std::nullopt;
  std::vector<MonitorRow> rows;
  rows.reserve(reply.rows.size());
  for (size_t i = 0; i < reply.rows.size(); ++i) {
    const Row& row = reply.rows[i];
    if constexpr (std::is_same_v<Row, SessionRow>) {
      rows.push_back({SessionRowCells(row), row.user_no});
    } else {
      rows.push_back({PoolRowCells(static_cast<int>(i), row), 0});
    }
  }
  return rows;
}

}  // namespace

std::string MonitorTime(DateTime time) {
  static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const DateParts parts = time.Decode();
  const char* month = parts.month >= 1 && parts.month <= 12 ? kMonths[parts.month - 1] : "???";
  char text[64];
  std::snprintf(text, sizeof text, "%02d/%s/%02d %02d:%02d:%02d", parts.day, month,
                ((parts.year % 100) + 100) % 100, parts.hour, parts.minute, parts.second);
  return text;
}

std::string MonitorEmptyText(MonitorKind kind, int row, int port, bool answered) {
  // row indexes kServiceTexts without a bounds check; the caller passes a valid service row.
  const std::string service(kServiceTexts[static_cast<size_t>(row)].display_name);
  if (!answered) {
    return service + " did not answer on port " + std::to_string(port) +
           ": the service is not running, or it is still starting.";
  }
  return kind == MonitorKind::kSessions ? "No sessions yet: nobody is signed in to " + service + "."
                                        : "No database connections of " + service + " yet.";
}

std::vector<std::string> SessionRowCells(const SessionRow& row) {
  return {std::to_string(row.session), row.user_id, row.peer_ip, MonitorTime(row.connect_time)};
}

std::vector<std::string> PoolRowCells(int index, const PoolRow& row) {
  std::vector<std::string> cells;
  cells.push_back(std::to_string(index));
  if (row.busy) {
    cells.push_back("Using");
    cells.push_back(MonitorTime(row.time_taken));
    cells.push_back(std::to_string(row.session));
  } else {
    cells.insert(cells.end(), {"-", "-", "-"});
  }
  cells.push_back(row.connected ? "True" : "False");
  return cells;
}

MonitorRequest::MonitorRequest(MonitorKind kind, int port, int timeout_ms)
    : kind_(kind), port_(port), timeout_ms_(timeout_ms) {}

MonitorRows MonitorRequest::Run(const ProgressFn& progress) {
  TSockClient client("127.0.0.1", port_);
  client.SetReadTimeout(timeout_ms_);
  // An abort that came before the connect skips it.
  if (Aborted() || !client.Connect(timeout_ms_)) return std::nullopt;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // Checked again under the lock. An Abort between the connect and here has already found no
    // connection to shut, so this request must end now.
    if (aborted_) return std::nullopt;
    conn_ = client.Conn();
  }
  MonitorRows rows = kind_ == MonitorKind::kSessions ? Shown(AskSessions(client, progress))
                                                     : Shown(AskPool(client, progress));
  {
    // Before the connection goes, so Abort() never reaches a closed one.
    std::lock_guard<std::mutex> guard(mutex_);
    conn_ = nullptr;
  }
  client.Disconnect();
  // A reply read before an abort landed is still dropped.
  if (Aborted()) return std::nullopt;
  return rows;
}

void MonitorRequest::Abort() {
  std::lock_guard<std::mutex> guard(mutex_);
  aborted_ = true;
  // Shutting the connection ends a blocked read in Run at once.
  if (conn_ != nullptr) conn_->Shutdown();
}

bool MonitorRequest::Aborted() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return aborted_;
}

MonitorModel::MonitorModel(MonitorKind kind, const std::array<int, kServiceCount>& ports, QObject* parent)
    : QObject(parent), kind_(kind), ports_(ports), runner_(std::make_unique<BackgroundRunner>()) {}

MonitorModel::~MonitorModel() { Abort(); }

// Rows outside the service table are ignored. The same row, while its request is not aborted, is
// answered by that request and drops any queued row. Otherwise the running request is ended and
// the row is queued, so the last row asked wins.
void MonitorModel::Refresh(int row) {
  if (row < 0 || row >= kServiceCount) return;
  if (!request_) {
    Start(row);
    return;
  }
  if (row == running_row_ && !request_->Aborted()) {
    next_row_.reset();
    return;
  }
  request_->Abort();
  next_row_ = row;
}

void MonitorModel::Abort() {
  next_row_.reset();
  if (request_) request_->Abort();
}

void MonitorModel::Start(int row) {
  auto request = std::make_shared<MonitorRequest>(kind_, ports_[row], kTimeoutMs);
  request_ = request;
  running_row_ = row;
  BackgroundRunner* runner = runner_.get();
  // Progress of a request that has since been replaced is not shown.
  const auto current = [this, request] { return request_ == request; };
  // begun lives in the lambda, so ReplyBegins is posted once with the expected total, followed by
  // ReplyProgress on every call.
  ProgressFn progress = [this, runner, current, begun = false](bool&, int64_t done, int64_t total) mutable {
    if (!begun) {
      begun = true;
      runner->Post([this, current, total] {
        if (current()) emit ReplyBegins(total);
      });
    }
    runner->Post([this, current, done] {
      if (current()) emit ReplyProgress(done);
    });
  };
  runner_->Run<MonitorRows>([request, progress] { return request->Run(progress); },
                            [this, row](const MonitorRows& rows) { OnDone(row, rows); });
}

void MonitorModel::OnDone(int row, const MonitorRows& rows) {
  // Read before the request is released.
  const bool aborted = request_->Aborted();
  request_.reset();
  running_row_ = -1;
  // A queued row starts at once, and the ended request's result is dropped.
  if (next_row_) {
    const int next = *next_row_;
    next_row_.reset();
    Start(next);
    return;
  }
  // An aborted request reports nothing.
  if (!aborted) emit Finished(row, rows);
}

}  // namespace ksl
