#include "shared/fileutil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <stdexcept>

#include "shared/local_time.h"
#include "shared/streamdata.h"

// Everything here works on full paths and never changes the current folder
// (we don't chdir), so the operations are safe to call from several threads
// at once; callers still serialise work on the same tree where the order of
// operations matters.

namespace ksl {

namespace fs = std::filesystem;

namespace {

// "a/b/" -> "a/b", so that lstat and rename see the entry itself rather than
// following a link because of the trailing slash. "/" stays "/".
std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

bool IsRealFolder(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Names of the entries directly in the folder that pass `keep`, byte order.
template <typename Keep>
StringList EntryNames(const std::string& folder, Keep keep) {
  StringList names;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    if (keep(*it)) names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool IsSubfolderEntry(const fs::directory_entry& entry) {
  std::error_code ec;
  return entry.symlink_status(ec).type() == fs::file_type::directory;
}

bool IsFileEntry(const fs::directory_entry& entry) {
  std::error_code ec;
  return entry.status(ec).type() == fs::file_type::regular;
}

char FoldCase(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

// "*" any run, "?" any one byte, letters without regard to case.
bool WildMatch(std::string_view mask, std::string_view name) {
  size_t m = 0, n = 0;
  size_t star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    if (m < mask.size() && (mask[m] == '?' || FoldCase(mask[m]) == FoldCase(name[n]))) {
      ++m;
      ++n;
    } else if (m < mask.size() && mask[m] == '*') {
      star = m++;
      resume = n;
    } else if (star != std::string_view::npos) {
      m = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*') ++m;
  return m == mask.size();
}

StringList SplitMasks(const std::string& masks) {
  StringList out;
  size_t start = 0;
  while (start <= masks.size()) {
    size_t end = masks.find(';', start);
    if (end == std::string::npos) end = masks.size();
    std::string mask = masks.substr(start, end - start);
    const size_t first = mask.find_first_not_of(' ');
    mask = first == std::string::npos ? std::string()
                                      : mask.substr(first, mask.find_last_not_of(' ') - first + 1);
    // The old shells' "*.*" means every name, with or without a dot.
    if (mask == "*.*") mask = "*";
    if (!mask.empty()) out.push_back(std::move(mask));
    start = end + 1;
  }
  return out;
}

bool RemoveTree(const std::string& folder) {
  // Subfolders are collected first and entered afterwards so that no
  // directory handle stays open across the recursion.
  StringList subfolders;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    if (IsSubfolderEntry(*it)) {
      subfolders.push_back(it->path().string());
    } else {
      std::error_code remove_ec;
      fs::remove(it->path(), remove_ec);  // a failure shows as the folder staying
    }
  }
  for (const std::string& sub : subfolders) RemoveTree(sub);
  return ::rmdir(folder.c_str()) == 0;
}

constexpr int32_t kDosFirst = (1 << 5) | 1;  // 1980-01-01 00:00:00
constexpr int32_t kDosLast =
    static_cast<int32_t>((uint32_t{(127u << 9) | (12u << 5) | 31u} << 16) | ((23u << 11) | (59u << 5) | 29u));

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Sort classes of single characters: punctuation and blanks, then digits,
// then letters, then bytes of other scripts.
int CharClass(char folded) {
  const auto c = static_cast<unsigned char>(folded);
  if (c >= '0' && c <= '9') return 1;
  if (c >= 'a' && c <= 'z') return 2;
  if (c >= 0x80) return 3;
  return 0;
}

}  // namespace

bool FolderExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string AddBackslash(std::string path) {
  if (!path.empty() && path.back() != '/') path += '/';
  return path;
}

bool ForceFolder(const std::string& path) {
  if (path.empty()) return false;
  std::error_code ec;
  fs::create_directories(WithoutTrailingSlash(path), ec);
  // Another thread or process may have made it meanwhile; what counts is
  // whether it is there now.
  return FolderExists(path);
}

bool DeleteFolderTree(const std::string& path) {
  const std::string folder = WithoutTrailingSlash(path);
  if (folder.empty() || !IsRealFolder(folder)) return false;
  RemoveTree(folder);
  struct stat st {};
  return lstat(folder.c_str(), &st) != 0 && errno == ENOENT;
}

bool MoveFolder(const std::string& source, const std::string& target) {
  const std::string from = WithoutTrailingSlash(source);
  const std::string to = WithoutTrailingSlash(target);
  if (from.empty() || to.empty() || !FolderExists(from)) return false;
  // rename() would silently replace an empty target folder; refuse instead.
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // File systems without RENAME_NOREPLACE: check, then rename.
  struct stat st {};
  if (lstat(to.c_str(), &st) == 0) {
    errno = EEXIST;
    return false;
  }
  return std::rename(from.c_str(), to.c_str()) == 0;
}

int ListSubfolders(const std::string& path, StringList& list) {
  return ListSubfoldersDeep(path, list, false);
}

int ListSubfoldersDeep(const std::string& path, StringList& list, bool recursive) {
  const std::string parent = AddBackslash(path);
  int added = 0;
  for (const std::string& name : EntryNames(path, IsSubfolderEntry)) {
    const std::string full = parent + name;
    if (recursive) added += ListSubfoldersDeep(full, list, true);
    list.push_back(full);
    ++added;
  }
  return added;
}

int ListFiles(const std::string& path, const std::string& masks, StringList& list, bool recursive) {
  const StringList mask_list = SplitMasks(masks);
  const std::string parent = AddBackslash(path);
  int added = 0;
  for (const std::string& name : EntryNames(path, IsFileEntry)) {
    const bool match = std::any_of(mask_list.begin(), mask_list.end(),
                                   [&](const std::string& mask) { return WildMatch(mask, name); });
    if (match) {
      list.push_back(parent + name);
      ++added;
    }
  }
  if (recursive) {
    for (const std::string& name : EntryNames(path, IsSubfolderEntry)) {
      added += ListFiles(parent + name, masks, list, true);
    }
  }
  return added;
}

void ListFileNames(const std::string& path, StringList& list) { list = EntryNames(path, IsFileEntry); }

uint32_t FileSize32(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return static_cast<uint32_t>(static_cast<uint64_t>(st.st_size) & 0xFFFFFFFFu);
}

int32_t PackDosDateTime(int64_t unix_seconds) {
  std::tm tm{};
  if (!LocalTimeOf(unix_seconds, tm)) return 0;
  return PackDosDateTime(
      DateParts{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, 0});
}

int32_t PackDosDateTime(const DateParts& local) {
  if (local.year < 1980) return kDosFirst << 16;
  if (local.year > 2107) return kDosLast;
  const uint32_t date = (static_cast<uint32_t>(local.year - 1980) << 9) |
                        (static_cast<uint32_t>(local.month) << 5) | static_cast<uint32_t>(local.day);
  // tm_sec may be 60 on a leap second; the DOS word stops at 58.
  const uint32_t time = (static_cast<uint32_t>(local.hour) << 11) |
                        (static_cast<uint32_t>(local.minute) << 5) |
                        static_cast<uint32_t>(std::min(local.second, 59) / 2);
  return static_cast<int32_t>((date << 16) | time);
}

int64_t UnpackDosDateTime(int32_t stamp) {
  const auto packed = static_cast<uint32_t>(stamp);
  const uint32_t date = packed >> 16;
  const uint32_t time = packed & 0xFFFFu;
  const int year = static_cast<int>(date >> 9) + 1980;
  const int month = static_cast<int>((date >> 5) & 15u);
  const int day = static_cast<int>(date & 31u);
  const int hour = static_cast<int>(time >> 11);
  const int minute = static_cast<int>((time >> 5) & 63u);
  const int second = static_cast<int>(time & 31u) * 2;
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 || minute > 59 ||
      second > 59) {
    return -1;
  }
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  return LocalMkTime(tm);
}

int32_t FileStamp(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return 0;
  return FileStamp(st);
}

int32_t FileStamp(const struct stat& st) { return PackDosDateTime(st.st_mtim.tv_sec); }

bool SetFileStamp(const std::string& path, int32_t stamp) {
  const int64_t seconds = UnpackDosDateTime(stamp);
  if (seconds < 0) return false;
  timespec times[2]{};
  times[0].tv_nsec = UTIME_OMIT;  // leave the access time alone
  times[1].tv_sec = static_cast<time_t>(seconds);
  return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

std::string TempFileIn(const std::string& folder, const std::string& prefix) {
  std::string name = AddBackslash(folder) + prefix + "XXXXXX";
  const int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("GetTempFileName error");
  ::close(fd);
  return name;
}

std::string UniqueFolderName(const std::string& parent, const std::string& base) {
  const std::string prefix = AddBackslash(parent) + base;
  for (unsigned long long n = 0;; ++n) {
    const std::string number = std::to_string(n);
    struct stat st {};
    // A file of that name would make the folder impossible to create, so
    // anything that exists is skipped.
    if (lstat((prefix + number).c_str(), &st) != 0) return base + number;
  }
}

namespace {

// How often a name taken between our look and our claim is tried again:
// only a crowd of writers racing for one base ever needs more than one.
constexpr int kUniqueNameTries = 1000;

bool NameTaken() { return errno == EEXIST || errno == ENOTEMPTY; }

}  // namespace

std::string CreateUniqueFolder(const std::string& parent, const std::string& base) {
  const std::string dir = AddBackslash(parent);
  for (int n = 0; n < kUniqueNameTries; ++n) {
    std::string path = dir + UniqueFolderName(dir, base);
    if (::mkdir(path.c_str(), 0755) == 0) return path;
    if (!NameTaken()) break;
  }
  return {};
}

std::string MoveToUniqueFolder(const std::string& source, const std::string& parent,
                               const std::string& base) {
  const std::string dir = AddBackslash(parent);
  for (int n = 0; n < kUniqueNameTries; ++n) {
    std::string path = dir + UniqueFolderName(dir, base);
    if (MoveFolder(source, path)) return path;
    if (!NameTaken()) break;
  }
  return {};
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t put = ::write(fd, data, size);
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

bool ReadFileBytes(const std::string& path, int64_t max_bytes, std::string& out) {
  out.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = true;
  char buf[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    if (static_cast<int64_t>(out.size()) + n > max_bytes) {
      ok = false;
      break;
    }
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  if (!ok) out.clear();
  return ok;
}

namespace {
std::atomic<int64_t> flushes{0};

bool FlushPath(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = FlushFd(fd);
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return ok;
}
}  // namespace

bool FlushFd(int fd) {
  flushes.fetch_add(1, std::memory_order_relaxed);
  return ::fsync(fd) == 0;
}

bool FlushFile(const std::string& path) { return FlushPath(path, O_RDONLY); }

bool FlushFolder(const std::string& path) { return FlushPath(path, O_RDONLY | O_DIRECTORY); }

int64_t FlushCount() { return flushes.load(std::memory_order_relaxed); }

int32_t ReadNumberFile(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return -1;
  TStreamData data;
  data.LoadFromFile(path);
  data.Rewind();
  return data.ReadInteger(-1, 0);
}

bool WriteNumberFile(const std::string& path, int32_t value) {
  TStreamData data;
  data.WriteInteger(value);
  return ReplaceFileContents(path, data.Bytes());
}

bool ReplaceFileContents(const std::string& path, std::string_view bytes, mode_t new_mode) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (base.empty()) return false;

  std::string temp = folder + "." + base + ".XXXXXX";
  const int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return false;

  bool ok = true;
  struct stat st {};
  const mode_t mode = stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : new_mode;
  ok = fchmod(fd, mode) == 0;
  for (size_t done = 0; ok && done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  // The data must be on disk before the rename makes it the file's content.
  if (ok) ok = FlushFd(fd);
  if (::close(fd) != 0) ok = false;
  if (ok) ok = std::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  // The rename itself lives in the folder: flushed too, or a power cut may
  // bring back the old content.
  return ok && FlushFolder(folder.empty() ? std::string(".") : folder);
}

int NaturalCompare(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  int zeros_tie = 0;  // first difference in leading zeros, used only on a tie
  while (i < a.size() && j < b.size()) {
    if (IsDigit(a[i]) && IsDigit(b[j])) {
      // Compare digit runs by value without converting them, so runs of any
      // length work: skip leading zeros, then the longer run is the larger,
      // and runs of equal length compare digit by digit.
      size_t a_sig = i, b_sig = j;
      while (a_sig < a.size() && a[a_sig] == '0') ++a_sig;
      while (b_sig < b.size() && b[b_sig] == '0') ++b_sig;
      size_t a_end = a_sig, b_end = b_sig;
      while (a_end < a.size() && IsDigit(a[a_end])) ++a_end;
      while (b_end < b.size() && IsDigit(b[b_end])) ++b_end;
      const size_t a_len = a_end - a_sig, b_len = b_end - b_sig;
      if (a_len != b_len) return a_len < b_len ? -1 : 1;
      const int digits = a.substr(a_sig, a_len).compare(b.substr(b_sig, b_len));
      if (digits != 0) return digits < 0 ? -1 : 1;
      const size_t a_zeros = a_sig - i, b_zeros = b_sig - j;
      if (zeros_tie == 0 && a_zeros != b_zeros) zeros_tie = a_zeros < b_zeros ? -1 : 1;
      i = a_end;
      j = b_end;
      continue;
    }
    const char ca = FoldCase(a[i]), cb = FoldCase(b[j]);
    const int class_a = CharClass(ca), class_b = CharClass(cb);
    if (class_a != class_b) return class_a < class_b ? -1 : 1;
    if (ca != cb) return static_cast<unsigned char>(ca) < static_cast<unsigned char>(cb) ? -1 : 1;
    ++i;
    ++j;
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return zeros_tie;
}

bool IsBareFileName(std::string_view name) {
  if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::string SafeFolderPart(std::string_view text) {
  if (text.empty()) return "_";
  std::string out(text);
  for (char& c : out) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || IsDigit(c) || c == '_' || c == '-';
    if (!keep) c = '_';
  }
  return out;
}

}  // namespace ksl
