// Files the administrator picks to load (preset files, CSV imports): read
// whole before anything is checked or changed.
#pragma once

#include <optional>
#include <string>

namespace ksl {

// What reading a preset file gives: the value when the whole file is sound,
// else why it is refused.
template <typename T>
struct PresetFile {
  std::optional<T> value;
  std::string problem;
};

// The file's bytes; nullopt when it cannot be read.
std::optional<std::string> ReadPresetFile(const std::string& path);

}  // namespace ksl
