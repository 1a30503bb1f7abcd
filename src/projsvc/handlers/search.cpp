// The container and log search across projects.
#include "records/search.h"

#include <algorithm>
#include <string>
#include <vector>

#include "projsvc/handlers/common.h"
#include "projsvc/handlers/handlers.h"
#include "records/project.h"
#include "store/containers.h"
#include "store/coordination.h"
#include "store/logs.h"
#include "store/number_list.h"
#include "store/servers.h"
#include "store/store.h"

namespace ksl {
namespace {

// The request's log search options, with the window fixed against `now`.
TSearchLogOption ReadLogOption(ProjRequest& r, DateTime now) {
  // LOG_OPT arrives as a nested stream. It is read whole, then decoded by an option built for the
  // requesting user.
  TStreamData stream;
  r.Params().ReadStream("LOG_OPT", stream);
  TSearchLogOption option(r.UserID());
  option.ReadFromStream(stream);
  // The date window is resolved against the caller's `now`, so that SubSchGetResult's search and
  // the NOW it reports agree.
  option.ApplyDateRange(now);
  return option;
}

// Writes TASK_CNT, then each pair unkeyed, project before container; a reader must take them in
// that order.
void WritePairs(TStreamData& out, const std::vector<ContainerRef>& pairs) {
  out.WriteInteger("TASK_CNT", static_cast<int32_t>(pairs.size()));
  for (const ContainerRef& pair : pairs) {
    out.WriteInteger(pair.project);
    out.WriteInteger(pair.container);
  }
}

// A project of a search result and whether the answer keeps it.
struct ProjNoItem {
  int32_t project = 0;
  // Starts kept. SubSchGetResult clears it when only projects with a matching log are wanted.
  bool keep = true;
};

}  // namespace

// Searches the logs of the projects listed in PRJNOS with the LOG_OPT options and answers the
// matching project and container pairs.
void SubPrjSearchTaskLog(ProjRequest& r) {
  const std::vector<int32_t> projects = ReadNumberList(r.Params().ReadLongString("PRJNOS"), "PRJNOS");
  const TSearchLogOption option = ReadLogOption(r, DateTime::Now());
  const std::vector<ContainerRef> pairs =
      r.store.Read([&](TDBControl& db) { return SearchLogContainers(db, projects, option); });
  WritePairs(r.reply.Params(), pairs);
  r.reply.Reply();
}

// With ADMIN set, every project is selected and PRJ_NOS is read but ignored. Otherwise only the
// listed projects are selected.
void SubSchPrjList(ProjRequest& r) {
  TStreamData& in = r.Params();
  ProjectSelection selection;
  selection.all = in.ReadBoolean("ADMIN");
  // Read whatever ADMIN says, so that the fields keep their order in the stream.
  const std::string listed = in.ReadShortString("PRJ_NOS");
  if (!selection.all) selection.projects = ReadNumberList(listed, "PRJ_NOS");
  const std::vector<TPrjData> projects =
      r.store.Read([&](TDBControl& db) { return ReadProjectList(db, selection); });
  TStreamData& out = r.reply.Params();
  out.WriteInteger("TOTAL", static_cast<int32_t>(projects.size()));
  // One scratch stream is reused. It is cleared before each project, so each written stream holds
  // only that project's record.
  TStreamData one;
  for (const TPrjData& project : projects) {
    one.Clear();
    project.WriteToStream(one);
    out.WriteStream(one);
  }
  r.reply.Reply();
}

// Builds the result page. It writes NOW, then the log search's container pairs, then for each
// requested project that is kept a stream that holds either the coordination queue and its tasks,
// or that project's info block.
void SubSchGetResult(ProjRequest& r) {
  TStreamData& in = r.Params();
  ClassTaskQuery coordination;
  coordination.coordination = true;
  coordination.groups = ReadNumberList(in.ReadLongString("TEAM_GRPNOS"), "TEAM_GRPNOS");
  coordination.users = ReadNumberList(in.ReadLongString("TEAM_USERNOS"), "TEAM_USERNOS");
  coordination.reader = r.UserNo();
  const bool tasks = in.ReadBoolean("TASK");
  const bool logs = in.ReadBoolean("LOG");
  TStreamData requested;
  in.ReadStream("PROJ", requested);
  // PROJ holds a count and then unkeyed project numbers, each taking at least one integer.
  const int32_t count = ReadUnkeyedCount(requested, "PROJ", kUnkeyedIntegerBytes);
  std::vector<ProjNoItem> projects;
  for (int32_t i = 0; i < count && !requested.AtEnd(); ++i)
    projects.push_back({CheckContainerNo(requested.ReadInteger(), "project"), true});
  // A single time serves the NOW stamp, the log window and the list reader.
  const DateTime now = DateTime::Now();
  std::vector<int32_t> numbers;
  numbers.reserve(projects.size());
  for (const ProjNoItem& p : projects) numbers.push_back(p.project);

  TStreamData& out = r.reply.Params();
  out.WriteDateTime("NOW", now);
  // Only projects with a matching log are wanted when the client does not
  // search containers itself.
  if (!tasks) {
    for (ProjNoItem& p : projects) p.keep = false;
  }
  if (logs) {
    const TSearchLogOption option = ReadLogOption(r, now);
    const std::vector<ContainerRef> pairs =
        r.store.Read([&](TDBControl& db) { return SearchLogContainers(db, numbers, option); });
    WritePairs(out, pairs);
    if (!tasks) {
      for (const ContainerRef& pair : pairs) {
        for (ProjNoItem& p : projects) {
          // Example: projects 3 and 7 are requested with TASK false, and the search returns the
          // pair (7, 12). That pair keeps 7 again, so only 7 is answered.
          if (p.project == pair.project) p.keep = true;
        }
      }
    }
  } else {
    // Written even without a log search, so that TASK_CNT always comes before PRJ_CNT in the
    // reply.
    out.WriteInteger("TASK_CNT", 0);
  }
  std::erase_if(projects, [](const ProjNoItem& p) { return !p.keep; });

  const ListReader reader{r.UserNo(), now};
  r.store.Read([&](TDBControl& db) {
    // A project without a row has no tree to send: it is left out.
    std::erase_if(projects, [&](const ProjNoItem& p) {
      // The coordination project is exempt from the row check because it is answered from the
      // queue and the class tasks, not from a container row.
      return p.project != kCoordinationProject && !ContainerExists(db, {0, p.project, 0});
    });
    // The count is written after the filter and inside the same read as the entries, so it matches
    // the number of entries that follow.
    out.WriteInteger("PRJ_CNT", static_cast<int32_t>(projects.size()));
    for (const ProjNoItem& p : projects) {
      out.WriteInteger(p.project);
      // Each project's content is wrapped in a stream opened here and closed by EndStream, so it
      // travels as one nested stream after its number.
      const auto mark = out.BeginStream();
      if (p.project == kCoordinationProject) {
        WriteQueueOrders(out, db, coordination.users);
        WriteClassTasks(out, "COORD_TASKS", db, coordination, now);
      } else {
        WriteProjectInfoBlock(out, db, {0, p.project, 0}, reader);
      }
      out.EndStream(mark);
    }
  });
  r.reply.Reply();
}

}  // namespace ksl
