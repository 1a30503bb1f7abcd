#include "net/service_host.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "net/socket.h"
#include "shared/config.h"
#include "shared/fileutil.h"
#include "shared/log.h"

extern char** environ;

namespace ksl {

namespace {

// "-install", "/INSTALL", "--Install" -> "INSTALL"; "" when there is no
// switch character in front.
std::string SwitchName(const std::string& arg) {
  size_t skip = 0;
  if (arg.rfind("--", 0) == 0) {
    skip = 2;
  } else if (!arg.empty() && (arg[0] == '-' || arg[0] == '/')) {
    skip = 1;
  } else {
    return {};
  }
  std::string name = arg.substr(skip);
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

std::string ErrorText(int error) { return std::system_category().message(error); }

// Unit files treat "%" as a specifier and split ExecStart= at blanks.
std::string UnitEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '%') out += '%';
    out += c;
  }
  return out;
}

std::string UnitWord(const std::string& word) {
  const bool plain = !word.empty() && word.find_first_of(" \t\"'\\") == std::string::npos;
  if (plain) return UnitEscape(word);
  std::string out = "\"";
  for (char c : UnitEscape(word)) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string ExecutablePath() {
  char path[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {};
  return std::string(path, static_cast<size_t>(n));
}

// systemctl runs only where systemd is the running init and the tool exists.
bool SystemdRunning() {
  struct stat st {};
  return ::stat("/run/systemd/system", &st) == 0 && S_ISDIR(st.st_mode);
}

// Runs "systemctl <args>"; its exit status, or -1 when it could not run.
int RunSystemctl(const std::vector<std::string>& args) {
  std::vector<std::string> words = {"systemctl"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, "systemctl", nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool Systemctl(const std::vector<std::string>& args, std::string* error) {
  const int rc = RunSystemctl(args);
  if (rc == 0) return true;
  if (error) {
    std::string line = "systemctl";
    for (const auto& a : args) line += " " + a;
    *error = line + (rc < 0 ? " could not be run" : " failed with exit code " + std::to_string(rc));
  }
  return false;
}

// A service its configuration disables must stay stopped: it says so on
// standard error (the journal under systemd) and in its log, and the host
// exits with success, which Restart=on-failure does not restart.
bool ServiceEnabled(const ServiceInfo& info, const std::string& home) {
  if (!info.own_name.empty()) return true;
  const std::unique_ptr<TServerConfig> config = MakeServerConfig(info.service, home);
  if (config->enabled) return true;
  const std::string line = info.DisplayName() + " is not enabled (ENABLED in " + config->ConfigFile() +
                           "): it stays stopped. Enable it in the console's options to run it.";
  std::fprintf(stderr, "%s\n", line.c_str());
  InitLog(config->logs_dir, std::string(TextsOf(info.service).log_suffix));
  WriteLogNoThrow(line, kLogHigh);
  return false;
}

std::string UnitPath(const ServiceInfo& info, const std::string& unit_dir) {
  return AddBackslash(unit_dir) + info.Name() + ".service";
}

// Set while RunServiceHost waits for its stop signal, with the exit code a
// StopServiceHostWithFailure asked for.
std::atomic<bool> host_running{false};
std::atomic<int> host_exit_code{0};

// Each connection holds a descriptor: take what the system allows (the unit
// file raises the hard limit), as far as the connection cap can use.
void RaiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  const rlim_t wanted = std::min<rlim_t>(limit.rlim_max, 65536);
  if (limit.rlim_cur >= wanted) return;
  limit.rlim_cur = wanted;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

bool OpenServiceLog(const TServerConfig& config, std::string* error) {
  InitLog(config.logs_dir, std::string(TextsOf(config.Service()).log_suffix));
  SetLogDayLimit(int64_t{config.log_day_mb} << 20);
  SetLogRetention(config.log_keep_days);
  // Opening today's file proves a line can be written (root passes every
  // permission check, so asking the folder would not do).
  const std::string path = LogFilePath(DateTime::Now());
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    const std::string reason = TextsOf(config.Service()).display_name.data() +
                               std::string(" cannot write its log in ") + config.logs_dir + " (" +
                               ErrorText(errno) + "): set LOGS to a folder it may write to.";
    std::fprintf(stderr, "%s\n", reason.c_str());
    if (error) *error = reason;
    return false;
  }
  ::close(fd);
  if (!config.LoadProblem().empty()) WriteLogNoThrow(config.LoadProblem(), kLogError);
  return true;
}

bool PortAvailable(int port, std::string* error) {
  if (port < 1 || port > 65535) {
    if (error) *error = "PORT " + std::to_string(port) + " is not a port number (1-65535)";
    return false;
  }
  try {
    ListenSocket probe(port);
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return false;
  }
  return true;
}

void StopServiceHostWithFailure() {
  if (!host_running.load()) return;
  host_exit_code.store(1);
  ::kill(::getpid(), SIGTERM);  // taken by the host's sigwait
}

HostCommand ParseHostCommand(const std::vector<std::string>& args) {
  HostCommand command;
  if (!args.empty()) {
    const std::string first = SwitchName(args[0]);
    if (first == "DEBUG") command.action = HostAction::kDebug;
    if (first == "VERSION") command.action = HostAction::kVersion;
  }
  for (const auto& arg : args) {
    const std::string name = SwitchName(arg);
    if (name == "SILENT") command.silent = true;
    if (command.action != HostAction::kRun) continue;
    if (name == "INSTALL") command.action = HostAction::kInstall;
    if (name == "UNINSTALL") command.action = HostAction::kUninstall;
  }
  return command;
}

std::string UnitFileText(const ServiceInfo& info, const std::string& executable, const std::string& home,
                         const std::string& user) {
  std::string text;
  text += "[Unit]\n";
  text += "Description=" + UnitEscape(info.description) + "\n";
  text += "After=network.target\n";
  text += "\n[Service]\n";
  text += "Type=simple\n";
  if (!user.empty()) text += "User=" + UnitEscape(user) + "\nGroup=" + UnitEscape(user) + "\n";
  text += "ExecStart=" + UnitWord(executable) + " --home " + UnitWord(home) + "\n";
  text += "Restart=on-failure\n";
  text += "RestartSec=5\n";
  // systemd's default of 1024 descriptors locks users out long before the
  // service's own connection cap.
  text += "LimitNOFILE=65536\n";
  text += "\n[Install]\n";
  text += "WantedBy=multi-user.target\n";
  return text;
}

std::string SystemdUnitDir() {
  const char* dir = std::getenv("KSL_SYSTEMD_DIR");
  if (dir != nullptr && *dir != '\0') return dir;
  return "/etc/systemd/system";
}

bool InstallService(const ServiceInfo& info, const std::string& executable, const std::string& home,
                    const std::string& unit_dir, bool run_systemctl, std::string* error,
                    const std::string& user) {
  const std::string path = UnitPath(info, unit_dir);
  if (!ReplaceFileContents(path, UnitFileText(info, executable, home, user), 0644)) {
    if (error) *error = "Cannot write " + path + ": " + ErrorText(errno);
    return false;
  }
  if (!run_systemctl || !SystemdRunning()) return true;
  return Systemctl({"daemon-reload"}, error) && Systemctl({"enable", info.Name() + ".service"}, error);
}

bool UninstallService(const ServiceInfo& info, const std::string& unit_dir, bool run_systemctl,
                      std::string* error) {
  const std::string path = UnitPath(info, unit_dir);
  if (!FileExists(path)) {
    if (error) *error = "Service " + info.Name() + " is not installed (no " + path + ")";
    return false;
  }
  const bool systemd = run_systemctl && SystemdRunning();
  std::string disable_error;
  // A unit systemd no longer knows cannot be disabled; the file goes anyway.
  if (systemd) Systemctl({"disable", info.Name() + ".service"}, &disable_error);
  if (::unlink(path.c_str()) != 0) {
    if (error) *error = "Cannot remove " + path + ": " + ErrorText(errno);
    return false;
  }
  if (systemd && !Systemctl({"daemon-reload"}, error)) return false;
  return true;
}

int RunServiceHost(int argc, char** argv, const ServiceInfo& info, const ServiceFactory& factory) {
  const CommandLine line = ReadCommandLine(argc, argv);
  const HostCommand command = ParseHostCommand(line.args);
  const std::string& home = line.program_dir;

  switch (command.action) {
    case HostAction::kVersion:
      std::printf("%s\n%s\n", kSuiteVersion, kSuiteBuild);
      return 0;
    case HostAction::kInstall:
    case HostAction::kUninstall: {
      const bool test_dir = std::getenv("KSL_SYSTEMD_DIR") != nullptr;
      const std::string unit_dir = SystemdUnitDir();
      std::string error;
      const bool install = command.action == HostAction::kInstall;
      const char* user = std::getenv("KSL_SERVICE_USER");
      const bool ok = install ? InstallService(info, ExecutablePath(), home, unit_dir, !test_dir, &error,
                                               user != nullptr ? user : "")
                              : UninstallService(info, unit_dir, !test_dir, &error);
      if (!ok) {
        std::fprintf(stderr, "%s: %s\n", info.DisplayName().c_str(), error.c_str());
        return 1;
      }
      if (!command.silent) {
        std::printf("%s %s (%s).\n", info.DisplayName().c_str(), install ? "installed" : "uninstalled",
                    UnitPath(info, unit_dir).c_str());
      }
      return 0;
    }
    case HostAction::kRun:
    case HostAction::kDebug:
      break;
  }

  // Signals are taken by sigwait below, never by a handler on a random
  // thread: every thread started from here on inherits the mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  RaiseDescriptorLimit();
  std::unique_ptr<ServiceObject> service;
  host_exit_code.store(0);
  host_running.store(true);
  struct HostRunning {
    ~HostRunning() { host_running.store(false); }
  } running_until_return;
  try {
    if (!ServiceEnabled(info, home)) return 0;
    service = factory(home);
    if (!service->ServiceStart()) {
      std::fprintf(stderr, "%s did not start; its log in %s tells why.\n", info.DisplayName().c_str(),
                   home.c_str());
      return 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Service failed on %s: %s\n", "start", e.what());
    return 1;
  }

  // Wakes hourly so the log retention runs on every day, also one on which
  // the service writes nothing.
  const timespec hour{3600, 0};
  while (sigtimedwait(&stop_signals, nullptr, &hour) < 0) ApplyLogRetention();

  try {
    service->ServiceStop();
    service.reset();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Service failed on %s: %s\n", "execute", e.what());
    return 1;
  }
  return host_exit_code.load();
}

}  // namespace ksl
