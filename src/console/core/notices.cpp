/*
 * Builds the packets the console sends to the main service, each a CMD_SERVER packet with its own
 * subcommand and notice fields. SendPacket delivers any of them over a short-lived connection
 * without reading an answer. CannotConnectText gives the message for a failed send.
 */
#include "console/core/notices.h"

#include <algorithm>

#include "console/core/text_codec.h"
#include "net/sock_client.h"
#include "protocol/server_notices.h"
#include "shared/frame_format.h"

namespace ksl {

namespace {
constexpr size_t kShortStringMax = 255;
// The console only sends to this machine: a peer that has not accepted
// within this long is not going to.
constexpr int kConnectTimeoutMs = 10000;
}  // namespace

TCmdPacket MakeBroadcastPacket(const std::string& message, DateTime now) {
  TCmdPacket packet;
  packet.Init(CMD_SERVER, 0, 0, "", 0, SUB_SVR_BROADCAST_MSG);
  BroadcastNotice{CutUtf8(message, kShortStringMax), now}.Write(packet.Params());
  return packet;
}

TCmdPacket MakeContactsApprovedPacket(const std::vector<int32_t>& users) {
  ContactsApprovedNotice notice;
  for (const int32_t user : users) {
    // Drops repeats and keeps first occurrences in place: users 5, 3, 5 become 5, 3.
    if (std::find(notice.users.begin(), notice.users.end(), user) == notice.users.end()) {
      notice.users.push_back(user);
    }
  }
  TCmdPacket packet;
  packet.Init(CMD_SERVER, 0, 0, "", 0, SUB_SVR_CONTACTS_APPROVED);
  notice.Write(packet.Params());
  return packet;
}

TCmdPacket MakeProjectDisabledPacket(int32_t project, DateTime now) {
  TCmdPacket packet;
  packet.Init(CMD_SERVER, 0, 0, "", 0, SUB_SVR_PROJECT_DISABLED);
  ProjectDisabledNotice{project, now}.Write(packet.Params());
  return packet;
}

bool SendPacket(const std::string& host, int port, TCmdPacket& packet) {
  TSockClient client(host, port);
  // The result comes from IsConnected rather than from Connect's return value.
  client.Connect(kConnectTimeoutMs);
  if (!client.IsConnected()) return false;
  client.Send(packet, true, {}, true);
  client.Disconnect();
  // True once connected; the result of Send does not change it.
  return true;
}

std::string CannotConnectText(const std::string& host, int port) {
  return "Cannot connect Server (" + host + ":" + std::to_string(port) + ")";
}

}  // namespace ksl
