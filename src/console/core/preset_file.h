// Files the administrator picks to load (preset files, CSV imports): read
// whole before anything is checked or changed.
#pragma once

#include <optional>
#include <string>

namespace ksl {

// The file's bytes; nullopt when it cannot be read.
std::optional<std::string> ReadPresetFile(const std::string& path);

}  // namespace ksl
