/*
 * Checks a new version name, reads a version's archive for its size and SHA-256, places a chosen
 * file as the archive, and publishes the version. The archive work reads and writes in 1 MiB
 * pieces. It checks ArchiveSteps::stopped before each piece and reports progress after it.
 * PlaceArchive writes a temporary file in the version's folder, flushes it and renames it over the
 * target, so a failure leaves the old archive untouched. ApplyClientUpdate writes the description
 * file and then saves the configuration.
 */
#include "console/core/update_model.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <cerrno>
#include <system_error>
#include <vector>

#include "shared/config.h"
#include "shared/fileutil.h"
#include "shared/unique_fd.h"

namespace ksl {

std::string NewVersionProblem(const std::string& trimmed, const std::string& current) {
  // The equality test is byte for byte, so a version differing only in letter case is accepted.
  if (trimmed.empty() || trimmed == current) return "Please Insert New Version";
  // The version names a folder: it must be one plain folder name.
  if (!IsBareFileName(trimmed)) {
    return "The version is used as a folder name: no \"/\" or \"\\\", not \".\" or \"..\", at most 255 bytes";
  }
  return {};
}

namespace {

// Archives are read and written in pieces of this size, between which a
// stop is noticed and progress reported.
constexpr size_t kPiece = size_t{1} << 20;

std::string OsError(int error) { return std::system_category().message(error); }

// With no `stopped` callback the work never stops early.
bool Stopped(const ArchiveSteps& steps) { return steps.stopped && steps.stopped(); }

// -1 with errno set on failure; 0 at the end.
ssize_t ReadPiece(int fd, std::vector<char>& piece) {
  // Reads interrupted by a signal are retried; any other failure returns -1 with errno kept for
  // OsError.
  for (;;) {
    const ssize_t got = ::read(fd, piece.data(), piece.size());
    if (got >= 0 || errno != EINTR) return got;
  }
}

// Copies the whole of `in` into the file `temp` and flushes it to disk.
// Returns why it failed, or empty.
std::string CopyInto(int in, bool regular, uint64_t total, const std::string& temp,
                     const ArchiveSteps& steps) {
  // There is no O_CREAT, so `temp` must already exist; O_TRUNC empties it.
  const UniqueFd out(::open(temp.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
  if (out.Get() < 0) return OsError(errno);
  std::vector<char> piece(kPiece);
  uint64_t copied = 0;
  for (;;) {
    // "stopped" becomes the tail of PlaceArchive's message, and the temporary file is then
    // removed.
    if (Stopped(steps)) return "stopped";
    const ssize_t got = ReadPiece(in, piece);
    if (got < 0) return OsError(errno);
    if (got == 0) break;
    if (!WriteAll(out.Get(), piece.data(), static_cast<size_t>(got))) return OsError(errno);
    copied += static_cast<uint64_t>(got);
    // `total` is 0 for a source that is not a regular file.
    if (steps.progress) steps.progress({copied, total});
  }
  // A file that grew or shrank meanwhile was read as no single version.
  if (regular && copied != total) return "the file changed while it was copied";
  // The service may read the archive under another account.
  if (::fchmod(out.Get(), 0644) != 0 || !FlushFd(out.Get())) return OsError(errno);
  return {};
}

}  // namespace

std::optional<ArchiveInfo> ReadArchiveInfo(const TSvrUpgradeConfig& config, const std::string& version,
                                           const ArchiveSteps& steps) {
  const std::string path = config.UpgradeZipFile(version);
  // A missing file, one that cannot be opened, and a stopped reading all give nullopt.
  if (!FileExists(path)) return std::nullopt;
  const UniqueFd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (in.Get() < 0 || ::fstat(in.Get(), &st) != 0) return std::nullopt;
  QCryptographicHash hash(QCryptographicHash::Sha256);
  std::vector<char> piece(kPiece);
  uint64_t size = 0;
  for (;;) {
    if (Stopped(steps)) return std::nullopt;
    const ssize_t got = ReadPiece(in.Get(), piece);
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    hash.addData(QByteArrayView(piece.data(), got));
    size += static_cast<uint64_t>(got);
    // The stat size is only the progress total; the size returned counts the bytes actually
    // hashed.
    if (steps.progress) steps.progress({size, static_cast<uint64_t>(st.st_size)});
  }
  // toHex gives lower-case hex.
  return ArchiveInfo{size, hash.result().toHex().toStdString()};
}

std::string PlaceArchive(const TSvrUpgradeConfig& config, const std::string& version,
                         const std::string& source, const ArchiveSteps& steps) {
  const std::string dir = config.UpgradeDir(version);
  const std::string target = config.UpgradeZipFile(version);
  const std::string failed = "Cannot copy " + source + " to " + target + ": ";
  const UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  // Every source problem is returned before the folder is created, so a bad source leaves the disk
  // alone.
  if (in.Get() < 0) return failed + OsError(errno);
  struct stat st {};
  if (::fstat(in.Get(), &st) != 0) return failed + OsError(errno);
  // Opening a directory read-only can succeed, so directories are refused here by their stat mode.
  if (S_ISDIR(st.st_mode)) return failed + OsError(EISDIR);
  if (!ForceFolder(dir)) return "Cannot create the folder " + dir;
  std::string temp;
  try {
    temp = TempFileIn(dir, ".Update_Files");
  } catch (const std::exception& error) {
    // The exception's text becomes the reason after "Cannot copy … to …: ".
    return failed + error.what();
  }
  const bool regular = S_ISREG(st.st_mode);
  std::string problem =
      CopyInto(in.Get(), regular, regular ? static_cast<uint64_t>(st.st_size) : 0, temp, steps);
  // The temporary file is in the target's folder, so the rename stays on one file system and
  // replaces the old archive in a single step.
  if (problem.empty() && ::rename(temp.c_str(), target.c_str()) != 0) problem = OsError(errno);
  if (problem.empty()) return {};
  ::unlink(temp.c_str());
  // For example "Cannot copy /tmp/a.zip to <dir>/Update_Files.zip: stopped".
  return failed + problem;
}

std::string UpdateDescText(const std::string& version, const std::string& description) {
  std::string text = "Version : " + version + "\r\n\r\n";
  size_t start = 0;
  while (start < description.size()) {
    size_t end = description.find('\n', start);
    if (end == std::string::npos) end = description.size();
    std::string line = description.substr(start, end - start);
    // CR LF and LF breaks are both accepted. For example "a\nb\r\n" gives "a\r\nb\r\n". A final
    // break adds no empty line, and an empty description leaves only the header.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    text += line + "\r\n";
    start = end + 1;
  }
  return text;
}

std::string ApplyClientUpdate(TSvrUpgradeConfig& config, const std::string& version,
                              const std::string& description) {
  const std::string zip = config.UpgradeZipFile(version);
  // The archive is checked first, so a missing archive leaves both files unchanged.
  if (!FileExists(zip)) return "Must Exists Update Zip File\n(" + zip + ")";
  if (!ForceFolder(config.UpgradeDir(version)))
    return "Cannot create the folder " + config.UpgradeDir(version);
  if (!ReplaceFileContents(config.UpgradeDescFile(version), UpdateDescText(version, description))) {
    return "Cannot write " + config.UpgradeDescFile(version);
  }
  const std::string old_version = config.client_version;
  config.client_version = version;
  if (!config.SaveConfig()) {
    // The in-memory version is restored, so the object still matches the file that failed to save.
    config.client_version = old_version;
    return "Cannot write the upgrade service's configuration file";
  }
  return {};
}

}  // namespace ksl
