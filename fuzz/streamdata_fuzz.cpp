// Reads arbitrary bytes as a field stream with a sequence of lookups chosen
// by the input itself, so every reader meets damaged data.
#include <cstddef>
#include <cstdint>
#include <string>

#include "shared/streamdata.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte picks the reads; the rest is the stream.
  const uint8_t script = data[0];
  ksl::TStreamData s(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  for (int round = 0; round < 3; ++round) {
    (void)s.ReadInteger();
    (void)s.ReadShortString("NAME", "d");
    (void)s.ReadCodedString();
    ksl::StringList list;
    (void)s.ReadStrings(list, (script & 1) ? 3 : -1);
    (void)s.ReadLongString("BODY", "");
    (void)s.ReadDateTime();
    ksl::MemoryStream inner;
    if (s.ReadStream("Param", inner)) {
      ksl::TStreamData nested(inner.Bytes());
      (void)nested.ReadInteger("CNT");
    }
    (void)s.ReadWord(script >> 1);
    (void)s.ReadBoolean("X", true);
    if (script & 2) s.SetInteger("CNT", 5);
    if (script & 4) s.Rewind();
  }
  (void)ksl::DecodeText(s.Bytes().substr(0, 400));
  (void)ksl::PercentDecode(s.Bytes());
  return 0;
}
