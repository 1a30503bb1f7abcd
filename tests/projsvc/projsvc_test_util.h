// Helpers for the project service tests: temporary folders, log reading,
// waiting, a stand-in main service that hands out one session key, and a
// client that speaks as a logged-in user.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "net/net_test_util.h"
#include "net/sock_client.h"
#include "net/sock_server.h"
#include "net/socket.h"
#include "shared/frame_format.h"
#include "shared/log.h"

namespace ksl::test {

// Everything today's log of the process holds.
inline std::string TodaysLog() { return ReadFileText(LogFilePath(DateTime::Now())); }

inline bool PortAnswers(int port) { return SocketConnection::Connect("127.0.0.1", port, 1000) != nullptr; }

// The main service's part in the session check: answers SUB_SVR_GET_SESSION
// with one key and ID and counts the fetches.
class MainServiceStandIn {
 public:
  static constexpr int32_t kKey = 0x5A17C3;
  static constexpr int32_t kSessionId = 4711;

  MainServiceStandIn() {
    server_.SetOnRequest([this](const std::string&, Connection& conn, TCmdPacket& request) {
      if (request.Command != CMD_SERVER || request.SubCommand != SUB_SVR_GET_SESSION) return;
      ++fetches_;
      TCmdPacket reply(request, false);
      reply.Result = kResultOk;
      reply.Params().WriteInteger("KEY", kKey);
      reply.Params().WriteInteger("ID", kSessionId);
      SendCmdPacket(conn.Conn(), reply, true, true);
    });
    server_.Start(0);
  }
  int Port() const { return server_.Port(); }
  int Fetches() const { return fetches_.load(); }

 private:
  std::atomic<int> fetches_{0};
  TSockServer server_;
};

// A client connected to the project service at `port` with the stand-in's
// session, speaking as one user with the given coded key (the stand-in's key
// coded with the user number is the right one). Throws when it cannot connect.
inline std::unique_ptr<TSockClient> ConnectAs(int port, int32_t user_no, std::string user_id,
                                              int32_t coded_key, int read_timeout_ms = 10000) {
  auto client = std::make_unique<TSockClient>("127.0.0.1", port);
  client->UserNo = user_no;
  client->UserID = std::move(user_id);
  client->SessionID = MainServiceStandIn::kSessionId;
  client->CodedKey = coded_key;
  if (!client->Connect(2000)) throw std::runtime_error("cannot connect: " + client->LastError());
  client->SetReadTimeout(read_timeout_ms);
  return client;
}

// A client connection to the project service speaking as one user.
class UserClient {
 public:
  UserClient(int port, int32_t user_no, std::string user_id, bool right_key = true)
      : client_(ConnectAs(port, user_no, std::move(user_id),
                          (MainServiceStandIn::kKey ^ user_no) ^ (right_key ? 0 : 0x100))) {}

  // Sends a request; returns the send code.
  int Send(uint16_t command, uint16_t sub_command) {
    TCmdPacket request(command, client_->SessionID, client_->CodedKey, client_->UserID, client_->UserNo,
                       sub_command);
    return client_->Send(request);
  }
  // Receives one reply, waiting at most timeout_ms; returns the code.
  int Receive(TCmdPacket& reply, int timeout_ms = 10000) {
    client_->SetReadTimeout(timeout_ms);
    return client_->Receive(reply);
  }
  // Send and receive; fails the test when no reply comes.
  TCmdPacket Ask(uint16_t command, uint16_t sub_command) {
    TCmdPacket reply;
    EXPECT_EQ(Send(command, sub_command), kIoOk);
    EXPECT_EQ(Receive(reply), kIoOk) << "no reply to " << command << "/" << sub_command;
    return reply;
  }
  // True when nothing arrives within the time.
  bool Silent(int ms = 400) {
    TCmdPacket reply;
    return Receive(reply, ms) == kIoTimeout;
  }
  // True when the service has closed the connection.
  bool Closed(int ms = 5000) {
    TCmdPacket reply;
    return Receive(reply, ms) == kIoNotConnected;
  }

 private:
  std::unique_ptr<TSockClient> client_;
};

}  // namespace ksl::test
