// The field stream: the one binary serialisation of the suite. Every packet
// body, parameter block, record and configuration file is a run of
// self-describing fields in a growable byte stream. The layout constants live
// in stream_format.h.
//
// Not thread safe: a stream belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shared/datetime.h"

namespace ksl {

using StringList = std::vector<std::string>;

// A growable in-memory byte stream with a position. Writes overwrite at the
// position and extend the stream as needed.
class TMemoryStream {
 public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::string bytes) : bytes_(std::move(bytes)) {}

  size_t Size() const { return bytes_.size(); }
  size_t Position() const { return pos_; }
  void SetPosition(size_t pos) { pos_ = pos; }
  bool AtEnd() const { return pos_ >= bytes_.size(); }
  // Bytes left after the position.
  size_t Remaining() const { return pos_ < bytes_.size() ? bytes_.size() - pos_ : 0; }

  // Copies up to n bytes from the position; returns how many were copied.
  size_t Read(void* out, size_t n);
  void Write(const void* data, size_t n);
  void Write(std::string_view data) { Write(data.data(), data.size()); }
  void Clear() {
    bytes_.clear();
    pos_ = 0;
  }
  void SetSize(size_t n) { bytes_.resize(n); }
  void Reserve(size_t n) { bytes_.reserve(n); }

  const std::string& Bytes() const { return bytes_; }
  std::string& Bytes() { return bytes_; }
  const uint8_t* Data() const { return reinterpret_cast<const uint8_t*>(bytes_.data()); }

 private:
  std::string bytes_;
  size_t pos_ = 0;
};

class TStreamData {
 public:
  TStreamData() = default;
  explicit TStreamData(std::string bytes) : stream_(std::move(bytes)) {}

  // --- writers: append tag, key and payload at the position. key_no -1 writes
  // an unkeyed field; an empty name writes an unkeyed field too.
  void WriteByte(uint8_t value, int key_no = -1);
  void WriteByte(std::string_view name, uint8_t value);
  void WriteWord(uint16_t value, int key_no = -1);
  void WriteWord(std::string_view name, uint16_t value);
  void WriteInteger(int32_t value, int key_no = -1);
  void WriteInteger(std::string_view name, int32_t value);
  void WriteBoolean(bool value, int key_no = -1);
  void WriteBoolean(std::string_view name, bool value);
  // A literal name would otherwise convert to bool and pick the unkeyed writer.
  void WriteBoolean(const char* name, bool value) { WriteBoolean(std::string_view(name), value); }
  // Short strings keep their text up to the first NUL and at most 255 bytes.
  void WriteShortString(std::string_view value, int key_no = -1);
  void WriteShortString(std::string_view name, std::string_view value);
  void WriteCodedString(std::string_view value, int key_no = -1);
  void WriteCodedString(std::string_view name, std::string_view value);
  void WriteLongString(std::string_view value, int key_no = -1);
  void WriteLongString(std::string_view name, std::string_view value);
  void WriteStrings(const StringList& value, int key_no = -1);
  void WriteStrings(std::string_view name, const StringList& value);
  void WriteDateTime(DateTime value, int key_no = -1);
  void WriteDateTime(std::string_view name, DateTime value);
  // Copies the whole source from its start.
  void WriteStream(const TMemoryStream& value, int key_no = -1);
  void WriteStream(std::string_view name, const TMemoryStream& value);
  void WriteStream(const TStreamData& value, int key_no = -1) { WriteStream(value.stream_, key_no); }
  void WriteStream(std::string_view name, const TStreamData& value) { WriteStream(name, value.stream_); }

  // --- readers: the stored value, or the default when the field is absent.
  // A failed read leaves the position where it was.
  uint8_t ReadByte(int key_no = -1, uint8_t def = 0);
  uint8_t ReadByte(std::string_view name, uint8_t def = 0);
  // Reads the kind-1 byte, which only named peers write.
  uint8_t ReadByte1(std::string_view name, uint8_t def = 0);
  uint16_t ReadWord(int key_no = -1, uint16_t def = 0);
  uint16_t ReadWord(std::string_view name, uint16_t def = 0);
  int32_t ReadInteger(int key_no = -1, int32_t def = 0);
  int32_t ReadInteger(std::string_view name, int32_t def = 0);
  bool ReadBoolean(int key_no = -1, bool def = false);
  bool ReadBoolean(std::string_view name, bool def = false);
  std::string ReadShortString(int key_no = -1, std::string_view def = {});
  std::string ReadShortString(std::string_view name, std::string_view def = {});
  std::string ReadCodedString(int key_no = -1, std::string_view def = {});
  std::string ReadCodedString(std::string_view name, std::string_view def = {});
  std::string ReadLongString(int key_no = -1, std::string_view def = {});
  std::string ReadLongString(std::string_view name, std::string_view def = {});
  // The target is cleared first; returns whether the field was found.
  bool ReadStrings(StringList& target, int key_no = -1);
  bool ReadStrings(std::string_view name, StringList& target);
  DateTime ReadDateTime(int key_no = -1, DateTime def = {});
  DateTime ReadDateTime(std::string_view name, DateTime def = {});
  // The target is emptied, filled with the stored bytes and left at 0.
  bool ReadStream(TMemoryStream& target, int key_no = -1);
  bool ReadStream(std::string_view name, TMemoryStream& target);
  bool ReadStream(TStreamData& target, int key_no = -1) { return ReadStream(target.stream_, key_no); }
  bool ReadStream(std::string_view name, TStreamData& target) { return ReadStream(name, target.stream_); }

