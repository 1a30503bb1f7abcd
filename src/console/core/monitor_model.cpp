#include "console/core/monitor_model.h"

#include <array>
#include <cstdio>

#include "net/sock_client.h"
#include "shared/frame_format.h"
#include "shared/packet.h"

namespace ksl {

namespace {

// A reply announces its count before the rows; a damaged or hostile count
// must not make the console loop or allocate for rows that are not there.
int RowCount(TStreamData& params) {
  params.Rewind();
  const int32_t count = params.ReadInteger("CNT", 0);
  return count < 0 ? 0 : count;
}

// Runs one unkeyed read; false when it found no field of its kind (the
// stream then stays where it was).
template <typename Read>
bool Field(TStreamData& params, Read read) {
  const size_t before = params.Position();
  read();
  return params.Position() != before;
}

}  // namespace

std::vector<TSessionRow> ReadSessionRows(TStreamData& params) {
  const int count = RowCount(params);
  std::vector<TSessionRow> rows;
  for (int i = 0; i < count; ++i) {
    TSessionRow row;
    const bool whole = Field(params, [&] { row.session = static_cast<uint32_t>(params.ReadInteger()); }) &&
                       Field(params, [&] { row.user_no = params.ReadInteger(); }) &&
                       Field(params, [&] { row.user_id = params.ReadShortString(); }) &&
                       Field(params, [&] { row.peer_ip = params.ReadShortString(); }) &&
                       Field(params, [&] { row.connect_time = params.ReadDateTime(); });
    if (!whole) break;
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<TPoolRow> ReadPoolRows(TStreamData& params) {
  const int count = RowCount(params);
  std::vector<TPoolRow> rows;
  for (int i = 0; i < count; ++i) {
    TPoolRow row;
    const bool whole = Field(params, [&] { row.busy = params.ReadBoolean(); }) &&
                       Field(params, [&] { row.time_taken = params.ReadDateTime(); }) &&
                       Field(params, [&] { row.session = params.ReadInteger(); }) &&
                       Field(params, [&] { row.connected = params.ReadBoolean(); });
    if (!whole) break;
    rows.push_back(row);
  }
  return rows;
}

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

std::optional<TStreamData> TMonitorClient::Exchange(int port, uint16_t sub_command) {
  client_->Disconnect();
  client_->SetHost("127.0.0.1");
  client_->SetPort(port);
  std::optional<TStreamData> params;
  if (!client_->Connect()) return params;

  // Progress as the TCP component reports it: the size once known, then the
  // amount done.
  bool begun = false;
  const ProgressFn progress = [this, &begun](bool&, int64_t position, int64_t total) {
    if (!begun) {
      begun = true;
      if (work_begin_) work_begin_(total);
    }
    if (work_) work_(position);
  };
  TCmdPacket request;
  request.Init(CMD_SERVER, 0, 0, "", 0, sub_command);
  if (client_->Send(request, true, progress, true) == kIoOk) {
    TCmdPacket reply;
    begun = false;
    if (client_->Receive(reply, progress) == kIoOk && reply.Result == kResultOk) {
      params.emplace();
      if (reply.HasParams()) params->Assign(reply.Params());
    }
  }
  client_->Disconnect();
  return params;
}

std::optional<std::vector<TSessionRow>> TMonitorClient::FetchSessions(int port) {
  std::optional<TStreamData> params = Exchange(port, SUB_SVR_VIEW_CONNECTIONS);
  if (!params) return std::nullopt;
  return ReadSessionRows(*params);
}

std::optional<std::vector<TPoolRow>> TMonitorClient::FetchPool(int port) {
  std::optional<TStreamData> params = Exchange(port, SUB_SVR_DB_POOL);
  if (!params) return std::nullopt;
  return ReadPoolRows(*params);
}

}  // namespace ksl
