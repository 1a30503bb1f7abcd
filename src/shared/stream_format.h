// Byte layout of the field stream, shared by its writer and reader.
//
// A field is: tag byte, key, payload. Tag bits 0-4 give the value kind,
// bits 5-7 the key form. All integers are little-endian.
#pragma once

#include <cstdint>

namespace ksl::stream_format {

constexpr uint8_t kKindMask = 0x1F;
constexpr uint8_t kKeyFormMask = 0xE0;

// Key forms (tag & kKeyFormMask).
constexpr uint8_t kUnkeyed = 0x00;
constexpr uint8_t kNamed = 0x20;    // 1 length byte, then the name
constexpr uint8_t kByteKey = 0x40;  // 1-byte key number
constexpr uint8_t kWordKey = 0x60;  // 2-byte key number, read only

// Value kinds (tag & kKindMask).
enum Kind : uint8_t {
  kByte1 = 1,        // 1 byte, written by peers only
  kByte = 2,         // 1 byte
  kWord = 3,         // 2 bytes
  kInteger = 4,      // 4 bytes, signed
  kBoolean = 5,      // 1 byte
  kShortString = 6,  // 1 length byte + bytes
  kCodedString = 7,  // as kShortString, holding the coder's text form
  kLongString = 8,   // 4-byte length + bytes
  kReserved9 = 9,    // skipped as kLongString
  kStringList = 10,  // 4-byte count + short strings
  kReserved11 = 11,  // skipped as kStringList
  kDateTime = 12,    // short string "yyyymmddhhnnss"
  kReserved13 = 13,  // skipped as kShortString
  kReserved14 = 14,  // skipped as kShortString
  kReserved15 = 15,  // 10 bytes
  kBlock16 = 16,     // 4-byte length + bytes; alias of kStream
  kStream = 17,      // 4-byte length + bytes (an embedded field stream)
  kReserved18 = 18,  // 16 bytes
};

constexpr int kMaxShortString = 255;

}  // namespace ksl::stream_format
