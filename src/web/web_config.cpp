/*
 * Maps each key of the settings file to a WebConfig member through three tables of member pointers
 * (booleans, integers, texts), so Load, Save, Apply and Describe all walk the same lists in the
 * same order: booleans, then integers, then texts. The constructor sets defaults from the program
 * folder and the services' default ports, then Load lays the file's values over them. Load keeps
 * the default for any integer of 0 or less, while Apply refuses such a value with a message.
 * Adding a setting means one row in the matching table.
 */
#include "web/web_config.h"

#include <functional>

#include "shared/config.h"
#include "shared/fileutil.h"
#include "shared/services.h"
#include "shared/streamdata.h"

namespace ksl::web {
namespace {

// The member pointer lets one loop read or write any int field through this->*field, whatever the
// key.
struct IntSetting {
  const char* key;
  int WebConfig::*field;
};
constexpr IntSetting kIntSettings[] = {
    {"PORT", &WebConfig::port},
    {"MAX_REQUEST_KB", &WebConfig::max_request_kb},
    {"MAX_UPLOAD_MB", &WebConfig::max_upload_mb},
    {"SESSION_MIN", &WebConfig::session_min},
    {"SIGNIN_TRIES", &WebConfig::signin_tries},
    {"THREADS", &WebConfig::threads},
    {"TIMEOUT_SEC", &WebConfig::timeout_sec},
    {"TREE_SEC", &WebConfig::tree_sec},
    {"TREE_CACHE", &WebConfig::tree_cache},
    {"LINKS_PER_USER", &WebConfig::links_per_user},
    {"LINKS", &WebConfig::links},
    {"LINK_IDLE_SEC", &WebConfig::link_idle_sec},
    {"LOG_KEEP_DAYS", &WebConfig::log_keep_days},
};
struct TextSetting {
  const char* key;
  std::string WebConfig::*field;
};
constexpr TextSetting kTextSettings[] = {
    {"BIND", &WebConfig::bind},
    {"LOGS", &WebConfig::logs_dir},
    {"MAIN", &WebConfig::main_server},
    {"PROJ", &WebConfig::project_server},
};
struct BoolSetting {
  const char* key;
  bool WebConfig::*field;
};
constexpr BoolSetting kBoolSettings[] = {
    {"ENABLED", &WebConfig::enabled},
    {"SECURE_COOKIE", &WebConfig::secure_cookie},
};

// Appends "/" unless the path is empty or already ends in one: "/opt/k" becomes "/opt/k/", while
// "" stays "".
std::string Folder(std::string path) {
  if (!path.empty() && path.back() != '/') path += '/';
  return path;
}

}  // namespace

// program_dir_ is normalized before the body runs, so logs_dir and ConfigFile() join onto exactly
// one "/".
WebConfig::WebConfig(const std::string& program_dir) : program_dir_(Folder(program_dir)) {
  logs_dir = program_dir_ + "Logs/";
  main_server = "127.0.0.1:" + std::to_string(TextsOf(kSvrMain).default_port);
  project_server = "127.0.0.1:" + std::to_string(TextsOf(kSvrProject).default_port);
  // Load's result is ignored here: a missing or unusable file leaves the defaults, and the reason
  // stays in load_problem_ for the caller to report.
  Load();
}

bool WebConfig::Load() {
  TStreamData data;
  // On failure no field is touched, so every default set by the constructor survives.
  if (!ReadConfigStream(ConfigFile(), data, load_problem_)) return false;
  for (const BoolSetting& s : kBoolSettings) {
    // Each lookup starts again from the stream's beginning, so no key's search depends on where
    // the previous one stopped.
    data.Rewind();
    // The current value is the fallback, so a key absent from the file keeps its default.
    this->*s.field = data.ReadBoolean(s.key, this->*s.field);
  }
  for (const IntSetting& s : kIntSettings) {
    data.Rewind();
    const int32_t value = data.ReadInteger(s.key, this->*s.field);
    // A limit of 0 or less would refuse everything (or nothing): keep the default.
    if (value > 0) this->*s.field = value;
  }
  for (const TextSetting& s : kTextSettings) {
    data.Rewind();
    this->*s.field = data.ReadShortString(s.key, this->*s.field);
  }
  // A LOGS value written without the trailing "/" is normalized here, as Apply does, so
  // "/var/k/logs" becomes "/var/k/logs/".
  logs_dir = Folder(logs_dir);
  return true;
}

// Every setting is written, not just those changed from their defaults; the file gets mode 0600,
// readable and writable by its owner only.
bool WebConfig::Save() const {
  TStreamData data;
  for (const BoolSetting& s : kBoolSettings) data.WriteBoolean(s.key, this->*s.field);
  for (const IntSetting& s : kIntSettings) data.WriteInteger(s.key, this->*s.field);
  for (const TextSetting& s : kTextSettings) data.WriteShortString(s.key, this->*s.field);
  if (!ForceFolder(program_dir_ + "Conf/")) return false;
  return ReplaceFileContents(ConfigFile(), data.Bytes(), 0600);
}

// Splits at the first "=", so the value may hold more of them: "BIND=a=b" gives key "BIND" and
// value "a=b". Keys must match exactly, case included.
std::string WebConfig::Apply(const std::string& assignment) {
  const size_t eq = assignment.find('=');
  if (eq == std::string::npos) return "\"" + assignment + "\" is not KEY=VALUE";
  const std::string key = assignment.substr(0, eq);
  const std::string value = assignment.substr(eq + 1);
  for (const BoolSetting& s : kBoolSettings) {
    if (key != s.key) continue;
    // The comma operator stores the value and then returns "", which callers read as success.
    if (value == "true" || value == "1" || value == "T") return this->*s.field = true, "";
    if (value == "false" || value == "0" || value == "F") return this->*s.field = false, "";
    return key + " needs true or false";
  }
  for (const IntSetting& s : kIntSettings) {
    if (key != s.key) continue;
    size_t used = 0;
    int number = 0;
    try {
      // stoi throws on text that is not a number or is out of int's range; either case becomes
      // used = 0. For "12abc", used is 2 but the size is 5, so it is refused.
      number = std::stoi(value, &used);
    } catch (const std::exception&) {
      used = 0;
    }
    if (used == 0 || used != value.size() || number <= 0) return key + " needs a positive whole number";
    // Only PORT has an upper bound; the other integers accept any positive int.
    if (key == "PORT" && number > 65535) return "PORT needs a number from 1 to 65535";
    return this->*s.field = number, "";
  }
  for (const TextSetting& s : kTextSettings) {
    if (key != s.key) continue;
    if (value.empty() || value.size() > 255 || value.find('\0') != std::string::npos) {
      return key + " needs a text of 1 to 255 bytes";
    }
    // LOGS gets the same trailing "/" that Load gives it, so both paths store the same form.
    this->*s.field = key == "LOGS" ? Folder(value) : value;
    return "";
  }
  return "Unknown setting " + key;
}

// Lists the settings in the order Save writes them, booleans printed as true or false.
std::vector<std::string> WebConfig::Describe() const {
  std::vector<std::string> lines;
  for (const BoolSetting& s : kBoolSettings)
    lines.push_back(std::string(s.key) + "=" + (this->*s.field ? "true" : "false"));
  for (const IntSetting& s : kIntSettings)
    lines.push_back(std::string(s.key) + "=" + std::to_string(this->*s.field));
  for (const TextSetting& s : kTextSettings) lines.push_back(std::string(s.key) + "=" + this->*s.field);
  return lines;
}

}  // namespace ksl::web
