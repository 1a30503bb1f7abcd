// Packets the console sends to the main service without reading a reply.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "shared/datetime.h"
#include "shared/packet.h"

namespace ksl {

// CMD_SERVER / SUB_SVR_BROADCAST_MSG with "MSG" (a short string: longer
// text is cut at the last whole UTF-8 character within 255 bytes) and
// "DATE".
TCmdPacket MakeBroadcastPacket(const std::string& message, DateTime now);

// CMD_SERVER / SUB_SVR_CONTACTS_APPROVED: "CNT", then each user number
// once, in the order given (the users the main service tells of their
// approved contact requests).
TCmdPacket MakeContactsApprovedPacket(const std::vector<int32_t>& users);

// CMD_SERVER / SUB_SVR_PROJECT_DISABLED with "PRJNO" and "DATE": the main
// service tells the clients that the project was disabled.
TCmdPacket MakeProjectDisabledPacket(int32_t project, DateTime now);

// Connects to host:port (waiting at most 10 s), sends the packet once and
// disconnects. False when no connection could be made (the caller shows
// "Cannot connect Server (%s:%d)"). Blocks: call it off the window's thread.
bool SendPacket(const std::string& host, int port, TCmdPacket& packet);

// "Cannot connect Server (host:port)".
std::string CannotConnectText(const std::string& host, int port);

}  // namespace ksl
