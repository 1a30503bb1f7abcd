#include "console/core/monitor_model.h"

#include <array>
#include <cstdio>

#include "net/sock_client.h"

namespace ksl {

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

std::vector<std::string> PoolRowCells(int index, const TPoolRow& row) {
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

TMonitorClient::TMonitorClient() : client_(std::make_unique<TSockClient>("127.0.0.1", 0)) {
  client_->SetReadTimeout(read_timeout_ms_);
}

TMonitorClient::~TMonitorClient() = default;

void TMonitorClient::SetProgress(WorkBegin begin, Work work) {
  work_begin_ = std::move(begin);
  work_ = std::move(work);
}

void TMonitorClient::SetReadTimeout(int ms) {
  read_timeout_ms_ = ms;
  client_->SetReadTimeout(ms);
}

void TMonitorClient::Disconnect() { client_->Disconnect(); }

ProgressFn TMonitorClient::ReplyProgress() {
  // Progress as the TCP component reports it: the size once known, then the
  // amount done.
  return [this, begun = false](bool&, int64_t position, int64_t total) mutable {
    if (!begun) {
      begun = true;
      if (work_begin_) work_begin_(total);
    }
    if (work_) work_(position);
  };
}

template <typename Row, typename Ask>
std::optional<std::vector<Row>> TMonitorClient::Fetch(int port, Ask ask) {
  client_->Disconnect();
  client_->SetHost("127.0.0.1");
  client_->SetPort(port);
  std::optional<std::vector<Row>> rows;
  if (!client_->Connect()) return rows;
  TMonitorReply<Row> reply = ask(*client_, ReplyProgress());
  if (reply.status == TMonitorStatus::kOk) rows = std::move(reply.rows);
  client_->Disconnect();
  return rows;
}

std::optional<std::vector<TSessionRow>> TMonitorClient::FetchSessions(int port) {
  return Fetch<TSessionRow>(port, AskSessions);
}

std::optional<std::vector<TPoolRow>> TMonitorClient::FetchPool(int port) {
  return Fetch<TPoolRow>(port, AskPool);
}

}  // namespace ksl
