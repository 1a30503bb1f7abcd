#include "console/core/password.h"

#include <QRandomGenerator>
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

std::string PasswordProblem(std::string_view password, bool required) {
  if (password.empty()) return required ? "Please Insert Password" : std::string();
  if (password.find(' ') != std::string_view::npos) return "Cannot use space for password!";
  int characters = 0;
  for (const char ch : password) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte < 0x20 || byte == 0x7F) return "Cannot use control characters for password!";
    if ((byte & 0xC0) != 0x80) ++characters;
  }
  if (characters > kPasswordMaxLength) return "The password is longer than 20 characters";
  return {};
}

std::string GeneratePassword(int length) {
  static constexpr std::string_view kAlphabet = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  std::string password;
  password.reserve(static_cast<size_t>(length));
  QRandomGenerator* random = QRandomGenerator::system();
  for (int i = 0; i < length; ++i) {
    password += kAlphabet[random->bounded(static_cast<quint32>(kAlphabet.size()))];
  }
  return password;
}

}  // namespace ksl
