// Folder trees copied the two ways a backup and a restore need: by hard
// links (the log store's files are never changed in place, only replaced by
// rename, so a link keeps the file as it was) and by copying the bytes, with
// file dates kept. Symbolic links are never followed nor copied.
//
// Failures throw std::runtime_error naming the path and the reason; a full
// disk says so. Entries that vanish while a tree is walked (a live store)
// are skipped. Not thread safe on the same target.
#pragma once

#include <cstdint>
#include <set>
#include <string>

namespace ksl::admin {

class Progress;

struct TreeStats {
  int64_t folders = 0;
  int64_t files = 0;
  int64_t bytes = 0;  // copied or measured; links count none
};

// Recreates the folders of `from` under `to` (made when missing) and links
// every regular file. Names in `skip_top` are left out at the top level.
// Throws when a link fails (for example across file systems: EXDEV).
TreeStats LinkTree(const std::string& from, const std::string& to,
                   const std::set<std::string>& skip_top = {});

// The same with copies; progress counts the bytes.
TreeStats CopyTree(const std::string& from, const std::string& to, Progress* progress,
                   const std::set<std::string>& skip_top = {});

// Copies one file, its date kept; the bytes copied.
int64_t CopyFileKeepingDate(const std::string& from, const std::string& to);

// Bytes of the regular files below the folder.
TreeStats MeasureTree(const std::string& dir);

// True when both paths (which must exist) lie on one file system.
bool SameFileSystem(const std::string& a, const std::string& b);

// Flushes the file system that holds the path to disk. Throws.
void SyncFileSystem(const std::string& path);

// The CRC-32 of the file's bytes; progress counts them. Throws.
uint32_t FileCrc32(const std::string& path, Progress* progress);

// Free bytes for an unprivileged writer on the file system of the path; -1
// when unknown.
int64_t FreeBytes(const std::string& path);

// The message of an OS error, with the advice a full disk needs.
std::string OsError(int error);

}  // namespace ksl::admin
