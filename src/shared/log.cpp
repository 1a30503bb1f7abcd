#include "shared/log.h"

#include <fcntl.h>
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
  std::string path;  // file of `day`
  DateTime day;      // midnight of the day `path` belongs to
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

// One write call per line: with O_APPEND the kernel places it at the end as
// a whole, so readers in other processes never see half a line.
void AppendLine(const LogState& state, const std::string& line) {
  const int fd = OpenForAppend(state);
  if (fd < 0) {
    throw std::runtime_error("Cannot open log file " + state.path + ": " + ErrorText(errno));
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

}  // namespace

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
  return ForceFolder(state.folder);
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

void WriteLogAt(std::string_view message, int level, DateTime when) {
  std::string line(LogLevelPrefix(level));
  line += when.Format("yyyy-mm-dd hh:nn:ss ");
  line += " - ";
  const size_t text_at = line.size();
  line += message;
  for (size_t i = text_at; i < line.size(); ++i) {
    if (line[i] == '\r' || line[i] == '\n') line[i] = ' ';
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
  }
  AppendLine(state, line);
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
