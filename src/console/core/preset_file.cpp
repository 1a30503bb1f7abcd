/*
 * Reads the chosen file whole, in binary; an empty file gives an empty string, and only a file
 * that cannot be opened or read gives nullopt.
 */
#include "console/core/preset_file.h"

#include <fstream>
#include <iterator>

namespace ksl {

std::optional<std::string> ReadPresetFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) return std::nullopt;
  return bytes;
}

}  // namespace ksl
