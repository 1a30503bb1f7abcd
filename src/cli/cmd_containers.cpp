// status, projects, tree, add, mv, rename, rm.
#include <algorithm>
#include <set>

#include "cli/commands.h"
#include "cli/errors.h"
#include "net/installation_status.h"
#include "net/monitor_replies.h"
#include "protocol/commands.h"
#include "records/icons.h"

namespace ksl::cli {
namespace {

// This read timeout applies only to the pool question and is far shorter than the 10000 ms each
// probe gets, so a service that never answers it holds up the report only briefly.
constexpr int kPoolReplyMs = 3000;

// Names go into the service's names paths, where "\" separates them; a
// "/" would split our own addresses.
void CheckNewName(const std::string& name) {
  // Bytes below 0x20 are the control characters. The check runs before anything is sent, so a
  // refused name changes nothing.
  if (name.empty()) Fail(ExitCode::kUsage, "A container needs a name");
  for (const char c : name) {
    if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20) {
      Fail(ExitCode::kUsage,
           "\"" + name + "\" cannot be a container name: no \"/\", \"\\\" or control characters");
    }
  }
}

std::string Yes(bool value) { return value ? "yes" : "no"; }

// One row of the status report, filled by Probe or, for the web gateway, by CmdStatus itself. pool
// stays empty when the pool question went unanswered, and signed_in, set only for the gateway,
// replaces the session count in the summary.
struct ServiceState {
  std::string role;
  Endpoint where;
  bool reachable = false;
  std::string error;
  std::vector<SessionRow> sessions;
  std::optional<std::vector<PoolRow>> pool;
  std::optional<int> signed_in;  // the web gateway's count; it lists no sessions
};

// Opens a link, asks for the sessions list, then asks for the pool. Any failure before a usable
// sessions list returns early with reachable false and the reason in error.
ServiceState Probe(const std::string& role, const Endpoint& where, int timeout_ms) {
  ServiceState state;
  state.role = role;
  state.where = where;
  ServiceLink link(where, timeout_ms);
  try {
    link.Open();
  } catch (const client::ClientError& e) {
    state.error = ToCliError(e).what();
    return state;
  }
  TSockClient& client = link.Client();
  client.SessionID = -1;
  client.CodedKey = -1;
  const MonitorReply<SessionRow> sessions = AskSessions(client);
  // A refusal and an unusable reply both leave the service not reachable; only the message
  // differs, and the refusal message carries the service's result code.
  if (sessions.status != MonitorStatus::kOk) {
    state.error = sessions.status == MonitorStatus::kRefused
                      ? "refused the sessions list with result " + std::to_string(sessions.result)
                      : "gave no usable sessions list (is it a Kestrelune service? monitor lists go only to "
                        "this machine and the servers of the server table)";
    return state;
  }
  state.reachable = true;
  state.sessions = sessions.rows;
  // Services without a database (the upgrade service) do not answer this one.
  client.SetReadTimeout(kPoolReplyMs);
  // A failed pool question leaves pool empty, but the service still counts as reachable.
  MonitorReply<PoolRow> pool = AskPool(client);
  if (pool.status == MonitorStatus::kOk) state.pool = std::move(pool.rows);
  return state;
}

// What rm --recursive takes with it: the containers below those named, and
// their logs with the bytes they hold.
struct Removal {
  // Totals over every distinct container to be removed, with bytes summed from the Size of each
  // log head.
  int64_t containers = 0;
  int64_t logs = 0;
  int64_t bytes = 0;
};

Removal MeasureRemoval(Context& ctx, const std::vector<Place>& places) {
  Removal sum;
  // Keyed by project and container number, so overlapping places, such as a container and one
  // below it, are counted once.
  std::set<std::pair<int32_t, int32_t>> seen;
  for (const Place& place : places) {
    std::vector<int32_t> all{place.no};
    // Walks breadth-first. all grows while it is walked, so the loop goes by index rather than by
    // iterator.
    for (size_t i = 0; i < all.size(); ++i) {
      for (const int32_t kid : place.tree->Children(all[i])) all.push_back(kid);
    }
    for (const int32_t no : all) {
      if (!seen.insert({place.project.no, no}).second) continue;
      ++sum.containers;
      // Containers whose entry reports no logs are not listed at the service.
      if (place.tree->Find(no)->LogCount <= 0) continue;
      client::LogQuery query;
      query.rows = 65535;
      ProjectClient service = ctx.Client(place.project);
      for (;; ++query.page) {
        const client::LogPage page = service.ListLogs(place.project, no, query);
        for (const TTaskLogHead& head : page.logs) sum.bytes += head.Size;
        sum.logs += static_cast<int64_t>(page.logs.size());
        // Stops on an empty page or once the pages fetched cover list_total. With the first page
        // numbered 1 and 70000 logs, page 1 gives 65535 rows and 65535 < 70000 goes on; page 2
        // gives the rest, and 2 * 65535 = 131070 >= 70000 stops.
        if (page.logs.empty() || static_cast<int64_t>(query.page) * query.rows >= page.list_total) break;
      }
    }
  }
  return sum;
}

// Says what will go, then asks on a terminal; without one only --yes goes on.
void ConfirmRemoval(Context& ctx, const std::vector<Place>& places) {
  const Removal sum = MeasureRemoval(ctx, places);
  const std::string what = "This removes " + std::to_string(sum.containers) +
                           (sum.containers == 1 ? " container" : " containers") + " with " +
                           std::to_string(sum.logs) + (sum.logs == 1 ? " log" : " logs") + " (" +
                           FormatBytes(sum.bytes) + ")";
  // The counts go to the structured output before any question, so they are there even when the
  // user declines or --yes is missing.
  ctx.out.Key("will_remove")
      .BeginObject()
      .Member("containers", sum.containers)
      .Member("logs", sum.logs)
      .Member("bytes", sum.bytes)
      .EndObject();
  if (ctx.args.Has("yes")) {
    ctx.io.err << what << ".\n";
    return;
  }
  // Without --yes, a missing input stream, or one that is not a terminal, ends the command as a
  // usage error before anything is removed.
  if (ctx.io.in == nullptr || !ctx.io.in_is_terminal) {
    Fail(ExitCode::kUsage, what + "; without a terminal to ask, give --yes to go ahead");
  }
  ctx.io.err << what << ". Go ahead? [y/N] " << std::flush;
  std::string answer;
  std::getline(*ctx.io.in, answer);
  // Only y, Y or yes go on; an empty line or end of input counts as no.
  if (answer != "y" && answer != "Y" && answer != "yes") Fail(ExitCode::kUsage, "Nothing removed");
}

}  // namespace

