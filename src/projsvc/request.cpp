#include "projsvc/request.h"

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>

namespace ksl {

ReplyBuilder::ReplyBuilder(Transport& conn, const TCmdPacket& request)
    : conn_(conn), packet_(TCmdPacket::ReplyTo(request)) {}

int ReplyBuilder::Send() {
  if (sent_) throw std::logic_error("The reply of this request was sent already");
  sent_ = true;
  // The body is the header and then the parameter block as the stream field
  // "Param", as TCmdPacket::EncodeTo writes it; but the block's bytes are
  // moved into the body rather than copied, since a reply (a project's whole
  // tree) can be large. The header goes in front of them in place when the
  // block's buffer has room.
  TStreamData head;
  TCmdPacket(packet_, false).EncodeTo(head);
  const TStreamData::StreamMark param = head.BeginStream("Param");
  std::string bytes = std::move(packet_.Params().Stream().Bytes());
  packet_.Params().Clear();
  bytes.insert(0, head.Bytes());
  TStreamData body(std::move(bytes));
  body.SeekToEnd();
  body.EndStream(param);
  const int code = SendStreamFrame(conn_, body.Stream(), true, true);
  if (code != kIoOk) packet_.Result = ResultByte(code);
  return code;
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
  // A target that cannot be made is found before the frame is touched, so
  // the frame can be read through and the peer's next frame stays readable.
  const int probe = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (probe < 0) {
    SkipFrame();
    return kIoFileError;
  }
  ::close(probe);
  const int code = ::ksl::RecvFile(path, conn_, progress, limits_);
  if (code != kIoOk) {
    ::unlink(path.c_str());
    in_step_ = false;
  }
  return code;
}

int FrameLink::SkipFrame() {
  // Read through in chunks like any file, within the file limit, and kept nowhere.
  const int code = ::ksl::RecvFile("/dev/null", conn_, {}, limits_);
  if (code != kIoOk) in_step_ = false;
  return code;
}

}  // namespace ksl
