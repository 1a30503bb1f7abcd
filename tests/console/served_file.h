// Reading what a project service serves, as a client would: one
// attachment of a log through SUB_PRJ_GET_LOG_FILE, signed in through the
// stand-in main service's session key.
#pragma once

#include <string>

#include "net/sock_client.h"
#include "projsvc/projsvc_test_util.h"
#include "protocol/commands.h"
#include "shared/fileutil.h"
#include "store/refs.h"

namespace ksl::test {

// An attachment of a log as the project service sends it; empty when it
// does not.
inline std::string ServedFile(int port, const ContainerRef& at, int32_t log, const std::string& file,
                              const std::string& scratch) {
  TSockClient client("127.0.0.1", port);
  client.UserNo = 12;
  client.UserID = "alice";
  client.SessionID = test::MainServiceStandIn::kSessionId;
  client.CodedKey = test::MainServiceStandIn::kKey ^ 12;
  if (!client.Connect(2000)) return {};
  client.SetReadTimeout(10000);
  TCmdPacket request(CMD_PRJ, 0, 0, "", 0, SUB_PRJ_GET_LOG_FILE);
  request.Params().WriteInteger("PRJNO", at.project);
  request.Params().WriteInteger("PARENT", at.group);
  request.Params().WriteInteger("TASKNO", at.container);
  request.Params().WriteInteger("LOGNO", log);
  request.Params().WriteShortString("FILE", file);
  TCmdPacket reply;
  if (client.Send(request) != kIoOk || client.Receive(reply) != kIoOk || reply.Result != kResultOk) return {};
  std::string bytes;
  if (RecvFile(scratch, *client.Conn()) != kIoOk || !ReadFileBytes(scratch, 1 << 20, bytes)) return {};
  return bytes;
}

}  // namespace ksl::test