// A priority that indexes StatusIconNames gets that name; any other, such as -1 or one past the
// end, is shown as its number.
std::string PriorityName(int priority) {
  if (priority >= 0 && priority < static_cast<int>(StatusIconNames.size())) {
    return std::string(StatusIconNames[static_cast<size_t>(priority)]);
  }
  return std::to_string(priority);
}

// The place's number must be in its tree, since the name is read through Find without a check.
void WriteContainerRef(JsonWriter& out, const Place& place) {
  out.BeginObject()
      .Member("project", place.project.no)
      .Member("no", place.no)
      .Member("name", place.tree->Find(place.no)->Name)
      .Member("address", place.Address())
      .EndObject();
}

// Gathers the endpoints to probe and probes each one in turn. It writes one structured object per
// service and, in text mode, a summary table, a sessions table and the errors.
void CmdStatus(Context& ctx) {
  std::vector<std::pair<std::string, Endpoint>> targets{{"main", ctx.settings.main},
                                                        {"project", ctx.settings.project}};
  // Skips an endpoint that is already listed, so the first role given to an address stays. A
  // --service equal to a project server is probed once, as project.
  const auto add = [&](const std::string& role, const Endpoint& where) {
    for (const auto& [r, w] : targets) {
      if (w == where) return;
    }
    targets.emplace_back(role, where);
  };
  // The other project services, when the user can sign in and projects are listed.
  if (!ctx.settings.user_id.empty() && ctx.settings.user_no) {
    try {
      if (const std::vector<ProjectEntry>* list = ctx.ProjectList()) {
        for (const ProjectEntry& project : *list) {
          if (project.server) add("project", *project.server);
        }
      }
    } catch (const std::exception&) {
      // The probes below say what is unreachable.
    }
    // Our own connection is not one of the sessions to show.
    if (ctx.SignedIn()) ctx.Services().CloseAll();
  }
  for (const Endpoint& where : ctx.settings.services) add("service", where);
  for (const std::string& text : ctx.args.Values("service")) {
    const std::optional<Endpoint> where = ParseEndpoint(text);
    if (!where) Fail(ExitCode::kUsage, "--service wants HOST:PORT, not \"" + text + "\"");
    add("service", *where);
  }

  std::vector<ServiceState> states;
  // The extra slot is for the web gateway, which is probed after the others.
  states.reserve(targets.size() + 1);
  for (const auto& [role, where] : targets) states.push_back(Probe(role, where, 10000));
  std::optional<Endpoint> web = ctx.settings.web;
  // The last --web given overrides the configured gateway; a text that is not HOST:PORT is a usage
  // error.
  if (const std::vector<std::string> given = ctx.args.Values("web"); !given.empty()) {
    web = ParseEndpoint(given.back());
    if (!web) Fail(ExitCode::kUsage, "--web wants HOST:PORT, not \"" + given.back() + "\"");
  }
  if (web) {
    // The gateway speaks HTTP: asked as KestrMonitor and the console ask it.
    const PartStatus gateway = ProbeGateway(web->host, web->port, 10000);
    // The gateway has no session rows and no pool, only a count, which is kept in signed_in.
    ServiceState state;
    state.role = "web";
    state.where = *web;
    state.reachable = gateway.up;
    state.error = gateway.error;
    state.signed_in = gateway.sessions;
    states.push_back(std::move(state));
  }

  // Every state, the gateway included, counts toward the exit code set at the end.
  bool all_reachable = true;
  ctx.out.Key("services").BeginArray();
  for (const ServiceState& s : states) {
    all_reachable = all_reachable && s.reachable;
    ctx.out.BeginObject()
        .Member("role", s.role)
        .Member("address", s.where.Text())
        .Member("reachable", s.reachable);
    // error is null for a service that answered. The pool below is null when unanswered and an
    // array, possibly empty, otherwise.
    ctx.out.Key("error");
    if (s.error.empty()) {
      ctx.out.Null();
    } else {
      ctx.out.String(s.error);
    }
    ctx.out.Key("sessions").BeginArray();
    for (const SessionRow& row : s.sessions) {
      ctx.out.BeginObject()
          .Member("session", row.session)
          .Member("user_no", row.user_no)
          .Member("user_id", row.user_id)
          .Member("ip", row.peer_ip)
          .Member("since", JsonDate(row.connect_time))
          .EndObject();
    }
    ctx.out.EndArray().Key("pool");
    if (!s.pool) {
      ctx.out.Null();
    } else {
      ctx.out.BeginArray();
      for (const PoolRow& row : *s.pool) {
        ctx.out.BeginObject()
            .Member("busy", row.busy)
            .Member("taken", JsonDate(row.time_taken))
            .Member("session", row.session)
            .Member("connected", row.connected)
            .EndObject();
      }
      ctx.out.EndArray();
    }
    ctx.out.EndObject();
  }
  ctx.out.EndArray();

  if (!ctx.json) {
    Table summary({"Service", "Address", "State", "Sessions", "Pool busy/all"});
    for (const ServiceState& s : states) {
      std::string pool = "-";
      if (s.pool) {
        // Shows busy entries over all entries, e.g. 2/8 for two busy of eight; the column shows
        // "-" when the pool went unanswered.
        const auto busy =
            std::count_if(s.pool->begin(), s.pool->end(), [](const PoolRow& r) { return r.busy; });
        pool = std::to_string(busy) + "/" + std::to_string(s.pool->size());
      }
      std::string sessions = "-";
      // An unreachable service shows "-". The gateway shows its own count; the others show their
      // number of session rows.
      if (s.reachable) sessions = std::to_string(s.signed_in.value_or(static_cast<int>(s.sessions.size())));
      summary.AddRow({s.role, s.where.Text(), s.reachable ? "running" : "not reachable", sessions, pool});
    }
    summary.Print(ctx.io.out);
    Table sessions({"Service", "Session #", "ID", "IP", "Since"});
    for (const ServiceState& s : states) {
      for (const SessionRow& row : s.sessions) {
        sessions.AddRow({s.where.Text(), std::to_string(row.session), row.user_id, row.peer_ip,
                         FormatDate(row.connect_time)});
      }
    }
    // The sessions table is printed only when some service listed a session.
    if (!sessions.Empty()) {
      ctx.io.out << '\n';
      sessions.Print(ctx.io.out);
    }
    for (const ServiceState& s : states) {
      if (!s.error.empty()) ctx.io.err << s.role << " service " << s.where.Text() << ": " << s.error << '\n';
    }
  }
  // The failure is recorded rather than thrown, so the whole report is written before the command
  // ends with kNoConnection.
  if (!all_reachable) ctx.failure = CliError(ExitCode::kNoConnection, "Not every service could be asked");
}

