/*
 * Runs one dispatch entry's handler in-process and records what it sends. The harness builds the
 * request packet, frames any uploads into bytes, and replays those bytes as client input through a
 * RecordingTransport. RunHandler is then called with the harness's pool, group locks, log layout
 * and transfers. Afterwards the per-handle state is dropped, and the recorded output is split back
 * into packet and file frames. The process log is read before and after the run so the outcome
 * holds only the lines written during it.
 */
#include "support/handler_harness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <stdexcept>

#include "db/dbpool.h"
#include "projsvc/dispatch.h"
#include "projsvc/runner.h"
#include "shared/fileutil.h"
#include "shared/log.h"
#include "support/temp_dir.h"
#include "support/testdb.h"

namespace ksl::testdb {
namespace {

// The service's end of the connection: takes what the client "sent" from a
// buffer and keeps everything the handler writes.
class RecordingTransport final : public Transport {
 public:
  // The input is the whole byte stream the client sends, and reads consume it from read_ onward.
  explicit RecordingTransport(std::string input) : input_(std::move(input)) {}
  bool Connected() const override { return !closed_; }
  IoStatus Write(const void* data, size_t n) override {
    if (closed_) return IoStatus::kClosed;
    output_.append(static_cast<const char*>(data), n);
    return IoStatus::kOk;
  }
  IoStatus ReadExact(void* out, size_t n) override {
    // A read asking for more than remains reports kClosed and consumes nothing, as a peer that
    // hung up would. For example, with 10 bytes of input, read_ at 8 and n of 4, the read fails
    // and read_ stays 8.
    if (closed_ || input_.size() - read_ < n) return IoStatus::kClosed;
    std::memcpy(out, input_.data() + read_, n);
    read_ += n;
    return IoStatus::kOk;
  }
  // After Close, both writes and reads fail, but the output recorded so far stays readable.
  void Close() { closed_ = true; }
  const std::string& Output() const { return output_; }

 private:
  std::string input_;
  size_t read_ = 0;
  std::string output_;
  bool closed_ = false;
};

// This is the link the runner sees. Disconnect also closes the recording transport, so a handler
// that ends the connection cannot write afterwards, and Disconnected() feeds
// HandlerOutcome::disconnected.
class HarnessLink final : public TransferLink {
 public:
  HarnessLink(int handle, RecordingTransport& conn) : handle_(handle), conn_(conn) {}
  int Handle() const override { return handle_; }
  bool Connected() const override { return !disconnected_; }
  void Disconnect() override {
    disconnected_ = true;
    conn_.Close();
  }
  bool Disconnected() const { return disconnected_; }

