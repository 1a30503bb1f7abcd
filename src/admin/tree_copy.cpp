/*
 * Walks folder trees depth first, making each target folder before its entries and handing every
 * regular file to a per-file action: a hard link, or a byte copy with the dates kept. The same
 * module answers what a backup asks around those copies: a tree's size, whether two paths share a
 * file system, free space, a checksum and a flush to disk. Every failure goes through Fail, so
 * each call throws std::runtime_error with OsError's text, and a full disk reads the same
 * everywhere.
 */
#include "admin/tree_copy.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "admin/progress.h"
#include "shared/fileutil.h"
#include "shared/unique_fd.h"

namespace ksl::admin {
namespace {

// 1 MiB (1,048,576 bytes) per read, shared by copying and checksumming.
constexpr size_t kBufferBytes = size_t{1} << 20;

// Builds messages such as "Cannot open /x/y: " followed by the OS text; for ENOSPC the text is the
// full-disk advice.
[[noreturn]] void Fail(const std::string& what, const std::string& path, int error) {
  throw std::runtime_error(what + " " + path + ": " + OsError(error));
}

// EEXIST is accepted, so a target folder that already exists is reused rather than refused.
void MakeFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) Fail("Cannot create", path, errno);
}

// Calls fn(source, target) for every regular file, which returns the bytes
// it took or -1 for a file that went meanwhile; folders are made in the
// target before their content. The type comes from the folder listing where
// the file system gives it, which spares a stat per entry.
template <typename Fn>
void Walk(const std::string& from, const std::string& to, const std::set<std::string>& skip, TreeStats& stats,
          Fn&& fn) {
  // The target is made and counted before the source is opened, so a source that vanished still
  // leaves an empty, counted target folder.
  MakeFolder(to);
  ++stats.folders;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(from.c_str()), ::closedir);
  if (!dir) {
    if (errno == ENOENT) return;  // gone from a live store meanwhile
    Fail("Cannot read", from, errno);
  }
  // Names are gathered first and the listing is closed before any recursion, so at most one
  // directory handle is open at a time, however deep the tree.
  std::vector<std::pair<std::string, unsigned char>> entries;
  while (const dirent* e = ::readdir(dir.get())) {
    std::string name = e->d_name;
    if (name != "." && name != ".." && skip.count(name) == 0)
      entries.emplace_back(std::move(name), e->d_type);
  }
  dir.reset();
  for (auto& [name, type] : entries) {
    const std::string source = AddBackslash(from) + name;
    const std::string target = AddBackslash(to) + name;
    // Without a type from the listing, lstat decides; lstat does not follow links, and anything
    // neither folder nor regular file is marked as a link and skipped below.
    if (type == DT_UNKNOWN) {
      struct stat st {};
      // An entry that cannot be stat'ed (gone meanwhile) is passed over.
      if (::lstat(source.c_str(), &st) != 0) continue;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
    }
    if (type == DT_DIR) {
      // Deeper levels get an empty skip set: `skip` only filters names at the top.
      Walk(source, target, {}, stats, fn);
    } else if (type == DT_REG) {
      const int64_t bytes = fn(source, target);
      // A negative result means the file went meanwhile; it counts neither as a file nor as bytes.
      if (bytes >= 0) {
        ++stats.files;
        stats.bytes += bytes;
      }
    }
  }
}

}  // namespace

std::string OsError(int error) {
  if (error == ENOSPC || error == EDQUOT)
    return "the disk is full (free some space and run the command again)";
  return std::strerror(error);
}

TreeStats LinkTree(const std::string& from, const std::string& to, const std::set<std::string>& skip_top) {
  TreeStats stats;
  Walk(from, to, skip_top, stats, [](const std::string& source, const std::string& target) -> int64_t {
    // A link copies no bytes, so 0 is added to stats.bytes. An existing target name makes link
    // fail with EEXIST, which throws.
    if (::link(source.c_str(), target.c_str()) == 0) return 0;
    if (errno == ENOENT) return -1;  // replaced or removed meanwhile
    Fail("Cannot link", source + " to " + target, errno);
  });
  return stats;
}

