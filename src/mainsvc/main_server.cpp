#include "mainsvc/main_server.h"

#include <netdb.h>
#include <sys/socket.h>

#include <set>
#include <stdexcept>

#include "net/peer_check.h"
#include "net/request_runner.h"
#include "protocol/server_notices.h"
#include "shared/log.h"
#include "shared/strformat.h"

namespace ksl {

namespace {

// The numeric addresses a table entry stands for: itself when numeric,
// else what the name resolves to.
std::set<std::string> Resolve(const std::string& address) {
  std::set<std::string> out;
  if (address.empty()) return out;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // A name that cannot be resolved is kept as written, so the peer check can still compare against
  // the literal text.
  if (::getaddrinfo(address.c_str(), nullptr, &hints, &found) != 0) {
    out.insert(address);
    return out;
  }
  for (const addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    char text[NI_MAXHOST];
    // Each returned address is converted to numeric text, and duplicates across socket types
    // collapse in the set.
    if (::getnameinfo(ai->ai_addr, ai->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) == 0) {
      out.insert(text);
    }
  }
  ::freeaddrinfo(found);
  return out;
}

}  // namespace

// ---------------------------------------------------------------- peers

KeyPeers::KeyPeers(ReadAddressesFn read_addresses, std::chrono::seconds refresh)
    : read_addresses_(std::move(read_addresses)), refresh_(refresh) {}

bool KeyPeers::Allowed(const std::string& peer_ip) {
  if (IsLoopbackAddress(peer_ip)) return true;
  if (!read_addresses_) return false;
  {
    std::scoped_lock lock(lock_);
    // A fresh list is answered under the lock; a stale or never-read list is refreshed outside it,
    // so concurrent callers may each refresh.
    if (have_read_ && std::chrono::steady_clock::now() - read_at_ < refresh_) {
      return ServerCallAllowed(peer_ip, addresses_);
    }
  }
  Refresh();
  std::scoped_lock lock(lock_);
  return ServerCallAllowed(peer_ip, addresses_);
}

bool KeyPeers::Refresh() {
  if (!read_addresses_) return false;
  // Read outside the lock: it reaches the database and the name service.
  std::set<std::string> resolved;
  std::string error;
  try {
    for (const std::string& address : read_addresses_()) {
      const std::set<std::string> ips = Resolve(address);
      resolved.insert(ips.begin(), ips.end());
    }
  } catch (const std::exception& e) {
    // An exception from any entry aborts the whole read, so a partial list is never installed.
    error = e.what();
  }
  std::scoped_lock lock(lock_);
  if (!error.empty()) {
    // Only the first failure in a run is logged, which keeps the log quiet during a long outage.
    if (!last_read_failed_) {
      WriteLogNoThrow("Server table cannot be read, session keys go to loopback peers only : " + error,
                      kLogError);
    }
    last_read_failed_ = true;
    addresses_.clear();
  } else {
    if (last_read_failed_) WriteLogNoThrow("Server table can be read again.", kLogHigh);
    last_read_failed_ = false;
    addresses_.assign(resolved.begin(), resolved.end());
  }
  // A failed read still sets the read time, so the empty list stands for the refresh period before
  // the table is tried again.
  have_read_ = true;
  read_at_ = std::chrono::steady_clock::now();
  return error.empty();
}

// ---------------------------------------------------------------- server

MainStandInServer::MainStandInServer(SessionKeys& keys, KeyPeers& peers) : keys_(keys), peers_(peers) {
  // The connection's session state is freed when it drops.
  SetOnDisconnect([](Connection& conn) { conn.FreeSession(); });
  SetOnRequest([this](const std::string& peer_ip, Connection& conn, TCmdPacket& request) {
    Dispatch(peer_ip, conn, request);
  });
}

MainStandInServer::~MainStandInServer() { Stop(); }

void MainStandInServer::Dispatch(const std::string& peer_ip, Connection& conn, TCmdPacket& request) {
  // Other commands get no reply.
  if (request.Command != CMD_SERVER) return;
  TStreamData& in = request.Params();
  // Rewound so each notice decoder reads the parameters from the start.
  in.Rewind();
  // Notices from the console: logged, no reply (the console reads none).
  const auto notice = [&](const char* name, const std::function<std::string()>& describe) {
    RunConnectionRequest(
        name, peer_ip, kLogMid, conn, request,
        [&](ReplyBuilder&, RequestLog& log) { log.message = describe(); }, true);
  };
  switch (request.SubCommand) {
    case SUB_SVR_GET_SESSION:
      RunConnectionRequest("SUB_SVR_GET_SESSION", peer_ip, kLogMid, conn, request,
                           [&](ReplyBuilder& reply, RequestLog& log) { GetSession(peer_ip, reply, log); });
      break;
    case SUB_SVR_VIEW_CONNECTIONS:
      // A refused monitor peer is also disconnected, whereas GetSession answers a refused peer
      // with a failure.
      if (!MonitorAllowed("SUB_SVR_VIEW_CONNECTIONS", peer_ip, conn)) return;
      RunConnectionRequest("SUB_SVR_VIEW_CONNECTIONS", peer_ip, kLogMid, conn, request,
                           [this](ReplyBuilder& reply, RequestLog&) { ViewConnections(reply); });
      break;
    case SUB_SVR_DB_POOL:
      if (!MonitorAllowed("SUB_SVR_DB_POOL", peer_ip, conn)) return;
      // The stand-in keeps no database pool: the monitor shows none.
      RunConnectionRequest("SUB_SVR_DB_POOL", peer_ip, kLogMid, conn, request,
                           [](ReplyBuilder& reply, RequestLog&) {
                             reply.Params().WriteInteger("CNT", 0);
                             reply.Reply();
                           });
      break;
    case SUB_SVR_BROADCAST_MSG:
      notice("SUB_SVR_BROADCAST_MSG", [&] {
        BroadcastNotice broadcast;
        broadcast.Read(in);
        return "DATE:" + broadcast.date.ToStamp14() + " MSG:" + broadcast.message;
      });
      break;
    case SUB_SVR_PROJECT_DISABLED:
      notice("SUB_SVR_PROJECT_DISABLED", [&] {
        ProjectDisabledNotice disabled;
        disabled.Read(in);
        return StrFormat("PRJNO:%d DATE:%s", disabled.project, disabled.date.ToStamp14().c_str());
      });
      break;
    case SUB_SVR_CONTACTS_APPROVED:
      notice("SUB_SVR_CONTACTS_APPROVED", [&] {
        ContactsApprovedNotice approved;
        // The count returned by Read is logged as it came, beside the list of users.
        const int32_t count = approved.Read(in);
        std::string users;
        for (const int32_t user : approved.users) users += (users.empty() ? "" : ",") + std::to_string(user);
        return StrFormat("CNT:%d USERS:%s", count, users.c_str());
      });
      break;
    default:
      WriteLog("Unknown Sub Command in CMD_SERVER.", kLogError);
      break;
  }
}

bool MainStandInServer::MonitorAllowed(const char* name, const std::string& peer_ip, Connection& conn) {
  if (peers_.Allowed(peer_ip)) return true;
  WriteLogNoThrow(StrFormat("%s : %s(Handle: %d) : Refused, the peer is not a registered server - "
                            "add its address to the server list to allow it",
                            name, peer_ip.c_str(), conn.Handle()),
                  kLogError);
  conn.Disconnect();
  return false;
}

void MainStandInServer::GetSession(const std::string& peer_ip, ReplyBuilder& reply, RequestLog& log) {
  if (!peers_.Allowed(peer_ip)) {
    // Refused at once, so the asking service need not wait for its time-out.
    log.level = kLogError;
    log.message = "refused: not a loopback peer and not in the server table";
    reply.Fail(kResultFailed);
    return;
  }
  // The key is fetched once, so the key and id in the reply come from the same SessionKeys::Key.
  const SessionKeys::Key current = keys_.Current();
  SessionKeyReply{current.key, current.id}.Write(reply.Params());
  reply.Reply();
  log.message = StrFormat("Session ID %d", current.id);  // the key itself is never logged
}

}  // namespace ksl
