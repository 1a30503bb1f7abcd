/*
 * Exercises the wire format and transfer routines from shared/packet.h. A frame is a fixed header
 * followed by a body that is stored as is or zlib-compressed; command packets encode into a stream
 * body, and files move through the same frames. Header builds a header by hand with optional
 * damage, and Receive feeds raw bytes through one end of a PipeTransport pair, then closes that
 * end, so each outcome code can be checked from a known input. The compression tests compare the
 * output byte for byte with zlib's own level-1 result, and they check the progress and cancel
 * callbacks.
 */
#include "shared/packet.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "support/temp_dir.h"

namespace ksl {
namespace {

std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

// check_delta damages the check value and magic replaces the frame magic, so a test can build one
// specific kind of broken header.
std::string Header(int64_t size, int packet, int compressed, int32_t check_delta = 0,
                   int32_t magic = kFrameMagic) {
  uint8_t raw[kFrameHeaderSize];
  FrameHeader h;
  h.magic = magic;
  h.size = size;
  h.check = FrameCheck(size) + check_delta;
  h.packet = packet != 0;
  h.compressed = compressed != 0;
  EncodeFrameHeader(h, raw);
  return std::string(reinterpret_cast<char*>(raw), sizeof raw);
}

TEST(FrameHeader, LayoutByHand) {
  // magic 0x00778210, size 300, check (7832080 + 300) % 1024 = 528 + 300 = 828.
  const std::string expected =
      Bytes({0x10, 0x82, 0x77, 0x00, 0, 0, 0, 0, 0x2C, 0x01, 0, 0, 0, 0, 0, 0, 0x3C, 0x03, 0, 0, 1, 1, 0, 0});
  // The expected bytes put the magic at offsets 0 to 3, then four zero bytes, the size at 8 to 15,
  // the check at 16 to 19, the packet and compressed flags at 20 and 21, and two zero bytes to end
  // the 24-byte header.
  EXPECT_EQ(Header(300, 1, 1), expected);
  EXPECT_EQ(FrameCheck(300), 828);
  const FrameHeader back = DecodeFrameHeader(reinterpret_cast<const uint8_t*>(expected.data()));
  EXPECT_EQ(back.size, 300);
  EXPECT_TRUE(back.packet);
  EXPECT_TRUE(back.compressed);
}

TEST(CmdPacket, BodyBytesByHand) {
  // The session is 77, the key is -1, the user ID is empty, the user number is 5 and the
  // subcommand is 3; the existing per-field comments map them to the bytes.
  TCmdPacket p(CMD_PRJ, 77, -1, "", 5, 3);
  TStreamData body;
  p.EncodeTo(body);
  const std::string expected = Bytes({0x03, 8,    0,                 // Command
                                      0x03, 3,    0,                 // SubCommand
                                      0x02, 1,                       // Result
                                      0x04, 5,    0,    0,    0,     // UserNo
                                      0x07, 0,                       // UserID, coded, empty
                                      0x04, 0xFF, 0xFF, 0xFF, 0xFF,  // CodedKey
                                      0x04, 77,   0,    0,    0});   // SessionID
  EXPECT_EQ(body.Bytes(), expected);

  // Once something has been written to the params, they are added at the end as a block named
  // "Param". Its length of 5 covers one tag byte and a four-byte integer.
  p.Params().WriteInteger(1);
  TStreamData with_params;
  p.EncodeTo(with_params);
  EXPECT_EQ(with_params.Bytes(),
            expected + Bytes({0x31, 5, 'P', 'a', 'r', 'a', 'm', 5, 0, 0, 0, 0x04, 1, 0, 0, 0}));
}

TEST(CmdPacket, DecodeKeepsParamsWhenBodyHasNone) {
  TCmdPacket sender(CMD_SERVER, -1, -1, "user", 9, SUB_SVR_GET_SESSION);
  TStreamData body;
  sender.EncodeTo(body);
  TCmdPacket receiver;
  receiver.Params().WriteInteger(42);
  // The body carries no params block, so decoding leaves the receiver's earlier params in place.
  receiver.DecodeFrom(body);
  EXPECT_EQ(receiver.UserID, "user");
  EXPECT_EQ(receiver.SessionID, -1);
  receiver.Params().Rewind();
  EXPECT_EQ(receiver.Params().ReadInteger(), 42);
}

TEST(CmdPacket, ReplyCopyCarriesIdentity) {
  TCmdPacket request(CMD_PRJ, 12, 0x55AA, "alice", 31, 7);
  request.Result = 9;
  request.Params().WriteInteger("X", 1);
  // The second argument decides whether params are copied. The identity fields and Result are
  // copied either way.
  const TCmdPacket reply(request, false);
  EXPECT_EQ(reply.UserID, "alice");
  EXPECT_EQ(reply.UserNo, 31);
  EXPECT_EQ(reply.CodedKey, 0x55AA);
  EXPECT_EQ(reply.SessionID, 12);
  EXPECT_EQ(reply.Result, 9);
  EXPECT_FALSE(reply.HasParams());
  TCmdPacket full(request, true);
  ASSERT_TRUE(full.HasParams());
  EXPECT_EQ(full.Params().ReadInteger("X"), 1);
}

TEST(CmdPacket, RoundTripOverPipe) {
  // The 200,000-byte string spans several zip chunks, so a large body round-trips through
  // compression.
  auto [a, b] = PipeTransport::MakePair();
  TCmdPacket request(CMD_PRJ, 3, 4, "bob", 5, 6);
  request.Params().WriteLongString("BODY", std::string(200000, 'z'));
  ASSERT_EQ(SendCmdPacket(*a, request), kIoOk);
  TCmdPacket got;
  ASSERT_EQ(RecvCmdPacket(*b, got), kIoOk);
  EXPECT_EQ(got.Command, CMD_PRJ);
  EXPECT_EQ(got.SubCommand, 6);
  EXPECT_EQ(got.UserID, "bob");
  EXPECT_EQ(got.Params().ReadLongString("BODY"), std::string(200000, 'z'));
}

// Feeds raw bytes to a receiver and reports the outcome code.
int Receive(const std::string& wire, MemoryStream& target, FrameLimits limits = {}) {
  // Closing the write end after the bytes means a short input ends in kIoNotConnected instead of
  // waiting.
  auto [a, b] = PipeTransport::MakePair();
  a->Write(wire.data(), wire.size());
  a->Close();
  return RecvStreamFrame(*b, target, {}, limits);
}

TEST(Frames, ReceiverOutcomes) {
  struct Case {
    const char* what;
    std::string wire;
    int expected;
  };
  MemoryStream packed;
  MemoryStream plain(std::string(1000, 'p'));
  ASSERT_TRUE(CompressStream(plain, packed, kZipChunk));
  const std::string zipped = Header(static_cast<int64_t>(packed.Size()), 1, 1) + packed.Bytes();
  // Some failures get their own codes: bad magic, a bad check, an oversize body and a negative
  // size. A frame cut short anywhere reports kIoNotConnected. A body that fails to inflate still
  // returns kIoOk from this call.
  const Case cases[] = {
      {"plain body", Header(3, 0, 0) + "abc", kIoOk},
      {"compressed body", zipped, kIoOk},
      {"bad magic", Header(3, 0, 0, 0, kFrameMagic + 1) + "abc", kIoBadMagic},
      {"check off by one", Header(3, 0, 0, 1) + "abc", kIoBadCheck},
      {"body shorter than announced", Header(10, 0, 0) + "abc", kIoNotConnected},
      {"header cut short", Header(3, 0, 0).substr(0, 10), kIoNotConnected},
      {"nothing at all", "", kIoNotConnected},
      {"damaged zlib still counts as received", Header(5, 1, 1) + "12345", kIoOk},
      {"body over the limit", Header(int64_t{1} << 40, 1, 0), kIoTooLarge},
      {"negative size", Header(-5, 1, 0), kIoRecvError},
      {"largest size, check wraps", Header(INT64_MAX, 1, 0), kIoTooLarge},
  };
  for (const auto& c : cases) {
    MemoryStream target;
    EXPECT_EQ(Receive(c.wire, target), c.expected) << c.what;
  }
}

// One MiB of zero bytes compresses to a small frame, so only the size after inflating can break
// the 64 KiB limit. The refused body leaves the target empty.
TEST(Frames, InflatedBodyOverLimitIsRefused) {
  MemoryStream plain(std::string(1 << 20, '\0'));
  MemoryStream packed;
  ASSERT_TRUE(CompressStream(plain, packed, kZipChunk));
  FrameLimits limits;
  limits.max_packet_body = 64 * 1024;
  MemoryStream target;
  EXPECT_EQ(Receive(Header(static_cast<int64_t>(packed.Size()), 1, 1) + packed.Bytes(), target, limits),
            kIoTooLarge);
  EXPECT_EQ(target.Size(), 0u);
  // The same target is reused, which works because the refused call left it empty; at the limit it
  // then holds exactly 1 MiB.
  limits.max_packet_body = 1 << 20;  // exactly at the limit is fine
  EXPECT_EQ(Receive(Header(static_cast<int64_t>(packed.Size()), 1, 1) + packed.Bytes(), target, limits),
            kIoOk);
  EXPECT_EQ(target.Size(), size_t{1} << 20);
}

// Each outcome leaves its own value in the packet's Result byte: bad magic, timeout and a closed
// sender each leave a different one.
TEST(Frames, FailedReceiveStoresResultByte) {
  auto [a, b] = PipeTransport::MakePair();
  const std::string wire = Header(3, 1, 0, 0, 1234) + "abc";
  a->Write(wire.data(), wire.size());
  TCmdPacket p;
  EXPECT_EQ(RecvCmdPacket(*b, p), kIoBadMagic);
  EXPECT_EQ(p.Result, 236);
  // Nothing more is on its way, so a 20-unit read timeout makes the next receive end in
  // kIoTimeout.
  b->SetReadTimeout(20);
  EXPECT_EQ(RecvCmdPacket(*b, p), kIoTimeout);
  EXPECT_EQ(p.Result, 251);
  a->Close();
  EXPECT_EQ(SendCmdPacket(*a, p), kIoNotConnected);
  EXPECT_EQ(p.Result, 254);
}

TEST(Compression, ZlibLevelOneFormatAndEdgeCases) {
  // An empty source still makes a valid zlib stream.
  MemoryStream empty, packed, back;
  // Compressing an empty source still yields at least the two-byte zlib header.
  ASSERT_TRUE(CompressStream(empty, packed, kZipChunk));
  ASSERT_GE(packed.Size(), 2u);
  EXPECT_EQ(static_cast<uint8_t>(packed.Bytes()[0]), 0x78);
  EXPECT_EQ(static_cast<uint8_t>(packed.Bytes()[1]), 0x01);  // level-1 header
  EXPECT_TRUE(DecompressStream(packed, back, kZipChunk));
  EXPECT_EQ(back.Size(), 0u);

  // Output matches zlib's own one-shot level-1 compression.
  std::mt19937 rng(7);
  std::string data(300000, '\0');
  for (auto& c : data) c = static_cast<char>("abcdefgh"[rng() % 8]);
  MemoryStream src(data);
  ASSERT_TRUE(CompressStream(src, packed, kZipChunk));
  // compressBound gives compress2 room for the worst case; the buffer is then cut to the real
  // size.
  std::string reference(compressBound(data.size()), '\0');
  uLongf ref_size = reference.size();
  ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(reference.data()), &ref_size,
                      reinterpret_cast<const Bytef*>(data.data()), data.size(), 1),
            Z_OK);
  reference.resize(ref_size);
  EXPECT_EQ(packed.Bytes(), reference);
  ASSERT_TRUE(DecompressStream(packed, back, kZipChunk));
  EXPECT_EQ(back.Bytes(), data);
  // The decompressed stream comes back positioned at its start.
  EXPECT_EQ(back.Position(), 0u);

