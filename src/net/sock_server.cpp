/*
 * Runs the server side of every service. Start opens the listener and an accept thread, and that
 * thread gives each accepted socket a Connection and its own pthread, which runs RunConnection
 * until the peer leaves. A finishing thread adds its handle to finished_ and wakes the listener;
 * the accept loop then joins that thread and drops its slot, so connections_ and finished_ under
 * list_lock_ are the state both sides share. Each pass of ServerExecute waits for one request,
 * charges its size to the shared packet budget, hands it to on_request_ and ends the connection on
 * any receive failure. Stop ends every connection and joins every thread, after which Start may
 * run again.
 */
#include "net/sock_server.h"

#include <stdexcept>
#include <system_error>

#include "net/request_runner.h"
#include "protocol/monitor_replies.h"
#include "shared/config.h"
#include "shared/log.h"
#include "shared/strformat.h"

namespace ksl {

// Converts the configuration's seconds to milliseconds and its megabytes to bytes: a
// packet_budget_mb of 8 gives 8 << 20 = 8388608 bytes.
ConnectionLimits ConnectionLimitsOf(const TServerConfig& config) {
  ConnectionLimits limits;
  limits.first_frame_ms = config.first_frame_sec * 1000;
  limits.stall_ms = config.stall_sec * 1000;
  limits.max_connections = config.max_connections;
  limits.packet_budget = int64_t{config.packet_budget_mb} << 20;
  return limits;
}

// ---------------------------------------------------------------- helpers

namespace {
// After a request this large its memory is handed back to the system.
constexpr int64_t kLargePacket = int64_t{1} << 20;
}  // namespace

// ---------------------------------------------------------------- connection

Connection::Connection(int handle, std::unique_ptr<SocketConnection> socket, const FrameLimits& limits)
    : handle_(handle), socket_(std::move(socket)), limits_(limits) {}

// The session is attached by request handlers and read by monitoring requests on other
// connections' threads, so every access takes session_lock_.
bool Connection::HasSession() const {
  std::scoped_lock lock(session_lock_);
  return session_ != nullptr;
}

// Returns a copy, so the caller's data stays valid after the lock is released and after the
// session is freed.
std::optional<TClient> Connection::Session() const {
  std::scoped_lock lock(session_lock_);
  if (!session_) return std::nullopt;
  return *session_;
}

void Connection::AttachSession(std::unique_ptr<TClient> session) {
  std::scoped_lock lock(session_lock_);
  session_ = std::move(session);
}

void Connection::FreeSession() {
  // gone is declared before the lock, so it is destroyed after the lock is released, which frees
  // the session outside session_lock_.
  std::unique_ptr<TClient> gone;
  std::scoped_lock lock(session_lock_);
  gone = std::move(session_);
}

// ---------------------------------------------------------------- server

TSockServer::TSockServer() = default;

// Stop does nothing unless the server is active, so this also serves a server that never started.
TSockServer::~TSockServer() { Stop(); }

void TSockServer::ApplySettings(const TServerConfig& config) {
  SetFrameLimits(config.Limits());
  SetConnectionLimits(ConnectionLimitsOf(config));
}

// Each connection has its own thread, so this size is multiplied by the connection count: 512 KiB
// normally, 4 MiB under the address or thread sanitizer.
size_t TSockServer::ConnectionStackSize() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return size_t{4} << 20;  // sanitizers make every frame larger
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  return size_t{4} << 20;
#else
  return size_t{512} << 10;
#endif
#else
  return size_t{512} << 10;
#endif
}

// ---------------------------------------------------------------- threads

