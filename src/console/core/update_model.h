// Publishing a client version for the upgrade service apart from the
// window: the check of a new version text, the archive of a version (its
// size and checksum, or placing a chosen file as it), and applying the
// version: its description file and the upgrade configuration's "CLI_VER".
//
// Plain functions that touch the disk; thread safe as far as the files are.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ksl {

class TSvrUpgradeConfig;

// "Please Insert New Version" when empty or equal to the current version
// (letter case counts); a text that cannot be a folder name is refused
// with the reason; else empty.
std::string NewVersionProblem(const std::string& trimmed, const std::string& current);

struct ArchiveInfo {
  uint64_t size = 0;
  std::string sha256;  // lower-case hex
};
// The version's "Update_Files.zip"; nullopt when it is not there or cannot
// be read.
std::optional<ArchiveInfo> ReadArchiveInfo(const TSvrUpgradeConfig& config, const std::string& version);

// Copies `source` into the version's folder as "Update_Files.zip" (a
// temporary file renamed over the old one). Returns the problem, or empty.
std::string PlaceArchive(const TSvrUpgradeConfig& config, const std::string& version,
                         const std::string& source);

// "Version : V", an empty line, then the description's lines, with CR LF
// line breaks.
std::string UpdateDescText(const std::string& version, const std::string& description);

// Writes the version's "Update_Desc.txt" and stores the version as
// "CLI_VER" in the upgrade configuration file. The archive must be there
// ("Must Exists Update Zip File\n(path)" otherwise). Returns the problem,
// or empty; on a problem the configuration keeps its old version.
std::string ApplyClientUpdate(TSvrUpgradeConfig& config, const std::string& version,
                              const std::string& description);

}  // namespace ksl