  // Truncated or corrupted input fails.
  MemoryStream cut(packed.Bytes().substr(0, packed.Size() / 2));
  // Half of a valid stream lacks its end, so decompression has to fail.
  EXPECT_FALSE(DecompressStream(cut, back, kZipChunk));
}

// Large inputs compress into a buffer that grows as it fills: the output
// must still be zlib's own, whether it needs more room than first given
// (random bytes) or far less (a repetitive reply).
TEST(Compression, LargeInputsMatchOneShotCompression) {
  std::mt19937 rng(11);
  std::string random(3 << 20, '\0');
  for (auto& c : random) c = static_cast<char>(rng());
  std::string repetitive(5 << 20, '\0');
  // The 3 MiB random input does not shrink, while the 5 MiB input repeats a 15-byte row and
  // shrinks a great deal.
  for (size_t i = 0; i < repetitive.size(); ++i) repetitive[i] = "row;name;owner\n"[i % 15];
  for (const std::string* data : {&random, &repetitive}) {
    MemoryStream src(*data), packed, back;
    ASSERT_TRUE(CompressStream(src, packed, kZipChunk));
    std::string reference(compressBound(data->size()), '\0');
    uLongf ref_size = reference.size();
    ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(reference.data()), &ref_size,
                        reinterpret_cast<const Bytef*>(data->data()), data->size(), 1),
              Z_OK);
    reference.resize(ref_size);
    // Comparing to true keeps gtest from printing megabytes of both strings when the check fails.
    EXPECT_EQ(packed.Bytes() == reference, true) << "input of " << data->size() << " bytes";
    ASSERT_TRUE(DecompressStream(packed, back, kZipChunk));
    EXPECT_EQ(back.Bytes() == *data, true);
  }
}