void CmdProjects(Context& ctx) {
  const std::vector<ProjectEntry>* list = ctx.ProjectList();
  // A null list becomes a refusal carrying kResultFailed.
  if (list == nullptr) {
    throw CliError(ExitCode::kRefused,
                   "Cannot list the projects: " + ctx.settings.project.Text() +
                       " answered with result 255 (" + ResultText(kResultFailed) + ")",
                   kResultFailed);
  }
  ctx.out.Key("projects").BeginArray();
  Table table({"No", "Group", "Name", "Server", "Enabled"});
  for (const ProjectEntry& p : *list) {
    ctx.out.BeginObject().Member("no", p.no).Member("parent", p.parent).Member("name", p.name).Key("server");
    // A project without a server gives null in the output and "-" in the table.
    if (p.server) {
      ctx.out.String(p.server->Text());
    } else {
      ctx.out.Null();
    }
    ctx.out.Member("enabled", p.enabled).EndObject();
    table.AddRow({std::to_string(p.no), std::to_string(p.parent), p.name, p.server ? p.server->Text() : "-",
                  Yes(p.enabled)});
  }
  ctx.out.EndArray();
  if (!ctx.json) table.Print(ctx.io.out);
}

void CmdTree(Context& ctx) {
  const Place root = ctx.Container(ctx.args.positional.at(0));
  const ProjectTree& tree = *root.tree;
  const TTaskInfoData& project = tree.Project();
  ctx.out.Key("project")
      .BeginObject()
      .Member("no", root.project.no)
      .Member("parent", root.project.parent)
      .Member("name", project.Name)
      .Member("owner", project.OwnerID)
      .Member("log_count", project.LogCount)
      .Member("log_date", JsonDate(project.LogDate))
      .Member("unread", !project.IsRead)
      .EndObject();

  // The subtree below the address, in display order.
  std::vector<std::pair<int32_t, int>> rows;
  int base_depth = 0;
  // Address 0 is the project itself, so every container is taken. Otherwise rows start at the
  // container's own entry in display order.
  bool inside = root.no == 0;
  for (const auto& [no, depth] : tree.InDisplayOrder()) {
    if (!inside && no == root.no) {
      inside = true;
      base_depth = depth;
      rows.emplace_back(no, 0);
      continue;
    }
    // The first entry that is no deeper than the starting container ends its subtree. With the
    // start at depth 2, its children at depth 3 come in as depth 1, and the next depth-2 entry
    // stops the scan.
    if (root.no != 0 && inside && depth <= base_depth) break;
    if (inside) rows.emplace_back(no, depth - base_depth);
  }

  ctx.out.Key("containers").BeginArray();
  Table table({"Container", "No", "Owner", "Logs", "Changed", "New", "Dates"});
  // Only a whole project gets a first table row for the project itself, numbered 0.
  if (root.no == 0) {
    table.AddRow({project.Name, "0", project.OwnerID, std::to_string(project.LogCount),
                  FormatDate(project.LogDate), project.IsRead ? "" : "*", ""});
  }
  for (const auto& [no, depth] : rows) {
    const TTaskInfoData& task = *tree.Find(no);
    // In a subtree, the starting container is shown at depth 1 and each level below it one deeper;
    // the table indents two spaces per depth.
    const int shown_depth = root.no == 0 ? depth : depth + 1;
    ctx.out.BeginObject()
        .Member("no", no)
        .Member("parent", task.TreeParent)
        .Member("name", task.Name)
        .Member("address", tree.Address(no))
        .Member("depth", shown_depth)
        .Member("owner", task.OwnerID)
        .Member("owner_no", task.OwnerNo)
        .Member("group_owner", task.IsGroupOwner)
        .Member("coordinator", task.CoordinatorID)
        .Member("log_count", task.LogCount)
        .Member("log_date", JsonDate(task.LogDate))
        .Member("unread", !task.IsRead)
        .Member("start", JsonDate(task.StartDate))
        .Member("end", JsonDate(task.EndDate))
        .Member("order", task.TreeOrder)
        .EndObject();
    std::string dates;
    // No dates are shown for GantType 0 or a zero start. Otherwise the start is shown, becoming
    // "start > end" unless GantType is 2 or the end is zero.
    if (task.GantType != 0 && !task.StartDate.IsZero()) {
      dates = task.StartDate.Format("yyyy-mm-dd");
      if (task.GantType != 2 && !task.EndDate.IsZero()) dates += " > " + task.EndDate.Format("yyyy-mm-dd");
    }
    table.AddRow({std::string(static_cast<size_t>(shown_depth) * 2, ' ') + task.Name, std::to_string(no),
                  task.OwnerID, std::to_string(task.LogCount), FormatDate(task.LogDate),
                  task.IsRead ? "" : "*", dates});
  }
  ctx.out.EndArray();
  if (!ctx.json) table.Print(ctx.io.out);
}

