#include "projsvc/request.h"

#include <unistd.h>

#include <stdexcept>

namespace ksl {

ReplyBuilder::ReplyBuilder(Transport& conn, const TCmdPacket& request)
    : conn_(conn), packet_(TCmdPacket::ReplyTo(request)) {}

int ReplyBuilder::Send() {
  if (sent_) throw std::logic_error("The reply of this request was sent already");
  sent_ = true;
  return SendCmdPacket(conn_, packet_, true, true);
}

int ReplyBuilder::Reply() { return Send(); }

int ReplyBuilder::Reply(uint8_t code) {
  packet_.Result = code;
  return Send();
}

int ReplyBuilder::Fail(uint8_t code) {
  packet_.Result = code;
  packet_.Params().Clear();
  return Send();
}

int ReplyBuilder::Early() {
  if (sent_) throw std::logic_error("An early reply after the final reply");
  TCmdPacket early = TCmdPacket::ReplyTo(packet_);
  return SendCmdPacket(conn_, early, true, true);
}

int FrameLink::SendFile(const std::string& path, const ProgressFn& progress) {
  try {
    return ::ksl::SendFile(path, conn_, progress);
  } catch (const std::runtime_error&) {
    return kIoFileError;  // cannot be opened: nothing was sent
  }
}

int FrameLink::RecvFile(const std::string& path, const ProgressFn& progress) {
  const int code = ::ksl::RecvFile(path, conn_, progress, limits_);
  if (code != kIoOk) ::unlink(path.c_str());
  return code;
}

int FrameLink::SkipFrame() {
  // Read through in chunks like any file, within the file limit, and kept nowhere.
  return ::ksl::RecvFile("/dev/null", conn_, {}, limits_);
}

}  // namespace ksl
