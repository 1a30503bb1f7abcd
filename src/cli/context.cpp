#include "cli/context.h"

#include "cli/errors.h"
#include "protocol/commands.h"

namespace ksl::cli {

ProjectServices& Context::Services() {
  if (services_) return *services_;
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
  identity.session = FetchSession(settings.main, settings.timeout_s * 1000);
  services_ = std::make_unique<ProjectServices>(identity, settings.timeout_s * 1000);
  return *services_;
}

const std::vector<ProjectEntry>* Context::ProjectList() {
  if (projects_read_) return projects_ ? &*projects_ : nullptr;
  ServiceLink& link = Services().At(settings.project);
  TCmdPacket request = Request(CMD_SEARCH, SUB_SCH_PRJ_LIST);
  request.Params().WriteBoolean("ADMIN", true);
  request.Params().WriteShortString("PRJ_NOS", "");
  TCmdPacket reply = link.Ask(request, "list the projects", {kResultFailed});
  projects_read_ = true;
  if (reply.Result == kResultOk) projects_ = DecodeProjectList(reply.Params());
  return projects_ ? &*projects_ : nullptr;
}

ProjectEntry Context::Project(const std::string& text) {
  if (const std::vector<ProjectEntry>* list = ProjectList()) return FindProject(*list, text);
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
  if (const auto it = trees_.find(project.no); it != trees_.end()) return it->second;
  TCmdPacket request = Request(CMD_PRJ, SUB_PRJ_GET_INFO);
  request.Params().WriteInteger("PRJNO", project.no);
  request.Params().WriteInteger("PARENT", project.parent);
  request.Params().WriteDateTime("DEL_DATE", DateTime());
  TCmdPacket reply = LinkFor(project).Ask(request, "read the tree of project " + std::to_string(project.no));
  return trees_.emplace(project.no, ProjectTree::Decode(reply.Params())).first->second;
}

Place Context::Container(const std::string& text) {
  const ContainerAddress address = SplitContainerAddress(text);
  Place place;
  place.project = Project(address.project);
  place.tree = &Tree(place.project);
  if (place.project.name.empty()) place.project.name = place.tree->Project().Name;
  place.no = place.tree->Resolve(address.path, text);
  return place;
}

std::optional<LogPlace> Context::ReadLog(const Place& at, int32_t log) {
  TCmdPacket request = Request(CMD_PRJ, SUB_PRJ_CHK_LOG_CHANGE);
  TStreamData& p = request.Params();
  p.WriteInteger("PRJNO", at.project.no);
  p.WriteInteger("PARENT", at.project.parent);
  p.WriteInteger("TASKNO", at.no);
  p.WriteInteger("LOGNO", log);
  p.WriteBoolean("MANIFEST", false);
  TCmdPacket reply =
      LinkFor(at.project).Ask(request, "read log " + std::to_string(log), {kResultItemMissing});
  if (reply.Result == kResultItemMissing) return std::nullopt;
  LogPlace place;
  place.at = at;
  TStreamData& params = reply.Params();
  params.Rewind();
  place.replies = params.ReadInteger("SUBLOGCNT", 0);
  place.head.ReadFromStream(params);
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
