#include "client/file_frames.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "client/error.h"
#include "shared/streamdata.h"

namespace ksl::client {
namespace {

constexpr size_t kChunk = 256 * 1024;

int SendCode(IoStatus status) {
  return status == IoStatus::kOk ? kIoOk : status == IoStatus::kClosed ? kIoNotConnected : kIoSendError;
}

int RecvCode(IoStatus status) {
  switch (status) {
    case IoStatus::kOk:
      return kIoOk;
    case IoStatus::kClosed:
      return kIoNotConnected;
    case IoStatus::kTimeout:
      return kIoTimeout;
    default:
      return kIoRecvError;
  }
}

bool Report(const ProgressFn& progress, int64_t position, int64_t total) {
  if (!progress) return true;
  bool cancel = false;
  progress(cancel, position, total);
  return !cancel;
}

}  // namespace

FileSource::FileSource(const std::string& path)
    : path_(path), fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
  if (fd_.Get() < 0) throw std::runtime_error("Cannot open " + path + ": " + std::strerror(errno));
}

size_t FileSource::Read(char* buffer, size_t n) {
  while (true) {
    const ssize_t got = ::read(fd_.Get(), buffer, n);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) throw std::runtime_error("Cannot read " + path_ + ": " + std::strerror(errno));
  }
}

size_t MemorySource::Read(char* buffer, size_t n) {
  const size_t take = std::min(n, bytes_.size() - at_);
  bytes_.copy(buffer, take, at_);
  at_ += take;
  return take;
}

void FdSink::Write(const char* data, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd_, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::strerror(errno));
    }
    data += w;
    n -= static_cast<size_t>(w);
  }
}

int SendFrameFrom(ByteSource& source, int64_t size, Transport& conn, const ProgressFn& progress) {
  if (!conn.Connected()) return kIoNotConnected;
  FrameHeader header;
  header.size = size;
  header.check = FrameCheck(size);
  header.packet = false;
  header.compressed = false;
  uint8_t raw[kFrameHeaderSize];
  EncodeFrameHeader(header, raw);
  int code = SendCode(conn.Write(raw, sizeof raw));
  if (code != kIoOk) return code;
  if (!Report(progress, 0, size)) return kIoSendError;
  std::string buf(kChunk, '\0');
  int64_t sent = 0;
  while (sent < size) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(kChunk, size - sent));
    size_t got = 0;
    try {
      got = source.Read(buf.data(), want);
    } catch (const std::exception& e) {
      throw ClientError(ErrorKind::kLocalData, e.what());
    }
    if (got == 0) {
      throw ClientError(ErrorKind::kLocalData, "the source ended after " + std::to_string(sent) + " of " +
                                                   std::to_string(size) + " bytes");
    }
    code = SendCode(conn.Write(buf.data(), got));
    if (code != kIoOk) return code;
    sent += static_cast<int64_t>(got);
    if (!Report(progress, sent, size)) return kIoSendError;
  }
  return kIoOk;
}

int RecvFrameTo(ByteSink& sink, Transport& conn, const ProgressFn& progress, const FrameLimits& limits) {
  if (!conn.Connected()) return kIoNotConnected;
  uint8_t raw[kFrameHeaderSize];
  int code = RecvCode(conn.ReadExact(raw, sizeof raw));
  if (code != kIoOk) return code;
  const FrameHeader header = DecodeFrameHeader(raw);
  if (header.magic != kFrameMagic) return kIoBadMagic;
  if (header.check != FrameCheck(header.size)) return kIoBadCheck;
  if (header.size < 0) return kIoRecvError;
  const auto write = [&](const char* data, size_t n) {
    try {
      sink.Write(data, n);
      return true;
    } catch (const std::exception&) {
      return false;
    }
  };
  if (header.compressed) {
    if (header.size > limits.max_packet_body) return kIoTooLarge;
    MemoryStream packed;
    MemoryStream plain;
    packed.Bytes().resize(static_cast<size_t>(header.size));
    code = RecvCode(conn.ReadExact(packed.Bytes().data(), packed.Bytes().size()));
    if (code != kIoOk) return code;
    const InflateStatus status = Inflate(packed, plain, kZipChunk, progress, limits.max_packet_body);
    if (status == InflateStatus::kTooLarge) return kIoTooLarge;
    return write(plain.Bytes().data(), plain.Size()) ? kIoOk : kIoFileError;
  }
  if (header.size > limits.max_file_body) return kIoTooLarge;
  std::string buf(kChunk, '\0');
  int64_t got = 0;
  if (!Report(progress, 0, header.size)) return kIoRecvError;
  while (got < header.size) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(kChunk, header.size - got));
    code = RecvCode(conn.ReadExact(buf.data(), want));
    if (code != kIoOk) return code;
    if (!write(buf.data(), want)) return kIoFileError;
    got += static_cast<int64_t>(want);
    if (!Report(progress, got, header.size)) return kIoRecvError;
  }
  return kIoOk;
}

}  // namespace ksl::client
