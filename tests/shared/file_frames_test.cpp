// File frames streamed from any source and into any sink: the bytes arrive
// whole whatever pieces the source hands out, and a source or sink that
// fails is reported, never padded or passed over.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "shared/packet.h"
#include "shared/transport.h"

namespace ksl {
namespace {

// Hands out its bytes in pieces of at most `piece`; throws at `fail_at`.
class PieceSource final : public ByteSource {
 public:
  // Each Read returns the smallest of the buffer size, the piece size and what is left, so 0 at
  // the end. It throws once at_ reaches fail_at: at once for 0, never for npos.
  PieceSource(std::string bytes, size_t piece, size_t fail_at = std::string::npos)
      : bytes_(std::move(bytes)), piece_(piece), fail_at_(fail_at) {}
  size_t Read(char* buffer, size_t n) override {
    if (at_ >= fail_at_) throw std::runtime_error("disk gone");
    const size_t take = std::min({n, piece_, bytes_.size() - at_});
    bytes_.copy(buffer, take, at_);
    at_ += take;
    return take;
  }

 private:
  std::string bytes_;
  size_t piece_;
  size_t fail_at_;
  size_t at_ = 0;
};

class StringSink final : public ByteSink {
 public:
  explicit StringSink(size_t fail_after = std::string::npos) : fail_after_(fail_after) {}
  void Write(const char* data, size_t n) override {
    // Throws as soon as a write would take the total past fail_after, so a 5000 limit fails
    // partway through a 10000-byte frame.
    if (bytes.size() + n > fail_after_) throw std::runtime_error("full");
    bytes.append(data, n);
  }
  std::string bytes;

 private:
  size_t fail_after_;
};

std::string Pattern(size_t n) {
  std::string bytes(n, '\0');
  // The i / 977 term shifts the pattern beyond a 256-byte cycle, so bytes moved by a whole number
  // of cycles still differ.
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>((i * 131 + i / 977) & 0xFF);
  return bytes;
}

TEST(FileFrames, BytesArriveWholeWhateverPiecesTheSourceGives) {
  struct Case {
    size_t size;
    size_t piece;
  };
  for (const Case c :
       {Case{0, 1}, Case{1, 1}, Case{300000, 7}, Case{1 << 20, 1 << 20}, Case{700001, 65536}}) {
    auto [ours, theirs] = PipeTransport::MakePair();
    PieceSource source(Pattern(c.size), c.piece);
    int64_t last = -1;
    ASSERT_EQ(SendFrameFrom(source, static_cast<int64_t>(c.size), *ours,
                            [&](bool&, int64_t done, int64_t) { last = done; }),
              kIoOk);
    EXPECT_EQ(last, static_cast<int64_t>(c.size));
    StringSink sink;
    ASSERT_EQ(RecvFrameTo(sink, *theirs), kIoOk) << c.size;
    EXPECT_TRUE(sink.bytes == Pattern(c.size)) << c.size << " in pieces of " << c.piece;
  }
  for (const size_t size : {size_t{0}, size_t{200001}}) {
    auto [ours, theirs] = PipeTransport::MakePair();
    const std::string bytes = Pattern(size);
    MemorySource source(bytes);
    ASSERT_EQ(SendFrameFrom(source, static_cast<int64_t>(size), *ours), kIoOk);
    StringSink sink;
    ASSERT_EQ(RecvFrameTo(sink, *theirs), kIoOk);
    EXPECT_TRUE(sink.bytes == bytes) << size << " bytes from memory";
  }
}

TEST(FileFrames, ASourceThatFailsOrEndsEarlyIsAnErrorAndASinkThatFailsToo) {
  for (const size_t fail_at : {size_t{0}, size_t{1000}, std::string::npos}) {
    auto [ours, theirs] = PipeTransport::MakePair();
    // Without a failure the source is 2,000 bytes short of what is announced.
    PieceSource source(Pattern(5000), 512, fail_at);
    try {
      SendFrameFrom(source, 7000, *ours);
      ADD_FAILURE() << "no error for " << fail_at;
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()), "") << fail_at;
    }
  }
  auto [ours, theirs] = PipeTransport::MakePair();
  PieceSource source(Pattern(10000), 4096);
  ASSERT_EQ(SendFrameFrom(source, 10000, *ours), kIoOk);
  StringSink full(5000);
  // A sink that throws makes RecvFrameTo return kIoFileError instead of letting the exception out.
  EXPECT_EQ(RecvFrameTo(full, *theirs), kIoFileError);
}

TEST(FileFrames, AFrameThatIsNotOursOrCutShortIsRefused) {
  auto [ours, theirs] = PipeTransport::MakePair();
  // A header of plain 'x' bytes lacks the frame's magic and is refused as kIoBadMagic.
  ours->Write(std::string(kFrameHeaderSize, 'x').data(), kFrameHeaderSize);
  StringSink sink;
  EXPECT_EQ(RecvFrameTo(sink, *theirs), kIoBadMagic);

  auto [a, b] = PipeTransport::MakePair();
  PieceSource source(Pattern(100), 100);
  ASSERT_EQ(SendFrameFrom(source, 100, *a), kIoOk);
  // Announce more than arrives, then close.
  uint8_t header[kFrameHeaderSize];
  FrameHeader frame;
  frame.size = 100;
  frame.check = FrameCheck(100);
  frame.packet = false;
  frame.compressed = false;
  EncodeFrameHeader(frame, header);
  StringSink first;
  // The first, whole frame is read before the hand-made header is sent, so the next read starts
  // right at the header.
  ASSERT_EQ(RecvFrameTo(first, *b), kIoOk);
  a->Write(header, sizeof header);
  a->Write("short", 5);
  a->Close();
  StringSink cut;
  // The header announces 100 bytes, only 5 follow and the pipe closes, so the read ends as
  // kIoNotConnected.
  EXPECT_EQ(RecvFrameTo(cut, *b), kIoNotConnected);
}

}  // namespace
}  // namespace ksl
