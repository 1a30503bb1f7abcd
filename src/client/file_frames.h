// Local files as the sources of streamed file frames (SendFrameFrom and
// RecvFrameTo of shared/packet.h, with its sinks).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "shared/packet.h"
#include "shared/unique_fd.h"

namespace ksl::client {

// The streamed frames themselves are the frame layer's (shared/packet.h).
using ksl::ByteSink;
using ksl::ByteSource;
using ksl::FdSink;
using ksl::MemorySource;

// A local file read from its start. Throws std::runtime_error when it
// cannot be opened.
class FileSource final : public ByteSource {
 public:
  explicit FileSource(const std::string& path);
  size_t Read(char* buffer, size_t n) override;

 private:
  std::string path_;
  UniqueFd fd_;
};

}  // namespace ksl::client
