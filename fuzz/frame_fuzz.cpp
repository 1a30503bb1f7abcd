// Feeds arbitrary bytes to the frame reader and the packet decoder, as a
// hostile peer would send them.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "shared/packet.h"

namespace {

// Serves the input once, then reports the connection closed.
class BufferTransport final : public ksl::Transport {
 public:
  BufferTransport(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool Connected() const override { return pos_ < size_; }
  ksl::IoStatus Write(const void*, size_t) override { return ksl::IoStatus::kOk; }
  ksl::IoStatus ReadExact(void* out, size_t n) override {
    if (size_ - pos_ < n) return ksl::IoStatus::kClosed;
    std::memcpy(out, data_ + pos_, n);
    pos_ += n;
    return ksl::IoStatus::kOk;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  BufferTransport conn(data, size);
  ksl::FrameLimits limits;
  limits.max_packet_body = 1 << 20;  // keep the fuzzer's memory bounded
  // Several frames may follow each other on one connection.
  for (int i = 0; i < 4 && conn.Connected(); ++i) {
    ksl::TCmdPacket packet;
    if (ksl::RecvCmdPacket(conn, packet, {}, limits) != ksl::kIoOk) break;
    if (packet.HasParams()) {
      ksl::TStreamData& p = packet.Params();
      (void)p.ReadInteger("CNT");
      (void)p.ReadLongString();
    }
  }
  return 0;
}