 private:
  const int handle_;
  RecordingTransport& conn_;
  std::atomic<bool> disconnected_{false};
};

// A transport that only collects what is written: builds the client's frames.
class Collector final : public Transport {
 public:
  bool Connected() const override { return true; }
  IoStatus Write(const void* data, size_t n) override {
    bytes.append(static_cast<const char*>(data), n);
    return IoStatus::kOk;
  }
  // Only Write is used, by SendFile, so the collector never supplies input.
  IoStatus ReadExact(void*, size_t) override { return IoStatus::kClosed; }
  std::string bytes;
};

// Splits what the handler wrote into frames and decodes each.
std::vector<SentFrame> DecodeFrames(const std::string& bytes) {
  std::vector<SentFrame> frames;
  size_t at = 0;
  while (at < bytes.size()) {
    // Fewer bytes left than a header means the stream ended inside a frame header.
    if (bytes.size() - at < static_cast<size_t>(kFrameHeaderSize)) {
      ADD_FAILURE() << "a torn frame header at byte " << at;
      break;
    }
    const FrameHeader header = DecodeFrameHeader(reinterpret_cast<const uint8_t*>(bytes.data() + at));
    // The next frame starts after this frame's header and its payload. For example, at 0 with a
    // payload size of 5, the next frame starts at kFrameHeaderSize + 5.
    const size_t end = at + kFrameHeaderSize + static_cast<size_t>(header.size);
    // A bad magic, a negative size, or a frame running past the end stops decoding, because no
    // later offset can be trusted.
    if (header.magic != kFrameMagic || header.size < 0 || end > bytes.size()) {
      ADD_FAILURE() << "a damaged frame at byte " << at;
      break;
    }
    SentFrame frame;
    frame.is_packet = header.packet;
    // RecvCmdPacket reads from a transport, so the frame's own bytes, header included, are
    // replayed through a one-off RecordingTransport.
    RecordingTransport one(bytes.substr(at, end - at));
    if (header.packet) {
      EXPECT_EQ(RecvCmdPacket(one, frame.packet), kIoOk) << "a packet that does not decode";
    } else {
      frame.file = bytes.substr(at + kFrameHeaderSize, static_cast<size_t>(header.size));
    }
    frames.push_back(std::move(frame));
    at = end;
  }
  return frames;
}

}  // namespace

// The pointers point into frames and stay valid only while this outcome is alive and frames is
// unchanged.
std::vector<const TCmdPacket*> HandlerOutcome::Packets() const {
  std::vector<const TCmdPacket*> packets;
  for (const SentFrame& frame : frames) {
    if (frame.is_packet) packets.push_back(&frame.packet);
  }
  return packets;
}

// This throws when no packet was sent, and the escaping exception fails the test.
const TCmdPacket& HandlerOutcome::Reply() const {
  const auto packets = Packets();
  if (packets.empty()) throw std::runtime_error("the handler sent no reply");
  return *packets.back();
}

std::vector<std::string> HandlerOutcome::Files() const {
  std::vector<std::string> files;
  for (const SentFrame& frame : frames) {
    if (!frame.is_packet) files.push_back(frame.file);
  }
  return files;
}

// config_ is declared before layout_, so the configuration exists when the log store root is taken
// from it. The pool size is set before the pool is built from the configuration.
HandlerHarness::HandlerHarness(TestDatabase& db) : config_(db.MakeConfig()), layout_(LogStoreRoot(config_)) {
  config_.db_pool = 5;
  pool_ = std::make_unique<TDBPool>(config_);
  InitLog(config_.logs_dir, "_Proj");
}

HandlerHarness::~HandlerHarness() = default;

// The group is looked up first, then the sub-command within it. An unknown pair, or an entry
// without a handler, throws invalid_argument naming both numbers, for example "no handler for
// 1/2".
HandlerOutcome HandlerHarness::Run(uint16_t command, uint16_t sub_command,
                                   const std::function<void(TStreamData&)>& fill,
                                   const std::vector<std::string>& uploads) {
  const CommandGroup* group = FindCommandGroup(command);
  const SubCommandEntry* entry = group != nullptr ? FindSubCommand(*group, sub_command) : nullptr;
  if (entry == nullptr || entry->handler == nullptr) {
    throw std::invalid_argument("no handler for " + std::to_string(command) + "/" +
                                std::to_string(sub_command));
  }
  return Run(*entry, command, fill, uploads);
}

// Entries of the test's own are always sent under CMD_PRJ.
HandlerOutcome HandlerHarness::Run(const SubCommandEntry& entry,
                                   const std::function<void(TStreamData&)>& fill,
                                   const std::vector<std::string>& uploads) {
  return Run(entry, CMD_PRJ, fill, uploads);
}

HandlerOutcome HandlerHarness::Run(const SubCommandEntry& entry, uint16_t command,
                                   const std::function<void(TStreamData&)>& fill,
                                   const std::vector<std::string>& uploads) {
  // The request is made as user kUserId / kUserNo, with the entry's code as the sub-command.
  TCmdPacket request(command, 1, 1, kUserId, kUserNo, entry.code);
  if (fill) fill(request.Params());
  // The parameters are rewound after filling so the handler reads them from the start.
  request.Params().Rewind();

  Collector client;
  // Uploads are framed in order into the client's bytes, so the handler reads them right after the
  // request. A file that cannot be framed throws before the handler runs.
  for (const std::string& path : uploads) {
    if (SendFile(path, client) != kIoOk) throw std::runtime_error("cannot frame the upload " + path);
  }
  RecordingTransport conn(client.bytes);
  // Each run gets a fresh handle so the transfers and pool session of different runs never mix.
  const int handle = next_handle_++;
  auto link = std::make_shared<HarnessLink>(handle, conn);

  const std::string log_path = LogFilePath(DateTime::Now());
  // The log's size before the run is recorded so only the new text is returned; a missing file
  // counts as 0.
  const size_t log_before = FileExists(log_path) ? test::ReadFileText(log_path).size() : 0;

  const std::string peer = "127.0.0.1";
  const HandlerServices services{*pool_, group_locks_, layout_, transfers_, config_.temp_dir, FrameLimits{}};
  RunHandler(entry, services, RequestOrigin{peer, handle, conn, link}, request);
  // The handle's transfers and pool session are released as a disconnect would release them, so
  // the next run starts clean.
  transfers_.DropConnectionTransfers(handle);  // as the disconnect hook would
  pool_->ReleaseSession(handle);

  HandlerOutcome out;
  out.frames = DecodeFrames(conn.Output());
  out.disconnected = link->Disconnected();
  const std::string log = test::ReadFileText(LogFilePath(DateTime::Now()));
  // If the file is shorter than before, for example a new file for a new date, the whole text is
  // kept.
  out.log = log.size() >= log_before ? log.substr(log_before) : log;
  return out;
}

}  // namespace ksl::testdb
