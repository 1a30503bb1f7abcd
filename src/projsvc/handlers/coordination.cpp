// The coordination tree, coordination containers, teams and members.
#include "store/coordination.h"

#include <algorithm>
#include <string>
#include <vector>

#include "projsvc/handlers/common.h"
#include "projsvc/handlers/handlers.h"
#include "records/project.h"
#include "records/task.h"
#include "records/team.h"
#include "store/containers.h"
#include "store/deletions.h"
#include "store/folders.h"
#include "store/moves.h"
#include "store/permissions.h"
#include "store/servers.h"
#include "store/store.h"

namespace ksl {
namespace {

// An unkeyed `TTaskAddrInfo` takes at least an integer and three empty long strings.
constexpr size_t kAddrInfoBytes = kUnkeyedIntegerBytes + 3 * 5;
// A queue-order entry: a boolean and three integers.
constexpr size_t kQueueEntryBytes = kUnkeyedBooleanBytes + 3 * kUnkeyedIntegerBytes;

// User numbers after "CNT", each 0 or above.
std::vector<int32_t> ReadUsers(TStreamData& in) {
  // ReadCount takes the smallest size one user can occupy, one unkeyed integer. The loop also
  // stops at the end of the stream, so a count larger than what was sent yields fewer users
  // instead of reads past the end.
  const int32_t count = ReadCount(in, "CNT", kUnkeyedIntegerBytes);
  std::vector<int32_t> users;
  for (int32_t i = 0; i < count && !in.AtEnd(); ++i) {
    const int32_t user = in.ReadInteger();
    // Zero is accepted. The first negative number refuses the whole request before any change is
    // made.
    if (user < 0) Refuse("Refused: user " + std::to_string(user) + " is not a user number");
    users.push_back(user);
  }
  return users;
}

// A team a membership names: 0 (the built-in team listed first) or above.
int32_t ReadMemberTeam(TStreamData& in) {
  // The -1 default makes a request without "TEAM_NO" fail the check below, the same as a negative
  // team.
  const int32_t team = in.ReadInteger("TEAM_NO", -1);
  if (team < 0) Refuse("Refused: \"TEAM_NO\" " + std::to_string(team) + " is not a team number");
  return team;
}

// Runs one change over a list of items; the failing item is named in the
// level-3 line and nothing of the list stays changed.
template <typename Item, typename Fn>
bool ChangeEach(ProjRequest& r, const char* what, const std::vector<Item>& items, Fn&& fn) {
  // Holds the item being changed. The message lambda reads it only when the change fails, so the
  // level-3 line names the item the loop had reached, for example "CMD_COR_DeleteTeam - SQL Fail -
  // 7".
  std::string current;
  // Returns what RunReported returns. Callers send their reply only on true, so on failure the
  // reply is left to RunReported.
  return RunReported(
      r, [&] { return std::string(what) + " - SQL Fail - " + current; },
      [&] {
        // All items go through one Change, which is how one failing item leaves none of the
        // earlier ones changed.
        r.store.Change([&](StoreTx& tx) {
          for (const Item& item : items) {
            // Set before `fn` runs, so a failure inside `fn` is reported against this item and not
            // the previous one.
            current = std::to_string(item);
            fn(tx.Db(), item);
          }
        });
      });
}

}  // namespace

// Sends the coordination project's permission rows, then the teams with a built-in team 0 listed
// first, then every team membership. The client reads them in exactly this order.
void SubCorGetTree(ProjRequest& r) {
  struct Tree {
    std::vector<TPrjUser> permissions;
    std::vector<TTeamData> teams;
    std::vector<TTeamMemberData> members;
  };
  // One Read fills all three lists, so permissions, teams and members come from the same read.
  const Tree tree = r.store.Read([](TDBControl& db) {
    return Tree{ReadProjectUsers(db, kCoordinationProject), ReadTeams(db), ReadTeamMembers(db)};
  });
  TStreamData& out = r.reply.Params();
  // The reply parameters are cleared before anything is written, so only this tree is sent.
  out.Clear();
  // The permission rows go inside a nested "PERMISSIONS" stream: an unkeyed count, then the rows,
  // closed by EndStream with this mark.
  const auto mark = out.BeginStream("PERMISSIONS");
  out.WriteInteger(static_cast<int32_t>(tree.permissions.size()));
  for (const TPrjUser& row : tree.permissions) row.WriteToStream(out);
  out.EndStream(mark);
  // The count includes the built-in team, which is not stored. With 3 stored teams, "TEAM_CNT" is
  // 4 and team 0 comes first.
  out.WriteInteger("TEAM_CNT", static_cast<int32_t>(tree.teams.size()) + 1);
  TTeamData coordinate;
  coordinate.TeamNo = 0;
  coordinate.TeamName = std::string(kCoordinateTeamName);
  coordinate.WriteToStream(out);
  for (const TTeamData& team : tree.teams) team.WriteToStream(out);
  out.WriteInteger("MEMBER_CNT", static_cast<int32_t>(tree.members.size()));
  for (const TTeamMemberData& member : tree.members) member.WriteToStream(out);
  r.reply.Reply();
}

// Lists the coordination containers and the project containers for the requested users and groups,
// as read by the requester. Before those lists it sends the deletions since "DEL_DATE" and the
// users' queue orders.
void SubCorGetPrjTasks(ProjRequest& r) {
  TStreamData& in = r.Params();
  ClassTaskQuery query;
  query.users = ReadNumberList(in.ReadLongString("USERS"), "USERS");
  query.groups = ReadNumberList(in.ReadLongString("GROUPS"), "GROUPS");
  query.reader = r.UserNo();
  const DateTime since = in.ReadDateTime("DEL_DATE");

  TStreamData& out = r.reply.Params();
  // One `now` is used for "NOW", for the stamp of an empty deletion list and for both task lists.
  const DateTime now = DateTime::Now();
  out.WriteDateTime("NOW", now);
  r.store.Read([&](TDBControl& db) {
    // A zero "DEL_DATE" skips the deletion lookup and sends an empty list stamped `now`. Otherwise
    // the list holds the deletions in coordination-project containers since that date.
    const DeletedList deleted =
        since.IsZero() ? DeletedList{now, {}}
                       : DeletedSince(db, DeletionScope::Containers(kCoordinationProject), since);
    const auto deleted_mark = out.BeginStream("DELETED");
    WriteDeletedList(out, deleted);
    out.EndStream(deleted_mark);
    // A copy of the query with `coordination` set. The two queries go to ReserveClassTasks in the
    // same order in which COORD_TASKS and PRJ_TASKS are written below.
    ClassTaskQuery coordination = query;
    coordination.coordination = true;
    ReserveClassTasks(out, db, {coordination, query});
    // The write order inside the read is fixed: DELETED, the reservation, the queue orders,
    // COORD_TASKS, then PRJ_TASKS.
    WriteQueueOrders(out, db, query.users);
    WriteClassTasks(out, "COORD_TASKS", db, coordination, now);
    WriteClassTasks(out, "PRJ_TASKS", db, query, now);
  });
  r.reply.Reply();
}

// Saves one user's queue orders under one parent container and can move coordination containers
// under a target in the same change. The reply carries nothing beyond success.
void SubCorReorderTask(ProjRequest& r) {
  // Named and unkeyed fields mixed: read in the order they were written.
  TStreamData& in = r.Params();
  // Every queue-order row below takes this user. A missing key gives -1 and is refused.
  const int32_t user = in.ReadInteger("USER_NO", -1);
  if (user < 0) Refuse("Refused: \"USER_NO\" " + std::to_string(user) + " is not a user number");
  ContainerRef parent;
  // Every entry shares this parent, given by "PARENT_TASKPRJNO" and "PARENT_TASKNO".
  parent.project = CheckContainerNo(in.ReadInteger("PARENT_TASKPRJNO", -1), "PARENT_TASKPRJNO");
  parent.container = CheckContainerNo(in.ReadInteger("PARENT_TASKNO", -1), "PARENT_TASKNO");
  // Each entry occupies at least kQueueEntryBytes, one boolean and three integers, which bounds
  // the count.
  const int32_t count = ReadCount(in, "CNT", kQueueEntryBytes);
  struct Entry {
    bool is_new = false;
    QueueOrder row;
  };
  std::vector<Entry> entries;
  for (int32_t i = 0; i < count && !in.AtEnd(); ++i) {
    Entry e;
    // Chooses between SaveQueueOrder for a new row and UpdateQueueOrder for an existing one.
    e.is_new = in.ReadBoolean();
    e.row.user = user;
    e.row.task.project = CheckContainerNo(in.ReadInteger(), "project");
    e.row.task.container = CheckContainerNo(in.ReadInteger(), "container");
    e.row.order = in.ReadInteger();
    e.row.parent = parent;
    entries.push_back(e);
  }

  // Coordination containers moved under a target container of the
  // coordination project, in request order, taking the orders 1, 2, ...
  TMoveTaskProc move;
  // With a count of zero or less, no target or items are read and `move` keeps its empty container
  // list.
  const int32_t moved = ReadCount(in, "MOVED_COORD_TASK_CNT", kAddrInfoBytes);
  if (moved > 0) {
    TTaskAddrInfo target;
    // The target address comes first, then the `moved` item addresses.
    target.ReadFromStream(in);
    for (int32_t i = 0; i < moved && !in.AtEnd(); ++i) {
      TTaskAddrInfo item;
      item.ReadFromStream(in);
      // Container numbers below 1 are refused before any change.
      if (item.No < 1) Refuse("Refused: container " + std::to_string(item.No) + " cannot be moved");
      move.containers.push_back(item.No);
    }
    // Both source and target use the group that CheckProject returns for the coordination project.
    const int32_t group = CheckProject(r, kCoordinationProject, "PRJNO");
    // The source is container 0 of the coordination project.
    move.source = {group, kCoordinationProject, 0};
    move.target = {group, kCoordinationProject, CheckContainerNo(target.No, "target")};
    move.target_parent_nos = target.AddrNos;
    move.target_order = 1;
    move.user_id = r.UserID();
  }

  // The queue orders and the move are one change: a refused move undoes both.
  struct MoveFailed {
    TMoveTaskProc::Outcome outcome;
  };
  // The trash is emptied after the change both on success and on each failure outcome.
  TrashBin trash(r.layout);
  try {
    r.store.Change([&](StoreTx& tx) {
      for (const Entry& e : entries) {
        if (e.is_new) {
          SaveQueueOrder(tx.Db(), e.row);
        } else {
          UpdateQueueOrder(tx.Db(), e.row);
        }
      }
      // Without containers to move, only the queue orders are written.
      if (move.containers.empty()) return;
      const TMoveTaskProc::Outcome outcome = move.Run(tx, r.layout, trash);
      // Throwing from inside the Change lambda keeps the change from committing. The catch below
      // turns the outcome into a reply.
      if (outcome != TMoveTaskProc::Outcome::kMoved) throw MoveFailed{outcome};
    });
  } catch (const MoveFailed& failed) {
    trash.Empty();
    switch (failed.outcome) {
      // A target that moved meanwhile is answered with kResultItemMissing, not refused.
      case TMoveTaskProc::Outcome::kTargetMoved:
        r.reply.Fail(kResultItemMissing);
        return;
      case TMoveTaskProc::Outcome::kIntoOwnSubtree:
        Refuse("Refused: the target lies inside a container being moved");
      default:
        Refuse("Refused: a container to move does not exist in the coordination project");
    }
  }
  trash.Empty();
  // The log message gives the count from Moved(), for example "3 moved".
  if (!move.containers.empty()) r.log.message = std::to_string(move.Moved()) + " moved";
  r.reply.Reply();
}

// Sends the place of each project in "PRJNOS", sorted by project number. With "PERMIT" set, it
// also sends the requester's permission rows for those projects.
void SubCorGetPermission(ProjRequest& r) {
  TStreamData& in = r.Params();
  const bool permit = in.ReadBoolean("PERMIT");
  const std::vector<int32_t> projects = ReadNumberList(in.ReadShortString("PRJNOS"), "PRJNOS");
  struct Answer {
    std::vector<ProjectPlace> places;
    std::vector<ProjectPermission> permissions;
  };
  const Answer answer = r.store.Read([&](TDBControl& db) {
    Answer a;
    a.places = ReadProjectPlaces(db, projects);
    // Permission rows are read only when "PERMIT" is set.
    if (permit) a.permissions = ReadUserPermissions(db, projects, r.UserNo());
    return a;
  });
  // The answer is const, so the places are copied before the sort by ascending project number.
  std::vector<ProjectPlace> places = answer.places;
  std::sort(places.begin(), places.end(),
            [](const ProjectPlace& a, const ProjectPlace& b) { return a.project < b.project; });

  TStreamData& out = r.reply.Params();
  out.WriteInteger("PRJCNT", static_cast<int32_t>(places.size()));
  for (const ProjectPlace& p : places) {
    out.WriteInteger(p.project);
    out.WriteInteger(p.group);
    out.WriteShortString(p.name);
    // A disabled place sends an empty address and port 0; its number, group and name are still
    // sent.
    out.WriteShortString(p.enabled ? p.address : std::string());
    out.WriteInteger(p.enabled ? p.port : 0);
  }
  // The "PERMITCNT" section exists only when "PERMIT" was set, so the reader must check the same
  // flag.
  if (permit) {
    out.WriteInteger("PERMITCNT", static_cast<int32_t>(answer.permissions.size()));
    for (const ProjectPermission& p : answer.permissions) {
      out.WriteInteger(p.project);
      p.row.WriteToStream(out);
    }
  }
  r.reply.Reply();
}

void SubCorNewTeam(ProjRequest& r) {
  const std::string name = r.Params().ReadLongString("TEAMNAME");
  // The size check runs before the change, so an oversized name never reaches the store.
  CheckTextSize(name, kTeamNameSize, "TEAMNAME");
  // AddTeam's result is sent back as "NO".
  const int32_t no = r.store.Change([&](StoreTx& tx) { return AddTeam(tx, name); });
  r.reply.Params().WriteInteger("NO", no);
  r.reply.Reply();
}

void SubCorRenameTeam(ProjRequest& r) {
  TStreamData& in = r.Params();
  const std::string name = in.ReadLongString("TEAMNAME");
  // A missing "NO" defaults to -1, which CheckItemNo rejects.
  const int32_t team = CheckItemNo(in.ReadInteger("NO", -1), "NO");
  CheckTextSize(name, kTeamNameSize, "TEAMNAME");
  r.store.Change([&](StoreTx& tx) { RenameTeam(tx.Db(), team, name); });
  r.reply.Reply();
}

void SubCorDeteteTeam(ProjRequest& r) {
  TStreamData& in = r.Params();
  const int32_t count = ReadCount(in, "CNT", kUnkeyedIntegerBytes);
  std::vector<int32_t> teams;
  // Every team number is checked before the change starts.
  for (int32_t i = 0; i < count && !in.AtEnd(); ++i) teams.push_back(CheckItemNo(in.ReadInteger(), "team"));
  if (ChangeEach(r, "CMD_COR_DeleteTeam", teams,
                 [](TDBControl& db, int32_t team) { DeleteTeam(db, team); })) {
    r.reply.Reply();
  }
}

void SubCorAddMember(ProjRequest& r) {
  TStreamData& in = r.Params();
  const int32_t team = ReadMemberTeam(in);
  const std::vector<int32_t> users = ReadUsers(in);
  // Each user gets a membership in `team`. A failure adds none of them.
  if (ChangeEach(r, "CMD_COR_AddMember", users, [team](TDBControl& db, int32_t user) {
        AddTeamMember(db, {team, user});
      })) {
    r.reply.Reply();
  }
}

void SubCorDeteteMember(ProjRequest& r) {
  const std::vector<int32_t> users = ReadUsers(r.Params());
  // A user who still owns coordination containers stays, without notice.
  if (ChangeEach(r, "CMD_COR_DeleteMember", users, [](TDBControl& db, int32_t user) {
        // CountOwnTasks decides per user, so in one request some users can be removed and others
        // kept.
        if (CountOwnTasks(db, user) == 0) RemoveTeamMember(db, user);
      })) {
    r.reply.Reply();
  }
}

void SubCorMoveMember(ProjRequest& r) {
  TStreamData& in = r.Params();
  const int32_t team = ReadMemberTeam(in);
  const std::vector<int32_t> users = ReadUsers(in);
  // Each user's membership is moved to `team` in one change.
  if (ChangeEach(r, "CMD_COR_MoveMember", users, [team](TDBControl& db, int32_t user) {
        MoveTeamMember(db, {team, user});
      })) {
    r.reply.Reply();
  }
}

}  // namespace ksl
