#include "net/svc_server.h"

#include <algorithm>
#include <chrono>

#include "net/sock_client.h"
#include "protocol/server_notices.h"
#include "shared/strformat.h"

namespace ksl {

TSvcServer::TSvcServer(MainAddressFn main_address) : TSvcServer(std::move(main_address), SessionTimings{}) {}

TSvcServer::TSvcServer(MainAddressFn main_address, const SessionTimings& timings)
    : main_address_(std::move(main_address)), timings_(timings) {}

TSvcServer::~TSvcServer() { Stop(); }

TSvcServer::SessionKey TSvcServer::CurrentKey() const {
  std::scoped_lock lock(key_lock_);
  return SessionKey{have_key_, key_, session_id_};
}

bool TSvcServer::MainAddress(Connection& conn, std::string& host, int& port) {
  {
    std::scoped_lock lock(key_lock_);
    if (!main_host_.empty() || main_port_ != 0) {
      host = main_host_;
      port = main_port_;
      return true;
    }
  }
  // Looked up outside the key lock: it reaches the database.
  std::string found_host;
  int found_port = 0;
  bool found = false;
  try {
    found = main_address_ && main_address_(conn, found_host, found_port);
  } catch (const std::exception& e) {
    WriteLogNoThrow(std::string("Can not Get Main Service Information : ") + e.what(), 3);
    found = false;
  }
  if (!found || (found_host.empty() && found_port == 0)) return false;
  std::scoped_lock lock(key_lock_);
  main_host_ = found_host;
  main_port_ = found_port;
  host = main_host_;
  port = main_port_;
  return true;
}

bool TSvcServer::CheckSession(const TCmdPacket& request, Connection& conn) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point arrived = Clock::now();
  const auto passes = [&] {
    return have_key_ && request.SessionID == session_id_ && (request.CodedKey ^ request.UserNo) == key_;
  };
  {
    // The common case needs no main service and never waits for a fetch.
    std::scoped_lock lock(key_lock_);
    if (passes()) return true;
  }
  std::string host;
  int port = 0;
  if (!MainAddress(conn, host, port)) return Refuse(request, conn);

  const Clock::time_point give_up = arrived + std::chrono::milliseconds(timings_.wait_for_fetch_ms);
  const auto step = std::chrono::milliseconds(std::max(timings_.wait_step_ms, 1));
  std::unique_lock lock(key_lock_);
  for (;;) {
    if (passes()) return true;
    // A fetch that began after this request arrived has answered: its key
    // is the main service's word on this request.
    if (any_answer_ && last_answer_start_ >= arrived) break;
    if (State() != kActive) {
      // The service is stopping: this connection ends anyway.
      lock.unlock();
      conn.Disconnect();
      return false;
    }
    const Clock::time_point now = Clock::now();
    if (now > give_up) {
      lock.unlock();
      WriteLogNoThrow("Get Session [Time out] : Can not Get Session Key", 3);
      return Refuse(request, conn);
    }
    const Clock::time_point next_fetch =
        last_fetch_start_ + std::chrono::milliseconds(timings_.min_fetch_interval_ms);
    if (fetching_ || (last_fetch_start_ != Clock::time_point{} && now < next_fetch)) {
      // Wait for the fetch in flight, or for the next one to be allowed.
      const Clock::time_point until = fetching_ ? now + step : std::min(next_fetch, now + step);
      key_changed_.wait_until(lock, std::min(until, give_up + std::chrono::milliseconds(1)));
      continue;
    }
    // This thread fetches; the requests waiting meanwhile share the answer.
    fetching_ = true;
    const Clock::time_point started = Clock::now();
    last_fetch_start_ = started;
    lock.unlock();
    try {
      FetchKey(host, port);
    } catch (...) {
      // A failed fetch answers too: the waiting requests are refused.
    }
    lock.lock();
    fetching_ = false;
    last_answer_start_ = started;
    any_answer_ = true;
    key_changed_.notify_all();
  }
  lock.unlock();
  return Refuse(request, conn);
}

bool TSvcServer::FetchKey(const std::string& host, int port) {
  TSockClient client(host, port);
  if (!client.Connect(timings_.fetch_connect_timeout_ms)) {
    WriteLogNoThrow("Can not Connect Main Service - " + host + ":" + std::to_string(port), 3);
    return false;
  }
  // The request carries no identity: the client's own stamp is set to match.
  client.SessionID = -1;
  client.CodedKey = -1;
  client.UserID.clear();
  client.UserNo = 0;
  TCmdPacket packet(CMD_SERVER, -1, -1, "", 0, SUB_SVR_GET_SESSION);
  if (client.Send(packet) != kIoOk) return false;
  client.SetReadTimeout(timings_.fetch_reply_timeout_ms);
  TCmdPacket reply;
  if (client.Receive(reply) != kIoOk || reply.Result != kResultOk) return false;
  SessionKeyReply session;
  session.Read(reply.Params());
  std::scoped_lock lock(key_lock_);
  key_ = session.key;
  session_id_ = session.id;
  have_key_ = true;
  return true;
}

bool TSvcServer::Refuse(const TCmdPacket& request, Connection& conn) {
  TCmdPacket reply = TCmdPacket::ReplyTo(request);
  reply.Result = kResultWrongSession;
  SendCmdPacket(conn.Conn(), reply, true, true);
  WriteLogNoThrow(StrFormat("Wrong Session Key : (Handle: %d)", conn.Handle()), 3);
  conn.Disconnect();
  return false;
}

}  // namespace ksl
