// Packets per second for encoding and decoding a typical 1 KB packet (field
// stream + zlib + frame), next to raw zlib level 1 on the same body bytes
// with a reused stream, and raw inflate.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstring>
#include <string>

#include "shared/packet.h"

namespace ksl {
namespace {

// Discards what is written and serves a fixed frame again and again.
class LoopTransport final : public Transport {
 public:
  // The default empty frame suits encoding, where only Write is called; the decode benchmark
  // passes a whole header-plus-body frame to replay.
  explicit LoopTransport(std::string frame = {}) : frame_(std::move(frame)) {}
  bool Connected() const override { return true; }
  IoStatus Write(const void*, size_t) override { return IoStatus::kOk; }
  // Copies n bytes from frame_ starting at pos_ and wraps to the start at the end, so reads replay
  // the frame endlessly; with a 10-byte frame and pos_ 8, a 5-byte read takes 2 bytes, wraps,
  // takes 3 more and leaves pos_ at 3.
  IoStatus ReadExact(void* out, size_t n) override {
    auto* p = static_cast<char*>(out);
    while (n > 0) {
      if (pos_ == frame_.size()) pos_ = 0;
      const size_t take = std::min(n, frame_.size() - pos_);
      std::memcpy(p, frame_.data() + pos_, take);
      pos_ += take;
      p += take;
      n -= take;
    }
    return IoStatus::kOk;
  }

 private:
  std::string frame_;
  // Stays within 0..frame_.size() and is reset to 0 only at the next read, so when each receive
  // consumes exactly one frame, every receive starts again at its header.
  size_t pos_ = 0;
};

// A log head as a client sends it: numbers, names, a date and a short body.
TCmdPacket TypicalPacket() {
  TCmdPacket p(CMD_PRJ, 1001, 0x5A5A1234, "jdoe", 42, 30);
  TStreamData& s = p.Params();
  s.WriteInteger("PRJNO", 17);
  s.WriteInteger("TASKNO", 123456);
  s.WriteInteger("LOGNO", 789);
  s.WriteShortString("TITLE", "Weekly coordination of the facade works, building B");
  s.WriteShortString("WRITER", "John Doe");
  s.WriteDateTime("DATE", DateTime::FromParts(2026, 12, 13, 9, 30, 0));
  std::string body;
  // Each pass adds a 77-character sentence; nine passes give 693, still below 700, so the loop
  // runs ten times and the body holds 770 characters.
  while (body.size() < 700) {
    body += "The scaffolding on the north side is complete; window frames arrive Tuesday. ";
  }
  s.WriteLongString("BODY", body);
  s.WriteStrings("FILES", {"plan_rev3.pdf", "photo_0113.jpg", "minutes.docx"});
  return p;
}

// Serializes the typical packet's fields without compression or framing; the raw zlib benchmarks
// compress exactly these bytes, so their figures line up with the packet path.
std::string BodyBytes() {
  TStreamData body;
  TypicalPacket().EncodeTo(body);
  return body.Bytes();
}

void BM_EncodePacket(benchmark::State& state) {
  TCmdPacket p = TypicalPacket();
  LoopTransport sink;
  for (auto _ : state) {
    if (SendCmdPacket(sink, p) != kIoOk) state.SkipWithError("send failed");
  }
  state.counters["packets/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  // Reported as a plain value, not a rate; BodyBytes encodes the packet once more here, outside
  // the timed loop.
  state.counters["body_bytes"] = static_cast<double>(BodyBytes().size());
}

void BM_DecodePacket(benchmark::State& state) {
  // One whole frame as it comes off the wire.
  TCmdPacket p = TypicalPacket();
  TStreamData body;
  p.EncodeTo(body);
  MemoryStream packed;
  // The body is compressed and given a header as the send path would do, so RecvCmdPacket sees a
  // well-formed frame; FrameCheck derives the header's check from the compressed size.
  CompressStream(body.Stream(), packed, kZipChunk);
  uint8_t raw[kFrameHeaderSize];
  FrameHeader h;
  h.size = static_cast<int64_t>(packed.Size());
  h.check = FrameCheck(h.size);
  EncodeFrameHeader(h, raw);
  // Header bytes followed by the compressed body make one frame that the transport replays, so
  // every iteration decodes identical input.
  LoopTransport source(std::string(reinterpret_cast<char*>(raw), sizeof raw) + packed.Bytes());
  for (auto _ : state) {
    TCmdPacket got;
    if (RecvCmdPacket(source, got) != kIoOk) state.SkipWithError("receive failed");
    benchmark::DoNotOptimize(got.Params().Size());
  }
  state.counters["packets/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_RawDeflate(benchmark::State& state) {
  const std::string in = BodyBytes();
  z_stream z{};
  // The stream is created once at level 1; deflateReset in the loop restarts it while keeping its
  // allocated state, so the timing covers compression only.
  deflateInit(&z, 1);
  // deflateBound is the worst-case output size for this input, so a single Z_FINISH call has room
  // to reach Z_STREAM_END.
  std::string out(deflateBound(&z, in.size()), '\0');
  for (auto _ : state) {
    deflateReset(&z);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) state.SkipWithError("deflate failed");
    benchmark::DoNotOptimize(z.total_out);
  }
  deflateEnd(&z);
  state.counters["packets/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_RawInflate(benchmark::State& state) {
  const std::string in = BodyBytes();
  // Compressed once before timing at level 1 into a compressBound-sized buffer; packed_size then
  // holds the real compressed length that the loop feeds to inflate.
  std::string packed(compressBound(in.size()), '\0');
  uLongf packed_size = packed.size();
  compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(in.data()),
            in.size(), 1);
  // Sized to the exact original length, which is all the room inflate needs to finish the stream
  // with Z_FINISH.
  std::string out(in.size(), '\0');
  z_stream z{};
  inflateInit(&z);
  for (auto _ : state) {
    inflateReset(&z);
    z.next_in = reinterpret_cast<Bytef*>(packed.data());
    z.avail_in = static_cast<uInt>(packed_size);
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    if (inflate(&z, Z_FINISH) != Z_STREAM_END) state.SkipWithError("inflate failed");
    benchmark::DoNotOptimize(z.total_out);
  }
  inflateEnd(&z);
  state.counters["packets/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_EncodePacket);
BENCHMARK(BM_RawDeflate);
BENCHMARK(BM_DecodePacket);
BENCHMARK(BM_RawInflate);

}  // namespace
}  // namespace ksl

BENCHMARK_MAIN();
