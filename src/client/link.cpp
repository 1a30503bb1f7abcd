/*
 * Carries out the client's exchanges with the suite's services. ServiceLink connects lazily, sends
 * one packet and reads one reply, turning transport failures and unwanted result codes into
 * ClientError with readable text. FetchSession gets the session key from the main service, and
 * SignLink stamps a connection with a user's number, ID and XOR-coded key. ProjectServices keeps
 * one signed link per project service address, created on first use. IdentifyService probes an
 * address over its own connection to tell which kind of service answers, so ExpectService can stop
 * a link to the wrong kind before any real request.
 */
#include "client/link.h"

#include <algorithm>

#include "protocol/commands.h"
#include "protocol/server_notices.h"
#include "shared/frame_format.h"

namespace ksl::client {
namespace {

// Connecting always gets a fixed five seconds, whatever the link's timeout. timeout_ms only
// governs reads on a connection that is already made, as Open shows.
constexpr int kConnectTimeoutMs = 5000;

}  // namespace

// Gives the phrase that follows "Cannot <what> at <address>: ". A bad magic and a bad check share
// one text because both mean the peer does not speak this framing. Unknown codes keep their
// number, so code 9 gives "the exchange failed (code 9)".
std::string TransportText(int code) {
  switch (code) {
    case kIoNotConnected:
      return "the connection was closed";
    case kIoTimeout:
      return "no reply in time";
    case kIoBadMagic:
    case kIoBadCheck:
      return "the reply is not a Kestrelune packet: is this the right port?";
    case kIoTooLarge:
      return "the reply is larger than the client accepts";
    default:
      return "the exchange failed (code " + std::to_string(code) + ")";
  }
}

// Gives the phrase that CheckResult appends in parentheses. Any code not listed here falls to the
// generic text.
std::string ResultText(int result) {
  switch (result) {
    case kResultItemMissing:
      return "the container or log does not exist (any more); list again and check the address";
    case kResultHasChildren:
      return "the container still has sub-containers; remove or move them first";
    case kResultWrongSession:
      return "the session was not accepted; check the user number and that the main service is the one the "
             "project service asks";
    case kResultFailed:
      return "the service could not do it; its log (Logs/ in its program folder) says why";
    default:
      return "the service answered with an unexpected result";
  }
}

std::vector<TStreamData> ReadCountedStreams(TStreamData& params, const char* count_key,
                                            const std::string& what) {
  // The default -1 marks a missing key. A count of zero is still valid and yields an empty list.
  const int32_t count = params.ReadInteger(count_key, -1);
  if (count < 0) {
    throw ClientError(ErrorKind::kBadReply, "The " + what + " reply holds no \"" + count_key + "\"");
  }
  std::vector<TStreamData> streams;
  // Entries are unkeyed streams read in order after the count. With a count of 3 and only two
  // streams, the third ReadStream fails and the whole reply is rejected.
  for (int32_t i = 0; i < count; ++i) {
    TStreamData one;
    if (!params.ReadStream(one)) {
      throw ClientError(ErrorKind::kBadReply, "The " + what + " reply ends before its last entry");
    }
    // Rewound so the caller reads each entry from its start.
    one.Rewind();
    streams.push_back(std::move(one));
  }
  return streams;
}

SessionKey FetchSession(const Endpoint& main, int timeout_ms) {
  ServiceLink link(main, timeout_ms);
  TCmdPacket request(CMD_SERVER, -1, -1, "", 0, SUB_SVR_GET_SESSION);
  // The connection stamps outgoing packets from its own fields. Setting session and key to -1
  // here, as in the packet, sends the request as no signed-in user.
  link.Client().SessionID = -1;
  link.Client().CodedKey = -1;
  TCmdPacket reply = link.Ask(request, "get a session from the main service");
  SessionKeyReply session;
  // Ask has already thrown for a lost exchange or a refusal, so only the key and id remain to be
  // read.
  session.Read(reply.Params());
  SessionKey key;
  key.key = session.key;
  key.id = session.id;
  return key;
}

ServiceLink::ServiceLink(Endpoint where, int timeout_ms)
    : where_(std::move(where)), timeout_ms_(timeout_ms), client_(where_.host, where_.port) {}

void ServiceLink::Open() {
  // An open connection is kept, so repeated Ask calls reuse it. Only the first call, or a call
  // after Lost dropped the connection, connects again.
  if (client_.IsConnected()) return;
  if (!client_.Connect(kConnectTimeoutMs)) {
    throw ClientError(ErrorKind::kConnect,
                      "Cannot connect Server (" + where_.Text() + "): " + client_.LastError());
  }
  // The reply timeout is applied again after each new connection.
  client_.SetReadTimeout(timeout_ms_);
}

void ServiceLink::Lost(int code, const std::string& what) {
  // Disconnecting before the throw stops a half-written or half-read packet from leaving the
  // stream out of step. The next Open starts afresh.
  client_.Disconnect();
  throw ClientError(ErrorKind::kLost, "Cannot " + what + " at " + where_.Text() + ": " + TransportText(code),
                    0, code);
}

void ServiceLink::Send(TCmdPacket& request, const std::string& what) {
  Open();
  const int code = client_.Send(request);
  if (code != kIoOk) Lost(code, what);
}

TCmdPacket ServiceLink::Receive(const std::string& what, const std::vector<int>& accepted) {
  TCmdPacket reply;
  const int code = client_.Receive(reply);
  if (code != kIoOk) Lost(code, what);
  CheckResult(reply, what, accepted);
  return reply;
}

void ServiceLink::CheckResult(const TCmdPacket& reply, const std::string& what,
                              const std::vector<int>& accepted) const {
  const int result = reply.Result;
  // Result 1 always passes. Callers list the other codes they handle themselves; for example,
  // DeleteContainer accepts kResultHasChildren and then inspects reply.Result.
  if (result == kResultOk || std::find(accepted.begin(), accepted.end(), result) != accepted.end()) return;
  throw ClientError(ErrorKind::kRefused,
                    "Cannot " + what + ": " + where_.Text() + " answered with result " +
                        std::to_string(result) + " (" + ResultText(result) + ")",
                    result);
}

TCmdPacket ServiceLink::Ask(TCmdPacket& request, const std::string& what, const std::vector<int>& accepted) {
  // Send opens the connection if needed and throws when sending fails, so a reply is awaited only
  // after a good send.
  Send(request, what);
  return Receive(what, accepted);
}

void SignLink(ServiceLink& link, const Identity& user) {
  TSockClient& client = link.Client();
  client.UserNo = user.user_no;
  client.UserID = user.user_id;
  client.SessionID = user.session.id;
  // The coded key is the session key XORed with the user number. For example, key 0x1234 and user
  // 5 give 0x1231.
  client.CodedKey = user.session.key ^ user.user_no;
}

std::string ServiceKindName(ServiceKind kind) {
  switch (kind) {
    case ServiceKind::kMain:
      return "the main service";
    case ServiceKind::kProject:
      return "a project service";
    case ServiceKind::kUpgrade:
      return "the upgrade service";
    case ServiceKind::kUnknown:
      break;
  }
  // kUnknown, and any value outside the listed kinds, reaches this line.
  return "an unknown service";
}

ServiceKind IdentifyService(const Endpoint& where, ServiceKind expected, const Identity* user, int first_ms,
                            int rest_ms) {
  // A bare client is used instead of a ServiceLink, so probing throws nothing and leaves no link
  // behind. Any failure just yields kUnknown.
  TSockClient client(where.host, where.port);
  if (!client.Connect(first_ms)) return ServiceKind::kUnknown;
  // With no user given, the project probe goes out as user 0 with session -1 and coded key -1 ^ 0
  // = -1.
  Identity anonymous;
  anonymous.user_no = 0;
  anonymous.session = {-1, -1};
  const Identity& who = user != nullptr ? *user : anonymous;
  // Requests each kind answers to anyone, cheaply and without changing anything.
  const auto probe = [&](ServiceKind kind) {
    TCmdPacket request;
    switch (kind) {
      case ServiceKind::kMain:
        request = TCmdPacket(CMD_SERVER, -1, -1, "", 0, SUB_SVR_GET_SESSION);
        client.SessionID = -1;
        client.CodedKey = -1;
        break;
      case ServiceKind::kProject:
        // The project list: the first thing a client asks anyway.
        request = TCmdPacket(CMD_SEARCH, 0, 0, "", 0, SUB_SCH_PRJ_LIST);
        request.Params().WriteBoolean("ADMIN", true);
        request.Params().WriteShortString("PRJ_NOS", "");
        client.UserNo = who.user_no;
        client.UserID = who.user_id;
        client.SessionID = who.session.id;
        client.CodedKey = who.session.key ^ who.user_no;
        break;
      case ServiceKind::kUpgrade:
        request = TCmdPacket(CMD_SERVER, -1, -1, "", 0, SUB_SVR_VIEW_CONNECTIONS);
        client.SessionID = -1;
        client.CodedKey = -1;
        break;
      case ServiceKind::kUnknown:
        // kUnknown sends nothing and counts as success.
        return true;
    }
    // Each case sets the stamping fields before its send, because every probe shares this one
    // connection.
    return client.Send(request) == kIoOk;
  };
  const auto answer = [&](int wait_ms) {
    client.SetReadTimeout(wait_ms);
    TCmdPacket reply;
    if (client.Receive(reply) != kIoOk) return ServiceKind::kUnknown;
    // Only the project service is known by command alone. The main and upgrade services are told
    // apart by the sub-command in the reply.
    if (reply.Command == CMD_SEARCH) return ServiceKind::kProject;
    if (reply.Command == CMD_SERVER && reply.SubCommand == SUB_SVR_GET_SESSION) return ServiceKind::kMain;
    if (reply.Command == CMD_SERVER && reply.SubCommand == SUB_SVR_VIEW_CONNECTIONS)
      return ServiceKind::kUpgrade;
    return ServiceKind::kUnknown;
  };
  // The expected kind is probed first, with the first wait. A matching reply ends the check after
  // one exchange.
  if (!probe(expected)) return ServiceKind::kUnknown;
  ServiceKind kind = answer(first_ms);
  // A recognised reply of any kind, or a dropped connection, ends the check here. Only a service
  // that is still connected but gave no usable reply gets the other probes.
  if (kind != ServiceKind::kUnknown || !client.IsConnected()) return kind;
  // The remaining probes all go out back to back, then a single reply is awaited for rest_ms. The
  // first answer names the kind.
  for (const ServiceKind other : {ServiceKind::kMain, ServiceKind::kProject, ServiceKind::kUpgrade}) {
    if (other != expected && !probe(other)) return ServiceKind::kUnknown;
  }
  return answer(rest_ms);
}

void ExpectService(const Endpoint& where, ServiceKind expected, const Identity* user, int first_ms,
                   int rest_ms) {
  const ServiceKind found = IdentifyService(where, expected, user, first_ms, rest_ms);
  // An address that cannot be identified is let through, so a service that answers no probe is
  // still used. Only a positive finding of another kind throws.
  if (found == expected || found == ServiceKind::kUnknown) return;
  throw ClientError(ErrorKind::kWrongService,
                    where.Text() + " is " + ServiceKindName(found) + ", not " + ServiceKindName(expected));
}

ServiceLink& ProjectServices::At(const Endpoint& where) {
  // operator[] makes an empty slot for a new address text, giving one link per address. If the
  // kind check throws, the slot stays empty and the next call checks again.
  std::unique_ptr<ServiceLink>& link = links_[where.Text()];
  if (!link) {
    if (check_kind_) ExpectService(where, ServiceKind::kProject, &identity_);
    link = std::make_unique<ServiceLink>(where, timeout_ms_);
    // Stamped once, when the link is created. Later lookups only reopen it.
    SignLink(*link, identity_);
  }
  // Called on every lookup, so a link dropped by Lost is connected again before it is handed out.
  link->Open();
  return *link;
}

TCmdPacket ProjectServices::Request(uint16_t command, uint16_t sub_command) const {
  // Carries the same session id and XOR-coded key that SignLink puts on the connection.
  return TCmdPacket(command, identity_.session.id, identity_.session.key ^ identity_.user_no,
                    identity_.user_id, identity_.user_no, sub_command);
}

}  // namespace ksl::client
