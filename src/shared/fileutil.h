// File and folder operations shared by every program: log store folders,
// number files, upload and upgrade files, imports.
//
// Paths are full paths with "/" as the separator; folder paths may carry a
// trailing "/". Nothing here changes the process's current folder, so every
// operation may run on any thread. Callers still serialise operations on the
// same tree where the outcome depends on order (the service's server lock
// covers folder creation and deletion and the number files).
//
// Failure: only TempFileIn throws. Everything else reports failure through
// its result (false, 0, -1 or an unchanged list) and never throws.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shared/datetime.h"

namespace ksl {

using StringList = std::vector<std::string>;

// True when the path exists and is a folder (a link to a folder counts).
bool FolderExists(const std::string& path);
// True when the path exists and is a regular file (a link to one counts).
bool FileExists(const std::string& path);

// The path with a trailing "/" added when missing; an empty path stays empty.
std::string AddBackslash(std::string path);

// Creates the folder and every missing parent. True when the folder exists
// afterwards (also when it existed before or another thread made it first).
bool ForceFolder(const std::string& path);

// Deletes everything in the folder and below, then the folder itself.
// Symbolic links are removed, never followed. Keeps going past entries it
// cannot delete; true only when the folder is gone at the end. A path that is
// not a folder (missing, a file, a link) gives false and touches nothing.
bool DeleteFolderTree(const std::string& path);

// Renames a folder, also to another parent on the same file system. False
// when the source is not a folder, the target already exists, or the rename
// fails (for example across file systems).
bool MoveFolder(const std::string& source, const std::string& target);

// Appends AddBackslash(path) + name for every direct subfolder (links to
// folders are skipped, so a listing can never loop), in byte order of the
// names. Returns how many were appended; 0 when the folder cannot be read.
int ListSubfolders(const std::string& path, StringList& list);

// As ListSubfolders; when recursive, each subfolder's own subfolders (deep
// first) are appended before it, so the list runs deepest first. Returns how
// many were appended.
int ListSubfoldersDeep(const std::string& path, StringList& list, bool recursive);

// Appends the full paths of the regular files that match any of the masks
// ("*.txt;*.doc"; "*" and "?" wildcards, letters matched without regard to
// case, "*.*" matches every name). The folder's own files come first, in
// byte order, then, when recursive, those of each subfolder. Returns how
// many were appended.
int ListFiles(const std::string& path, const std::string& masks, StringList& list, bool recursive);

// Clears the list and fills it with the bare names of the regular files
// directly in the folder, in byte order.
void ListFileNames(const std::string& path, StringList& list);

// The file's size, low 32 bits; 0 when it is missing or not a regular file.
uint32_t FileSize32(const std::string& path);

// The file's modification time as a packed DOS date-time (date word high,
// time word low, local time, two-second steps); times before 1980 give
// 1980-01-01 00:00:00, times after 2107 the last representable moment.
// 0 when the file cannot be examined.
int32_t FileStamp(const std::string& path);
// The same for a file examined already.
int32_t FileStamp(const struct stat& st);
// Sets the modification time from a packed DOS date-time. False when the
// stamp is not a valid date-time or the file cannot be changed.
bool SetFileStamp(const std::string& path, int32_t stamp);
// The packing itself, exposed for callers that have a time but no file.
int32_t PackDosDateTime(int64_t unix_seconds);
// The packing of a local civil time as it stands: no time zone lookup.
int32_t PackDosDateTime(const DateParts& local);
// -1 when the stamp does not hold a valid date-time.
int64_t UnpackDosDateTime(int32_t stamp);

// Creates a new empty file with a unique name (prefix + six random
// characters) in the folder and returns its path. Throws
// std::runtime_error("GetTempFileName error") when that is not possible.
std::string TempFileIn(const std::string& folder, const std::string& prefix);

// The first of base + "0", base + "1", ... for which nothing (folder or
// file) exists under the parent; the name alone, without the parent.
std::string UniqueFolderName(const std::string& parent, const std::string& base);

// Creates a new empty folder base + "0", "1", ... under the parent and
// returns its path (no trailing slash); empty when none can be made. The
// mkdir decides, so two threads or processes never get the same folder.
std::string CreateUniqueFolder(const std::string& parent, const std::string& base);

// Moves the source folder to base + "0", "1", ... under the parent, taking
// the first name nobody holds at the moment of the rename, and returns the new
// path (no trailing slash); empty when it cannot be moved.
std::string MoveToUniqueFolder(const std::string& source, const std::string& parent, const std::string& base);

// Flushes an open file or folder to disk (fsync). Every flush of the
// programs goes through here, so FlushCount tells how many were made.
// False with errno set when it fails.
bool FlushFd(int fd);
// Opens and flushes a file, or a folder: its entries, so that names created,
// renamed or removed in it survive a power cut. False when it cannot be
// opened or flushed.
bool FlushFile(const std::string& path);
bool FlushFolder(const std::string& path);
// The flushes this process has made so far, over every thread.
int64_t FlushCount();

// Writes all `size` bytes to the descriptor, going on after short and
// interrupted writes. False with errno set when a write fails.
bool WriteAll(int fd, const char* data, size_t size);

// Reads a whole file into `out`. False when it cannot be opened or read, or
// holds more than max_bytes (out is then emptied).
bool ReadFileBytes(const std::string& path, int64_t max_bytes, std::string& out);

// -1 when the file does not exist; otherwise the first unkeyed integer of the
// field stream the file holds, 0 when there is none or the file is unreadable.
int32_t ReadNumberFile(const std::string& path);
// Replaces the file with a field stream holding one unkeyed integer. The new
// content is written beside it and renamed into place, so a reader or a crash
// sees either the old or the new number, never a torn file; the folder is
// flushed after the rename, so the new number survives a power cut. False on failure
// (the old file is then left as it was).
bool WriteNumberFile(const std::string& path, int32_t value);

// Replaces the file's content as one step (temporary file in the same folder,
// flushed to disk, renamed over the target, the folder flushed after the
// rename). A new file gets `new_mode`; an
// existing one keeps its permission bits. False on failure, with the old file
// untouched and no temporary file left behind.
bool ReplaceFileContents(const std::string& path, std::string_view bytes, mode_t new_mode = 0644);

// Orders names the way a file manager does: runs of digits compare by their
// value (any length, no overflow), letters without regard to case, other
// characters before digits and digits before letters. When two names differ
// only in leading zeros, the one with fewer zeros comes first. Returns
// negative, 0 or positive; 0 only when the names are equal ignoring letter
// case.
int NaturalCompare(std::string_view a, std::string_view b);

// True for a name that can only mean a file directly inside a folder:
// 1 to 255 bytes, no "/" or "\", no NUL, not "." or "..".
bool IsBareFileName(std::string_view name);

// Makes text usable as part of a folder name: every byte outside
// [A-Za-z0-9_-] becomes "_"; an empty text gives "_".
std::string SafeFolderPart(std::string_view text);

}  // namespace ksl