void CmdAdd(Context& ctx) {
  const std::string& text = ctx.args.positional.at(0);
  const ContainerAddress address = SplitContainerAddress(text);
  // An empty path means only a project was named.
  if (address.path.empty()) {
    Fail(ExitCode::kUsage, "Projects are made in the console; add containers as PROJECT/NAME or deeper");
  }
  const ProjectEntry project = ctx.Project(address.project);
  // The part of the path that is there already.
  int32_t at = 0;
  size_t next = 0;
  {
    const ProjectTree& tree = ctx.Tree(project);
    // Walks the parts that exist. next ends at the first missing part, and at at the last
    // container found (0 for the project).
    for (; next < address.path.size(); ++next) {
      const std::optional<int32_t> found = tree.Step(at, address.path[next], text);
      if (!found) break;
      at = *found;
    }
    if (next == address.path.size()) Fail(ExitCode::kUsage, "\"" + tree.Address(at) + "\" is there already");
    // More than one missing part needs --parents. Resolving all but the last part stops at the
    // first missing one; for PROJ/a/b/c with only a present, that is b.
    if (next + 1 < address.path.size() && !ctx.args.Has("parents")) {
      tree.Resolve({address.path.begin(), address.path.end() - 1}, text);  // says what is missing
    }
  }
  // All new names are checked before the first add, so a bad name deep in the path leaves the tree
  // unchanged.
  for (size_t i = next; i < address.path.size(); ++i) CheckNewName(address.path[i]);
  ctx.out.Key("added").BeginArray();
  for (; next < address.path.size(); ++next) {
    const std::string& name = address.path[next];
    // Each add goes against the current tree. The cached tree is dropped afterwards, so the fresh
    // tree holds the new number.
    int32_t no = ctx.Client(project).AddContainer(project, ctx.Tree(project), at, name);
    ctx.ForgetTree(project);
    const ProjectTree* fresh = &ctx.Tree(project);
    if (fresh->Find(no) == nullptr) {
      Fail(ExitCode::kFailed, "The service added container " + std::to_string(no) + " but does not list it");
    }
    // Another client may have added the same name here at the same time.
    // Numbers grow in the order the rows go in, so the smaller number was
    // first and its tree shows ours: the later client yields.
    int32_t first = no;
    for (const int32_t sibling : fresh->Children(at)) {
      if (fresh->Find(sibling)->Name == name) first = std::min(first, sibling);
    }
    // Say ours is 57 and another client's alike-named sibling is 55: 57 is deleted and the walk
    // goes on under 55. For the last part, or when 55 is gone too, the command fails as already
    // there. If the delete is refused, ours is kept and reported.
    if (first != no && ctx.Client(project).DeleteContainer(project, no)) {
      ctx.ForgetTree(project);
      fresh = &ctx.Tree(project);
      if (next + 1 == address.path.size() || fresh->Find(first) == nullptr) {
        Fail(ExitCode::kUsage,
             "\"" + fresh->Address(first) + "\" is there already (added meanwhile by another client)");
      }
      at = first;
      continue;
    }
    const Place place{project, no, fresh};
    WriteContainerRef(ctx.out, place);
    if (!ctx.json) ctx.io.out << "Added " << place.Address() << " (#" << no << ")\n";
    at = no;
  }
  ctx.out.EndArray();
}

