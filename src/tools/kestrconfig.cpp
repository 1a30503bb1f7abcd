// KestrConfig: reads and changes a service's configuration file from a
// terminal, for machines without the desktop console and for scripts.
//
//   KestrConfig --home DIR SERVICE                 show the settings
//   KestrConfig --home DIR SERVICE KEY=VALUE ...   change and save them
//
// SERVICE is main, proj, repo, chat or upgd. The database password is never
// printed.
#include <array>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/dbcontrol.h"
#include "shared/config.h"

namespace {

using ksl::TServerConfig;

// The command line's short names, in the order of the services.
constexpr std::array<std::string_view, ksl::kServiceCount> kShortNames = {"main", "proj", "repo", "chat",
                                                                          "upgd"};

// Maps a short name to a service by its index in kShortNames, cast to SvrType: "repo" at index 2
// becomes service 2. An unknown name gives null, which main reports.
std::unique_ptr<TServerConfig> MakeConfig(const std::string& service, const std::string& home) {
  for (int i = 0; i < ksl::kServiceCount; ++i) {
    if (kShortNames[i] == service) return ksl::MakeServerConfig(static_cast<ksl::SvrType>(i), home);
  }
  return nullptr;
}

// Succeeds only when stoi used the whole text: "12" gives 12 and "12x" fails. Text with no digits,
// or a value outside int, makes stoi throw, which also fails.
bool ParseInt(const std::string& text, int& out) {
  try {
    size_t used = 0;
    out = std::stoi(text, &used);
    return used == text.size();
  } catch (const std::exception&) {
    return false;
  }
}

// Accepts exactly 1, true or T, and 0, false or F. Anything else leaves out unchanged and fails.
bool ParseBool(const std::string& text, bool& out) {
  if (text == "1" || text == "true" || text == "T") return out = true, true;
  if (text == "0" || text == "false" || text == "F") return out = false, true;
  return false;
}

// Folders are stored with a trailing '/', so "/var/ksl" becomes "/var/ksl/". An empty path stays
// empty.
std::string Folder(std::string path) {
  if (!path.empty() && path.back() != '/') path += '/';
  return path;
}

// Applies KEY=VALUE; returns an error text or "".
std::string Apply(TServerConfig& c, const std::string& key, const std::string& value) {
  // Both helpers return "" or the error text. ParseInt may already have written part of a number,
  // such as 12 from "12x", but main stops without saving on any error.
  const auto as_int = [&](int& field) { return ParseInt(value, field) ? "" : key + " needs a whole number"; };
  const auto as_bool = [&](bool& field) {
    return ParseBool(value, field) ? "" : key + " needs true or false";
  };
  // Keys common to every service are tried first, then the limit settings, then keys only some
  // configuration types have, found by dynamic_cast. A key that no branch takes is reported as
  // unknown.
  if (key == "ENABLED") return as_bool(c.enabled);
  if (key == "PORT") return as_int(c.port);
  if (key == "DBPOOL") return as_int(c.db_pool);
  if (key == "LOGS") return c.logs_dir = Folder(value), "";
  if (key == "DATA") return c.data_dir = Folder(value), "";
  if (key == "TEMP") return c.temp_dir = Folder(value), "";
  if (key == "DBD") return c.db_name = value, "";
  // The host list is checked by ParseDbHosts before it is stored, so a rejected value leaves
  // db_host unchanged and the DbError text is returned.
  if (key == "DBH") {
    try {
      ksl::ParseDbHosts(value);  // one host, or the nodes of a cluster
    } catch (const ksl::DbError& e) {
      return std::string("DBH: ") + e.what();
    }
    return c.db_host = value, "";
  }
  if (key == "DBU") return c.db_user = value, "";
  if (key == "DBP") return c.db_password = value, "";
  // Each limit's field is a pointer to an int member, written through c.*field. Zero and negative
  // numbers are refused.
  for (const ksl::LimitSetting& limit : ksl::LimitSettings()) {
    if (key != limit.key) continue;
    int number = 0;
    if (!ParseInt(value, number) || number <= 0) {
      return key + " needs a positive whole number (" + std::string(limit.unit) + ")";
    }
    return c.*limit.field = number, "";
  }
  // CLI_VER exists only in the upgrade service's configuration; for any other service it falls
  // through to unknown.
  if (auto* u = dynamic_cast<ksl::TSvrUpgradeConfig*>(&c); u != nullptr && key == "CLI_VER") {
    return u->client_version = value, "";
  }
  if (auto* m = dynamic_cast<ksl::TSvrMesgConfig*>(&c); m != nullptr) {
    if (key == "STORECHAT") return as_bool(m->store_chat);
    if (key == "CHATLOGS") return m->chat_logs_dir = Folder(value), "";
  }
  if (auto* m = dynamic_cast<ksl::TSvrMainConfig*>(&c); m != nullptr) {
    if (key == "AUTHBUDDY") return as_bool(m->auth_buddy);
    if (key == "ALERTBUDDY") return as_bool(m->alert_buddy);
  }
  return "unknown setting " + key;
}

// Prints the common settings, every limit with its unit, and, for the upgrade service, the client
// version. The password appears only as set or empty.
void Show(const TServerConfig& c) {
  std::printf("file      %s\n", c.ConfigFile().c_str());
  std::printf("ENABLED   %s\nPORT      %d\n", c.enabled ? "true" : "false", c.port);
  std::printf("LOGS      %s\nDATA      %s\nTEMP      %s\n", c.logs_dir.c_str(), c.data_dir.c_str(),
              c.temp_dir.c_str());
  std::printf("DBD       %s\nDBH       %s\nDBU       %s\nDBP       %s\nDBPOOL    %d\n", c.db_name.c_str(),
              c.db_host.c_str(), c.db_user.c_str(), c.db_password.empty() ? "(empty)" : "(set)", c.db_pool);
  for (const ksl::LimitSetting& limit : ksl::LimitSettings()) {
    std::printf("%s %d %.*s\n", std::string(limit.key).c_str(), c.*limit.field,
                static_cast<int>(limit.unit.size()), limit.unit.data());
  }
  if (const auto* u = dynamic_cast<const ksl::TSvrUpgradeConfig*>(&c)) {
    std::printf("CLI_VER   %s\n", u->client_version.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  const ksl::CommandLine line = ksl::ReadCommandLine(argc, argv);
  const std::string& home = line.program_dir;
  const std::vector<std::string>& args = line.args;
  if (args.empty()) {
    std::fprintf(stderr, "usage: KestrConfig [--home DIR] main|proj|repo|chat|upgd [KEY=VALUE ...]\n");
    return 2;
  }
  auto config = MakeConfig(args[0], home);
  if (!config) {
    std::fprintf(stderr, "KestrConfig: unknown service \"%s\" (main, proj, repo, chat or upgd)\n",
                 args[0].c_str());
    return 2;
  }
  // With only the service named, the settings are shown and nothing is written.
  if (args.size() == 1) {
    Show(*config);
    return 0;
  }
  // Assignments apply in order, so a repeated key keeps its last value. The first bad one ends the
  // run with status 2 before anything is saved.
  for (size_t i = 1; i < args.size(); ++i) {
    // Only the first '=' splits, so "DBP=a=b" sets the password to "a=b".
    const size_t eq = args[i].find('=');
    if (eq == std::string::npos) {
      std::fprintf(stderr, "KestrConfig: \"%s\" is not KEY=VALUE\n", args[i].c_str());
      return 2;
    }
    const std::string error = Apply(*config, args[i].substr(0, eq), args[i].substr(eq + 1));
    if (!error.empty()) {
      std::fprintf(stderr, "KestrConfig: %s\n", error.c_str());
      return 2;
    }
  }
  // Status 1 when saving fails, with the problem the configuration reports, if it reports one.
  if (!config->SaveConfig()) {
    const std::string problem = config->FieldProblem();
    std::fprintf(stderr, "KestrConfig: cannot save %s%s%s\n", config->ConfigFile().c_str(),
                 problem.empty() ? "" : ": ", problem.c_str());
    return 1;
  }
  return 0;
}
