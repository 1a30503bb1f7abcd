// Publishing a client version for the upgrade service apart from the
// window: the check of a new version text, the archive of a version (its
// size and checksum, or placing a chosen file as it), and applying the
// version: its description file and the upgrade configuration's "CLI_VER".
//
// Plain functions that touch the disk; thread safe as far as the files are.
#pragma once

#include <cstdint>
#include <functional>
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

// How far a copy has come: bytes copied of `total` (0 when the size is not
// known before the end, as for a pipe).
struct ArchiveProgress {
  uint64_t copied = 0;
  uint64_t total = 0;
};

// What long archive work reports and asks while it runs (both optional,
// both called on the working thread): `progress` after each piece, and
// `stopped` before each piece; once it says true the work gives up.
struct ArchiveSteps {
  std::function<void(ArchiveProgress)> progress;
  std::function<bool()> stopped;
};

// The version's "Update_Files.zip"; nullopt when it is not there, cannot be
// read, or the work was stopped.
std::optional<ArchiveInfo> ReadArchiveInfo(const TSvrUpgradeConfig& config, const std::string& version,
                                           const ArchiveSteps& steps = {});

// Copies `source` into the version's folder as "Update_Files.zip": a
// temporary file beside it, flushed to disk and then renamed over the old
// one. Returns the problem, or empty. On a problem (the source unreadable or
// changing while it is read, a write refused, the work stopped) nothing of
// the copy is left and an older archive stays as it was.
std::string PlaceArchive(const TSvrUpgradeConfig& config, const std::string& version,
                         const std::string& source, const ArchiveSteps& steps = {});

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
