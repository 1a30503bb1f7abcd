// Command packets and their framing on a transport.
//
// A packet belongs to one thread at a time; one transport carries one
// exchange at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "shared/compress.h"
#include "shared/frame_format.h"
#include "shared/streamdata.h"
#include "shared/transport.h"

namespace ksl {

class TCmdPacket {
 public:
  TCmdPacket() = default;
  TCmdPacket(uint16_t command, int32_t session_id, int32_t coded_key, std::string user_id, int32_t user_no,
             uint16_t sub_command);
  // Copies the header fields (Result included) and, when asked, the parameters.
  TCmdPacket(const TCmdPacket& other, bool with_params);
  // How a service starts every reply: the request's header fields, Result 1
  // and an empty parameter block. A reply always carries its block, even an
  // empty one, because clients read the reply's parameters whatever the
  // result (a packet without a block encodes without the "Param" field).
  static TCmdPacket ReplyTo(const TCmdPacket& request);

  // Re-initialises with the given header; Result 1, parameters emptied.
  void Init(uint16_t command, int32_t session_id, int32_t coded_key, std::string user_id, int32_t user_no,
            uint16_t sub_command);

  // The parameter block, created on first use.
  TStreamData& Params();
  bool HasParams() const { return params_ != nullptr; }

  void EncodeTo(TStreamData& body) const;
  // Reads the header fields with default 0; the parameter block is replaced
  // only when the body carries one.
  void DecodeFrom(TStreamData& body);

  uint16_t Command = 0;
  uint16_t SubCommand = 0;
  uint8_t Result = kResultOk;
  int32_t UserNo = 0;
  std::string UserID;
  int32_t CodedKey = 0;
  int32_t SessionID = 0;

 private:
  std::unique_ptr<TStreamData> params_;
};

// Sends a stream as one frame. Returns an outcome code of frame_format.h.
int SendStreamFrame(Transport& conn, MemoryStream& source, bool compress, bool packet_flag,
                    const ProgressFn& progress = {});
// Receives one frame into the target (left at position 0). With a charge,
// every buffer the body needs, received or inflated, is taken from it first:
// no room gives kIoOverBudget.
int RecvStreamFrame(Transport& conn, MemoryStream& target, const ProgressFn& progress = {},
                    const FrameLimits& limits = {}, BudgetCharge* charge = nullptr);

// Stores failures in packet.Result; returns the outcome code.
int SendCmdPacket(Transport& conn, TCmdPacket& packet, bool compress = true, bool packet_flag = true,
                  const ProgressFn& progress = {});
int RecvCmdPacket(Transport& conn, TCmdPacket& packet, const ProgressFn& progress = {},
                  const FrameLimits& limits = {}, BudgetCharge* charge = nullptr);

// Where a file frame's bytes come from. Read fills up to `n` bytes and
// returns how many; 0 means the source has ended. Throws std::exception
// when it cannot read.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual size_t Read(char* buffer, size_t n) = 0;
};

// Where a received file frame's bytes go. Throws std::exception when it
// cannot write.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual void Write(const char* data, size_t n) = 0;
};

// Bytes in memory, read from their start; borrows them for its life.
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
  size_t Read(char* buffer, size_t n) override;

 private:
  std::string_view bytes_;
  size_t at_ = 0;
};

// An open descriptor written from its position (a file, a pipe, standard
// output); not closed here. Throws std::runtime_error when a write fails.
class FdSink final : public ByteSink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  void Write(const char* data, size_t n) override;

 private:
  int fd_;
};

// Sends `size` bytes of the source as one uncompressed file frame, in
// chunks, so no file is ever whole in memory. Returns kIoOk or the
// transport's code. When the source fails (its exception passes through)
// or ends before `size` bytes (std::runtime_error), the frame is unfinished
// and the caller must drop the connection.
int SendFrameFrom(ByteSource& source, int64_t size, Transport& conn, const ProgressFn& progress = {});
// Receives one file frame into the sink, in chunks. Returns kIoOk or the
// transport's code (kIoFileError when the sink throws). A compressed frame
// is accepted up to the packet limit, since it is inflated in memory.
int RecvFrameTo(ByteSink& sink, Transport& conn, const ProgressFn& progress = {},
                const FrameLimits& limits = {});

// Sends a file as one uncompressed frame (SendFrameFrom). A file that
// shrinks meanwhile is padded with zeros, so the peer's framing stays
// intact. Throws std::runtime_error when the file cannot be opened.
int SendFile(const std::string& path, Transport& conn, const ProgressFn& progress = {});
// Receives one frame into the file (created or truncated; RecvFrameTo).
int RecvFile(const std::string& path, Transport& conn, const ProgressFn& progress = {},
             const FrameLimits& limits = {});

// The result byte that stands for an outcome code in a packet.
constexpr uint8_t ResultByte(int code) { return static_cast<uint8_t>(code & 0xFF); }

}  // namespace ksl