void CmdMove(Context& ctx) {
  const std::vector<std::string>& words = ctx.args.positional;
  // The last word is the target; every earlier word is a source.
  const Place target = ctx.Container(words.back());
  std::vector<Place> sources;
  for (size_t i = 0; i + 1 < words.size(); ++i) sources.push_back(ctx.Container(words[i]));
  const ProjectEntry& from = sources.front().project;
  for (const Place& source : sources) {
    if (source.no == 0)
      Fail(ExitCode::kUsage, "\"" + source.Address() + "\" is a project; projects move in the console");
    if (source.project.no != from.no) {
      Fail(ExitCode::kUsage,
           "Move containers of one project at a time (" + source.Address() + " is in another)");
    }
    // A container cannot go below itself.
    for (int32_t up = target.no; up != 0 && target.project.no == from.no;) {
      if (up == source.no) Fail(ExitCode::kUsage, "\"" + source.Address() + "\" cannot move into itself");
      const TTaskInfoData* task = target.tree->Find(up);
      up = task == nullptr ? 0 : task->TreeParent;
    }
  }
  // Sources and target must be kept by one project service, as compared through ServerOf.
  if (!(ctx.ServerOf(from) == ctx.ServerOf(target.project))) {
    Fail(ExitCode::kUsage, "Containers move only between projects of one project service; " +
                               target.project.name + " is kept by " + ctx.ServerOf(target.project).Text());
  }
  // Finds the highest TreeOrder among the target's children; the moved containers are placed from
  // one past it.
  int32_t last_order = 0;
  for (const int32_t kid : target.tree->Children(target.no)) {
    last_order = std::max(last_order, target.tree->Find(kid)->TreeOrder);
  }

  std::vector<TTaskAddrInfo> addresses;
  addresses.reserve(sources.size());
  for (const Place& source : sources) addresses.push_back(source.tree->AddrInfo(source.no));
  // After the target's present sub-containers.
  ctx.Client(from).MoveContainers(from, addresses, target.project, target.tree->AddrInfo(target.no),
                                  last_order + 1);
  // Both trees are dropped, since containers left one and joined the other.
  ctx.ForgetTree(from);
  ctx.ForgetTree(target.project);
  const ProjectTree& fresh = ctx.Tree(target.project);
  ctx.out.Key("moved").BeginArray();
  for (const Place& source : sources) {
    Place moved{target.project, source.no, &fresh};
    // A source that is not in the target's fresh tree is left out of the report.
    if (fresh.Find(source.no) == nullptr) continue;
    WriteContainerRef(ctx.out, moved);
    if (!ctx.json) ctx.io.out << "Moved to " << moved.Address() << " (#" << source.no << ")\n";
  }
  ctx.out.EndArray();
}

