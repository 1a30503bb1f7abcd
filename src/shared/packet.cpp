/*
 * Turns command packets and files into frames on a transport and back. Each frame is a fixed-size
 * header, written little-endian by EncodeFrameHeader, followed by a body. A packet goes through
 * TStreamData, is optionally compressed into a MemoryStream, and is written by WriteFrame; it is
 * read back by ReadHeader, then ReadBody, then Inflate. Files bypass memory and move in 256 KiB
 * chunks through a ByteSource or ByteSink. Outcomes are the frame_format.h codes, and for packets
 * their low byte is also stored in Result.
 */
#include "shared/packet.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "shared/fileutil.h"
#include "shared/packet_budget.h"
#include "shared/unique_fd.h"

namespace ksl {

// ---------------------------------------------------------------- frame header

namespace {

// Writes the low sizeof(T) bytes least significant first, whatever the host's order;
// Put<int32_t>(at, 0x01020304) stores 04 03 02 01, and a negative value stores its
// two's-complement bytes (-1 gives FF FF FF FF).
template <typename T>
void Put(uint8_t* at, T value) {
  for (size_t i = 0; i < sizeof(T); ++i)
    at[i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
}

// Inverse of Put: the bytes are gathered into 64 bits and then narrowed, so FF FF FF FF read as
// int32_t comes back as -1.
template <typename T>
T Get(const uint8_t* at) {
  uint64_t v = 0;
  for (size_t i = 0; i < sizeof(T); ++i) v |= uint64_t{at[i]} << (8 * i);
  return static_cast<T>(v);
}

// A send only tells apart a closed peer; a timeout or any other failure becomes kIoSendError.
int SendCode(IoStatus status) {
  return status == IoStatus::kOk ? kIoOk : status == IoStatus::kClosed ? kIoNotConnected : kIoSendError;
}

// Unlike sends, a receive keeps timeouts apart, so callers can tell a silent peer from a broken
// one.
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

// With no callback the transfer always goes on; otherwise the callback may set its flag, and that
// turns into false here.
bool Report(const ProgressFn& progress, int64_t position, int64_t total) {
  if (!progress) return true;
  bool cancel = false;
  progress(cancel, position, total);
  return !cancel;
}

// Reads and checks a header. Returns kIoOk or the failure code.
int ReadHeader(Transport& conn, FrameHeader& header) {
  if (!conn.Connected()) return kIoNotConnected;
  uint8_t raw[kFrameHeaderSize];
  const int code = RecvCode(conn.ReadExact(raw, sizeof raw));
  if (code != kIoOk) return code;
  header = DecodeFrameHeader(raw);
  if (header.magic != kFrameMagic) return kIoBadMagic;
  // The check is derived from the size, so a corrupted size field is caught here before its value
  // is used.
  if (header.check != FrameCheck(header.size)) return kIoBadCheck;
  // A negative size can pass the check when the sender computed it the same way; it is refused so
  // the body read below never sees one.
  if (header.size < 0) return kIoRecvError;
  return kIoOk;
}

// Reads a body of known size into memory, growing the buffer as bytes arrive
// so an announced size alone never allocates much.
int ReadBody(Transport& conn, int64_t size, MemoryStream& target, BudgetCharge* charge = nullptr) {
  // The body is fetched in steps of at most this size; 600 KiB arrives as 256, 256 and 88 KiB, so
  // a peer announcing 1 GiB and sending nothing costs one step.
  constexpr size_t kStep = 256 * 1024;
  std::string& bytes = target.Bytes();
  bytes.clear();
  size_t have = 0;
  const auto want = static_cast<size_t>(size);
  while (have < want) {
    const size_t take = std::min(kStep, want - have);
    // The budget is charged before the buffer grows; what was charged is not given back here but
    // stays with the caller's charge.
    if (charge != nullptr && !charge->Grow(static_cast<int64_t>(take))) return kIoOverBudget;
    bytes.resize(have + take);
    const int code = RecvCode(conn.ReadExact(bytes.data() + have, take));
    if (code != kIoOk) {
      // On failure the buffer is trimmed back to the bytes that really arrived.
      bytes.resize(have);
      return code == kIoNotConnected ? kIoNotConnected : code;
    }
    have += take;
  }
  target.SetPosition(0);
  return kIoOk;
}

// Size 0 sends the header alone; bodies over 64 KiB go as two writes, header then body, with no
// copy.
int WriteFrame(Transport& conn, const FrameHeader& header, const void* body, size_t size) {
  if (!conn.Connected()) return kIoNotConnected;
  uint8_t raw[kFrameHeaderSize];
  EncodeFrameHeader(header, raw);
  // A small frame goes out in one send: header and body in one segment
  // wake the peer once instead of twice.
  constexpr size_t kOneSendLimit = 64 * 1024;
  if (size > 0 && size <= kOneSendLimit) {
    std::string frame(reinterpret_cast<const char*>(raw), sizeof raw);
    frame.append(static_cast<const char*>(body), size);
    return SendCode(conn.Write(frame.data(), frame.size()));
  }
  int code = SendCode(conn.Write(raw, sizeof raw));
  if (code == kIoOk && size > 0) code = SendCode(conn.Write(body, size));
  return code;
}

// The check is computed from the size here so that ReadHeader's comparison on the receiving side
// holds.
FrameHeader MakeHeader(int64_t size, bool packet, bool compressed) {
  FrameHeader header;
  header.size = size;
  header.check = FrameCheck(size);
  header.packet = packet;
  header.compressed = compressed;
  return header;
}

}  // namespace

void EncodeFrameHeader(const FrameHeader& header, uint8_t out[kFrameHeaderSize]) {
  // Zeroing first leaves every header byte outside the named fields as 0.
  std::memset(out, 0, kFrameHeaderSize);
  Put<int32_t>(out + kFrameMagicAt, header.magic);
  Put<int64_t>(out + kFrameSizeAt, header.size);
  Put<int32_t>(out + kFrameCheckAt, header.check);
  out[kFramePacketAt] = header.packet ? 1 : 0;
  out[kFrameCompressedAt] = header.compressed ? 1 : 0;
}

FrameHeader DecodeFrameHeader(const uint8_t in[kFrameHeaderSize]) {
  FrameHeader header;
  header.magic = Get<int32_t>(in + kFrameMagicAt);
  header.size = Get<int64_t>(in + kFrameSizeAt);
  header.check = Get<int32_t>(in + kFrameCheckAt);
  // A flag counts as set only when its byte is exactly 1; any other value reads as false.
  header.packet = in[kFramePacketAt] == 1;
  header.compressed = in[kFrameCompressedAt] == 1;
  return header;
}

// ---------------------------------------------------------------- packets

TCmdPacket::TCmdPacket(uint16_t command, int32_t session_id, int32_t coded_key, std::string user_id,
                       int32_t user_no, uint16_t sub_command) {
  Init(command, session_id, coded_key, std::move(user_id), user_no, sub_command);
}

// Without with_params, or when the source has no block, the copy has none, and HasParams() is
// false.
TCmdPacket::TCmdPacket(const TCmdPacket& other, bool with_params)
    : Command(other.Command),
      SubCommand(other.SubCommand),
      Result(other.Result),
      UserNo(other.UserNo),
      UserID(other.UserID),
      CodedKey(other.CodedKey),
      SessionID(other.SessionID) {
  if (with_params && other.params_) Params().Assign(*other.params_);
}

TCmdPacket TCmdPacket::ReplyTo(const TCmdPacket& request) {
  TCmdPacket reply(request, false);
  reply.Result = kResultOk;
  reply.Params();
  return reply;
}

void TCmdPacket::Init(uint16_t command, int32_t session_id, int32_t coded_key, std::string user_id,
                      int32_t user_no, uint16_t sub_command) {
  Command = command;
  SessionID = session_id;
  CodedKey = coded_key;
  UserID = std::move(user_id);
  UserNo = user_no;
  SubCommand = sub_command;
  Result = kResultOk;
  // The block object is kept and only emptied, so a packet that had parameters still encodes an
  // empty "Param" after Init.
  if (params_) params_->Clear();
}

TStreamData& TCmdPacket::Params() {
  if (!params_) params_ = std::make_unique<TStreamData>();
  return *params_;
}

void TCmdPacket::EncodeTo(TStreamData& body) const {
  // DecodeFrom reads these fields in exactly this order; adding or moving a field here needs the
  // same change there.
  body.WriteWord(Command);
  body.WriteWord(SubCommand);
  body.WriteByte(Result);
  body.WriteInteger(UserNo);
  body.WriteCodedString(UserID);
  body.WriteInteger(CodedKey);
  body.WriteInteger(SessionID);
  if (params_) body.WriteStream("Param", *params_);
}

void TCmdPacket::DecodeFrom(TStreamData& body) {
  // Decoding always starts at the body's beginning, wherever an earlier reader left the position.
  body.Rewind();
  Command = body.ReadWord();
  SubCommand = body.ReadWord();
  Result = body.ReadByte();
  UserNo = body.ReadInteger();
  UserID = body.ReadCodedString();
  CodedKey = body.ReadInteger();
  SessionID = body.ReadInteger();
  // When the body ends after SessionID, the existing block, if any, keeps its contents.
  if (!body.AtEnd()) body.ReadStream("Param", Params());
}

// ---------------------------------------------------------------- frames

int SendStreamFrame(Transport& conn, MemoryStream& source, bool compress, bool packet_flag,
                    const ProgressFn& progress) {
  MemoryStream packed;
  MemoryStream* body = &source;
  // When compressing fails, nothing has been written yet, so the connection is still at a frame
  // boundary.
  if (compress) {
    if (!CompressStream(source, packed, kZipChunk, progress)) return kIoSendError;
    body = &packed;
  }
  // The header announces the size on the wire, which is the compressed size when compressing.
  const auto size = static_cast<int64_t>(body->Size());
  return WriteFrame(conn, MakeHeader(size, packet_flag, compress), body->Data(), body->Size());
}

int RecvStreamFrame(Transport& conn, MemoryStream& target, const ProgressFn& progress,
                    const FrameLimits& limits, BudgetCharge* charge) {
  FrameHeader header;
  int code = ReadHeader(conn, header);
  if (code != kIoOk) return code;
  // This limit applies to the bytes on the wire; the inflated size is limited separately by
  // Inflate with the same value.
  if (header.size > limits.max_packet_body) return kIoTooLarge;
  if (!header.compressed) {
    target.Clear();
    return ReadBody(conn, header.size, target, charge);
  }
  MemoryStream packed;
  code = ReadBody(conn, header.size, packed, charge);
  if (code != kIoOk) return code;
  // A damaged body still counts as received; the packet then decodes from
  // whatever came out, and missing fields take their defaults.
  const InflateStatus status = Inflate(packed, target, kZipChunk, progress, limits.max_packet_body, charge);
  // The compressed and the inflated buffers are charged to the same charge, so one packet holds
  // both sizes until the caller releases it.
  if (status == InflateStatus::kTooLarge || status == InflateStatus::kOverBudget) {
    target.Clear();
    return status == InflateStatus::kTooLarge ? kIoTooLarge : kIoOverBudget;
  }
  // Only a cancel through progress is an error; other Inflate outcomes fall through as a received
  // packet.
  if (status == InflateStatus::kCancelled) return kIoRecvError;
  target.SetPosition(0);
  return kIoOk;
}

int SendCmdPacket(Transport& conn, TCmdPacket& packet, bool compress, bool packet_flag,
                  const ProgressFn& progress) {
  TStreamData body;
  packet.EncodeTo(body);
  const int code = SendStreamFrame(conn, body.Stream(), compress, packet_flag, progress);
  // Only the low byte of the code is kept, and the rest of the packet is left as it was.
  if (code != kIoOk) packet.Result = ResultByte(code);
  return code;
}

int RecvCmdPacket(Transport& conn, TCmdPacket& packet, const ProgressFn& progress, const FrameLimits& limits,
                  BudgetCharge* charge) {
  TStreamData body;
  const int code = RecvStreamFrame(conn, body.Stream(), progress, limits, charge);
  if (code != kIoOk) {
    packet.Result = ResultByte(code);
    return code;
  }
  // The header fields are overwritten only after a whole frame has arrived; on failure only Result
  // changes.
  packet.DecodeFrom(body);
  return kIoOk;
}

// ---------------------------------------------------------------- files

namespace {

constexpr size_t kFileChunk = 256 * 1024;

// A file read from its start; once it ends or fails, zeros.
class PaddedFileSource final : public ByteSource {
 public:
  explicit PaddedFileSource(int fd) : fd_(fd) {}
  size_t Read(char* buffer, size_t n) override {
    while (true) {
      // The read starts from the descriptor's current position, which is the start of the file as
      // SendFile opens it.
      const ssize_t got = ::read(fd_, buffer, n);
      if (got > 0) return static_cast<size_t>(got);
      // A signal interrupting the read is retried rather than taken for the file's end.
      if (got < 0 && errno == EINTR) continue;
      // End of file or a read error fills the whole request with zeros and reports it as read; for
      // n > 0 this source therefore never returns 0.
      std::fill(buffer, buffer + n, '\0');
      return n;
    }
  }