TSockServer::ConnThread::ConnThread(std::function<void()> body) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) throw std::system_error(ENOMEM, std::generic_category(), "thread");
  pthread_attr_setstacksize(&attr, ConnectionStackSize());
  // pthread_create takes a single void*, so the body moves to the heap. The started thread takes
  // ownership of it through a unique_ptr, and if creation fails it is deleted here instead.
  auto* owned = new std::function<void()>(std::move(body));  // NOLINT(cppcoreguidelines-owning-memory)
  const int rc = pthread_create(
      &id_, &attr,
      [](void* arg) -> void* {
        std::unique_ptr<std::function<void()>> run(static_cast<std::function<void()>*>(arg));
        (*run)();
        return nullptr;
      },
      owned);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete owned;  // NOLINT(cppcoreguidelines-owning-memory)
    throw std::system_error(rc, std::generic_category(), "pthread_create");
  }
  started_ = true;
}

// Moving hands over the duty to join: the source is marked not started, so only one object ever
// joins the thread.
TSockServer::ConnThread::ConnThread(ConnThread&& other) noexcept : id_(other.id_), started_(other.started_) {
  other.started_ = false;
}

TSockServer::ConnThread& TSockServer::ConnThread::operator=(ConnThread&& other) noexcept {
  if (this != &other) {
    // The thread this object already holds is joined before it takes the other's, so no thread is
    // left unjoined.
    join();
    id_ = other.id_;
    started_ = other.started_;
    other.started_ = false;
  }
  return *this;
}

TSockServer::ConnThread::~ConnThread() { join(); }

void TSockServer::ConnThread::join() {
  if (!started_) return;
  pthread_join(id_, nullptr);
  started_ = false;
}

// ---------------------------------------------------------------- start and stop

void TSockServer::Start(int port) {
  // Only a stopped server starts; a call while the server is active or stopping does nothing.
  if (state_.load() != kStopped) return;
  KeepLargeBuffersOffTheHeap();
  budget_ = std::make_unique<PacketBudget>(conn_limits_.packet_budget,
                                           std::chrono::milliseconds(conn_limits_.budget_wait_ms));
  cap_reported_ = false;
  // The state turns active only after this line, so a failed listen leaves it stopped and Start
  // may be tried again.
  listener_ = std::make_unique<ListenSocket>(port);  // throws when it cannot listen
  port_.store(listener_->Port());
  state_.store(kActive);
  // The thread starts last, when the state is already active, so AcceptLoop's first check lets it
  // run.
  accept_thread_ = std::thread([this] { AcceptLoop(); });
}

void TSockServer::Stop() {
  int expected = kActive;
  // Only the first call on an active server goes on, so a second Stop, such as the destructor's
  // after an explicit Stop, does nothing.
  if (!state_.compare_exchange_strong(expected, kStopping)) return;
  // Wake returns the blocked Accept, so the loop sees kStopping and ends; the listener closes only
  // after that thread is joined.
  if (listener_) listener_->Wake();
  if (accept_thread_.joinable()) accept_thread_.join();
  if (listener_) listener_->Close();

  // No new connection can arrive now. End every connection, then wait for
  // each thread: its disconnect hook has run once the join returns.
  std::map<int, Slot> slots;
  {
    // Each connection is ended and the map is swapped out under the lock, but the threads are
    // joined outside it. An ending thread takes list_lock_ to add its handle to finished_, so
    // joining while holding the lock would wait forever.
    std::scoped_lock lock(list_lock_);
    for (auto& [handle, slot] : connections_) slot.conn->Disconnect();
    slots.swap(connections_);
    finished_.clear();
  }
  for (auto& [handle, slot] : slots) {
    if (slot.thread.joinable()) slot.thread.join();
  }
  // Connection threads skip Wake once the state is no longer active, so the listener is reset only
  // after every thread has been joined.
  listener_.reset();
  state_.store(kStopped);
}

int TSockServer::ConnectionCount() const {
  std::scoped_lock lock(server_lock_);
  return connection_count_;
}

