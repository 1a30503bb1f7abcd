// The broadcast message templates: ten slots, each the text file
// "Template<n>.txt" in "SVRMSG/" of the configuration folder. A slot whose
// file is missing is empty.
#pragma once

#include <QString>
#include <optional>
#include <string>

namespace ksl {

constexpr int kTemplateSlots = 10;

// config_dir + "SVRMSG/".
std::string TemplateFolder(const std::string& config_dir);
std::string TemplateFile(const std::string& config_dir, int slot);

// The file's bytes; nothing when the file does not exist or cannot be read.
std::optional<std::string> LoadTemplate(const std::string& config_dir, int slot);
// Creates the folder when missing and replaces the file. False on failure.
bool SaveTemplate(const std::string& config_dir, int slot, const std::string& bytes);

// The drop-down entry of a template: its first line, cut to 47 characters
// and "..." when it is longer than 50; "Empty" for a missing file.
QString TemplateCaption(const std::optional<std::string>& bytes);

}  // namespace ksl