  // A stream field built in place. BeginStream writes the field's tag, key
  // and a length still to be filled in; what is written afterwards is its
  // payload, until EndStream fills in the length. The bytes equal those of
  // WriteStream with the same payload, so a nested stream is never built
  // apart and copied. Fields begun later must end first. Writing happens at
  // the end of the stream: a mark is invalidated by moving the position back
  // over it.
  struct StreamMark {
    size_t length_at = 0;  // where the 4-byte length goes
  };
  StreamMark BeginStream(std::string_view name);
  StreamMark BeginStream(int key_no = -1);
  // Patches the length to what was written since BeginStream; the position
  // stays where it is (after the payload).
  void EndStream(StreamMark mark);

  // Rewrites the named kind-4 field in place when it exists (size unchanged),
  // else appends it at the end. An empty name writes an unkeyed field at the
  // position.
  void SetInteger(std::string_view name, int32_t value);

  void SeekToEnd() { stream_.SetPosition(stream_.Size()); }
  void Rewind() { stream_.SetPosition(0); }
  bool AtEnd() const { return stream_.AtEnd(); }
  size_t Size() const { return stream_.Size(); }
  size_t Position() const { return stream_.Position(); }
  void SetPosition(size_t pos) { stream_.SetPosition(pos); }
  void Clear() { stream_.Clear(); }
  void Assign(const TStreamData* other);
  void Assign(const TStreamData& other) { Assign(&other); }

  // True when the bytes parse as a run of whole fields up to the end. The
  // position is kept.
  bool WellFormed();

  // Load and save swallow errors: an unreadable file loads as empty.
  void LoadFromFile(const std::string& path);
  // Returns whether the whole stream reached the file (callers may ignore it).
  bool SaveToFile(const std::string& path) const;

  TMemoryStream& Stream() { return stream_; }
  const TMemoryStream& Stream() const { return stream_; }
  const std::string& Bytes() const { return stream_.Bytes(); }

  // Outcome of the last keyed lookup (0 none, 1 type mismatch, 2 named field
  // where a number was asked, 3 key not found).
  uint8_t LastLookup() const { return lookup_; }

 private:
  struct Key {
    int number = -1;        // used when name is empty
    std::string_view name;  // non-empty: a named lookup
  };
  void WriteTagAndKey(uint8_t kind, int key_no);
  void WriteTagAndKey(uint8_t kind, std::string_view name);
  // Positions the stream on the payload of a field of `kind` matching `key`;
  // false (position restored) when there is none.
  bool Locate(uint8_t kind, const Key& key);
  bool MatchHere(uint8_t kind, const Key& key, size_t at, bool* search);
  bool SkipField();
  bool SearchFrom(size_t from, size_t until, const Key& key, size_t* found);

  bool ReadRaw(void* out, size_t n);
  std::string ReadShortPayload();
  std::string ReadLongPayload();

  TMemoryStream stream_;
  uint8_t lookup_ = 0;
};

// Plain-stream routines with the field payload layouts, for callers that lay
// out bytes by hand. Readers return false on a short stream.
void WriteShortStr(TMemoryStream& s, std::string_view value);
void WriteLongStr(TMemoryStream& s, std::string_view value);
void WriteStrList(TMemoryStream& s, const StringList& value);
void WriteDateStr(TMemoryStream& s, DateTime value);
bool ReadShortStr(TMemoryStream& s, std::string& out);
bool ReadLongStr(TMemoryStream& s, std::string& out);
bool ReadStrList(TMemoryStream& s, StringList& out);
bool ReadDateStr(TMemoryStream& s, DateTime& out);

// The string coder: hides short texts from casual reading. Not a cipher.
class TEncDecString {
 public:
  TEncDecString();
  std::string Run(std::string input) const;

  std::string key;
  bool reverse = true;
  int shift = 10;  // clamped to -100..100 when run
  bool text_form = true;
  std::string order = "123";
};

std::string EncodeText(std::string_view text);
std::string DecodeText(std::string_view text);
// The percent form: control bytes, high bytes and " #%()*+,<>[]{}" become
// "%XX"; decoding drops pairs that are not hex or give 0.
std::string PercentEncode(std::string_view text);
std::string PercentDecode(std::string_view text);

}  // namespace ksl