void CmdRename(Context& ctx) {
  const Place place = ctx.Container(ctx.args.positional.at(0));
  const std::string& name = ctx.args.positional.at(1);
  CheckNewName(name);
  // Read before the change, while place.tree still shows the old name.
  const std::string old_name = place.tree->Find(place.no)->Name;
  // Taken now: the tree `place` points into is read again after the change.
  const std::string old_address = place.Address();
  // As add refuses it: two siblings of one name make their address ambiguous.
  for (const int32_t sibling : place.tree->Children(place.tree->Find(place.no)->TreeParent)) {
    // The siblings are the children of the container's parent. The container itself is skipped, so
    // renaming to its present name passes; a project (number 0) skips the check.
    if (place.no != 0 && sibling != place.no && place.tree->Find(sibling)->Name == name) {
      Fail(ExitCode::kUsage, "\"" + place.tree->Address(sibling) + "\" is there already");
    }
  }
  // The service gets the tree as it was before the change. The cache is dropped afterwards so the
  // report reads the new name.
  ctx.Client(place.project).RenameContainer(place.project, *place.tree, place.no, name);
  ctx.ForgetTree(place.project);
  const Place renamed{place.project, place.no, &ctx.Tree(place.project)};
  ctx.out.Key("renamed");
  WriteContainerRef(ctx.out, renamed);
  ctx.out.Member("old_name", old_name);
  if (!ctx.json) ctx.io.out << "Renamed " << old_address << " to " << name << " (#" << place.no << ")\n";
}

