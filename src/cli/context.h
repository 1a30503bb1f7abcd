// What every command works with: the parsed arguments, the settings, where
// to print, the signed-in project services, the project list and the trees
// read so far, and the resolution of the addresses people write.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/args.h"
#include "cli/errors.h"
#include "cli/json.h"
#include "cli/output.h"
#include "cli/settings.h"
#include "cli/tree.h"
#include "client/link.h"
#include "client/project_client.h"
#include "records/log.h"

namespace ksl::cli {

using client::Identity;
using client::ProjectClient;
using client::ProjectServices;
using client::ResultText;
using client::ServiceLink;

// A container found from its address.
struct Place {
  ProjectEntry project;
  int32_t no = 0;  // 0: the project itself
  const ProjectTree* tree = nullptr;
  std::string Address() const { return tree->Address(no); }
};

// A log found from its address, with its header as the service has it.
struct LogPlace {
  Place at;
  TTaskLogHead head;
  int32_t replies = 0;
  std::string Address() const { return at.Address() + ":" + std::to_string(head.No); }
};

// One run of one command. Not thread safe.
class Context {
 public:
  // Opens the --json object with the command's name.
  Context(Io& streams, bool as_json, const std::string& command, Settings resolved, ParsedArgs parsed)
      : io(streams), json(as_json), settings(std::move(resolved)), args(std::move(parsed)) {
    out.BeginObject().Member("command", command);
  }

  Io& io;
  const bool json;
  const Settings settings;
  const ParsedArgs args;
  // The --json object: the command adds its members, the runner closes it.
  JsonWriter out;
  // A failure found after the command's output was made (status: a service
  // that cannot be asked): the output is still printed, then this ends the run.
  std::optional<CliError> failure;

  // Signs in on first use: the user from the settings, the key from the main
  // service. Throws kUsage without a user, else ClientError as FetchSession.
  ProjectServices& Services();
  bool SignedIn() const { return services_ != nullptr; }

  // The projects the service lists; null when it does not list projects
  // (it answers 255), so that projects can still be named by number.
  const std::vector<ProjectEntry>* ProjectList();
  // The project named by number or name. Throws kNotFound, or kRefused when
  // the service lists no projects and the project is given by name.
  ProjectEntry Project(const std::string& text);
  // The service that keeps the project.
  Endpoint ServerOf(const ProjectEntry& project) const;
  ServiceLink& LinkFor(const ProjectEntry& project) { return Services().At(ServerOf(project)); }
  // The typed requests to the service that keeps the project.
  ProjectClient Client(const ProjectEntry& project) { return {LinkFor(project), Services().User()}; }

  // The project's tree, read once per run unless forgotten.
  const ProjectTree& Tree(const ProjectEntry& project);
  void ForgetTree(const ProjectEntry& project) { trees_.erase(project.no); }

  // "Project/Folder/Task" to a container. Throws kUsage or kNotFound.
  Place Container(const std::string& text);
  // "Project/Folder/Task:N" to a log, with its header. Throws kUsage,
  // kNotFound (no such log) or as the exchange.
  LogPlace Log(const std::string& text);
  // The header of a log (SUB_PRJ_CHK_LOG_CHANGE); nothing when it does not exist.
  std::optional<LogPlace> ReadLog(const Place& at, int32_t log);

 private:
  std::unique_ptr<ProjectServices> services_;
  std::optional<std::vector<ProjectEntry>> projects_;
  bool projects_read_ = false;
  std::map<int32_t, ProjectTree> trees_;
};

}  // namespace ksl::cli