TEST(Compression, ProgressCallbackAndCancel) {
  MemoryStream src(std::string(200000, 'x')), packed, back;
  std::vector<int64_t> positions;
  const ProgressFn record = [&](bool&, int64_t pos, int64_t total) {
    positions.push_back(pos);
    EXPECT_EQ(total, 200000);
  };
  ASSERT_TRUE(CompressStream(src, packed, kZipChunk, record));
  // Positions advance in steps of 65535 from 0, and the last call reports the full 200,000.
  EXPECT_EQ(positions, (std::vector<int64_t>{0, 65535, 131070, 196605, 200000}));

  int calls = 0;
  const ProgressFn cancel_first = [&](bool& cancel, int64_t, int64_t) {
    ++calls;
    cancel = true;
  };
  // Each call's first callback sets cancel, so the call fails and writes nothing. Two calls make
  // exactly two callbacks.
  EXPECT_FALSE(CompressStream(src, back, kZipChunk, cancel_first));
  EXPECT_EQ(back.Size(), 0u);
  EXPECT_FALSE(DecompressStream(packed, back, kZipChunk, cancel_first));
  EXPECT_EQ(back.Size(), 0u);
  EXPECT_EQ(calls, 2);
}

TEST(Files, SendAndReceiveInChunks) {
  test::TempDir dir;
  const std::string src = dir.File("src.bin");
  std::string data(700000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31);
  std::ofstream(src, std::ios::binary) << data;
  std::ofstream(dir.File("empty.bin"), std::ios::binary).flush();
  // Targets that hold more than arrives are replaced, not overwritten in part.
  std::ofstream(dir.File("got.bin"), std::ios::binary) << std::string(800000, 'o');
  std::ofstream(dir.File("got_empty.bin"), std::ios::binary) << "stale";

  auto [a, b] = PipeTransport::MakePair();
  // The sender runs on its own thread so both transfers can be read while they are sent. The
  // init-capture binds a by name because structured bindings cannot be captured by lambdas before
  // C++20.
  std::thread sender([&, &a = a] {
    EXPECT_EQ(SendFile(src, *a), kIoOk);
    EXPECT_EQ(SendFile(dir.File("empty.bin"), *a), kIoOk);
  });
  EXPECT_EQ(RecvFile(dir.File("got.bin"), *b), kIoOk);
  EXPECT_EQ(RecvFile(dir.File("got_empty.bin"), *b), kIoOk);
  sender.join();
  EXPECT_EQ(test::ReadFileText(dir.File("got.bin")), data);
  EXPECT_TRUE(std::filesystem::exists(dir.File("got_empty.bin")));
  EXPECT_EQ(std::filesystem::file_size(dir.File("got_empty.bin")), 0u);

  // A missing source file throws rather than returning a code. Once the sending end is closed,
  // sending reports kIoNotConnected.
  EXPECT_THROW(SendFile(dir.File("missing.bin"), *a), std::runtime_error);
  a->Close();
  EXPECT_EQ(SendFile(src, *a), kIoNotConnected);
}

TEST(Files, ReceiverRefusesOversizeAndUnwritableTargets) {
  test::TempDir dir;
  FrameLimits limits;
  limits.max_file_body = 10;
  {
    auto [a, b] = PipeTransport::MakePair();
    // The header announces 11 bytes against a limit of 10, so the file is refused.
    const std::string wire = Header(11, 0, 0) + std::string(11, 'x');
    a->Write(wire.data(), wire.size());
    EXPECT_EQ(RecvFile(dir.File("big.bin"), *b, {}, limits), kIoTooLarge);
  }
  {
    auto [a, b] = PipeTransport::MakePair();
    // A target in a folder that does not exist fails with kIoFileError, even though nothing was
    // sent.
    EXPECT_EQ(RecvFile(dir.File("no/such/folder/x.bin"), *b), kIoFileError);
  }
}

}  // namespace
}  // namespace ksl
