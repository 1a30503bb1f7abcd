// Where the client connects and as whom: flags first, then the environment,
// then the configuration file, then the defaults.
//
// The configuration file ("~/.config/kestrel/config", or KESTREL_CONFIG)
// holds "key = value" lines; "#" starts a comment. It decides which servers
// the client talks to and as whom, so it must belong to the user and must
// not be writable by others. The client needs no secret and reads none.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/endpoint.h"

namespace ksl::cli {

using client::Endpoint;
using client::ParseEndpoint;

// Looks up an environment variable; nothing when it is unset.
using EnvFn = std::function<std::optional<std::string>(const std::string& name)>;

// The flags that settle a setting; unset ones are empty.
struct SettingFlags {
  std::string server;          // --server
  std::string project_server;  // --project-server
  std::string user;            // --user
  std::string user_no;         // --user-no
  std::string timeout;         // --timeout
  std::string config;          // --config
};

struct Settings {
  Endpoint main{"127.0.0.1", 10101};     // the main service: session keys
  Endpoint project{"127.0.0.1", 10102};  // the project service asked first
  std::string user_id;
  std::optional<int32_t> user_no;
  int timeout_s = 60;              // each wait for a reply
  std::vector<Endpoint> services;  // more services for status (upgrade, repository, messenger, ...)
  std::optional<Endpoint> web;     // the web gateway, for status
  std::string config_path;         // the file that was read, or would have been
  bool config_found = false;
};

// The configuration file's path: --config, else KESTREL_CONFIG, else
// $XDG_CONFIG_HOME/kestrel/config, else $HOME/.config/kestrel/config.
std::string ConfigPath(const std::string& flag, const EnvFn& env);

// Reads the file's settings. A missing file gives nothing. Throws CliError:
// kLocalFile when it cannot be read or is not safe (not a regular file, owned
// by another user, writable by group or others), kUsage for a line that is
// not "key = value" or names an unknown key.
std::map<std::string, std::string> ReadConfigFile(const std::string& path, bool& found);

// Throws CliError kUsage naming the setting and where it came from when a
// value is not valid.
Settings ResolveSettings(const SettingFlags& flags, const EnvFn& env);

}  // namespace ksl::cli
