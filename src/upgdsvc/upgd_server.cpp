/*
 * Answers upgrade requests on the upgrade service's socket server. Dispatch routes each packet.
 * GetUpdate compares the workstation's version with the configured one and, when they differ,
 * sends the description lines and the archive size in the reply, then streams the archive on the
 * same connection. ReadLines reads the description from its file.
 */
#include "upgdsvc/upgd_server.h"

#include <fstream>
#include <iterator>

#include "net/request_runner.h"
#include "shared/fileutil.h"
#include "shared/log.h"
#include "shared/strformat.h"

namespace ksl {

namespace {

// The lines of a text file as a text editor shows them: CR LF, LF and CR
// all end a line, and a last line break adds no empty line.
StringList ReadLines(const std::string& path) {
  StringList lines;
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string line;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(std::move(line));
      line.clear();
      // CR LF counts as one break, so "a\r\nb" gives "a" and "b" with no empty line between them.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      line += c;
    }
  }
  // A last line without a break is kept; after a final break the empty remainder is not added.
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

}  // namespace

TSockUpgdSvr::TSockUpgdSvr(const TSvrUpgradeConfig& config) : config_(config) {
  // A connection's session is freed when it closes, and every request goes to Dispatch.
  SetOnDisconnect([](Connection& conn) { conn.FreeSession(); });
  SetOnRequest([this](const std::string& peer_ip, Connection& conn, TCmdPacket& request) {
    Dispatch(peer_ip, conn, request);
  });
}

// Stops serving first, so no request is still running while the object is destroyed.
TSockUpgdSvr::~TSockUpgdSvr() { Stop(); }

void TSockUpgdSvr::Dispatch(const std::string& peer_ip, Connection& conn, TCmdPacket& request) {
  switch (request.Command) {
    case CMD_UPDATE:
      if (request.SubCommand == SUB_UPD_GET_UPDATE) {
        GetUpdate(conn, request);
      } else {
        WriteLog("Unknown Sub Command in CMD_UPDATE.", kLogError);
      }
      break;
    case CMD_SERVER:
      if (request.SubCommand == SUB_SVR_VIEW_CONNECTIONS) {
        RunConnectionRequest("SUB_SVR_VIEW_CONNECTIONS", peer_ip, kLogMid, conn, request,
                             [this](ReplyBuilder& reply, RequestLog&) { ViewConnections(reply); });
      } else {
        WriteLog("Unknown Sub Command in CMD_SERVER.", kLogError);
      }
      break;
    default:
      break;
  }
}

void TSockUpgdSvr::GetUpdate(Connection& conn, TCmdPacket& request) {
  const std::string& offered = config_.client_version;
  TCmdPacket reply = TCmdPacket::ReplyTo(request);
  // VERSION is written first, so every answer, including a failure, tells the client which version
  // is on offer.
  reply.Params().WriteShortString("VERSION", offered);

  TStreamData& params = request.Params();
  params.Rewind();
  const std::string client_version = params.ReadShortString("VERSION", "");
  // Equal versions get the reply with VERSION alone, since there is nothing to upgrade.
  if (client_version == offered) {
    SendCmdPacket(conn.Conn(), reply, true, true);
    return;
  }

  const std::string desc_file = config_.UpgradeDescFile();
  const std::string zip_file = config_.UpgradeZipFile();
  // Both files must exist; otherwise the answer is kResultFailed and no transfer follows.
  if (!FileExists(desc_file) || !FileExists(zip_file)) {
    reply.Result = kResultFailed;
    SendCmdPacket(conn.Conn(), reply, true, true);
    return;
  }
  reply.Params().WriteStrings("DESC", ReadLines(desc_file));
  reply.Params().WriteInteger("FILESIZE", static_cast<int32_t>(FileSize32(zip_file)));
  // The archive is sent only after the reply announcing its FILESIZE has gone out.
  if (SendCmdPacket(conn.Conn(), reply, true, true) != kIoOk) return;
  try {
    SendFile(zip_file, conn.Conn());
  } catch (const std::exception& e) {
    // The archive vanished after the reply announced it: the client waits
    // for a frame that cannot come, so the connection ends here.
    WriteLog(StrFormat("Upgrade archive cannot be sent to %s: %s", conn.PeerIP().c_str(), e.what()),
             kLogError);
    conn.Disconnect();
  }
}

}  // namespace ksl
