// A backup archive: one folder holding
//   manifest.txt       what the archive holds, with a size and CRC-32 per file
//   database.sql       the database as the server's dump tool wrote it
//   logs.idx           the log rows of the snapshot (log_index.h)
//   Conf/              every file of the installation's configuration folder
//   Dist/              the main service's distribution files (Users.dat,
//                      Groups.dat, Classid.dat, ...): its data folder's files
//   Container_Logs/    the log store
// The manifest is text: a header line, "key value" lines, one
// "file CRC SIZE PATH" line per file and a last "end CRC" line over
// everything before it, so a cut or changed manifest is found. Paths are
// relative to the archive, "/"-separated, with bytes below 0x20, "%" and
// 0x7F written as "%XX"; a path that could leave the archive ("..", an
// absolute path, an empty part) makes the whole manifest refused.
//
// Plain functions; failures throw ArchiveError with a message for a person.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ksl::admin {

class Progress;

inline constexpr const char* kManifestFile = "manifest.txt";
inline constexpr const char* kDumpFile = "database.sql";
inline constexpr const char* kIndexFile = "logs.idx";
inline constexpr const char* kArchiveConf = "Conf/";
inline constexpr const char* kArchiveStore = "Container_Logs/";
inline constexpr const char* kArchiveDist = "Dist/";

class ArchiveError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ArchiveFile {
  std::string path;  // relative, "/"-separated
  int64_t size = 0;
  uint32_t crc = 0;
};

struct Manifest {
  std::string version;   // of the suite that wrote it
  std::string time;      // "yyyy-mm-dd hh:nn:ss", local time of the snapshot
  std::string database;  // the database's name at the time
  int64_t projects = 0;
  int64_t containers = 0;
  int64_t logs = 0;
  int64_t store_files = 0;
  int64_t store_bytes = 0;
  std::vector<ArchiveFile> files;
};

// True for a relative path that stays inside the folder it is joined to.
bool SafeRelativePath(std::string_view path);

std::string FormatManifest(const Manifest& manifest);
Manifest ParseManifest(const std::string& text);

// Lists every regular file below `dir` (the manifest itself left out), in
// path order, with sizes and CRC-32s; progress counts the bytes read.
std::vector<ArchiveFile> ListArchiveFiles(const std::string& dir, Progress* progress);

// Reads and parses DIR/manifest.txt. Throws ArchiveError saying whether the
// folder, the manifest or its content is the problem.
Manifest ReadManifest(const std::string& dir);

// Compares the files of the archive with its manifest: missing, changed
// (size or CRC) and unlisted files, one message each; empty when all agree.
std::vector<std::string> CheckArchiveFiles(const std::string& dir, const Manifest& manifest,
                                           Progress* progress);

}  // namespace ksl::admin