void CmdRemove(Context& ctx) {
  const bool recursive = ctx.args.Has("recursive");
  std::vector<Place> places;
  for (const std::string& text : ctx.args.positional) {
    Place place = ctx.Container(text);
    if (place.no == 0)
      Fail(ExitCode::kUsage, "\"" + place.Address() + "\" is a project; projects are removed in the console");
    places.push_back(place);
  }
  // The confirmation comes before any removal, so declining removes nothing.
  if (recursive) ConfirmRemoval(ctx, places);
  ctx.out.Key("removed").BeginArray();
  std::set<std::pair<int32_t, int32_t>> done;
  for (const Place& place : places) {
    // Deepest first, so that each container is a leaf when its turn comes.
    std::vector<int32_t> order{place.no};
    if (recursive) {
      // Breadth-first, then reversed. For a with children b and c, and d below b, the order a, b,
      // c, d becomes d, c, b, a, so each child comes before its parent.
      for (size_t i = 0; i < order.size(); ++i) {
        for (const int32_t kid : place.tree->Children(order[i])) order.push_back(kid);
      }
      std::reverse(order.begin(), order.end());
    }
    for (const int32_t no : order) {
      // The set is shared by all places, so a container reached through two places is deleted
      // once.
      if (!done.insert({place.project.no, no}).second) continue;
      const std::string address = place.tree->Address(no);
      // A false reply is reported as a container that still has sub-containers. Containers removed
      // before it stay removed.
      if (!ctx.Client(place.project).DeleteContainer(place.project, no)) {
        throw CliError(ExitCode::kRefused,
                       "Cannot remove " + address +
                           ": it still has sub-containers (result 214); remove them "
                           "first, or use --recursive",
                       kResultHasChildren);
      }
      ctx.out.BeginObject()
          .Member("project", place.project.no)
          .Member("no", no)
          .Member("address", address)
          .EndObject();
      if (!ctx.json) ctx.io.out << "Removed " << address << " (#" << no << ")\n";
    }
  }
  ctx.out.EndArray();
  // Trees are dropped only after all removals, so the addresses above come from the trees as they
  // were before.
  for (const Place& place : places) ctx.ForgetTree(place.project);
}

}  // namespace ksl::cli
