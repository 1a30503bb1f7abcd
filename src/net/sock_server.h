// The TCP front end of every service: a listening socket, one thread per
// connection reading one request packet after another, the service's hooks
// and the list of user sessions for monitoring. Requests run through the
// runner of request_runner.h.
#pragma once

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/socket.h"
#include "shared/datetime.h"
#include "shared/frame_format.h"
#include "shared/log.h"
#include "shared/packet.h"
#include "shared/packet_budget.h"

namespace ksl {

class ReplyBuilder;
class TServerConfig;

// How long and how many: what a server allows its peers besides the frame
// limits. Set before Start().
struct ConnectionLimits {
  // A new connection must have sent its first whole frame by then.
  int first_frame_ms = 60000;
  // Longest pause inside a frame (and inside a request's further frames);
  // the wait for the next request has no limit.
  int stall_ms = 60000;
  // Connections served at once; further peers are closed at once.
  int max_connections = 4096;
  // Bytes of request bodies being received, inflated or handled at once,
  // service-wide, and how long a request waits for room before its
  // connection is closed.
  int64_t packet_budget = int64_t{256} << 20;
  int budget_wait_ms = 5000;
};

// The limits of a service's settings.
ConnectionLimits ConnectionLimitsOf(const TServerConfig& config);

// The session record hung on a connection by its first accepted user
// request: who uses the connection and since when. A plain value.
struct TClient {
  std::string peer_ip;
  std::string UserID;
  int32_t UserNo = 0;
  uint8_t kind = 0;  // kProjectSessionKind for sessions of the project service
  DateTime connect_time;
  int handle = 0;  // the connection it belongs to
};

constexpr uint8_t kProjectSessionKind = 3;

// One accepted connection: its socket, its handle number and its session
// record. Owned by the server from accept until its thread has ended; a
// lookup by handle shares ownership, so a holder may call Disconnect() at any
// time, even after the connection ended.
//
// Thread safety: Conn() is read and written by the connection's own thread
// only (its handlers run there). Disconnect(), Connected(), the session
// accessors and the rest may be called from any thread.
class Connection {
 public:
  Connection(int handle, std::unique_ptr<SocketConnection> socket, const FrameLimits& limits);

  // Increasing from 1 within one server; names the connection in logs, in
  // the database pool and in the connections list.
  int Handle() const { return handle_; }
  const std::string& PeerIP() const { return socket_->PeerIP(); }
  Transport& Conn() { return *socket_; }
  SocketConnection& Socket() { return *socket_; }
  bool Connected() const { return socket_->Connected(); }
  // Ends the connection: a send or receive blocked on its thread fails and
  // the thread ends. Safe from any thread, more than once.
  void Disconnect() { socket_->Shutdown(); }
  // Milliseconds; 0 (the server's default) waits for the next request
  // without limit.
  void SetReadTimeout(int ms) { socket_->SetReadTimeout(ms); }
  // The server's limits, for handlers that receive frames themselves.
  const FrameLimits& Limits() const { return limits_; }

  // When the connection was accepted, and whether a whole frame has come
  // in since (both for the server's own thread of the connection).
  std::chrono::steady_clock::time_point AcceptedAt() const { return accepted_at_; }
  bool FirstFrameDone() const { return first_frame_done_; }
  void SetFirstFrameDone() { first_frame_done_ = true; }

  bool HasSession() const;
  // A copy of the session record, if there is one.
  std::optional<TClient> Session() const;
  // Replaces any earlier record.
  void AttachSession(std::unique_ptr<TClient> session);
  void FreeSession();

 private:
  const int handle_;
  const std::unique_ptr<SocketConnection> socket_;
  const FrameLimits limits_;
  const std::chrono::steady_clock::time_point accepted_at_ = std::chrono::steady_clock::now();
  bool first_frame_done_ = false;
  mutable std::mutex session_lock_;
  std::unique_ptr<TClient> session_;  // guarded by session_lock_
};

// Thread safety: Start() and Stop() come from the service's control thread
// (never from a connection's thread); hooks, limits and the rest of the
// set-up are set before Start(). Everything else may be called from any
// connection's thread. Hooks and handlers run on the connection's thread;
// nothing they raise leaves it.
//
// A subclass whose hooks use its own members calls Stop() in its destructor,
// so no connection thread runs into a half-destroyed object.
class TSockServer {
 public:
  enum : int { kStopped = 0, kStopping = 1, kActive = 2 };

  using ConnectHook = std::function<void(Connection& conn)>;
  using RequestHook = std::function<void(const std::string& peer_ip, Connection& conn, TCmdPacket& request)>;

  TSockServer();
  virtual ~TSockServer();
  TSockServer(const TSockServer&) = delete;
  TSockServer& operator=(const TSockServer&) = delete;

