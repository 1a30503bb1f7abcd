/*
 * Implements the field stream: a TStreamData wraps one TMemoryStream whose single position is
 * shared by every writer, reader and lookup. Writers put down a tag byte, an optional key (a
 * number or a name) and a payload laid out by the plain-stream routines, while BeginStream and
 * EndStream build a nested stream in place by patching its length afterwards. Readers go through
 * Locate, which first tries the field at the position and otherwise walks whole fields with
 * SkipField, to the end and then from the start. A failed read restores the position and returns
 * the default, and lookup_ records the outcome. The string coder behind coded strings and the
 * percent form close the file.
 */
#include "shared/streamdata.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "shared/stream_format.h"

namespace ksl {

namespace sf = stream_format;

// ---------------------------------------------------------------- TMemoryStream

size_t TMemoryStream::Read(void* out, size_t n) {
  // Clamping to Remaining makes a read at or past the end copy nothing and leave pos_ unchanged,
  // so callers check the count or Remaining first.
  const size_t take = std::min(n, Remaining());
  if (take > 0) std::memcpy(out, bytes_.data() + pos_, take);
  pos_ += take;
  return take;
}

void TMemoryStream::Write(const void* data, size_t n) {
  if (n == 0) return;
  // A position past the end is allowed: resize fills the gap with zero bytes, e.g. size 4,
  // position 6, writing 2 bytes gives size 8 with bytes 4 and 5 zero. Inside the stream a write
  // overwrites instead of inserting, which EndStream and SetInteger rely on.
  if (pos_ + n > bytes_.size()) bytes_.resize(pos_ + n);
  std::memcpy(bytes_.data() + pos_, data, n);
  pos_ += n;
}

namespace {

// Going through uint64_t keeps the two's-complement low bytes of signed values: int32_t -1 is
// written as FF FF FF FF, and 0x01020304 as 04 03 02 01.
template <typename T>
void PutLE(TMemoryStream& s, T value) {
  uint8_t buf[sizeof(T)];
  for (size_t i = 0; i < sizeof(T); ++i)
    buf[i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
  s.Write(buf, sizeof(T));
}

template <typename T>
bool GetLE(TMemoryStream& s, T& value) {
  uint8_t buf[sizeof(T)] = {};
  // Nothing is consumed when fewer than sizeof(T) bytes remain, so a short read leaves the
  // position where it was.
  if (s.Remaining() < sizeof(T)) return false;
  s.Read(buf, sizeof(T));
  uint64_t v = 0;
  for (size_t i = 0; i < sizeof(T); ++i) v |= uint64_t{buf[i]} << (8 * i);
  // Converting back to a signed T wraps modulo 2^N, so FF FF FF FF reads as -1 again.
  value = static_cast<T>(v);
  return true;
}

// Used for every short string and name: text after the first NUL is dropped, then at most 255
// bytes are kept so the length fits its one byte; "ab\0cd" becomes "ab".
std::string_view ShortText(std::string_view text) {
  const size_t nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  return text.substr(0, sf::kMaxShortString);
}

// Kinds 16 and 17 share one layout, so a stream read accepts either and a lookup does not count
// one as a type mismatch for the other.
bool SameKind(uint8_t stored, uint8_t wanted) {
  if (stored == wanted) return true;
  const auto is_block = [](uint8_t k) { return k == sf::kBlock16 || k == sf::kStream; };
  return is_block(stored) && is_block(wanted);
}

// Only A-Z are lowered, so bytes 128 and up compare exactly as stored.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------- plain-stream routines

void WriteShortStr(TMemoryStream& s, std::string_view value) {
  // Cutting happens before the length is taken, so the length byte always equals the number of
  // bytes that follow.
  value = ShortText(value);
  const auto len = static_cast<uint8_t>(value.size());
  s.Write(&len, 1);
  s.Write(value);
}

// A 4-byte little-endian length, then the raw bytes, NULs included.
void WriteLongStr(TMemoryStream& s, std::string_view value) {
  PutLE<uint32_t>(s, static_cast<uint32_t>(value.size()));
  s.Write(value);
}

// A count, then each item as a short string: each item is cut as WriteShortStr cuts it, while the
// count stays the number of items.
void WriteStrList(TMemoryStream& s, const StringList& value) {
  PutLE<uint32_t>(s, static_cast<uint32_t>(value.size()));
  for (const auto& item : value) WriteShortStr(s, item);
}

void WriteDateStr(TMemoryStream& s, DateTime value) { WriteShortStr(s, value.ToStamp14()); }

bool ReadShortStr(TMemoryStream& s, std::string& out) {
  uint8_t len = 0;
  // On a short stream the length byte has already been consumed; the field readers restore the
  // position through ReadField.
  if (!GetLE(s, len) || s.Remaining() < len) return false;
  out.assign(s.Bytes(), s.Position(), len);
  s.SetPosition(s.Position() + len);
  return true;
}

bool ReadLongStr(TMemoryStream& s, std::string& out) {
  uint32_t len = 0;
  if (!GetLE(s, len) || s.Remaining() < len) return false;
  out.assign(s.Bytes(), s.Position(), len);
  s.SetPosition(s.Position() + len);
  return true;
}

bool ReadStrList(TMemoryStream& s, StringList& out) {
  out.clear();
  uint32_t count = 0;
  if (!GetLE(s, count)) return false;
  // The count is not trusted for a reservation: each item needs at least a byte.
  if (count > s.Remaining()) return false;
  for (uint32_t i = 0; i < count; ++i) {
    std::string item;
    // A failure part way leaves out holding the items read so far; ReadStrings clears it again.
    if (!ReadShortStr(s, item)) return false;
    out.push_back(std::move(item));
  }
  return true;
}

bool ReadDateStr(TMemoryStream& s, DateTime& out) {
  std::string text;
  if (!ReadShortStr(s, text)) return false;
  // The read succeeds whenever the short string is whole; what the DateTime holds for malformed
  // text is up to FromStamp14.
  out = DateTime::FromStamp14(text);
  return true;
}

// ---------------------------------------------------------------- writers

void TStreamData::WriteTagAndKey(uint8_t kind, int key_no) {
  // -1 writes the bare tag. Other numbers go in one byte, so keys are meant to be 0..255: 300
  // would be stored, and found, as 44.
  if (key_no == -1) {
    stream_.Write(&kind, 1);
    return;
  }
  const uint8_t bytes[2] = {static_cast<uint8_t>(kind | sf::kByteKey), static_cast<uint8_t>(key_no)};
  stream_.Write(bytes, 2);
}

void TStreamData::WriteTagAndKey(uint8_t kind, std::string_view name) {
  // An empty name also writes a bare tag, so WriteInteger("", v) gives the same bytes as
  // WriteInteger(v).
  if (name.empty()) {
    stream_.Write(&kind, 1);
    return;
  }
  const uint8_t tag = kind | sf::kNamed;
  stream_.Write(&tag, 1);
  // The name is stored as a short string, so it is cut at a NUL and at 255 bytes like any other.
  WriteShortStr(stream_, name);
}

// Each use defines the numbered and the named overload with one payload step; only the key part of
// the field differs.
#define KSL_DEFINE_WRITER(Method, Type, kind, payload)          \
  void TStreamData::Method(Type value, int key_no) {            \
    WriteTagAndKey(kind, key_no);                               \
    payload;                                                    \
  }                                                             \
  void TStreamData::Method(std::string_view name, Type value) { \
    WriteTagAndKey(kind, name);                                 \
    payload;                                                    \
  }

KSL_DEFINE_WRITER(WriteByte, uint8_t, sf::kByte, stream_.Write(&value, 1))
KSL_DEFINE_WRITER(WriteWord, uint16_t, sf::kWord, PutLE<uint16_t>(stream_, value))
KSL_DEFINE_WRITER(WriteInteger, int32_t, sf::kInteger, PutLE<int32_t>(stream_, value))
KSL_DEFINE_WRITER(WriteBoolean, bool, sf::kBoolean, PutLE<uint8_t>(stream_, value ? 1 : 0))
KSL_DEFINE_WRITER(WriteShortString, std::string_view, sf::kShortString, WriteShortStr(stream_, value))
KSL_DEFINE_WRITER(WriteCodedString, std::string_view, sf::kCodedString,
                  WriteShortStr(stream_, EncodeText(ShortText(value))))
KSL_DEFINE_WRITER(WriteLongString, std::string_view, sf::kLongString, WriteLongStr(stream_, value))
KSL_DEFINE_WRITER(WriteStrings, const StringList&, sf::kStringList, WriteStrList(stream_, value))
KSL_DEFINE_WRITER(WriteDateTime, DateTime, sf::kDateTime, WriteDateStr(stream_, value))
KSL_DEFINE_WRITER(WriteStream, const TMemoryStream&, sf::kStream, WriteLongStr(stream_, value.Bytes()))

#undef KSL_DEFINE_WRITER

TStreamData::StreamMark TStreamData::BeginStream(std::string_view name) {
  WriteTagAndKey(sf::kStream, name);
  // The mark is taken after the tag and key, on the length slot; the zero written next is the
  // placeholder EndStream patches.
  const StreamMark mark{stream_.Position()};
  PutLE<uint32_t>(stream_, 0);
  return mark;
}

TStreamData::StreamMark TStreamData::BeginStream(int key_no) {
  WriteTagAndKey(sf::kStream, key_no);
  const StreamMark mark{stream_.Position()};
  PutLE<uint32_t>(stream_, 0);
  return mark;
}

void TStreamData::EndStream(StreamMark mark) {
  const size_t end = stream_.Position();
  // The payload is everything between the length slot and the position: with length_at 10 and the
  // position at 30, the stored length is 30 - 14 = 16.
  const size_t payload_at = mark.length_at + sizeof(uint32_t);
  // A position moved back over the slot would give a negative length, so it is refused.
  if (end < payload_at) throw std::logic_error("EndStream before the payload of its stream");
  stream_.SetPosition(mark.length_at);
  // This write overwrites the placeholder in place because the stream is already longer; the
  // position then returns to the end so writing carries on after the payload.
  PutLE<uint32_t>(stream_, static_cast<uint32_t>(end - payload_at));
  stream_.SetPosition(end);
}

// ---------------------------------------------------------------- field lookup

// Skips one whole field at the position. False when the field runs past the
// end: the walk then ends there.
bool TStreamData::WellFormed() {
  // The walk moves the shared position, so it is saved here and put back afterwards.
  const size_t kept = stream_.Position();
  stream_.SetPosition(0);
  bool whole = true;
  while (whole && !stream_.AtEnd()) whole = SkipField();
  stream_.SetPosition(kept);
  return whole;
}

bool TStreamData::SkipField() {
  uint8_t tag = 0;
  if (!GetLE(stream_, tag)) return false;
  // The key comes first: a named key is a length byte plus the name, a numbered key one or two
  // bytes, an unkeyed field nothing. Example: a named integer "id" is 0x24, 2, 'i', 'd', then 4
  // payload bytes, 8 in all.
  switch (tag & sf::kKeyFormMask) {
    case sf::kNamed: {
      uint8_t len = 0;
      if (!GetLE(stream_, len) || stream_.Remaining() < len) return false;
      stream_.SetPosition(stream_.Position() + len);
      break;
    }
    case sf::kByteKey:
      if (stream_.Remaining() < 1) return false;
      stream_.SetPosition(stream_.Position() + 1);
      break;
    case sf::kWordKey:
      if (stream_.Remaining() < 2) return false;
      stream_.SetPosition(stream_.Position() + 2);
      break;
    default:
      break;
  }
  // skip collects the fixed or declared payload size; any length prefix has already been consumed
  // by GetLE below.
  size_t skip = 0;
  switch (tag & sf::kKindMask) {
    case sf::kByte1:
    case sf::kByte:
    case sf::kBoolean:
      skip = 1;
      break;
    case sf::kWord:
      skip = 2;
      break;
    case sf::kInteger:
      skip = 4;
      break;
    case sf::kShortString:
    case sf::kCodedString:
    case sf::kDateTime:
    case sf::kReserved13:
    // The reserved short kinds are stepped over by their length byte like strings, so a reader
    // passes them without knowing their meaning.
    case sf::kReserved14: {
      uint8_t len = 0;
      if (!GetLE(stream_, len)) return false;
      skip = len;
      break;
    }
    case sf::kLongString:
    case sf::kReserved9:
    case sf::kBlock16:
    case sf::kStream: {
      uint32_t len = 0;
      if (!GetLE(stream_, len)) return false;
      skip = len;
      break;
    }
    case sf::kStringList:
    case sf::kReserved11: {
      uint32_t count = 0;
      if (!GetLE(stream_, count)) return false;
      // List items carry their own length bytes, so they are skipped one by one here and skip
      // stays 0.
      for (uint32_t i = 0; i < count; ++i) {
        uint8_t len = 0;
        if (!GetLE(stream_, len) || stream_.Remaining() < len) return false;
        stream_.SetPosition(stream_.Position() + len);
      }
      break;
    }
    case sf::kReserved15:
      skip = 10;
      break;
    case sf::kReserved18:
      skip = 16;
      break;
    default:
      break;  // unknown kinds carry no payload
  }
  // One bounds check covers every kind: a declared length beyond the end makes the field
  // incomplete.
  if (stream_.Remaining() < skip) return false;
  stream_.SetPosition(stream_.Position() + skip);
  return true;
}

// Reads the tag and key at `at`. On a match of kind and key leaves the
// position on the payload and returns true. `search` tells whether the
// mismatch may be resolved by walking the stream.
bool TStreamData::MatchHere(uint8_t kind, const Key& key, size_t at, bool* search) {
  *search = false;
  // The field at `at` is tried first: it is where the last read left off, so fields read in
  // writing order match without a walk.
  stream_.SetPosition(at);
  uint8_t tag = 0;
  if (!GetLE(stream_, tag)) {
    *search = true;
    lookup_ = 3;
    return false;
  }
  // A different kind here still allows a search, since the wanted key may sit elsewhere; lookup_ 1
  // is provisional and Locate may replace it.
  if (!SameKind(tag & sf::kKindMask, kind)) {
    *search = true;
    lookup_ = 1;
    return false;
  }
  const uint8_t form = tag & sf::kKeyFormMask;
  // Here the name must match exactly, while SearchFrom ignores case, so a name differing only in
  // case is found by the walk instead.
  if (!key.name.empty()) {
    if (form != sf::kNamed) {
      *search = true;
      return false;
    }
    std::string name;
    // A truncated name ends the lookup with no search, and lookup_ stays 0.
    if (!ReadShortStr(stream_, name)) return false;
    if (name != key.name) {
      *search = true;
      return false;
    }
    return true;
  }
  switch (form) {
    case sf::kNamed: {
      // A numbered request meeting a named field fails at once with lookup_ 2 and no search.
      if (key.number != -1) {
        lookup_ = 2;
        return false;
      }
      // An unkeyed request takes the named field as it is, stepping over its name to the payload.
      uint8_t len = 0;
      if (!GetLE(stream_, len) || stream_.Remaining() < len) return false;
      stream_.SetPosition(stream_.Position() + len);
      return true;
    }
    case sf::kByteKey:
    case sf::kWordKey: {
      uint16_t number = 0;
      if (form == sf::kByteKey) {
        uint8_t b = 0;
        if (!GetLE(stream_, b)) return false;
        number = b;
      } else if (!GetLE(stream_, number)) {
        return false;
      }
      // -1 accepts any numbered field; otherwise the number must match, e.g. key 7 matches byte
      // key 7 or word key 7.
      if (key.number == -1 || key.number == number) return true;
      *search = true;
      return false;
    }
    default:
      return true;  // unkeyed: accepted for any numbered or unkeyed request
  }
}

// Walks whole fields from `from` until the end or until `until` is reached,
// looking for the key. Named keys compare without regard to case.
bool TStreamData::SearchFrom(size_t from, size_t until, const Key& key, size_t* found) {
  // Only the key is compared here; Locate checks the kind of the field found, so the first field
  // with the key decides.
  stream_.SetPosition(from);
  while (stream_.Position() < until && !stream_.AtEnd()) {
    const size_t field = stream_.Position();
    // The key is peeked through Data() without moving the position, which still points at the
    // field start for SkipField.
    const uint8_t tag = stream_.Data()[field];
    const uint8_t form = tag & sf::kKeyFormMask;
    const uint8_t* p = stream_.Data() + field + 1;
    const size_t avail = stream_.Size() - field - 1;
    bool hit = false;
    if (!key.name.empty()) {
      // The two bounds checks make sure the length byte and the whole name lie inside the stream
      // before the name is viewed.
      hit = form == sf::kNamed && avail >= 1 && avail - 1 >= p[0] &&
            EqualsNoCase(std::string_view(reinterpret_cast<const char*>(p + 1), p[0]), key.name);
    } else if (key.number != -1) {
      // Unkeyed and named fields never match a numbered request, and a byte key can only match
      // 0..255.
      if (form == sf::kByteKey && avail >= 1) hit = p[0] == key.number;
      if (form == sf::kWordKey && avail >= 2) hit = (p[0] | (p[1] << 8)) == key.number;
    }
    if (hit) {
      *found = field;
      return true;
    }
    // A field that cannot be skipped ends the walk: nothing beyond it is reachable.
    if (!SkipField()) return false;
  }
  return false;
}

bool TStreamData::Locate(uint8_t kind, const Key& key) {
  lookup_ = 0;
  const size_t start = stream_.Position();
  bool search = false;
  if (MatchHere(kind, key, start, &search)) return true;
  // Only keyed requests are walked, first from the position to the end, then from the start up to
  // the position, wrapping round.
  if (search && (key.number != -1 || !key.name.empty())) {
    size_t found = 0;
    if (SearchFrom(start, stream_.Size(), key, &found) || SearchFrom(0, start, key, &found)) {
      stream_.SetPosition(found);
      uint8_t tag = stream_.Data()[found];
      if (SameKind(tag & sf::kKindMask, kind)) {
        // The search already matched the key; step over it to the payload.
        stream_.SetPosition(found + 1);
        switch (tag & sf::kKeyFormMask) {
          case sf::kNamed:
            // Named key: tag, length byte and name, so a name "ab" puts the payload at found + 4.
            stream_.SetPosition(found + 2 + stream_.Data()[found + 1]);
            break;
          case sf::kByteKey:
            stream_.SetPosition(found + 2);
            break;
          case sf::kWordKey:
            stream_.SetPosition(found + 3);
            break;
          default:
            break;
        }
        lookup_ = 0;
        return true;
      }
      // The first field with the key has another kind: lookup_ 1, and no later field is tried.
      lookup_ = 1;
    } else {
      lookup_ = 3;
    }
  } else if (search && key.number == -1 && key.name.empty()) {
    // An unkeyed request is never walked; it matches the field at the position or fails with
    // lookup_ 3.
    lookup_ = 3;
  }
  // Each failed path returns to the starting position, as the header promises.
  stream_.SetPosition(start);
  return false;
}

bool TStreamData::ReadRaw(void* out, size_t n) {
  // All or nothing: with fewer than n bytes left nothing is read.
  if (stream_.Remaining() < n) return false;
  stream_.Read(out, n);
  return true;
}

// ---------------------------------------------------------------- readers

namespace {

// Runs a read of one field: locate, read the payload, and restore the
// position when the payload is cut short.
template <typename Locator, typename Payload>
bool ReadField(TMemoryStream& s, Locator locate, Payload payload) {
  // Locate restores the position itself on failure; this covers a field that is found but whose
  // payload is cut short, e.g. a short string claiming 20 bytes with 5 left.
  const size_t start = s.Position();
  if (!locate()) return false;
  if (payload()) return true;
  s.SetPosition(start);
  return false;
}

}  // namespace

// value starts value-initialised and is returned only after a whole payload read; otherwise def is
// converted to the return type, e.g. string_view to std::string. An empty name falls back to the
// unkeyed lookup.
#define KSL_DEFINE_READER(Method, Type, DefType, kind, read_payload) \
  Type TStreamData::Method(int key_no, DefType def) {                \
    Type value{};                                                    \
    if (ReadField(                                                   \
            stream_,                                                 \
            [&] {                                                    \
              return Locate(kind, Key{key_no, {}});                  \
            },                                                       \
            [&] { return read_payload; }))                           \
      return value;                                                  \
    return Type(def);                                                \
  }                                                                  \
  Type TStreamData::Method(std::string_view name, DefType def) {     \
    Type value{};                                                    \
    if (name.empty()) return Method(-1, def);                        \
    if (ReadField(                                                   \
            stream_,                                                 \
            [&] {                                                    \
              return Locate(kind, Key{-1, name});                    \
            },                                                       \
            [&] { return read_payload; }))                           \
      return value;                                                  \
    return Type(def);                                                \
  }

KSL_DEFINE_READER(ReadByte, uint8_t, uint8_t, sf::kByte, GetLE(stream_, value))
KSL_DEFINE_READER(ReadWord, uint16_t, uint16_t, sf::kWord, GetLE(stream_, value))
KSL_DEFINE_READER(ReadInteger, int32_t, int32_t, sf::kInteger, GetLE(stream_, value))
KSL_DEFINE_READER(ReadShortString, std::string, std::string_view, sf::kShortString,
                  ReadShortStr(stream_, value))
KSL_DEFINE_READER(ReadLongString, std::string, std::string_view, sf::kLongString, ReadLongStr(stream_, value))
KSL_DEFINE_READER(ReadDateTime, DateTime, DateTime, sf::kDateTime, ReadDateStr(stream_, value))

#undef KSL_DEFINE_READER

uint8_t TStreamData::ReadByte1(std::string_view name, uint8_t def) {
  uint8_t value = 0;
  if (ReadField(
          stream_,
          [&] {
            // Only a named overload exists; an empty name makes this an unkeyed lookup of the
            // field at the position.
            return Locate(sf::kByte1, Key{-1, name});
          },
          [&] { return GetLE(stream_, value); }))
    return value;
  return def;
}

bool TStreamData::ReadBoolean(int key_no, bool def) {
  // Any nonzero stored byte reads as true.
  uint8_t value = 0;
  if (ReadField(
          stream_,
          [&] {
            return Locate(sf::kBoolean, Key{key_no, {}});
          },
          [&] { return GetLE(stream_, value); }))
    return value != 0;
  return def;
}

bool TStreamData::ReadBoolean(std::string_view name, bool def) {
  if (name.empty()) return ReadBoolean(-1, def);
  uint8_t value = 0;
  if (ReadField(
          stream_,
          [&] {
            return Locate(sf::kBoolean, Key{-1, name});
          },
          [&] { return GetLE(stream_, value); }))
    return value != 0;
  return def;
}

// The stored text is decoded only after a whole read; the default is returned as given, not
// decoded.
std::string TStreamData::ReadCodedString(int key_no, std::string_view def) {
  std::string value;
  if (ReadField(
          stream_,
          [&] {
            return Locate(sf::kCodedString, Key{key_no, {}});
          },
          [&] { return ReadShortStr(stream_, value); }))
    return DecodeText(value);
  return std::string(def);
}

std::string TStreamData::ReadCodedString(std::string_view name, std::string_view def) {
  if (name.empty()) return ReadCodedString(-1, def);
  std::string value;
  if (ReadField(
          stream_,
          [&] {
            return Locate(sf::kCodedString, Key{-1, name});
          },
          [&] { return ReadShortStr(stream_, value); }))
    return DecodeText(value);
  return std::string(def);
}

bool TStreamData::ReadStrings(StringList& target, int key_no) {
  target.clear();
  if (ReadField(
          stream_,
          [&] {
            return Locate(sf::kStringList, Key{key_no, {}});
          },
          [&] { return ReadStrList(stream_, target); }))
    return true;
  // Cleared again because ReadStrList may have filled the target part way before failing.
  target.clear();
  return false;
}

bool TStreamData::ReadStrings(std::string_view name, StringList& target) {
  if (name.empty()) return ReadStrings(target, -1);
  target.clear();
  if (ReadField(
          stream_,
          [&] {
            return Locate(sf::kStringList, Key{-1, name});
          },
          [&] { return ReadStrList(stream_, target); }))
    return true;
  target.clear();
  return false;
}

bool TStreamData::ReadStream(TMemoryStream& target, int key_no) {
  target.Clear();
  // The payload goes into a local string and is moved in only on success, so a failed read leaves
  // the target empty.
  std::string bytes;
  if (!ReadField(
          stream_,
          [&] {
            return Locate(sf::kStream, Key{key_no, {}});
          },
          [&] { return ReadLongStr(stream_, bytes); }))
    return false;
  // Taking over the bytes starts the target's reader at its first field.
  target.Bytes() = std::move(bytes);
  target.SetPosition(0);
  return true;
}

bool TStreamData::ReadStream(std::string_view name, TMemoryStream& target) {
  if (name.empty()) return ReadStream(target, -1);
  target.Clear();
  std::string bytes;
  if (!ReadField(
          stream_,
          [&] {
            return Locate(sf::kStream, Key{-1, name});
          },
          [&] { return ReadLongStr(stream_, bytes); }))
    return false;
  target.Bytes() = std::move(bytes);
  target.SetPosition(0);
  return true;
}

// ---------------------------------------------------------------- whole-stream operations

void TStreamData::SetInteger(std::string_view name, int32_t value) {
  // With an empty name the value is written at the position as an unkeyed field, with no lookup.
  if (name.empty()) {
    WriteInteger(value, -1);
    return;
  }
  const size_t start = stream_.Position();
  // Locate leaves the position on the 4-byte payload; the check keeps the overwrite inside the
  // existing bytes, so the size does not change.
  if (Locate(sf::kInteger, Key{-1, name}) && stream_.Remaining() >= 4) {
    PutLE<int32_t>(stream_, value);
    // The position returns to where the caller had it, so a rewrite does not disturb a read or
    // write in progress.
    stream_.SetPosition(start);
    return;
  }
  // When no field of kind 4 has that name, the field is appended and the position stays after it.
  // The walk ignores case, so a field named in other case is rewritten instead.
  SeekToEnd();
  WriteInteger(name, value);
}

void TStreamData::Assign(const TStreamData* other) {
  // Clearing first means a null source leaves this stream empty.
  Clear();
  if (other == nullptr || other == this) return;
  stream_.Bytes() = other->stream_.Bytes();
  stream_.SetPosition(0);
}

void TStreamData::LoadFromFile(const std::string& path) {
  Clear();
  std::ifstream in(path, std::ios::binary);
  if (!in) return;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  // tellg gives -1 on failure and 0 for an empty file; both leave the stream empty.
  if (size <= 0) return;
  in.seekg(0, std::ios::beg);
  std::string bytes(static_cast<size_t>(size), '\0');
  in.read(bytes.data(), size);
  // A read that stops early keeps only the bytes gcount reports, so no unread zero filler stays
  // behind.
  bytes.resize(static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  stream_.Bytes() = std::move(bytes);
  stream_.SetPosition(0);
}

bool TStreamData::SaveToFile(const std::string& path) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(stream_.Bytes().data(), static_cast<std::streamsize>(stream_.Size()));
  // flush pushes buffered bytes out so write errors show in the stream state before the file
  // closes; that state is the result.
  out.flush();
  return static_cast<bool>(out);
}

// ---------------------------------------------------------------- string coder

namespace {

constexpr char kDefaultCoderKey[] = "KSTRLNVQWMPZ";

// The coder key is a setting: KSL_CODER_KEY overrides the built-in value for
// an installation that changed it in all its programs and peers alike.
const std::string& CoderKey() {
  // Computed once, on the first call; later changes to the environment are not seen.
  static const std::string kKey = [] {
    const char* env = std::getenv("KSL_CODER_KEY");
    // Only a value of exactly 12 letters A-Z is taken; any other value falls back to the built-in
    // key.
    if (env != nullptr && std::strlen(env) == 12 &&
        std::all_of(env, env + 12, [](char c) { return c >= 'A' && c <= 'Z'; })) {
      return std::string(env);
    }
    return std::string(kDefaultCoderKey);
  }();
  return kKey;
}

}  // namespace

// Each coder starts with the installation's key; EncodeText and DecodeText build one per call.
TEncDecString::TEncDecString() : key(CoderKey()) {}

std::string TEncDecString::Run(std::string input) const {
  // In text form, input starting with '#' is coded text to turn back into bytes; anything else is
  // plain text to be coded.
  const bool text_input = text_form && !input.empty() && input[0] == '#';
  if (text_form && !text_input && input.size() >= 65) input.erase(63, 256);
  if (input.empty()) return {};

  std::string data;
  if (text_input) {
    unsigned number = 0;
    bool have_digits = false;
    // Digits build a decimal number and any other character ends it, so "#72#105" gives the bytes
    // 72 and 105, and repeated separators add nothing.
    for (char c : input) {
      if (c >= '0' && c <= '9') {
        // Only the low byte survives, so wrapping early changes nothing.
        number = (number * 10 + static_cast<unsigned>(c - '0')) & 0xFFFFu;
        have_digits = true;
      } else {
        if (have_digits) data += static_cast<char>(number & 0xFF);
        number = 0;
        have_digits = false;
      }
    }
    if (have_digits) data += static_cast<char>(number & 0xFF);
  } else {
    data = std::move(input);
  }

  // Steps run in the order of `order`; characters other than 1, 2 and 3 are ignored.
  const int amount = std::clamp(shift, -100, 100);
  for (char step : order) {
    if (step == '1' && !key.empty()) {
      // The key repeats over the data: byte i uses key[i % 12] for a 12-letter key. XOR twice
      // restores a byte, so decoding reuses this step.
      for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(data[i] ^ key[i % key.size()]);
    } else if (step == '2' && reverse) {
      std::reverse(data.begin(), data.end());
    } else if (step == '3' && amount != 0) {
      for (char& c : data) {
        int b = static_cast<uint8_t>(c) + amount;
        if (b >= 256) b -= 255;
        if (b < 0) b += 255;
        c = static_cast<char>(b);
      }
    }
  }

  // Decoding returns raw bytes; only coding in text form produces '#' and digits, e.g. byte 200
  // becomes "#200".
  if (!text_form || text_input) return data;
  std::string out;
  out.reserve(data.size() * 4);
  for (char c : data) {
    out += '#';
    out += std::to_string(static_cast<uint8_t>(c));
  }
  return out;
}

// The defaults: XOR with the key, reverse, shift up by 10, result in text form.
std::string EncodeText(std::string_view text) {
  TEncDecString coder;
  return coder.Run(std::string(text));
}

std::string DecodeText(std::string_view text) {
  TEncDecString coder;
  // The steps in reverse order with the opposite shift: unshift, unreverse, then XOR. XOR must
  // come last because it depends on each byte's index, which is right again only after the reverse
  // is undone.
  coder.order = "321";
  coder.shift = -10;
  return coder.Run(std::string(text));
}

std::string PercentEncode(std::string_view text) {
  // Listed bytes, control bytes and bytes 128 and up become '%' plus two upper-case hex digits: a
  // space gives "%20", byte 200 gives "%C8".
  static constexpr std::string_view kSpecial = " #%()*+,<>[]{}";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto b = static_cast<uint8_t>(ch);
    if (b < 32 || b >= 128 || kSpecial.find(ch) != std::string_view::npos) {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

std::string PercentDecode(std::string_view text) {
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) break;  // a "%" without two characters after it ends the text
    const int hi = hex(text[i + 1]);
    const int lo = hex(text[i + 2]);
    i += 2;
    // A '%' followed by a non-hex character drops all three characters; "%4G" contributes nothing.
    if (hi < 0 || lo < 0) continue;
    const int b = hi * 16 + lo;
    // A decoded NUL is dropped, whereas a literal character is copied as it is.
    if (b != 0) out += static_cast<char>(b);
  }
  return out;
}

}  // namespace ksl
