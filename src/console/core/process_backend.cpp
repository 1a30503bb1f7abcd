/*
 * Runs services as detached processes and tracks each one in a pid file under the program folder's
 * Run folder. FindProcess is the single source of "is it running": it trusts a live pid file, and
 * otherwise adopts a matching process from /proc by writing a RUN record for it. QueryState,
 * StartAndWait and StopAndWait write the phase so that other calls can report pending states.
 * ConnectManager must succeed first; until then OpenServiceHandle fails, so every query, start and
 * stop returns unknown.
 */
#include "console/core/process_backend.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QProcess>
#include <QString>
#include <QStringList>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "console/core/service_table.h"
#include "shared/fileutil.h"

namespace ksl {

namespace fs = std::filesystem;

namespace {

// A START phase older than this is a console that died while starting; the
// process is then simply running.
constexpr int kStaleStartSeconds = 10;

// Trailing slashes are dropped (but "/" is kept), so "/opt/k/" and "/opt/k" compare equal; a path
// that cannot be resolved is returned unchanged.
std::string Canonical(const std::string& path) {
  std::error_code error;
  fs::path canonical = fs::weakly_canonical(path, error);
  if (error) return path;
  std::string text = canonical.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// An unreadable file reads as empty, which callers treat as no record or no match.
std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Whether the NUL-separated command line names `home` as its program folder.
bool CommandLineHasHome(const std::string& cmdline, const std::string& home) {
  // /proc cmdline ends with a NUL, so "a\0b\0" splits into "a" and "b" with no empty last
  // argument.
  std::vector<std::string> args;
  size_t start = 0;
  while (start < cmdline.size()) {
    size_t end = cmdline.find('\0', start);
    if (end == std::string::npos) end = cmdline.size();
    args.push_back(cmdline.substr(start, end - start));
    start = end + 1;
  }
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--home" && i + 1 < args.size()) {
      if (Canonical(args[i + 1]) == home) return true;
    } else if (args[i].rfind("--home=", 0) == 0) {
      // 7 is the length of "--home=", so the rest is the folder.
      if (Canonical(args[i].substr(7)) == home) return true;
    }
  }
  return false;
}

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

// A pid of 0 or below has no /proc entry, so it is refused at once.
bool ReadProcStat(long pid, char& state, unsigned long long& start_ticks) {
  if (pid <= 0) return false;
  const std::string stat = ReadWholeFile("/proc/" + std::to_string(pid) + "/stat");
  // The command name in parentheses may hold blanks; the fields after the
  // last ")" are fixed: state is field 3, start time field 22.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream rest(stat.substr(close + 1));
  std::string field;
  if (!(rest >> field) || field.empty()) return false;
  state = field[0];
  // After state (field 3), the loop reads fields 4 to 22; `field` is left holding field 22, the
  // start time.
  for (int index = 4; index <= 22; ++index) {
    if (!(rest >> field)) return false;
  }
  try {
    // A non-numeric field throws, and is reported as failure rather than passed on.
    start_ticks = std::stoull(field);
  } catch (...) {
    return false;
  }
  return true;
}

bool ProcessAlive(long pid, unsigned long long start_ticks) {
  char state = 0;
  unsigned long long ticks = 0;
  if (!ReadProcStat(pid, state, ticks)) return false;
  if (state == 'Z' || state == 'X' || state == 'x') return false;
  // A start_ticks of 0 skips the identity check; otherwise a reused pid with different ticks
  // counts as not alive.
  return start_ticks == 0 || ticks == start_ticks;
}

ProcessSrvcManager::ProcessSrvcManager(std::string bin_dir, std::string program_dir)
    : ProcessSrvcManager(std::move(bin_dir), std::move(program_dir), Timing{}) {}

// run_dir_ is built from program_dir_, so it relies on program_dir_ being declared, and thus
// initialised, before it.
ProcessSrvcManager::ProcessSrvcManager(std::string bin_dir, std::string program_dir, Timing timing)
    : bin_dir_(AddBackslash(std::move(bin_dir))),
      program_dir_(AddBackslash(std::move(program_dir))),
      run_dir_(program_dir_ + "Run/"),
      timing_(timing) {}

bool ProcessSrvcManager::ConnectManager() {
  // The result is kept in connected_, which gates OpenServiceHandle and with it every other
  // operation.
  connected_ = FolderExists(bin_dir_) && ForceFolder(run_dir_);
  return connected_;
}

std::string ProcessSrvcManager::ExecutablePath(const std::string& name) const {
  const ServiceTexts* program = ProgramByName(name);
  if (program == nullptr || program->executable.empty()) return {};
  return bin_dir_ + std::string(program->executable);
}

std::string ProcessSrvcManager::PidFilePath(const std::string& name) const {
  return run_dir_ + name + ".pid";
}

bool ProcessSrvcManager::OpenServiceHandle(const std::string& name) {
  if (!connected_) return false;
  const std::string exe = ExecutablePath(name);
  // Installed means the executable exists and this user may run it.
  return !exe.empty() && FileExists(exe) && ::access(exe.c_str(), X_OK) == 0;
}

bool ProcessSrvcManager::ReadPidFile(const std::string& name, PidRecord& record) const {
  std::istringstream in(ReadWholeFile(PidFilePath(name)));
  PidRecord read;
  // `record` is only overwritten on a full, positive-pid read; a file such as "4242 1234567 RUN"
  // fills all three fields.
  if (!(in >> read.pid >> read.start_ticks >> read.phase) || read.pid <= 0) return false;
  record = read;
  return true;
}

bool ProcessSrvcManager::WritePidFile(const std::string& name, const PidRecord& record) const {
  const std::string text =
      std::to_string(record.pid) + " " + std::to_string(record.start_ticks) + " " + record.phase + "\n";
  return ReplaceFileContents(PidFilePath(name), text);
}

// The unlink result is ignored; a missing file is the same as a removed one.
void ProcessSrvcManager::RemovePidFile(const std::string& name) const { ::unlink(PidFilePath(name).c_str()); }

bool ProcessSrvcManager::FindProcess(const std::string& name, PidRecord& record) {
  PidRecord from_file;
  if (ReadPidFile(name, from_file)) {
    if (ProcessAlive(from_file.pid, from_file.start_ticks)) {
      record = from_file;
      return true;
    }
    // A record whose process has gone is deleted, so later calls skip straight to the /proc scan.
    RemovePidFile(name);
  }
  // Not started by a console (a script, an earlier console without its pid
  // folder): look for the same executable with the same home.
  const std::string exe = Canonical(ExecutablePath(name));
  const std::string home = Canonical(program_dir_);
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc", error)) {
    const std::string pid_text = entry.path().filename().string();
    if (pid_text.empty() || pid_text.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    std::error_code link_error;
    std::string target = fs::read_symlink(entry.path() / "exe", link_error).string();
    if (link_error) continue;
    constexpr std::string_view kDeleted = " (deleted)";
    // A process whose executable was replaced on disk shows " (deleted)" after the link target;
    // the suffix is stripped so it still matches.
    if (target.size() > kDeleted.size() &&
        target.compare(target.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0) {
      target.resize(target.size() - kDeleted.size());
    }
    if (target != exe) continue;
    if (!CommandLineHasHome(ReadWholeFile(entry.path().string() + "/cmdline"), home)) continue;
    const long pid = std::stol(pid_text);
    char state = 0;
    unsigned long long ticks = 0;
    if (!ReadProcStat(pid, state, ticks) || !ProcessAlive(pid, ticks)) continue;
    // An adopted process is written as RUN with its real ticks, so the next lookup is served from
    // the pid file.
    record = PidRecord{pid, ticks, "RUN"};
    WritePidFile(name, record);
    return true;
  }
  return false;
}

long ProcessSrvcManager::RunningPid(const std::string& name) {
  PidRecord record;
  return FindProcess(name, record) ? record.pid : 0;
}

int ProcessSrvcManager::QueryState(const std::string& name) {
  if (!OpenServiceHandle(name)) return kStateUnknown;
  PidRecord record;
  if (!FindProcess(name, record)) return kStateStopped;
  // Pending phases come from the pid file: STOP while a stop waits, START only while the file is
  // younger than 10 s.
  if (record.phase == "STOP") return kStateStopPending;
  if (record.phase == "START") {
    struct stat info {};
    if (::stat(PidFilePath(name).c_str(), &info) == 0 &&
        ::time(nullptr) - info.st_mtime < kStaleStartSeconds) {
      return kStateStartPending;
    }
  }
  // A START record older than that (for example, written 12 s ago) is a console that died while
  // starting, so the process counts as running.
  return kStateRunning;
}

bool ProcessSrvcManager::WaitForExit(const PidRecord& record, int ms) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  // Liveness is checked before the deadline, so with ms 0 this reports the current state without
  // sleeping.
  while (ProcessAlive(record.pid, record.start_ticks)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    SleepMs(timing_.poll_ms);
  }
  return true;
}

int ProcessSrvcManager::StartAndWait(const std::string& name) {
  if (!OpenServiceHandle(name)) return kStateUnknown;
  PidRecord record;
  // Starting a service that already runs fails, as with any service manager.
  if (FindProcess(name, record)) return kStateUnknown;

  QProcess process;
  process.setProgram(QString::fromStdString(ExecutablePath(name)));
  process.setArguments(
      {QStringLiteral("-DEBUG"), QStringLiteral("--home"), QString::fromStdString(program_dir_)});
  process.setWorkingDirectory(QString::fromStdString(program_dir_));
  const QString output = QString::fromStdString(run_dir_ + name + ".out");
  process.setStandardInputFile(QProcess::nullDevice());
  process.setStandardOutputFile(output, QIODevice::Append);
  process.setStandardErrorFile(output, QIODevice::Append);
  qint64 pid = 0;
  if (!process.startDetached(&pid) || pid <= 0) return kStateUnknown;

  char state = 0;
  // The ticks start at 0 and are filled by ReadProcStat just below, tying the record to this very
  // process.
  record = PidRecord{static_cast<long>(pid), 0, "START"};
  if (!ReadProcStat(record.pid, state, record.start_ticks)) {
    // Already gone: it failed to start.
    return kStateStopped;
  }
  // START is written before the settle wait, so a QueryState made meanwhile reports start pending.
  WritePidFile(name, record);
  // A service that cannot start (disabled, bad configuration) ends at once;
  // one that survives the settle time counts as running.
  if (WaitForExit(record, timing_.start_settle_ms)) {
    RemovePidFile(name);
    return kStateStopped;
  }
  record.phase = "RUN";
  WritePidFile(name, record);
  return kStateRunning;
}

int ProcessSrvcManager::StopAndWait(const std::string& name) {
  if (!OpenServiceHandle(name)) return kStateUnknown;
  PidRecord record;
  if (!FindProcess(name, record)) return kStateStopped;
  record.phase = "STOP";
  // STOP is written before the signal, so QueryState reports stop pending for as long as the wait
  // lasts.
  WritePidFile(name, record);
  // ESRCH (the process already gone) carries on to the wait, which then returns at once; any other
  // failure such as EPERM restores RUN.
  if (::kill(static_cast<pid_t>(record.pid), SIGTERM) != 0 && errno != ESRCH) {
    // Not ours to signal: leave it running as it was.
    record.phase = "RUN";
    WritePidFile(name, record);
    return kStateUnknown;
  }
  // On timeout the STOP record stays, so later queries keep showing stop pending until the process
  // ends.
  if (!WaitForExit(record, timing_.stop_wait_ms)) return kStateStopPending;
  RemovePidFile(name);
  return kStateStopped;
}

}  // namespace ksl