  void SetOnConnect(ConnectHook hook) { on_connect_ = std::move(hook); }
  void SetOnDisconnect(ConnectHook hook) { on_disconnect_ = std::move(hook); }
  void SetOnRequest(RequestHook hook) { on_request_ = std::move(hook); }
  void SetFrameLimits(const FrameLimits& limits) { limits_ = limits; }
  const FrameLimits& Limits() const { return limits_; }
  void SetConnectionLimits(const ConnectionLimits& limits) { conn_limits_ = limits; }
  const ConnectionLimits& ConnLimits() const { return conn_limits_; }
  // Frame limits, connection limits and the like from a service's settings.
  void ApplySettings(const TServerConfig& config);
  // The stack size of connection threads: handlers keep big data on the
  // heap, and thousands of connections must not reserve 8 MiB each.
  static size_t ConnectionStackSize();

  // Listens on the port (0: any free port) and accepts connections; state
  // active. Throws std::runtime_error naming the port and the reason when it
  // cannot listen (the state then stays stopped). No effect when active.
  void Start(int port);
  // Stops accepting, ends every connection and waits for their threads;
  // state stopping, then stopped. Returns once every hook has returned.
  void Stop();
  // The port listened on (the one asked for before the first Start()).
  int Port() const { return port_.load(); }
  int State() const { return state_.load(); }
  // Connections between their connect and disconnect events.
  int ConnectionCount() const;

  // Reads one request from the connection and hands it to the on-request
  // hook; ends the connection on a failed receive. The connection's thread
  // calls it while the connection lasts; the fuzz target calls it directly.
  void ServerExecute(Connection& conn);

  // Attaches a session record, stamped now, to the connection.
  void MakeSession(const std::string& peer_ip, const std::string& user_id, Connection& conn, uint8_t kind,
                   int32_t user_no);

  // The SUB_SVR_VIEW_CONNECTIONS handler: "CNT" and one record per connected
  // connection with a session record (handle, UserNo, UserID, peer IP,
  // connect time), in handle order; sends the reply.
  void ViewConnections(ReplyBuilder& reply) const;

  // The live connection with that handle, or null.
  std::shared_ptr<Connection> FindConnection(int handle) const;
  // Disconnects the connection with that handle; false when there is none.
  bool DisconnectHandle(int handle);

  // The server lock: serialises the connection count here, and the
  // service's number allocation and similar steps. Recursive, so a step
  // holding it may call another that takes it.
  std::recursive_mutex& ServerLock() { return server_lock_; }

 private:
  // A joinable thread with the connection stack size.
  class ConnThread {
   public:
    ConnThread() = default;
    explicit ConnThread(std::function<void()> body);
    ConnThread(ConnThread&& other) noexcept;
    ConnThread& operator=(ConnThread&& other) noexcept;
    ~ConnThread();
    bool joinable() const { return started_; }  // NOLINT(readability-identifier-naming): as std::thread
    void join();                                // NOLINT(readability-identifier-naming)

   private:
    pthread_t id_{};
    bool started_ = false;
  };
  struct Slot {
    std::shared_ptr<Connection> conn;
    ConnThread thread;
  };

  void AcceptLoop();
  // False (the socket then closes) when the connection cap is reached.
  bool RoomForConnection();
  void RunConnection(const std::shared_ptr<Connection>& conn);
  void OnConnect(Connection& conn);
  void OnDisconnect(Connection& conn);
  // Waits for the next request to begin and sets the time limits of the
  // frame; false (the connection is then ended) when the time ran out.
  bool AwaitRequest(Connection& conn);
  // Joins the threads of connections that have ended.
  void ReapFinished();

  ConnectHook on_connect_;
  ConnectHook on_disconnect_;
  RequestHook on_request_;
  FrameLimits limits_;
  ConnectionLimits conn_limits_;
  std::unique_ptr<PacketBudget> budget_;  // made by Start()
  bool cap_reported_ = false;             // accept thread only: the cap line is written

  std::atomic<int> state_{kStopped};
  std::atomic<int> port_{0};
  std::atomic<int> next_handle_{1};

  mutable std::recursive_mutex server_lock_;
  int connection_count_ = 0;  // guarded by server_lock_

  // Made by Start(), freed at the end of Stop(): connection threads use it
  // to wake the accept thread until they have all been joined.
  std::unique_ptr<ListenSocket> listener_;
  std::thread accept_thread_;

  mutable std::mutex list_lock_;
  std::map<int, Slot> connections_;  // guarded by list_lock_
  std::vector<int> finished_;        // guarded by list_lock_: ended, not yet joined
};

}  // namespace ksl
