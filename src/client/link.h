// Connections to the suite's services: the session key from the main service,
// one exchange at a time with a service, and the signed-in connections to the
// project services. Every failure is a ClientError.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/endpoint.h"
#include "client/error.h"
#include "net/sock_client.h"
#include "shared/packet.h"

namespace ksl::client {

struct SessionKey {
  int32_t key = 0;
  int32_t id = 0;
};

// Asks the main service for the session key in force (CMD_SERVER
// SUB_SVR_GET_SESSION), as a workstation does at sign-in.
SessionKey FetchSession(const Endpoint& main, int timeout_ms);

// The unkeyed streams of a reply that follow a named count (`count_key`).
// Throws kBadReply naming `what` when the count is missing or the streams end
// before it.
std::vector<TStreamData> ReadCountedStreams(TStreamData& params, const char* count_key,
                                            const std::string& what);

// The text a person reads for a service's result code.
std::string ResultText(int result);
// The text for a transport outcome code.
std::string TransportText(int code);

// A connection to one service. Not thread safe.
class ServiceLink {
 public:
  ServiceLink(Endpoint where, int timeout_ms);

  const Endpoint& Where() const { return where_; }
  TSockClient& Client() { return client_; }
  // Connects when not connected. Throws kConnect.
  void Open();
  // Sends the request and reads its reply. Throws kConnect or kLost when the
  // exchange fails and kRefused when the reply's Result is not 1 and not in
  // `accepted`; `what` names the action in messages ("list the logs").
  TCmdPacket Ask(TCmdPacket& request, const std::string& what, const std::vector<int>& accepted = {});
  // Sends a request without waiting for a reply, or receives one reply.
  void Send(TCmdPacket& request, const std::string& what);
  TCmdPacket Receive(const std::string& what, const std::vector<int>& accepted = {});
  // Throws kRefused for a result that is neither 1 nor accepted.
  void CheckResult(const TCmdPacket& reply, const std::string& what,
                   const std::vector<int>& accepted = {}) const;
  // Drops the connection and throws kLost for the transport code.
  [[noreturn]] void Lost(int code, const std::string& what);

 private:
  Endpoint where_;
  int timeout_ms_;
  TSockClient client_;
};

// The signed-in user: who the packets say they come from.
struct Identity {
  int32_t user_no = 0;
  std::string user_id;
  SessionKey session;
};

// Makes every packet the link sends come from the user (the link stamps
// them whatever the packet says).
void SignLink(ServiceLink& link, const Identity& user);

// Signed-in connections to the project services, one per address, opened
// on first use. Not thread safe.
class ProjectServices {
 public:
  ProjectServices(Identity identity, int timeout_ms)
      : identity_(std::move(identity)), timeout_ms_(timeout_ms) {}

  // The link to the service at `where`, connected and stamped with the
  // user's identity.
  ServiceLink& At(const Endpoint& where);
  // A request packet of the user.
  TCmdPacket Request(uint16_t command, uint16_t sub_command) const;
  const Identity& User() const { return identity_; }
  // Closes every connection (they open again on next use).
  void CloseAll() { links_.clear(); }

 private:
  Identity identity_;
  int timeout_ms_;
  std::map<std::string, std::unique_ptr<ServiceLink>> links_;
};

}  // namespace ksl::client
