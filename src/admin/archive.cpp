/*
 * Writes and reads the backup manifest, a line-based text file with a fixed header, key and value
 * lines for the version, time, database and counts, one "file <crc> <size> <path>" line per
 * archived file, and a closing "end" line that carries a CRC-32 of everything before it.
 * FormatManifest and ParseManifest are inverses, and the parser checks the end line and its
 * checksum before reading any field. ListArchiveFiles builds the file entries from a folder,
 * ReadManifest loads a folder's manifest, and CheckArchiveFiles compares a folder with a parsed
 * manifest. Paths are escaped so that control bytes cannot split a line.
 */
#include "admin/archive.h"

#include <dirent.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <map>
#include <memory>

#include "admin/tree_copy.h"
#include "shared/fileutil.h"

namespace ksl::admin {
namespace {

// The exact first line of a manifest; the parser refuses any other header.
constexpr const char* kHeader = "Kestrelune backup 1";
// Upper limit on the manifest size that ReadManifest will read: 1 GiB.
constexpr int64_t kMaxManifestBytes = int64_t{1} << 30;

// Eight lower-case, zero-padded hex digits, for example 0x1F becomes "0000001f".
std::string Hex8(uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08x", value);
  return text;
}

// Needs exactly eight characters, all consumed as base-16 digits.
bool ParseHex8(std::string_view text, uint32_t& value) {
  if (text.size() != 8) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + 8, value, 16);
  return error == std::errc() && end == text.data() + 8;
}

// Rejects empty text, trailing characters, values out of range and negative numbers.
bool ParseInt64(std::string_view text, int64_t& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && !text.empty() && value >= 0;
}

// Bytes below 0x20, DEL and '%' become "%XX", so a newline becomes "%0A" and '%' becomes "%25".
// Spaces stay, which is why the path is the last field of a file line.
std::string EscapePath(std::string_view path) {
  std::string out;
  for (const unsigned char c : path) {
    if (c < 0x20 || c == '%' || c == 0x7F) {
      char code[4];
      std::snprintf(code, sizeof code, "%%%02X", c);
      out += code;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool UnescapePath(std::string_view text, std::string& out) {
  out.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    unsigned value = 0;
    // A '%' needs two more characters. For example, "%4" at the end of the text is refused.
    if (i + 2 >= text.size()) return false;
    // Both characters must be hex digits. Any byte may decode, including NUL, which
    // SafeRelativePath then refuses.
    const auto [end, error] = std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
    if (error != std::errc() || end != text.data() + i + 3) return false;
    out += static_cast<char>(value);
    i += 2;
  }
  return true;
}

// Standard CRC-32, starting from zlib's initial value, over the whole view.
uint32_t Crc(std::string_view bytes) {
  uLong crc = ::crc32(0L, Z_NULL, 0);
  crc = ::crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size()));
  return static_cast<uint32_t>(crc);
}

void ListFiles(const std::string& dir, const std::string& prefix, std::vector<std::string>& out) {
  // The names are read first and the handle is closed before recursing, so open directory handles
  // do not pile up with depth.
  std::unique_ptr<DIR, int (*)(DIR*)> handle(::opendir(dir.c_str()), ::closedir);
  if (!handle) throw ArchiveError("Cannot read the archive folder " + dir);
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(handle.get())) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  handle.reset();
  for (const std::string& name : names) {
    const std::string path = AddBackslash(dir) + name;
    struct stat st {};
    // lstat does not follow links, so only real folders are descended into. An entry that cannot
    // be examined is skipped.
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      ListFiles(path, prefix + name + "/", out);
    } else {
      out.push_back(prefix + name);  // links and others are listed, so a check finds them unlisted
    }
  }
}

}  // namespace

