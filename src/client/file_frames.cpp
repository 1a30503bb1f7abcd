/*
 * Opens a local file read-only when constructed and hands out its bytes in chunks to the frame
 * layer's streamed sends. A failure to open or read becomes a std::runtime_error that names the
 * path.
 */
#include "client/file_frames.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace ksl::client {

FileSource::FileSource(const std::string& path)
    : path_(path), fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
  if (fd_.Get() < 0) throw std::runtime_error("Cannot open " + path + ": " + std::strerror(errno));
}

size_t FileSource::Read(char* buffer, size_t n) {
  while (true) {
    const ssize_t got = ::read(fd_.Get(), buffer, n);
    // A read of zero bytes at end of file is returned as is. A read interrupted by a signal is
    // tried again.
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) throw std::runtime_error("Cannot read " + path_ + ": " + std::strerror(errno));
  }
}

}  // namespace ksl::client
