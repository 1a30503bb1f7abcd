#include "shared/password_hash.h"

#include <cstdint>
#include <cstdio>

namespace ksl {

std::string OldPasswordHash(std::string_view password) {
  if (password.empty()) return {};
  // Only the low bits ever feed back into the sums, so 32-bit words give the
  // same 31-bit results as the server's wider ones.
  uint32_t nr = 1345345333U;
  uint32_t add = 7;
  uint32_t nr2 = 0x12345671U;
  for (const char ch : password) {
    if (ch == ' ' || ch == '\t') continue;
    const uint32_t value = static_cast<unsigned char>(ch);
    nr ^= (((nr & 63U) + add) * value) + (nr << 8U);
    nr2 += (nr2 << 8U) ^ nr;
    add += value;
  }
  char text[17];
  std::snprintf(text, sizeof text, "%08x%08x", nr & 0x7FFFFFFFU, nr2 & 0x7FFFFFFFU);
  return text;
}

}  // namespace ksl