void TSockServer::AcceptLoop() {
  while (state_.load() == kActive) {
    std::string error;
    std::unique_ptr<SocketConnection> socket = listener_->Accept(&error);
    // This runs after every return of Accept, including the wakes sent by finishing threads, so
    // ended threads are joined promptly. A null socket with no error is such a wake.
    ReapFinished();
    if (!socket) {
      if (!error.empty()) WriteLogNoThrow("Accept Error : " + error, 3);
      continue;
    }
    if (state_.load() != kActive) break;  // the socket closes as it goes
    if (!RoomForConnection()) continue;   // closed at once, so the peer knows
    const int handle = next_handle_.fetch_add(1);
    auto conn = std::make_shared<Connection>(handle, std::move(socket), limits_);
    // The lock is held while the thread starts, so the new thread cannot add its handle to
    // finished_ before its slot holds the thread that ReapFinished must join.
    std::scoped_lock lock(list_lock_);
    Slot& slot = connections_[handle];
    slot.conn = conn;
    try {
      slot.thread = ConnThread([this, conn] { RunConnection(conn); });
    } catch (const std::system_error& e) {
      // No thread to be had: refuse this one connection, keep serving.
      connections_.erase(handle);
      WriteLogNoThrow(std::string("Accept Error : cannot start a connection thread: ") + e.what(), 3);
    }
  }
}

bool TSockServer::RoomForConnection() {
  size_t live = 0;
  {
    std::scoped_lock lock(list_lock_);
    // Connections that have finished but are not yet reaped do not count, and the min keeps the
    // subtraction from wrapping. With a cap of 100, 100 slots and 3 finished, live is 97 and the
    // connection is taken.
    live = connections_.size() - std::min(connections_.size(), finished_.size());
  }
  // A cap below 1 still lets one connection in.
  if (live < static_cast<size_t>(std::max(conn_limits_.max_connections, 1))) {
    cap_reported_ = false;
    return true;
  }
  // The cap is logged once per run of refusals; a connection that gets in clears cap_reported_, so
  // the next time the cap is reached it is logged again.
  if (!cap_reported_) {
    cap_reported_ = true;
    WriteLogNoThrow(StrFormat("Connection cap of %d reached (MAX_CONNECTIONS): new connections are closed "
                              "until one ends",
                              conn_limits_.max_connections),
                    kLogError);
  }
  return false;
}

void TSockServer::ReapFinished() {
  std::vector<ConnThread> done;
  {
    std::scoped_lock lock(list_lock_);
    // Handles whose slot Stop already removed are skipped. The threads are joined after the lock
    // is released, for the same reason as in Stop.
    for (int handle : finished_) {
      auto it = connections_.find(handle);
      if (it == connections_.end()) continue;
      done.push_back(std::move(it->second.thread));
      connections_.erase(it);
    }
    finished_.clear();
  }
  for (auto& thread : done) {
    if (thread.joinable()) thread.join();
  }
}

void TSockServer::RunConnection(const std::shared_ptr<Connection>& conn) {
  try {
    OnConnect(*conn);
    while (conn->Connected()) ServerExecute(*conn);
  } catch (...) {
    // ServerExecute catches what handlers raise; this only guards against
    // the unexpected (out of memory) ending the process.
    conn->Disconnect();
  }
  // The disconnect hook and the count update also run when the loop above ended with an exception.
  try {
    OnDisconnect(*conn);
  } catch (...) {
  }
  {
    // Only after this push may the accept thread join this thread and drop its slot.
    std::scoped_lock lock(list_lock_);
    finished_.push_back(conn->Handle());
  }
  // Let the accept thread join this thread soon, not only at the next accept.
  if (state_.load() == kActive) listener_->Wake();
}

void TSockServer::OnConnect(Connection& conn) {
  conn.Socket().SetNoDelay(true);
  // Every wait inside a frame is bounded; the wait for a request is not
  // (AwaitRequest), so idle workstations keep their connection.
  conn.SetReadTimeout(conn_limits_.stall_ms);
  int count;
  {
    std::scoped_lock lock(server_lock_);
    count = ++connection_count_;
  }
  WriteLogNoThrow(StrFormat("Connected. (Connection Count: %d, Handle: %d, From: %s) ", count, conn.Handle(),
                            conn.PeerIP().c_str()),
                  0);
  if (on_connect_) {
    try {
      // A hook that throws ends the connection, so the loop in RunConnection finds it disconnected
      // and goes straight to OnDisconnect.
      on_connect_(conn);
    } catch (const std::exception& e) {
      WriteLogNoThrow(
          StrFormat("Exception occured in ServerExecute (IP:%s): %s", conn.PeerIP().c_str(), e.what()), 3);
      conn.Disconnect();
    }
  }
}

