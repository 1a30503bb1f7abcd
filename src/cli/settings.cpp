/*
 * Settles where the client connects and as whom. ResolveSettings finds the configuration path and
 * reads and checks the file through ReadConfigFile. For each setting it then takes the first
 * non-empty value from the flag, the environment variable and the file, keeping the Settings
 * default when none has one. Each chosen value carries its origin in a Source, so a validation
 * error names where the bad value came from; the web gateway and the services list have no flag.
 */
#include "cli/settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>

#include "cli/errors.h"

namespace ksl::cli {
namespace {

bool AllDigits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

std::string Trim(std::string_view text) {
  // Carriage returns are trimmed too, so files with CRLF line endings parse the same way.
  const size_t begin = text.find_first_not_of(" \t\r");
  if (begin == std::string_view::npos) return {};
  const size_t end = text.find_last_not_of(" \t\r");
  return std::string(text.substr(begin, end - begin + 1));
}

char OctalDigit(unsigned value) { return static_cast<char>('0' + (value & 7U)); }

std::string ModeText(mode_t mode) {
  // Only the nine permission bits are shown: mode 0100664 gives "0664".
  return std::string("0") + OctalDigit(mode >> 6) + OctalDigit(mode >> 3) + OctalDigit(mode);
}

// One setting from the first place that has it.
struct Source {
  std::string value;
  std::string where;  // "--server", "KESTREL_SERVER", "server in FILE"
};

}  // namespace

std::string ConfigPath(const std::string& flag, const EnvFn& env) {
  if (!flag.empty()) return flag;
  // Empty variables count as unset; when none of these is set, the path is empty and no file is
  // read.
  if (auto path = env("KESTREL_CONFIG"); path && !path->empty()) return *path;
  if (auto xdg = env("XDG_CONFIG_HOME"); xdg && !xdg->empty()) return *xdg + "/kestrel/config";
  if (auto home = env("HOME"); home && !home->empty()) return *home + "/.config/kestrel/config";
  return {};
}

std::map<std::string, std::string> ReadConfigFile(const std::string& path, bool& found) {
  found = false;
  std::map<std::string, std::string> values;
  if (path.empty()) return values;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    // A missing file is not an error and leaves found false; any other stat failure is an error.
    if (errno == ENOENT) return values;
    Fail(ExitCode::kLocalFile, "Cannot read the configuration file " + path + ": " + std::strerror(errno));
  }
  if (!S_ISREG(info.st_mode)) {
    Fail(ExitCode::kLocalFile, "The configuration file " + path + " is not a regular file");
  }
  // The file must belong to the effective user and must not be writable by group or others,
  // because it chooses the servers and the user.
  if (info.st_uid != ::geteuid()) {
    Fail(ExitCode::kLocalFile,
         "The configuration file " + path + " belongs to another user; make it your own (or use --config)");
  }
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    Fail(ExitCode::kLocalFile, "The configuration file " + path + " can be changed by other users (mode " +
                                   ModeText(info.st_mode) + "); run: chmod go-w " + path);
  }
  std::ifstream in(path);
  if (!in) Fail(ExitCode::kLocalFile, "Cannot open the configuration file " + path);
  found = true;
  static const std::set<std::string> kKeys = {"server",  "project-server", "user", "user-no",
                                              "timeout", "services",       "web"};
  std::string line;
  int line_no = 0;
  while (std::getline(in, line)) {
    ++line_no;
    // Everything from the first "#" onward is a comment, so a value cannot contain "#".
    const std::string text = Trim(line.substr(0, line.find('#')));
    if (text.empty()) continue;
    const size_t equals = text.find('=');
    const std::string where = path + ":" + std::to_string(line_no);
    if (equals == std::string::npos) Fail(ExitCode::kUsage, where + ": expected \"key = value\"");
    const std::string key = Trim(text.substr(0, equals));
    if (kKeys.count(key) == 0) {
      std::string message = where;
      message += ": unknown key \"";
      message += key;
      message += "\" (known: server, project-server, user, user-no, timeout, services, web)";
      Fail(ExitCode::kUsage, message);
    }
    // A later line with the same key overwrites the earlier one; an empty value is stored, but
    // pick treats it as absent.
    values[key] = Trim(text.substr(equals + 1));
  }
  return values;
}

