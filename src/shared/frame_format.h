// The wire format of the suite: the 24-byte frame header that precedes every
// packet body and every file body, the command codes, and the outcome codes
// of the frame layer. Shared by senders and receivers.
#pragma once

#include <cstdint>

namespace ksl {

constexpr int32_t kFrameMagic = 7832080;  // 0x00778210
constexpr int kFrameHeaderSize = 24;
// Offsets inside the header; bytes 4-7 and 22-23 are unused (sent as zero).
constexpr int kFrameMagicAt = 0;
constexpr int kFrameSizeAt = 8;
constexpr int kFrameCheckAt = 16;
constexpr int kFramePacketAt = 20;
constexpr int kFrameCompressedAt = 21;

constexpr int kZipChunk = 65535;  // compression works in chunks of this size

// 64-bit arithmetic that wraps, as peers compute it, so no size overflows.
constexpr int32_t FrameCheck(int64_t body_size) {
  const auto sum = static_cast<int64_t>(uint64_t{kFrameMagic} + static_cast<uint64_t>(body_size));
  return static_cast<int32_t>(sum % 1024);
}

struct FrameHeader {
  int64_t size = 0;
  int32_t check = 0;
  int32_t magic = kFrameMagic;
  bool packet = true;
  bool compressed = true;
};

void EncodeFrameHeader(const FrameHeader& header, uint8_t out[kFrameHeaderSize]);
FrameHeader DecodeFrameHeader(const uint8_t in[kFrameHeaderSize]);

// Command groups.
constexpr uint16_t CMD_UPDATE = 1;
constexpr uint16_t CMD_SERVER = 4;
constexpr uint16_t CMD_PRJ = 8;
constexpr uint16_t CMD_COORDINATE = 10;
constexpr uint16_t CMD_SEARCH = 11;

// CMD_SERVER sub-commands.
constexpr uint16_t SUB_SVR_BROADCAST_MSG = 4;
constexpr uint16_t SUB_SVR_PROJECT_DISABLED = 5;
constexpr uint16_t SUB_SVR_VIEW_CONNECTIONS = 6;
constexpr uint16_t SUB_SVR_DB_POOL = 7;
constexpr uint16_t SUB_SVR_MOVE_TASK_LOG = 8;
constexpr uint16_t SUB_SVR_GET_SESSION = 10;
constexpr uint16_t SUB_SVR_COPY_TASK_LOG = 12;
constexpr uint16_t SUB_SVR_DEL_EXPIRED_LOG = 13;
constexpr uint16_t SUB_SVR_CONTACTS_APPROVED = 15;

// CMD_UPDATE sub-commands.
constexpr uint16_t SUB_UPD_GET_UPDATE = 2;

// Reply results set by services.
constexpr uint8_t kResultOk = 1;
constexpr uint8_t kResultFailed = 255;
constexpr uint8_t kResultWrongSession = 222;
constexpr uint8_t kResultItemMissing = 215;
constexpr uint8_t kResultHasChildren = 214;

// Outcome codes of the frame layer; failures are also stored in a packet's
// Result as their low byte (-2 -> 254).
constexpr int kIoOk = 1;
constexpr int kIoFileError = -1;     // file cannot be created or written
constexpr int kIoNotConnected = -2;  // not connected, reset, closed
constexpr int kIoSendError = -3;
constexpr int kIoRecvError = -4;  // includes a body shorter than announced
constexpr int kIoTimeout = -5;
constexpr int kIoTooLarge = -6;    // body (or inflated body) above the limit
constexpr int kIoOverBudget = -7;  // no room left in the service's packet budget
constexpr int kIoBadMagic = -20;
constexpr int kIoBadCheck = -21;

// Limits a receiver applies before allocating or writing anything big.
struct FrameLimits {
  int64_t max_packet_body = int64_t{64} << 20;  // packet bodies, also once inflated
  int64_t max_file_body = int64_t{4} << 30;     // file frames, streamed to disk
  // The request packets a server reads between requests: clients send files
  // as file frames, so their packets are small.
  int64_t max_request_body = int64_t{16} << 20;
};

}  // namespace ksl
