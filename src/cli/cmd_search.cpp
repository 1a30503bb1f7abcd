// read, categories, search.
#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "cli/commands.h"
#include "cli/errors.h"
#include "records/search.h"

namespace ksl::cli {
namespace {

// True when the text has something before its last colon and only digits after it. For example,
// "Alpha/Plan:12" is a log address, while "Alpha/Plan", "Alpha:" and ":12" are not.
bool IsLogAddress(const std::string& text) {
  const size_t colon = text.rfind(':');
  return colon != std::string::npos && colon > 0 && colon + 1 < text.size() &&
         text.find_first_not_of("0123456789", colon + 1) == std::string::npos;
}

std::string Lower(std::string text) {
  // The character is passed to tolower as unsigned char, because a negative char value is
  // undefined for it.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// "--within" values and the date range types they stand for.
uint8_t RangeType(const std::string& text) {
  // Maps the --within text to the numeric range type put into the search option. Any other text is
  // a usage error.
  static const std::map<std::string, uint8_t> kRanges = {{"1h", 1}, {"12h", 2}, {"1d", 3}, {"2d", 4},
                                                         {"3d", 5}, {"7d", 6},  {"30d", 7}};
  const auto it = kRanges.find(text);
  if (it == kRanges.end())
    Fail(ExitCode::kUsage, "--within takes 1h, 12h, 1d, 2d, 3d, 7d or 30d, not \"" + text + "\"");
  return it->second;
}

uint8_t TargetField(const std::string& text) {
  // Maps --field to the search target constants; any other word is a usage error.
  if (text == "title") return kSearchTitle;
  if (text == "content") return kSearchContent;
  if (text == "both") return kSearchTitleOrContent;
  Fail(ExitCode::kUsage, "--field takes title, content or both, not \"" + text + "\"");
}

}  // namespace

// Marks containers and logs read, or containers unread. An argument is taken as a log when
// IsLogAddress accepts it and as a container otherwise.
void CmdRead(Context& ctx) {
  const bool unread = ctx.args.Has("unread");
  // Containers: one request for all; logs: one per container.
  std::vector<Place> containers;
  std::vector<std::pair<Place, std::vector<TTaskLogHead>>> logs;
  for (const std::string& text : ctx.args.positional) {
    if (!IsLogAddress(text)) {
      containers.push_back(ctx.Container(text));
      continue;
    }
    // --unread applies to containers only, so any log address with it is a usage error.
    if (unread) Fail(ExitCode::kUsage, "Only containers can be marked unread; " + text + " is a log");
    const LogPlace log = ctx.Log(text);
    auto it = std::find_if(logs.begin(), logs.end(), [&](const auto& g) {
      return g.first.project.no == log.at.project.no && g.first.no == log.at.no;
    });
    if (it == logs.end()) {
      logs.push_back({log.at, {}});
      it = logs.end() - 1;
    }
    // Logs are grouped by container in first-seen order, keeping each log's head for its LastUp
    // date.
    it->second.push_back(log.head);
  }
  ctx.out.Key("marked").BeginArray();
  // Projects of different services get requests of their own.
  std::map<std::string, std::vector<const Place*>> by_server;
  // Groups containers by the text of their service, giving one MarkContainers call per service.
  // The map sorts these groups by that text, not by argument order.
  for (const Place& place : containers) by_server[ctx.ServerOf(place.project).Text()].push_back(&place);
  for (const auto& [server, places] : by_server) {
    std::vector<client::ReadMark> marks;
    // Read up to its last change: later changes show as news again.
    for (const Place* place : places)
      marks.push_back({place->project.no, place->no, place->tree->Find(place->no)->LogDate});
    // The second argument is true to mark read and false to mark unread.
    ctx.Client(places.front()->project).MarkContainers(marks, !unread);
    for (const Place* place : places) {
      ctx.out.BeginObject()
          .Member("project", place->project.no)
          .Member("container", place->no)
          .Member("log", 0)
          .Member("address", place->Address())
          .Member("read", !unread)
          .EndObject();
      if (!ctx.json) ctx.io.out << "Marked " << place->Address() << (unread ? " unread\n" : " read\n");
    }
  }
  for (const auto& [at, heads] : logs) {
    std::vector<std::pair<int32_t, DateTime>> marks;
    // Each log is marked with its own LastUp date.
    for (const TTaskLogHead& head : heads) marks.emplace_back(head.No, head.LastUp);
    ctx.Client(at.project).MarkLogsRead(at.project, at.no, marks);
    for (const TTaskLogHead& head : heads) {
      const std::string address = at.Address() + ":" + std::to_string(head.No);
      ctx.out.BeginObject()
          .Member("project", at.project.no)
          .Member("container", at.no)
          .Member("log", head.No)
          .Member("address", address)
          .Member("read", true)
          .EndObject();
      if (!ctx.json) ctx.io.out << "Marked " << address << " read\n";
    }
  }
  ctx.out.EndArray();
}

namespace {

// The category named by name or number.
TCategory FindCategory(const std::vector<TCategory>& categories, const std::string& wanted,
                       const std::string& project) {
  std::optional<TCategory> chosen;
  for (const TCategory& c : categories) {
    if (c.Name == wanted || std::to_string(c.No) == wanted) {
      if (chosen)
        Fail(ExitCode::kNotFound, "Several categories are called \"" + wanted + "\"; write the number");
      chosen = c;
    }
  }
  if (!chosen) Fail(ExitCode::kNotFound, "No category \"" + wanted + "\" in " + project);
  return *chosen;
}

void CheckCategoryName(const std::string& name) {
  if (name.empty()) Fail(ExitCode::kUsage, "A category needs a name");
}

// categories add|rename|delete|link|unlink PROJECT ...
void ChangeCategories(Context& ctx, const std::string& action) {
  const std::vector<std::string>& words = ctx.args.positional;
  // Expected word counts include the action and the project: add and delete need 3, rename needs
  // 4, and link or unlink need at least 4.
  const size_t want = action == "add" ? 3 : action == "rename" ? 4 : action == "delete" ? 3 : 4;
  const bool many = action == "link" || action == "unlink";
  // Only link and unlink accept more words than want, one per extra container.
  if (words.size() < want || (!many && words.size() > want)) {
    Fail(ExitCode::kUsage, "usage: kestrel categories " + action +
                               (action == "add"      ? " PROJECT NAME [--private]"
                                : action == "rename" ? " PROJECT CATEGORY NAME"
                                : action == "delete" ? " PROJECT CATEGORY"
                                                     : " PROJECT CATEGORY CONTAINER..."));
  }
  if (ctx.args.Has("private") && action != "add")
    Fail(ExitCode::kUsage, "--private goes with categories add");
  // words[1] is always the project; words[0] is the action.
  const ProjectEntry project = ctx.Project(words[1]);
  ProjectClient service = ctx.Client(project);
  const std::vector<TCategory> categories = service.Categories(project);
  const std::string project_name = ctx.Tree(project).Project().Name;
  ctx.out.Member("action", action);
  if (action == "add") {
    CheckCategoryName(words[2]);
    const int32_t no = service.AddCategory(project, words[2], ctx.args.Has("private"));
    ctx.out.Key("category")
        .BeginObject()
        .Member("no", no)
        .Member("name", words[2])
        .Member("shared", !ctx.args.Has("private"))
        .EndObject();
    if (!ctx.json)
      ctx.io.out << "Added category " << words[2] << " (#" << no << ") to " << project_name << '\n';
    return;
  }
  // Every action except add starts by resolving the named category.
  const TCategory category = FindCategory(categories, words[2], project_name);
  ctx.out.Key("category").BeginObject().Member("no", category.No).Member("name", category.Name).EndObject();
  if (action == "rename") {
    CheckCategoryName(words[3]);
    service.RenameCategory(project, category, words[3]);
    ctx.out.Member("new_name", words[3]);
    if (!ctx.json) ctx.io.out << "Renamed category " << category.Name << " to " << words[3] << '\n';
  } else if (action == "delete") {
    service.DeleteCategory(project, category.No);
    if (!ctx.json) ctx.io.out << "Deleted category " << category.Name << " (#" << category.No << ")\n";
  } else {
    std::vector<Place> places;
    const std::string prefix = words[1] + "/";
    for (size_t i = 3; i < words.size(); ++i) {
      // Containers are written below the project: "Plan/Draft" as well as "Alpha/Plan/Draft".
      const std::string& text = words[i];
      // rfind(prefix, 0) == 0 tests whether the text starts with the project name. For example,
      // with project "Alpha", "Plan/Draft" becomes "Alpha/Plan/Draft" and "Alpha/Plan/Draft" is
      // kept as given.
      Place place = ctx.Container(text.rfind(prefix, 0) == 0 ? text : prefix + text);
      // Refuses containers of any other project and the project itself, whose container number is
      // 0.
      if (place.project.no != project.no || place.no == 0)
        Fail(ExitCode::kUsage,
             std::string("\"").append(text).append("\" is not a container of ").append(project_name));
      places.push_back(place);
    }
    std::vector<int32_t> numbers;
    numbers.reserve(places.size());
    for (const Place& place : places) numbers.push_back(place.no);
    // All containers go in one request; the last argument chooses link over unlink.
    service.LinkCategory(project, category.No, numbers, action == "link");
    ctx.out.Key(action == "link" ? "linked" : "unlinked").BeginArray();
    for (const Place& place : places) {
      WriteContainerRef(ctx.out, place);
      if (!ctx.json)
        ctx.io.out << (action == "link" ? "Linked " : "Unlinked ") << place.Address()
                   << (action == "link" ? " to " : " from ") << category.Name << '\n';
    }
    ctx.out.EndArray();
  }
}

}  // namespace

void CmdCategories(Context& ctx) {
  // The first word is either an action or a project; the actions are tried first.
  const std::string& first = ctx.args.positional.at(0);
  for (const char* action : {"add", "rename", "delete", "link", "unlink"}) {
    if (first == action) return ChangeCategories(ctx, first);
  }
  // Listing takes a project and at most one category.
  if (ctx.args.positional.size() > 2) Fail(ExitCode::kUsage, "usage: kestrel categories PROJECT [CATEGORY]");
  if (ctx.args.Has("private")) Fail(ExitCode::kUsage, "--private goes with categories add");
  const ProjectEntry project = ctx.Project(first);
  ProjectClient service = ctx.Client(project);
  const std::vector<TCategory> categories = service.Categories(project);
  const ProjectTree& tree = ctx.Tree(project);
  // With a category named: its containers.
  std::optional<TCategory> chosen;
  // A second word picks one category, which is then listed together with its containers.
  if (ctx.args.positional.size() > 1)
    chosen = FindCategory(categories, ctx.args.positional[1], tree.Project().Name);
  ctx.out.Key("categories").BeginArray();
  Table table({"No", "Name", "Shared"});
  for (const TCategory& c : categories) {
    if (chosen && chosen->No != c.No) continue;
    ctx.out.BeginObject()
        .Member("no", c.No)
        .Member("name", c.Name)
        .Member("kind", static_cast<int32_t>(c.Kind))
        .Member("shared", c.Kind == 0);
    table.AddRow({std::to_string(c.No), c.Name, c.Kind == 0 ? "yes" : "no (yours)"});
    if (chosen) {
      ctx.out.Key("containers").BeginArray();
      Table members({"Container", "No"});
      for (const int32_t no : service.CategoryContainers(project, c.No)) {
        // Container numbers the service returns that are absent from the local tree are skipped.
        if (tree.Find(no) == nullptr) continue;
        const Place place{project, no, &tree};
        WriteContainerRef(ctx.out, place);
        members.AddRow({place.Address(), std::to_string(no)});
      }
      ctx.out.EndArray();
      // With a category chosen, the one-row table and its members print inside the loop. The print
      // after the loop covers only the plain listing.
      if (!ctx.json) {
        table.Print(ctx.io.out);
        ctx.io.out << '\n';
        members.Print(ctx.io.out);
      }
    }
    ctx.out.EndObject();
  }
  ctx.out.EndArray();
  if (!ctx.json && !chosen) table.Print(ctx.io.out);
}

// Container names are searched when --name is given, and logs are searched when option.Active is
// set. At least one of the two is required.
void CmdSearch(Context& ctx) {
  const std::string name = ctx.args.Value("name");
  TSearchLogOption option(ctx.Services().User().user_id);
  for (const std::string& word : ctx.args.Values("text")) option.Keywords.push_back(word);
  for (const std::string& author : ctx.args.Values("author"))
    option.UserIDs.push_back(author == "me" ? std::string(kSearchMe) : author);
  if (ctx.args.Has("within")) option.DateRangeType = RangeType(ctx.args.Value("within"));
  if (ctx.args.Has("field")) option.Target = TargetField(ctx.args.Value("field"));
  for (const std::string& text : ctx.args.Values("priority")) {
    // Each --priority value goes through a one-option ParsedArgs so that Number's 0..27 range
    // check applies to every value on its own.
    ParsedArgs one;
    one.options["priority"] = {text};
    option.Priorities.push_back(one.Number("priority", 0, 0, 27));
  }
  // --log must lie in 1..999999999 when given; it is 0 otherwise.
  option.LogNo = ctx.args.Number("log", 0, 1, 999999999);
  option.Active = option.LogNo > 0 || !option.Keywords.empty() || !option.UserIDs.empty() ||
                  option.DateRangeType != 0 || !option.Priorities.empty() || ctx.args.Has("any-log");
  if (name.empty() && !option.Active) {
    Fail(ExitCode::kUsage,
         "Say what to look for: --name TEXT for containers, or --text, --author, --within, "
         "--priority or --any-log for logs");
  }

  // The projects: those named, else every project listed.
  std::vector<ProjectEntry> projects;
  if (ctx.args.positional.empty()) {
    const std::vector<ProjectEntry>* list = ctx.ProjectList();
    // A null project list means none is available, so projects must be named.
    if (list == nullptr) Fail(ExitCode::kUsage, "The service lists no projects: name the projects to search");
    projects = *list;
  } else {
    for (const std::string& text : ctx.args.positional) projects.push_back(ctx.Project(text));
  }
  // One request per project service.
  std::map<std::string, std::vector<ProjectEntry>> by_server;
  for (const ProjectEntry& p : projects) by_server[ctx.ServerOf(p).Text()].push_back(p);

  struct Hit {
    Place place;
    bool by_name = false;
    bool by_logs = false;
  };
  std::vector<Hit> hits;
  // Hits keep pointers to these trees. Nodes of a std::map stay in place as entries are added, so
  // the pointers remain valid.
  std::map<int32_t, ProjectTree> trees;  // from the answers; the hits point into it
  const std::string needle = Lower(name);
  for (const auto& [server, group] : by_server) {
    client::SearchQuery query;
    for (const ProjectEntry& project : group) query.projects.push_back(project.no);
    query.containers = !name.empty();
    if (option.Active) query.logs = option;
    // One Search request per service, covering all of that service's projects.
    client::SearchReply reply = ctx.Client(group.front()).Search(query);
    const std::set<std::pair<int32_t, int32_t>>& with_logs = reply.with_logs;
    for (auto& [number, found] : reply.trees) {
      const int32_t no = number;  // a lambda cannot capture a structured binding everywhere
      const auto entry =
          std::find_if(group.begin(), group.end(), [&](const ProjectEntry& e) { return e.no == no; });
      // Trees for projects not asked of this service are ignored.
      if (entry == group.end()) continue;
      const ProjectTree& tree = trees.emplace(no, ProjectTree(std::move(found))).first->second;
      // The project's own logs first, then its containers.
      if (name.empty() && with_logs.count({no, 0}) != 0) hits.push_back({{*entry, 0, &tree}, false, true});
      for (const auto& [container, depth] : tree.InDisplayOrder()) {
        const bool named =
            !needle.empty() && Lower(tree.Find(container)->Name).find(needle) != std::string::npos;
        const bool logged = with_logs.count({no, container}) != 0;
        // A container is a hit when its name matches or no name was given, and when it has
        // matching logs or logs are not searched.
        if ((named || name.empty()) && (logged || !option.Active))
          hits.push_back({{*entry, container, &tree}, named, logged});
      }
    }
  }
  // In the order of the projects, each in display order, whichever service answered first.
  std::stable_sort(hits.begin(), hits.end(), [&](const Hit& a, const Hit& b) {
    // rank is a project's index in projects. stable_sort then keeps each project's display order
    // within that rank.
    const auto rank = [&](const Hit& h) {
      return std::find_if(projects.begin(), projects.end(),
                          [&](const ProjectEntry& p) { return p.no == h.place.project.no; }) -
             projects.begin();
    };
    return rank(a) < rank(b);
  });
  ctx.out.Key("containers").BeginArray();
  Table table({"Container", "No", "By name", "By logs"});
  for (const Hit& hit : hits) {
    ctx.out.BeginObject()
        .Member("project", hit.place.project.no)
        .Member("no", hit.place.no)
        .Member("address", hit.place.Address())
        .Member("name_matches", hit.by_name)
        .Member("logs_match", hit.by_logs)
        .EndObject();
    table.AddRow({hit.place.Address(), std::to_string(hit.place.no), hit.by_name ? "yes" : "",
                  hit.by_logs ? "yes" : ""});
  }
  ctx.out.EndArray();
  // JSON is written either way; the table is printed in text mode only.
  if (!ctx.json) table.Print(ctx.io.out);
}

}  // namespace ksl::cli
