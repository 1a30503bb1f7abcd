// Attachments as file frames that stream from any source and to any sink in
// chunks, so no attachment is ever whole in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "shared/compress.h"
#include "shared/frame_format.h"
#include "shared/transport.h"
#include "shared/unique_fd.h"

namespace ksl::client {

// Where an upload's bytes come from. Read fills up to `n` bytes and returns
// how many; 0 means the source has ended. Throws std::exception when it
// cannot read.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual size_t Read(char* buffer, size_t n) = 0;
};

// Where a download's bytes go. Throws std::exception when it cannot write.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual void Write(const char* data, size_t n) = 0;
};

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
// output); not closed here.
class FdSink final : public ByteSink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  void Write(const char* data, size_t n) override;

 private:
  int fd_;
};

// Sends `size` bytes of the source as one uncompressed file frame. Returns
// kIoOk or the transport's code; throws ClientError kLocalData when the
// source fails or ends before `size` bytes (the frame is then unfinished, so
// the caller must drop the connection).
int SendFrameFrom(ByteSource& source, int64_t size, Transport& conn, const ProgressFn& progress = {});

// Receives one file frame into the sink. Returns kIoOk or the transport's
// code (kIoFileError when the sink throws). A compressed frame is accepted
// up to the packet limit, since it is inflated in memory.
int RecvFrameTo(ByteSink& sink, Transport& conn, const ProgressFn& progress = {},
                const FrameLimits& limits = {});

}  // namespace ksl::client
