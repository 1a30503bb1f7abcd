#include "shared/log.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "shared/fileutil.h"

namespace ksl {

namespace {

struct LogState {
  std::mutex mutex;  // the log lock: guards every field below and each append
  std::string folder;
  std::string suffix;
  std::string path;         // file of `day`
  DateTime day;             // midnight of the day `path` belongs to
  int64_t day_limit = 0;    // 0: no cap
  bool day_capped = false;  // the cap of `day` was reached and said so
  int keep_days = 0;        // 0: keep every daily file
  DateTime pruned_day;      // the day the retention last ran for
};

LogState& State() {
  static LogState state;
  return state;
}

std::string ErrorText(int error) { return std::system_category().message(error); }

// Opens for appending, creating the file (and the folder, when it went
// missing since InitLog) as needed. -1 with errno set on failure.
int OpenForAppend(const LogState& state) {
  constexpr int kFlags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC;
  int fd = ::open(state.path.c_str(), kFlags, 0644);
  if (fd < 0 && errno == ENOENT) {
    ForceFolder(state.folder);
    fd = ::open(state.path.c_str(), kFlags, 0644);
  }
  return fd;
}

// The line that takes the place of the first line over the day's cap.
std::string CapLine(const LogState& state, DateTime when) {
  std::string line(LogLevelPrefix(kLogError));
  line += when.Format("yyyy-mm-dd hh:nn:ss ");
  line += " - Log file reached its daily cap of " + std::to_string(state.day_limit) +
          " bytes (LOG_DAY_MB): the rest of this day's lines are dropped\r\n";
  return line;
}

// One write call per line: with O_APPEND the kernel places it at the end as
// a whole, so readers in other processes never see half a line.
void AppendLine(LogState& state, std::string line, DateTime when) {
  const int fd = OpenForAppend(state);
  if (fd < 0) {
    throw std::runtime_error("Cannot open log file " + state.path + ": " + ErrorText(errno));
  }
  if (state.day_limit > 0) {
    struct stat st {};
    const int64_t size = ::fstat(fd, &st) == 0 ? st.st_size : 0;
    if (size + static_cast<int64_t>(line.size()) > state.day_limit) {
      if (state.day_capped) {
        ::close(fd);
        return;
      }
      state.day_capped = true;
      line = CapLine(state, when);
    }
  }
  size_t done = 0;
  int error = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : EIO;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0 && error == 0 && errno != EINTR) error = errno;
  if (error != 0) {
    throw std::runtime_error("Cannot write log file " + state.path + ": " + ErrorText(error));
  }
}

// Runs the retention for `today` once per day; the log lock is held.
void PruneForDay(LogState& state, DateTime today) {
  if (state.keep_days <= 0 || state.folder.empty() || today == state.pruned_day) return;
  state.pruned_day = today;
  PruneLogFiles(state.folder, state.suffix, state.keep_days, today);
}

bool AllDigits(std::string_view text) {
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return !text.empty();
}

}  // namespace

std::vector<std::string> PruneLogFiles(const std::string& folder, const std::string& suffix, int keep_days,
                                       DateTime today) {
  std::vector<std::string> deleted;
  if (keep_days <= 0) return deleted;
  const std::string oldest_kept = today.DateOnly().AddDays(-keep_days).Format("yyyymmdd");
  const std::string tail = suffix + ".log";
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return deleted;
  const std::string base = AddBackslash(folder);
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name(entry->d_name);
    // Exactly "yyyymmdd" + suffix + ".log": another program's files and
    // anything an administrator put there stay.
    if (name.size() != 8 + tail.size() || name.substr(8) != tail || !AllDigits(name.substr(0, 8))) continue;
    // The names sort as their days do.
    if (name.substr(0, 8) >= oldest_kept) continue;
    if (::unlink((base + std::string(name)).c_str()) == 0) deleted.emplace_back(name);
  }
  ::closedir(dir);
  return deleted;
}

void SetLogRetention(int days) {
  LogState& state = State();
  const std::lock_guard<std::mutex> lock(state.mutex);
  state.keep_days = days > 0 ? days : 0;
  state.pruned_day = DateTime();
  PruneForDay(state, DateTime::Now().DateOnly());
}

void ApplyLogRetention() {
  LogState& state = State();
  const std::lock_guard<std::mutex> lock(state.mutex);
  PruneForDay(state, DateTime::Now().DateOnly());
}

std::string_view LogLevelPrefix(int level) {
  switch (level) {
    case kLogLow:
      return "[LOW] ";
    case kLogMid:
      return "[MID] ";
    case kLogHigh:
      return "[HIG] ";
    case kLogError:
      return "[ERR] ";
    default:
      return "";
  }
}

std::string LogFilePathFor(const std::string& folder, const std::string& suffix, DateTime day) {
  return AddBackslash(folder) + day.Format("yyyymmdd") + suffix + ".log";
}

bool InitLog(const std::string& folder, const std::string& suffix) {
  LogState& state = State();
  const std::lock_guard<std::mutex> lock(state.mutex);
  state.folder = AddBackslash(folder);
  state.suffix = suffix;
  state.day = DateTime::Now().DateOnly();
  state.path = LogFilePathFor(state.folder, state.suffix, state.day);
  state.day_capped = false;
  state.pruned_day = DateTime();
  const bool exists = ForceFolder(state.folder);
  PruneForDay(state, state.day);
  return exists;
}

void WriteLog(std::string_view message, int level) { WriteLogAt(message, level, DateTime::Now()); }

void WriteLogNoThrow(std::string_view message, int level) noexcept {
  try {
    WriteLog(message, level);
  } catch (...) {
    // Disk full, folder gone, out of memory: the caller's work still counts
    // for more than its log line.
  }
}

void SetLogDayLimit(int64_t bytes) {
  LogState& state = State();
  const std::lock_guard<std::mutex> lock(state.mutex);
  state.day_limit = bytes > 0 ? bytes : 0;
  state.day_capped = false;
}

void WriteLogAt(std::string_view message, int level, DateTime when) {
  std::string line(LogLevelPrefix(level));
  line += when.Format("yyyy-mm-dd hh:nn:ss ");
  line += " - ";
  line.reserve(line.size() + message.size() + 2);
  for (const char c : message) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\r' || c == '\n') {
      line += ' ';
    } else if (byte < 0x20 || byte == 0x7F) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      line += "\\x";
      line += kHex[byte >> 4];
      line += kHex[byte & 0x0F];
    } else {
      line += c;
    }
  }
  line += "\r\n";

  LogState& state = State();
  const std::lock_guard<std::mutex> lock(state.mutex);
  if (state.folder.empty()) {
    std::fwrite(line.data(), 1, line.size() - 2, stderr);
    std::fputc('\n', stderr);
    return;
  }
  // Roll over at midnight without a restart.
  const DateTime day = when.DateOnly();
  if (day != state.day) {
    state.day = day;
    state.path = LogFilePathFor(state.folder, state.suffix, day);
    state.day_capped = false;
    PruneForDay(state, day);
  }
  AppendLine(state, std::move(line), when);
}

std::string LogFilePath(DateTime day) {
  LogState& state = State();
  const std::lock_guard<std::mutex> lock(state.mutex);
  if (state.folder.empty()) return {};
  return LogFilePathFor(state.folder, state.suffix, day.DateOnly());
}

std::string LogFolder() {
  LogState& state = State();
  const std::lock_guard<std::mutex> lock(state.mutex);
  return state.folder;
}

}  // namespace ksl