// Accepts only non-empty relative paths of '/'-separated parts, none empty, "." or "..". "a/b"
// passes, while "/a", "a//b", "a/", "../x" and anything with NUL fail.
bool SafeRelativePath(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.find('\0') != std::string_view::npos) return false;
  size_t start = 0;
  for (;;) {
    const size_t end = path.find('/', start);
    const std::string_view part = path.substr(start, end == std::string_view::npos ? path.npos : end - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

std::string FormatManifest(const Manifest& m) {
  std::string text = std::string(kHeader) + "\n";
  text += "version " + m.version + "\n";
  text += "time " + m.time + "\n";
  text += "database " + m.database + "\n";
  text += "projects " + std::to_string(m.projects) + "\n";
  text += "containers " + std::to_string(m.containers) + "\n";
  text += "logs " + std::to_string(m.logs) + "\n";
  text += "store_files " + std::to_string(m.store_files) + "\n";
  text += "store_bytes " + std::to_string(m.store_bytes) + "\n";
  for (const ArchiveFile& f : m.files) {
    text += "file " + Hex8(f.crc) + " " + std::to_string(f.size) + " " + EscapePath(f.path) + "\n";
  }
  // The check value covers every preceding byte, including the newline just before "end".
  text += "end " + Hex8(Crc(text)) + "\n";
  return text;
}

Manifest ParseManifest(const std::string& text) {
  // The last "end " must start a line and the text must end with a newline. The checksum is then
  // the eight hex digits between "end " and that final newline.
  const size_t end_at = text.rfind("end ");
  uint32_t crc = 0;
  if (end_at == std::string::npos || (end_at > 0 && text[end_at - 1] != '\n') || text.back() != '\n' ||
      !ParseHex8(std::string_view(text).substr(end_at + 4, text.size() - end_at - 5), crc)) {
    throw ArchiveError("The manifest is cut short (no end line)");
  }
  // The checksum is verified before any line is interpreted, so a damaged body is never
  // half-parsed.
  if (Crc(std::string_view(text).substr(0, end_at)) != crc) {
    throw ArchiveError("The manifest is damaged (its check value does not match)");
  }
  Manifest m;
  // Each count key maps to the field it fills, so one branch parses all five counts.
  std::map<std::string, int64_t*> counts = {{"projects", &m.projects},
                                            {"containers", &m.containers},
                                            {"logs", &m.logs},
                                            {"store_files", &m.store_files},
                                            {"store_bytes", &m.store_bytes}};
  size_t start = 0;
  int line_no = 0;
  while (start < end_at) {
    const size_t stop = text.find('\n', start);
    const std::string_view line(text.data() + start, stop - start);
    start = stop + 1;
    ++line_no;
    const auto bad = [line_no](const std::string& why) {
      return ArchiveError("The manifest is damaged at line " + std::to_string(line_no) + ": " + why);
    };
    if (line_no == 1) {
      if (line != kHeader)
        throw ArchiveError("This is not a Kestrelune backup (the manifest's header is unknown)");
      continue;
    }
    // The key runs to the first space, and the value is everything after it. A repeated key
    // overwrites the earlier value, while file lines accumulate.
    const size_t space = line.find(' ');
    if (space == std::string_view::npos) throw bad("no value");
    const std::string key(line.substr(0, space));
    const std::string_view value = line.substr(space + 1);
    if (key == "version") {
      m.version = value;
    } else if (key == "time") {
      m.time = value;
    } else if (key == "database") {
      m.database = value;
    } else if (counts.count(key) > 0) {
      if (!ParseInt64(value, *counts[key])) throw bad("not a count");
    } else if (key == "file") {
      ArchiveFile f;
      // The CRC and the size are the first two fields, and the rest is the path, which may hold
      // spaces.
      const size_t second = value.find(' ');
      const size_t third = second == std::string_view::npos ? second : value.find(' ', second + 1);
      if (third == std::string_view::npos || !ParseHex8(value.substr(0, second), f.crc) ||
          !ParseInt64(value.substr(second + 1, third - second - 1), f.size) ||
          !UnescapePath(value.substr(third + 1), f.path)) {
        throw bad("not a file entry");
      }
      if (!SafeRelativePath(f.path)) throw bad("the path " + f.path + " would leave the archive");
      m.files.push_back(std::move(f));
    } else {
      throw bad("unknown entry " + key);
    }
  }
  return m;
}

// Paths are sorted so the entries come out in a fixed order. The manifest itself is left out, and
// a link or any other non-regular entry throws.
std::vector<ArchiveFile> ListArchiveFiles(const std::string& dir, Progress* progress) {
  std::vector<std::string> paths;
  ListFiles(dir, "", paths);
  std::sort(paths.begin(), paths.end());
  std::vector<ArchiveFile> files;
  for (const std::string& path : paths) {
    if (path == kManifestFile) continue;
    const std::string full = AddBackslash(dir) + path;
    struct stat st {};
    if (::lstat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      throw ArchiveError("The archive holds something that is not a file: " + full);
    }
    files.push_back({path, static_cast<int64_t>(st.st_size), FileCrc32(full, progress)});
  }
  return files;
}

// A missing folder, a missing manifest and an unreadable manifest each get their own message.
Manifest ReadManifest(const std::string& dir) {
  if (!FolderExists(dir)) throw ArchiveError("There is no backup folder " + dir);
  const std::string path = AddBackslash(dir) + kManifestFile;
  if (!FileExists(path)) throw ArchiveError("No backup in " + dir + " (" + kManifestFile + " is missing)");
  std::string text;
  if (!ReadFileBytes(path, kMaxManifestBytes, text)) throw ArchiveError("Cannot read " + path);
  return ParseManifest(text);
}

std::vector<std::string> CheckArchiveFiles(const std::string& dir, const Manifest& manifest,
                                           Progress* progress) {
  std::vector<std::string> problems;
  std::vector<std::string> present;
  ListFiles(dir, "", present);
  std::sort(present.begin(), present.end());
  std::vector<std::string> listed;
  for (const ArchiveFile& f : manifest.files) {
    listed.push_back(f.path);
    const std::string full = AddBackslash(dir) + f.path;
    struct stat st {};
    // The checks run in order, so the CRC is computed only for a regular file whose size matches.
    if (::lstat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      problems.push_back("missing: " + f.path);
    } else if (st.st_size != f.size) {
      problems.push_back("changed size: " + f.path);
    } else if (FileCrc32(full, progress) != f.crc) {
      problems.push_back("changed content: " + f.path);
    }
  }
  std::sort(listed.begin(), listed.end());
  // A present file is unlisted when the binary search over the sorted manifest paths fails. The
  // manifest file itself is exempt.
  for (const std::string& path : present) {
    if (path != kManifestFile && !std::binary_search(listed.begin(), listed.end(), path)) {
      problems.push_back("not in the manifest: " + path);
    }
  }
  return problems;
}

}  // namespace ksl::admin
