// project create | list | rename | enable | disable
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "admin/command_util.h"
#include "admin/commands.h"
#include "admin/manage.h"
#include "console/core/notices.h"
#include "db/dbcontrol.h"
#include "shared/datetime.h"
#include "shared/json.h"
#include "store/log_store.h"
#include "store/projects.h"
#include "store/servers.h"

namespace ksl::admin {
namespace {

// Shown by ManageHelp for "project"; the options and argument counts it names must stay in step
// with what Create, List and ProjectCommand accept.
constexpr const char* kProjectHelp =
    "KestrAdmin [--home DIR] project create NAME [--owner USER_ID] [--server N] [--parent GROUP_NO]\n"
    "  Creates a main project (its own group), or with --parent a sub-project of the group\n"
    "  whose main project is GROUP_NO. The owner is the user with that login ID (default:\n"
    "  the first administrator, or none); the project server is N of the server table\n"
    "  (default: the only one; a sub-project always lives on its group's server).\n"
    "KestrAdmin [--home DIR] project list [--json]\n"
    "  The projects in tree order; --json prints an array of objects with \"no\", \"name\",\n"
    "  \"group\", \"server\", \"enabled\", \"owner\".\n"
    "KestrAdmin [--home DIR] project rename NO NAME\n"
    "KestrAdmin [--home DIR] project enable|disable NO\n"
    "  Exit status: 0 done, 2 bad arguments, 3 failed, 4 refused (a taken name, an unknown\n"
    "  owner, server or project).\n";

// Whether the server row is this installation's own project service, whose
// log store is on this machine.
bool IsThisInstallation(const ProjectServer& server, const TSvrPrjConfig& config) {
  // A different port means a different service whatever the address; loopback names then count as
  // this machine without any lookup.
  if (server.port != config.port) return false;
  if (server.address == "127.0.0.1" || server.address == "localhost" || server.address == "::1") return true;
  // The buffer is zero-filled and gethostname gets one byte less, so the name stays
  // NUL-terminated. The match is exact, so an address that is this machine's IP rather than its
  // host name gives false.
  char host[256] = {};
  return ::gethostname(host, sizeof host - 1) == 0 && server.address == host;
}

// One tab-separated row per project, in the column order of the header List prints, with the
// free-text name last.
void Print(const ProjectSummary& p) {
  std::printf("%d\t%d\t%d\t%s\t%s\t%s\n", p.no, p.group, p.server, p.enabled ? "yes" : "no",
              p.owner_id.c_str(), p.name.c_str());
}

// Each option takes the following argument through NextValue, which advances i; the one word that
// is not an option becomes the name. Example: create "Big One" --server 2 gives name "Big One" and
// server 2.
int Create(TDBControl& db, const TSvrPrjConfig& config, const std::vector<std::string>& args) {
  NewProject request;
  bool named = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--owner") {
      const std::optional<std::string> id = NextValue(args, i);
      if (!id) return Usage("--owner needs a login ID");
      request.owner_id = *id;
    } else if (a == "--server" || a == "--parent") {
      const std::optional<std::string> text = NextValue(args, i);
      const std::optional<int32_t> no = text ? ParseNo(*text) : std::nullopt;
      if (!no) return Usage(a + " needs a number");
      (a == "--server" ? request.server : request.group) = *no;
    } else if (!a.empty() && a.front() == '-') {
      return Usage("project create does not know " + a);
    } else if (named) {
      return Usage("project create takes one name (quote a name with spaces)");
    } else {
      request.name = a;
      named = true;
    }
  }
  if (!named) return Usage("project create needs a name");

