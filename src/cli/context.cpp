/*
 * Resolves the run's shared state on demand and keeps it in the Context. The sign-in, the project
 * list and each project's tree are fetched the first time they are needed and reused after that.
 * The address text people write is turned into projects, containers and logs. Every service
 * request goes through Services(), so a missing user fails before any network call. Container
 * builds on Project and Tree, and Log builds on Container and ReadLog.
 */
#include "cli/context.h"

#include "cli/errors.h"

namespace ksl::cli {

// The session key is fetched only after the user check passes. The timeout is passed in
// milliseconds, so 60 seconds becomes 60000.
ProjectServices& Context::Services() {
  if (services_) return *services_;
  // Both the ID and the number are required. If no config path was set, the message names the
  // default file instead.
  if (settings.user_id.empty() || !settings.user_no) {
    Fail(
        ExitCode::kUsage,
        "Who are you? Give --user ID and --user-no NUMBER, or set KESTREL_USER and KESTREL_USER_NO, or write "
        "\"user = ID\" and \"user-no = NUMBER\" into " +
            (settings.config_path.empty() ? std::string("~/.config/kestrel/config") : settings.config_path));
  }
  Identity identity;
  identity.user_no = *settings.user_no;
  identity.user_id = settings.user_id;
  identity.session = client::FetchSession(settings.main, settings.timeout_s * 1000);
  services_ = std::make_unique<ProjectServices>(identity, settings.timeout_s * 1000);
  return *services_;
}

const std::vector<ProjectEntry>* Context::ProjectList() {
  // projects_read_ tells "not asked yet" apart from "asked, but the service lists no projects" (a
  // null result), so such a service is not asked again.
  if (projects_read_) return projects_ ? &*projects_ : nullptr;
  // The flag is set only after Projects() returns, so a request that throws leaves the list unread
  // and the next call asks again.
  projects_ = ProjectClient(Services().At(settings.project), Services().User()).Projects();
  projects_read_ = true;
  return projects_ ? &*projects_ : nullptr;
}

ProjectEntry Context::Project(const std::string& text) {
  if (const std::vector<ProjectEntry>* list = ProjectList()) return FindProject(*list, text);
  // The nine-digit limit keeps std::stol inside int32_t range. For example, "12" gives a project
  // with no 12 and parent 12, while "Alpha" or a ten-digit number falls through to the error.
  if (!text.empty() && text.size() <= 9 && text.find_first_not_of("0123456789") == std::string::npos) {
    // Without the list a number is taken as a top project of the service asked.
    ProjectEntry entry;
    entry.no = static_cast<int32_t>(std::stol(text));
    entry.parent = entry.no;
    return entry;
  }
  throw CliError(ExitCode::kRefused,
                 "Cannot find project \"" + text + "\": " + settings.project.Text() +
                     " does not list projects (result 255); write the project's number instead",
                 kResultFailed);
}

Endpoint Context::ServerOf(const ProjectEntry& project) const {
  return project.server.value_or(settings.project);
}

const ProjectTree& Context::Tree(const ProjectEntry& project) {
  // Trees are cached by project number until ForgetTree erases that entry.
  if (const auto it = trees_.find(project.no); it != trees_.end()) return it->second;
  return trees_.emplace(project.no, ProjectTree(Client(project).Tree(project))).first->second;
}

Place Context::Container(const std::string& text) {
  const ContainerAddress address = SplitContainerAddress(text);
  Place place;
  place.project = Project(address.project);
  place.tree = &Tree(place.project);
  // A project found only by number has no name, so the name is taken from the tree's own project
  // record.
  if (place.project.name.empty()) place.project.name = place.tree->Project().Name;
  place.no = place.tree->Resolve(address.path, text);
  return place;
}

std::optional<LogPlace> Context::ReadLog(const Place& at, int32_t log) {
  std::optional<client::LogInfo> info = Client(at.project).ReadLogInfo(at.project, at.no, log);
  // A log that does not exist is returned as nothing, and the caller decides what that means. Log
  // turns it into kNotFound.
  if (!info) return std::nullopt;
  LogPlace place;
  place.at = at;
  place.head = std::move(info->head);
  place.replies = info->replies;
  return place;
}

LogPlace Context::Log(const std::string& text) {
  const LogAddress address = SplitLogAddress(text);
  const Place at = Container(address.container);
  std::optional<LogPlace> found = ReadLog(at, address.log);
  if (!found) {
    Fail(ExitCode::kNotFound, "No log " + std::to_string(address.log) + " in " + at.Address() +
                                  "; \"kestrel logs " + at.Address() + "\" lists its logs");
  }
  return *found;
}

}  // namespace ksl::cli