Settings ResolveSettings(const SettingFlags& flags, const EnvFn& env) {
  Settings settings;
  settings.config_path = ConfigPath(flags.config, env);
  const std::map<std::string, std::string> file = ReadConfigFile(settings.config_path, settings.config_found);
  // A file named on the command line is meant to be read: a typo must not go unnoticed.
  if (!flags.config.empty() && !settings.config_found) {
    Fail(ExitCode::kLocalFile,
         "The configuration file " + settings.config_path + " (--config) does not exist");
  }
  const auto pick = [&](const std::string& flag_value, const char* flag, const char* env_name,
                        const char* key) -> std::optional<Source> {
    // Empty values fall through at every level. With --server unset, KESTREL_SERVER empty and
    // "server = h:7" in the file, the file wins and errors cite "server in PATH".
    if (!flag_value.empty()) return Source{flag_value, flag};
    if (auto value = env(env_name); value && !value->empty()) return Source{*value, env_name};
    if (auto it = file.find(key); it != file.end() && !it->second.empty()) {
      return Source{it->second, std::string(key) + " in " + settings.config_path};
    }
    return std::nullopt;
  };
  const auto endpoint = [](const Source& source) {
    const std::optional<Endpoint> parsed = ParseEndpoint(source.value);
    if (!parsed) {
      Fail(ExitCode::kUsage, "\"" + source.value + "\" from " + source.where + " is not HOST:PORT");
    }
    return *parsed;
  };
  if (auto s = pick(flags.server, "--server", "KESTREL_SERVER", "server")) settings.main = endpoint(*s);
  if (auto s = pick(flags.project_server, "--project-server", "KESTREL_PROJECT_SERVER", "project-server")) {
    settings.project = endpoint(*s);
  }
  if (auto s = pick(flags.user, "--user", "KESTREL_USER", "user")) settings.user_id = s->value;
  if (auto s = pick(flags.user_no, "--user-no", "KESTREL_USER_NO", "user-no")) {
    // At most nine digits, so the number fits int32_t before the lower bound of 1 is checked.
    if (!AllDigits(s->value) || s->value.size() > 9 || std::stol(s->value) < 1) {
      Fail(ExitCode::kUsage, "\"" + s->value + "\" from " + s->where + " is not a user number (1 or more)");
    }
    settings.user_no = static_cast<int32_t>(std::stol(s->value));
  }
  if (auto s = pick(flags.timeout, "--timeout", "KESTREL_TIMEOUT", "timeout")) {
    // At most five digits keeps stoi in range; 0 is rejected.
    if (!AllDigits(s->value) || s->value.size() > 5 || std::stoi(s->value) < 1) {
      Fail(ExitCode::kUsage,
           "\"" + s->value + "\" from " + s->where + " is not a number of seconds (1 or more)");
    }
    settings.timeout_s = std::stoi(s->value);
  }
  // An empty flag value makes pick go straight to the environment and then the file.
  if (auto s = pick("", "", "KESTREL_WEB", "web")) settings.web = endpoint(*s);
  if (auto s = pick("", "", "KESTREL_SERVICES", "services")) {
    // A comma-separated list of HOST:PORT.
    size_t start = 0;
    // Using <= also visits the piece after the last comma. At the end, find returns npos, which is
    // clamped to the size, so start passes the size and the loop ends. "a:1, b:2," yields a:1 and
    // b:2 and skips the empty tail; each piece's error cites the whole setting's origin.
    while (start <= s->value.size()) {
      const size_t comma = std::min(s->value.find(',', start), s->value.size());
      Source one{s->value.substr(start, comma - start), s->where};
      one.value.erase(0, one.value.find_first_not_of(' '));
      one.value.erase(one.value.find_last_not_of(' ') + 1);
      if (!one.value.empty()) settings.services.push_back(endpoint(one));
      start = comma + 1;
    }
  }
  return settings;
}

}  // namespace ksl::cli
