/*
 * Checks a typed password against the dialogs' rules and makes random ones: PasswordProblem
 * reports the first rule broken, and GeneratePassword draws each character from Qt's system
 * generator.
 */
#include "console/core/password.h"

#include <QRandomGenerator>

namespace ksl {

std::string PasswordProblem(std::string_view password, bool required) {
  if (password.empty()) return required ? "Please Insert Password" : std::string();
  if (password.find(' ') != std::string_view::npos) return "Cannot use space for password!";
  int characters = 0;
  for (const char ch : password) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte < 0x20 || byte == 0x7F) return "Cannot use control characters for password!";
    // Counts UTF-8 characters, not bytes: continuation bytes (10xxxxxx) are skipped, so "é" (0xC3
    // 0xA9) counts once toward the 20.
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