int64_t CopyFileKeepingDate(const std::string& from, const std::string& to) {
  UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.Get() < 0) Fail("Cannot open", from, errno);
  // O_TRUNC overwrites a target of that name.
  UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (out.Get() < 0) Fail("Cannot create", to, errno);
  std::vector<char> buffer(kBufferBytes);
  int64_t copied = 0;
  for (;;) {
    const ssize_t got = ::read(in.Get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) Fail("Cannot read", from, errno);
    if (got == 0) break;
    copied += got;
    // write may put fewer bytes than asked; the loop continues from `done` until the whole chunk
    // is out, retrying on EINTR.
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(out.Get(), buffer.data() + done, static_cast<size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) Fail("Cannot write", to, errno);
      done += put;
    }
  }
  struct stat st {};
  // Dates are carried over only when fstat succeeds, and futimens' result is ignored: the date is
  // kept on a best-effort basis.
  if (::fstat(in.Get(), &st) == 0) {
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out.Get(), times);
  }
  // Close is checked because a write error can first surface when the file is closed.
  if (!out.Close()) Fail("Cannot write", to, errno);
  return copied;
}

TreeStats CopyTree(const std::string& from, const std::string& to, Progress* progress,
                   const std::set<std::string>& skip_top) {
  TreeStats stats;
  Walk(from, to, skip_top, stats, [progress](const std::string& source, const std::string& target) {
    const int64_t bytes = CopyFileKeepingDate(source, target);
    // Progress advances once per file, by that file's whole size.
    if (progress != nullptr) progress->Add(bytes);
    return bytes;
  });
  return stats;
}

// Counts the folder itself plus everything below it. A folder that cannot be opened yields zeros,
// and lstat keeps links from being followed or counted.
TreeStats MeasureTree(const std::string& dir) {
  TreeStats stats;
  std::unique_ptr<DIR, int (*)(DIR*)> handle(::opendir(dir.c_str()), ::closedir);
  if (!handle) return stats;
  ++stats.folders;
  while (const dirent* e = ::readdir(handle.get())) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = AddBackslash(dir) + name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      const TreeStats inner = MeasureTree(path);
      stats.folders += inner.folders;
      stats.files += inner.files;
      stats.bytes += inner.bytes;
    } else if (S_ISREG(st.st_mode)) {
      ++stats.files;
      stats.bytes += st.st_size;
    }
  }
  return stats;
}

bool SameFileSystem(const std::string& a, const std::string& b) {
  struct stat sa {};
  struct stat sb {};
  // stat follows links, and a failure on either path gives false.
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev;
}

void SyncFileSystem(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.Get() < 0) Fail("Cannot open", path, errno);
  // syncfs flushes the whole file system holding the path, not just that file.
  if (::syncfs(fd.Get()) != 0) Fail("Cannot flush the disk of", path, errno);
}

uint32_t FileCrc32(const std::string& path, Progress* progress) {
  UniqueFd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.Get() < 0) Fail("Cannot open", path, errno);
  std::vector<unsigned char> buffer(kBufferBytes);
  // crc32 with a null buffer returns the starting value that the loop then extends.
  uLong crc = ::crc32(0L, Z_NULL, 0);
  for (;;) {
    const ssize_t got = ::read(in.Get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) Fail("Cannot read", path, errno);
    if (got == 0) break;
    crc = ::crc32(crc, buffer.data(), static_cast<uInt>(got));
    // Progress moves once per chunk of up to 1 MiB.
    if (progress != nullptr) progress->Add(got);
  }
  return static_cast<uint32_t>(crc);
}

int64_t FreeBytes(const std::string& path) {
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) return -1;
  // Blocks free to unprivileged writers times the fragment size; for example, 1000 blocks of 4096
  // give 4,096,000.
  return static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize);
}

}  // namespace ksl::admin