 private:
  int fd_;
};

}  // namespace

size_t MemorySource::Read(char* buffer, size_t n) {
  // Returns 0 once every byte has been handed out, which SendFrameFrom treats as the source having
  // ended.
  const size_t take = std::min(n, bytes_.size() - at_);
  bytes_.copy(buffer, take, at_);
  at_ += take;
  return take;
}

void FdSink::Write(const char* data, size_t n) {
  // The message comes from errno as left by the failed WriteAll.
  if (!WriteAll(fd_, data, n)) throw std::runtime_error(std::strerror(errno));
}

int SendFrameFrom(ByteSource& source, int64_t size, Transport& conn, const ProgressFn& progress) {
  if (!conn.Connected()) return kIoNotConnected;
  uint8_t raw[kFrameHeaderSize];
  EncodeFrameHeader(MakeHeader(size, false, false), raw);
  int code = SendCode(conn.Write(raw, sizeof raw));
  if (code != kIoOk) return code;
  // Progress starts after the header is out, so a cancel here already leaves a frame begun on the
  // connection.
  if (!Report(progress, 0, size)) return kIoSendError;
  std::string buf(kFileChunk, '\0');
  int64_t sent = 0;
  while (sent < size) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(kFileChunk, size - sent));
    // A short read is fine: only got bytes are sent and the loop asks for the rest.
    const size_t got = source.Read(buf.data(), want);
    if (got == 0) {
      throw std::runtime_error("the source ended after " + std::to_string(sent) + " of " +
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
  FrameHeader header;
  int code = ReadHeader(conn, header);
  if (code != kIoOk) return code;
  // Turns a throwing sink into a plain false so both branches can answer kIoFileError.
  const auto write = [&](const char* data, size_t n) {
    try {
      sink.Write(data, n);
      return true;
    } catch (const std::exception&) {
      return false;
    }
  };
  if (header.compressed) {
    // Peers send files uncompressed; a compressed one is still accepted, but
    // only at packet size since it is inflated in memory.
    if (header.size > limits.max_packet_body) return kIoTooLarge;
    MemoryStream packed;
    MemoryStream plain;
    // No budget charge is taken here, unlike RecvStreamFrame.
    code = ReadBody(conn, header.size, packed);
    if (code != kIoOk) return code;
    const InflateStatus status = Inflate(packed, plain, kZipChunk, progress, limits.max_packet_body);
    if (status == InflateStatus::kTooLarge) return kIoTooLarge;
    // The whole inflated body reaches the sink in one call, so progress reported during Inflate
    // covers the whole transfer.
    return write(plain.Bytes().data(), plain.Size()) ? kIoOk : kIoFileError;
  }
  // Only uncompressed frames get the file limit, checked before any body byte is read.
  if (header.size > limits.max_file_body) return kIoTooLarge;
  std::string buf(kFileChunk, '\0');
  int64_t got = 0;
  if (!Report(progress, 0, header.size)) return kIoRecvError;
  while (got < header.size) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(kFileChunk, header.size - got));
    code = RecvCode(conn.ReadExact(buf.data(), want));
    if (code != kIoOk) return code;
    // Each chunk is written exactly as received before the next one is read, so memory stays at
    // one chunk whatever the file's size.
    if (!write(buf.data(), want)) return kIoFileError;
    got += static_cast<int64_t>(want);
    if (!Report(progress, got, header.size)) return kIoRecvError;
  }
  return kIoOk;
}

int SendFile(const std::string& path, Transport& conn, const ProgressFn& progress) {
  if (!conn.Connected()) return kIoNotConnected;
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.Get() < 0) throw std::runtime_error("Cannot open file " + path + ": " + std::strerror(errno));
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0)
    throw std::runtime_error("Cannot read file " + path + ": " + std::strerror(errno));
  PaddedFileSource source(fd.Get());
  // The size comes from fstat at open time, so bytes the file gains afterwards are not sent, and
  // bytes it loses are sent as zeros.
  return SendFrameFrom(source, st.st_size, conn, progress);
}

int RecvFile(const std::string& path, Transport& conn, const ProgressFn& progress,
             const FrameLimits& limits) {
  // Emptied only when it holds something: on ext4 truncating a file, even
  // an empty one made a moment ago by a probe or mkstemp, makes its close
  // write the whole file out, which halves the speed of a large transfer.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  if (fd.Get() < 0) return kIoFileError;
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0 || (st.st_size > 0 && ::ftruncate(fd.Get(), 0) != 0)) return kIoFileError;
  FdSink sink(fd.Get());
  const int code = RecvFrameTo(sink, conn, progress, limits);
  if (code != kIoOk) return code;
  // Closing is checked explicitly, so a write error that shows up only at close is reported as
  // kIoFileError.
  return fd.Close() ? kIoOk : kIoFileError;
}

}  // namespace ksl