void TSockServer::OnDisconnect(Connection& conn) {
  if (on_disconnect_) {
    try {
      on_disconnect_(conn);
    } catch (const std::exception& e) {
      WriteLogNoThrow(
          StrFormat("Exception occured in ServerExecute (IP:%s): %s", conn.PeerIP().c_str(), e.what()), 3);
    }
  }
  int count;
  {
    std::scoped_lock lock(server_lock_);
    count = --connection_count_;
  }
  WriteLogNoThrow(StrFormat("Disconnected. (Connection Count: %d, Handle: %d) ", count, conn.Handle()), 0);
}

bool TSockServer::AwaitRequest(Connection& conn) {
  SocketConnection& socket = conn.Socket();
  socket.SetReadTimeout(conn_limits_.stall_ms);  // a handler may have changed it
  // After the first frame there is no deadline, so an idle client may wait any length of time
  // before its next request.
  if (conn.FirstFrameDone()) {
    socket.ClearReadDeadline();
    socket.WaitReadable(-1);  // a shutdown or the peer's close wakes it too
    return true;
  }
  // A peer that connects and sends nothing, or dribbles its first frame,
  // holds a thread and a descriptor: it gets a fixed time for that frame.
  const auto deadline = conn.AcceptedAt() + std::chrono::milliseconds(conn_limits_.first_frame_ms);
  // The deadline stays set through RecvCmdPacket, so it bounds the whole first frame and not only
  // its first byte; ServerExecute clears it once a frame arrives. With first_frame_ms at 10000 and
  // the socket accepted 4 s ago, the wait gets 6000 ms, and once the deadline has passed, false
  // comes at once.
  socket.SetReadDeadline(deadline);
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() > 0 && socket.WaitReadable(static_cast<int>(left.count()));
}