  // The group folder is made here only when this installation keeps the
  // project; another project server makes its folders itself.
  std::unique_ptr<LogStoreLayout> layout;
  // -1 stands for no server given. With --parent, the group's server replaces --server whenever
  // that group can be read; an unreadable group leaves the request's server in place.
  int32_t server = request.server.value_or(-1);
  if (request.group) {
    if (const std::optional<ProjectSummary> group = ReadProject(db, *request.group)) server = group->server;
  }
  const std::vector<ProjectServer> servers = ReadProjectServers(db);
  for (const ProjectServer& s : servers) {
    // A row is chosen by its number, or, with no server given, when the table has exactly one row.
    // With two rows and no --server none is chosen and layout stays null.
    const bool chosen = s.no == server || (server < 0 && servers.size() == 1);
    if (chosen && IsThisInstallation(s, config))
      layout = std::make_unique<LogStoreLayout>(LogStoreRoot(config));
  }
  // layout is non-null only when the chosen row is this installation's service.
  const ProjectSummary p = CreateProject(db, request, layout.get());
  std::printf("Created project #%d \"%s\" (%s) on project server #%d, owner %s.\n", p.no, p.name.c_str(),
              p.IsMain() ? "a main project" : ("in group " + std::to_string(p.group)).c_str(), p.server,
              p.owner_id.c_str());
  return kExitOk;
}

// Only --json is accepted, and repeating it changes nothing.
int List(TDBControl& db, const std::vector<std::string>& args) {
  bool json = false;
  for (const std::string& a : args) {
    if (a != "--json") return Usage("project list does not know " + a);
    json = true;
  }
  const std::vector<ProjectSummary> projects = ListProjects(db);
  if (json) {
    JsonWriter out;
    out.BeginArray();
    for (const ProjectSummary& p : projects) {
      out.BeginObject()
          .Member("no", p.no)
          .Member("name", p.name)
          .Member("group", p.group)
          .Member("server", p.server)
          .Member("enabled", p.enabled)
          .Member("owner", p.owner_id)
          .EndObject();
    }
    out.EndArray();
    std::printf("%s\n", out.Text().c_str());
    return kExitOk;
  }
  std::printf("NO\tGROUP\tSERVER\tENABLED\tOWNER\tNAME\n");
  for (const ProjectSummary& p : projects) Print(p);
  return kExitOk;
}

}  // namespace

// The verb and the argument count are checked before any connection, so a usage error never
// touches the database. rename takes NO NAME, enable and disable take NO.
int ProjectCommand(const CommandLine& line, const std::vector<std::string>& args) {
  if (args.empty()) return Usage("project needs create, list, rename, enable or disable");
  const std::string& verb = args.front();
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  if (verb != "create" && verb != "list" && verb != "rename" && verb != "enable" && verb != "disable") {
    return Usage("project does not know \"" + verb + "\"");
  }
  std::optional<int32_t> no;
  if (verb == "rename" || verb == "enable" || verb == "disable") {
    const size_t wanted = verb == "rename" ? 2 : 1;
    if (rest.size() != wanted)
      return Usage("project " + verb + (wanted == 2 ? " takes NO NAME" : " takes NO"));
    no = ParseNo(rest[0]);
    if (!no) return Usage("\"" + rest[0] + "\" is not a project number");
  }
  const TSvrPrjConfig config(line.program_dir);
  const std::unique_ptr<TDBControl> db = ConnectInstallation(config);
  if (verb == "create") return Create(*db, config, rest);
  if (verb == "list") return List(*db, rest);
  // For the remaining verbs p is the project as it is after the change, used for the message and
  // the notice.
  ProjectSummary p;
  if (verb == "rename") {
    p = RenameProject(*db, *no, rest[1]);
  } else {
    p = EnableProject(*db, *no, verb == "enable");
  }
  std::printf("Project #%d \"%s\" is %s.\n", p.no, p.name.c_str(),
              verb == "rename" ? "renamed" : (p.enabled ? "enabled" : "disabled"));
  // Only disable tells the main service. A failed send goes to standard error, yet the exit status
  // stays kExitOk because the database change is already made.
  if (verb == "disable") {
    // As the console does: the main service tells the clients.
    const int port = TSvrMainConfig(line.program_dir).port;
    TCmdPacket notice = MakeProjectDisabledPacket(p.no, DateTime::Now());
    if (!SendPacket("127.0.0.1", port, notice)) {
      std::fprintf(stderr, "KestrAdmin project: the main service was not told: %s\n",
                   CannotConnectText("127.0.0.1", port).c_str());
    }
  }
  return kExitOk;
}

// Any command other than "project" is answered by PeopleHelp.
const char* ManageHelp(const std::string& command) {
  if (command == "project") return kProjectHelp;
  return PeopleHelp(command);
}

}  // namespace ksl::admin
