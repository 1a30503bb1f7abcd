#include "projsvc/request.h"

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>

namespace ksl {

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