void TSockServer::ServerExecute(Connection& conn) {
  if (!conn.Connected()) return;
  if (state_.load() != kActive) {
    conn.Disconnect();
    return;
  }
  const std::string& ip = conn.PeerIP();
  TCmdPacket request;
  // Held until the request is handled: its parameters stay in memory as long.
  BudgetCharge charge(budget_.get());
  // Starts as a timeout, so a failed wait is reported as one below.
  int code = kIoTimeout;
  if (AwaitRequest(conn)) {
    // Requests are small; only frames a handler asks for may be larger.
    FrameLimits request_limits = limits_;
    // The request's frame limit is the lower of the two limits; for example, 64 MiB and 1 MiB give
    // 1 MiB.
    request_limits.max_packet_body = std::min(limits_.max_packet_body, limits_.max_request_body);
    try {
      code = RecvCmdPacket(conn.Conn(), request, {}, request_limits, &charge);
    } catch (...) {
      WriteLogNoThrow("RecvCmdPacket Exception occured in ServerExecute.[" + ip + "]", 3);
      code = kIoRecvError;
    }
  }
  if (code == kIoOk) {
    // From here on, AwaitRequest waits without a deadline.
    conn.SetFirstFrameDone();
    conn.Socket().ClearReadDeadline();
    if (on_request_) {
      try {
        // A handler's exception is logged, and the connection stays open for the next request.
        on_request_(ip, conn, request);
      } catch (const std::exception& e) {
        WriteLogNoThrow(StrFormat("Exception occured in ServerExecute (IP:%s): %s", ip.c_str(), e.what()), 3);
      } catch (...) {
        WriteLogNoThrow(
            StrFormat("Exception occured in ServerExecute (IP:%s): %s", ip.c_str(), "unknown error"), 3);
      }
    }
    // The request is emptied before the charge is released, so its buffers are freed before the
    // memory is handed back to the system.
    if (charge.Held() >= kLargePacket) {
      request = TCmdPacket();
      charge.Release();
      GiveBackFreeMemory();
    }
    return;
  }
  // Any code other than kIoOk ends the connection; the three known causes each get their own line
  // before the general one.
  if (code == kIoTooLarge) {
    WriteLogNoThrow(
        StrFormat("Frame over the limit of %lld bytes from %s - Handle (%d) is disconnected. ",
                  static_cast<long long>(std::min(limits_.max_packet_body, limits_.max_request_body)),
                  ip.c_str(), conn.Handle()),
        3);
  } else if (code == kIoOverBudget) {
    WriteLogNoThrow(StrFormat("Packet memory budget of %lld bytes is used up (PACKET_BUDGET_MB): a request "
                              "from %s waited in vain - Handle (%d) is disconnected. ",
                              static_cast<long long>(conn_limits_.packet_budget), ip.c_str(), conn.Handle()),
                    3);
  } else if (code == kIoTimeout) {
    WriteLogNoThrow(StrFormat("%s from %s - Handle (%d) is disconnected. ",
                              conn.FirstFrameDone() ? "No progress inside a frame (STALL_SEC)"
                                                    : "No whole first frame in time (FIRST_FRAME_SEC)",
                              ip.c_str(), conn.Handle()),
                    1);
  }
  if (charge.Held() >= kLargePacket) {
    charge.Release();
    GiveBackFreeMemory();
  }
  WriteLogNoThrow(StrFormat("Recive Error (Connection Count: %d) - Handle (%d) might be disconnected. ",
                            ConnectionCount(), conn.Handle()),
                  1);
  conn.Disconnect();
}

// ---------------------------------------------------------------- monitoring

void TSockServer::ViewConnections(ReplyBuilder& reply) const {
  std::vector<SessionRow> rows;
  {
    std::scoped_lock lock(list_lock_);
    rows.reserve(connections_.size());
    for (const auto& [handle, slot] : connections_) {
      // Only open connections that have a session are listed; Session() copies the session under
      // its own lock, nested inside list_lock_.
      if (!slot.conn->Connected()) continue;
      const std::optional<TClient> client = slot.conn->Session();
      if (!client) continue;
      rows.push_back({static_cast<uint32_t>(handle), client->UserNo, client->UserID, client->peer_ip,
                      client->connect_time});
    }
  }
  EncodeSessions(reply.Params(), rows);
  // ReplyBuilder::Reply throws when called twice, so the caller must not reply after this.
  reply.Reply();
}

// ---------------------------------------------------------------- sessions

void TSockServer::MakeSession(const std::string& peer_ip, const std::string& user_id, Connection& conn,
                              uint8_t kind, int32_t user_no) {
  // Replaces any session the connection already had.
  auto client = std::make_unique<TClient>();
  client->peer_ip = peer_ip;
  client->UserID = user_id;
  client->UserNo = user_no;
  client->kind = kind;
  client->connect_time = DateTime::Now();
  client->handle = conn.Handle();
  conn.AttachSession(std::move(client));
}

// ---------------------------------------------------------------- lookup

std::shared_ptr<Connection> TSockServer::FindConnection(int handle) const {
  std::scoped_lock lock(list_lock_);
  const auto it = connections_.find(handle);
  if (it == connections_.end()) return nullptr;
  // The shared_ptr keeps the connection alive for the caller after the lock is released, even if
  // its thread ends and the slot is reaped.
  return it->second.conn;
}

bool TSockServer::DisconnectHandle(int handle) {
  const std::shared_ptr<Connection> conn = FindConnection(handle);
  // False only for a handle that is no longer in the list; a connection that has ended but is not
  // yet reaped is still found.
  if (!conn) return false;
  conn->Disconnect();
  return true;
}

}  // namespace ksl
