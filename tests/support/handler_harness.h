// Runs a project-service handler the way the service does (dispatch entry,
// runner, store over a real pool on the test database, the log store under a
// temporary data folder) but over an in-memory transport, and decodes what
// the handler sent: reply packets and file frames, in order. Most handler
// tests need no sockets.
//
//   testdb::HandlerHarness h(Db());
//   auto out = h.Run(CMD_PRJ, SUB_PRJ_DEL_TASK, [](TStreamData& p) {
//     p.WriteInteger("PRJNO", 5); ...
//   });
//   EXPECT_EQ(out.Reply().Result, 1);
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "projsvc/transfers.h"
#include "shared/config.h"
#include "shared/packet.h"
#include "store/group_locks.h"
#include "store/log_store.h"

namespace ksl {
class TDBPool;
struct SubCommandEntry;
}  // namespace ksl

namespace ksl::testdb {

class TestDatabase;

// One frame the handler sent.
struct SentFrame {
  bool is_packet = false;
  TCmdPacket packet;  // when is_packet
  std::string file;   // the file's bytes otherwise
};

struct HandlerOutcome {
  std::vector<SentFrame> frames;
  bool disconnected = false;  // the runner or the handler ended the connection
  std::string log;            // what the process log got during the run

  // The packets, in order; the last one (the final reply). Reply() fails the
  // test when there is none.
  std::vector<const TCmdPacket*> Packets() const;
  const TCmdPacket& Reply() const;
  std::vector<std::string> Files() const;
};

class HandlerHarness {
 public:
  static constexpr int32_t kUserNo = 12;
  static constexpr const char* kUserId = "alice";

  // The harness's configuration lies in the database's home folder, so the
  // log store is under HomeDir() + "Data/".
  explicit HandlerHarness(TestDatabase& db);
  ~HandlerHarness();
  HandlerHarness(const HandlerHarness&) = delete;
  HandlerHarness& operator=(const HandlerHarness&) = delete;

  // Runs the handler of command/sub_command for a request whose parameters
  // `fill` writes, as user kUserNo / kUserId from 127.0.0.1. `uploads` are
  // the files the client sends after the request (as file frames, in order).
  HandlerOutcome Run(uint16_t command, uint16_t sub_command, const std::function<void(TStreamData&)>& fill,
                     const std::vector<std::string>& uploads = {});
  // The same for an entry of the test's own (a handler written to try the
  // runner or a helper of the handlers).
  HandlerOutcome Run(const SubCommandEntry& entry, const std::function<void(TStreamData&)>& fill,
                     const std::vector<std::string>& uploads = {});

  const TSvrPrjConfig& Config() const { return config_; }
  const LogStoreLayout& Layout() const { return layout_; }
  TProjTransProcs& Transfers() { return transfers_; }
  TDBPool& Pool() { return *pool_; }
  GroupLocks& Locks() { return group_locks_; }

 private:
  HandlerOutcome Run(const SubCommandEntry& entry, uint16_t command,
                     const std::function<void(TStreamData&)>& fill, const std::vector<std::string>& uploads);

  TSvrPrjConfig config_;
  LogStoreLayout layout_;
  TProjTransProcs transfers_;
  std::unique_ptr<TDBPool> pool_;
  GroupLocks group_locks_;
  int next_handle_ = 1;
};

}  // namespace ksl::testdb
