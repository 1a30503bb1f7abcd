// The project tree and container rows: loading, adding, deleting, moving, reordering, permission rows, the
// mini tree, wiping a project's files.
#include "store/containers.h"

#include <chrono>
#include <climits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "projsvc/handlers/common.h"
#include "projsvc/handlers/handlers.h"
#include "projsvc/transfers.h"
#include "records/project.h"
#include "records/task.h"
#include "shared/log.h"
#include "store/deletions.h"
#include "store/folders.h"
#include "store/history.h"
#include "store/moves.h"
#include "store/permissions.h"
#include "store/read_marks.h"
#include "store/store.h"

namespace ksl {
namespace {

// An unkeyed `TTaskAddrInfo` takes at least an integer and three empty long strings.
constexpr size_t kAddrInfoBytes = kUnkeyedIntegerBytes + 3 * 5;
// An unkeyed stream field takes at least its tag and length.
constexpr size_t kStreamBytes = 5;

// Container numbers of a request's list: unkeyed integers after a count.
std::vector<int32_t> ReadNumbers(TStreamData& in, std::string_view count_key, const char* what) {
  // Each entry is an unkeyed integer of at least 5 bytes; 0, the project itself, is accepted.
  const int32_t count = ReadCount(in, count_key, kUnkeyedIntegerBytes);
  std::vector<int32_t> numbers;
  for (int32_t i = 0; i < count && !in.AtEnd(); ++i)
    numbers.push_back(CheckContainerNo(in.ReadInteger(), what));
  return numbers;
}

}  // namespace

void SubPrjGetInfo(ProjRequest& r) {
  TStreamData& in = r.Params();
  const int32_t project = in.ReadInteger("PRJNO", -1);
  const int32_t group = in.ReadInteger("PARENT", -1);
  // A zero date marks a first load.
  const DateTime since = in.ReadDateTime("DEL_DATE");
  const ContainerRef ref = ResolveContainer(r, project, group, 0);

  // Written in place, stream inside stream: a large tree is never copied.
  TStreamData& out = r.reply.Params();
  const DateTime now = DateTime::Now();
  // The same `now` is used for the deleted list, the read flags and this "NOW" field.
  out.WriteDateTime("NOW", now);
  r.store.Read([&](TDBControl& db) {
    // A first look gets the reply's own time to send back next time.
    const DeletedList deleted =
        since.IsZero() ? DeletedList{now, {}} : DeletedSince(db, DeletionScope::Containers(group), since);
    const auto deleted_mark = out.BeginStream("DELETED");
    WriteDeletedList(out, deleted);
    out.EndStream(deleted_mark);

    const auto tasks_mark = out.BeginStream("TASKS");
    if (!WriteProjectInfoBlock(out, db, ref, {r.UserNo(), now})) {
      // The refusal is thrown inside Read, so the part of the reply already written is never sent
      // by the Reply below.
      Refuse("Refused: project " + std::to_string(project) + " does not exist");
    }
    out.EndStream(tasks_mark);
  });
  r.reply.Reply();
}

void SubPrjAddTask(ProjRequest& r) {
  TStreamData& in = r.Params();
  const uint16_t position = in.ReadWord("TASKPOS");
  const int32_t project = in.ReadInteger("PRJNO", -1);
  const int32_t group = in.ReadInteger("PARENT", -1);
  TStreamData info;
  in.ReadStream("INFO", info);
  AddTaskInput input;
  input.record.ReadFromStream(info);
  input.position = position;
  if (in.ReadBoolean("PRJ_VIEW")) {
    // The parent's names path comes from the database; its numbers path is
    // the client's view of where the parent is, to be checked.
    in.ReadLongString("ADDR");
    input.client_parent_nos = in.ReadLongString("ADDR_NO");
  }
  const ContainerRef ref = ResolveContainer(r, project, group, 0);
  CheckContainerNo(input.record.TreeParent, "TreeParent");
  // An order after INT32_MAX cannot be represented in int32, so that position is refused.
  if (position == static_cast<uint16_t>(TaskPos::kAfter) && input.record.TreeOrder == INT32_MAX) {
    Refuse("Refused: no position after TreeOrder " + std::to_string(INT32_MAX));
  }
  // Texts are checked before the change, so a long name is refused rather than cut.
  CheckContainerTexts(input.record);
  input.user_no = r.UserNo();
  input.user_id = r.UserID();

  AddTaskResult result;
  const auto message = [&] {
    // result.no holds whatever AddTask had set when the failure was thrown, or its default if it
    // set nothing.
    return "CMD_PRJ_AddTask - SQL Fail - Prj:" + std::to_string(project) +
           ", Parent Prj:" + std::to_string(group) + ", New Task:" + std::to_string(result.no) + " (" +
           input.record.Name + ")";
  };
  if (!RunReported(r, message, [&] {
        r.store.Change([&](StoreTx& tx) { AddTask(tx, r.layout, ref, input, result); });
      })) {
    return;
  }
  // A missing parent is answered with kResultItemMissing, and none of NO, LOGDATE, LOGCOUNT or
  // ORDER is written.
  if (!result.parent_found) {
    r.reply.Fail(kResultItemMissing);
    return;
  }
  TStreamData& out = r.reply.Params();
  out.WriteInteger("NO", result.no);
  out.WriteDateTime("LOGDATE", result.log_date);
  out.WriteInteger("LOGCOUNT", input.record.LogCount);
  out.WriteInteger("ORDER", result.order);
  r.reply.Reply();
}

void SubPrjDelTask(ProjRequest& r) {
  TStreamData& in = r.Params();
  const int32_t project = in.ReadInteger("PRJNO", -1);
  const int32_t group = in.ReadInteger("PARENT", -1);
  const int32_t task = in.ReadInteger("TASKNO", -1);
  const ContainerRef ref = ResolveContainer(r, project, group, task);
  // Container 0 is the project itself and cannot be deleted through this request.
  if (ref.IsProject()) Refuse("Refused: container 0 is the project itself");

  // Transfers of the container are aborted first; `busy` then stays held for the rest of the
  // handler, across the deletion.
  r.transfers.AbortContainerTransfers(project, task);
  TransferGuard busy(r.transfers, kTransferWrite, group, r.link, "", -1, -1, project);
  TrashBin trash(r.layout);
  const DeleteOutcome outcome =
      r.store.Change([&](StoreTx& tx) { return DeleteContainer(tx, r.layout, trash, ref); });
  // Runs only after Change has returned; if Change throws, the bin is not emptied here.
  trash.Empty();
  switch (outcome) {
    case DeleteOutcome::kMissing:
      r.reply.Fail(kResultItemMissing);
      return;
    case DeleteOutcome::kHasChildren:
      r.reply.Fail(kResultHasChildren);
      return;
    case DeleteOutcome::kDeleted:
      r.reply.Reply();
      return;
  }
}

void SubPrjMovTask(ProjRequest& r) {
  // Named and unkeyed fields mixed: read in the order they were written.
  TStreamData& in = r.Params();
  // The order below matters: named and unkeyed fields are mixed, and the unkeyed ones are read by
  // position.
  TMoveTaskProc proc;
  const int32_t source_group = in.ReadInteger("SRC_PNO", -1);
  const int32_t source_project = in.ReadInteger("SRC_PRJ", -1);
  const int32_t target_group = in.ReadInteger("TARGET_PNO", -1);
  const int32_t target_project = in.ReadInteger("TARGET_PRJ", -1);
  if (in.ReadBoolean("NEW_OWNER")) {
    Owner owner;
    owner.no = in.ReadInteger("OWNERNO");
    owner.id = in.ReadShortString("OWNERID");
    owner.group = in.ReadBoolean("GRPOWNER");
    proc.new_owner = owner;
  }
  proc.target_order = in.ReadInteger("Tar_Order", -1);
  TTaskAddrInfo target_parent;
  target_parent.ReadFromStream(in);
  const int32_t count = ReadCount(in, "CNT", kAddrInfoBytes);
  for (int32_t i = 0; i < count && !in.AtEnd(); ++i) {
    TTaskAddrInfo item;
    item.ReadFromStream(in);
    // 0 is the project itself and cannot be moved.
    if (item.No < 1) Refuse("Refused: container " + std::to_string(item.No) + " cannot be moved");
    proc.containers.push_back(item.No);
  }
  // target_order plus one slot per container must fit in int32. For example, INT32_MAX - 2 with 3
  // containers is refused.
  if (proc.target_order > INT32_MAX - static_cast<int32_t>(proc.containers.size())) {
    Refuse("Refused: \"Tar_Order\" " + std::to_string(proc.target_order) +
           " leaves no room for the containers");
  }
  // The source is resolved at the project level (container 0); the target is resolved at the
  // target parent's number.
  proc.source = ResolveContainer(r, source_project, source_group, 0);
  proc.target = ResolveContainer(r, target_project, target_group, target_parent.No);
  proc.target_parent_nos = target_parent.AddrNos;
  proc.user_id = r.UserID();

  // Within one group no folder changes group, so running transfers are left alone.
  if (source_group != target_group) {
    // Their folders move to the other group: cut off whoever reads or writes them.
    for (const int32_t no : proc.containers) {
      const std::vector<int32_t> moving = r.store.Read([&](TDBControl& db) {
        return ReadSubtreeNos(db, {source_group, source_project, no});
      });
      for (const int32_t each : moving) r.transfers.AbortContainerTransfers(source_project, each);
    }
  }
  TrashBin trash(r.layout);
  const TMoveTaskProc::Outcome outcome =
      r.store.Change([&](StoreTx& tx) { return proc.Run(tx, r.layout, trash); });
  trash.Empty();
  switch (outcome) {
    case TMoveTaskProc::Outcome::kMoved:
      r.log.message = std::to_string(proc.Moved()) + " moved";
      r.reply.Reply();
      return;
    case TMoveTaskProc::Outcome::kTargetMoved:
      r.reply.Fail(kResultItemMissing);
      return;
    case TMoveTaskProc::Outcome::kSourceMissing:
      // Refuse throws, so these cases never fall through past the switch.
      Refuse("Refused: a container to move does not exist in project " + std::to_string(source_project));
    case TMoveTaskProc::Outcome::kIntoOwnSubtree:
      Refuse("Refused: the target lies inside a container being moved");
  }
}

void SubPrjReorderSubtask(ProjRequest& r) {
  TStreamData& in = r.Params();
  const int32_t project = in.ReadInteger("PRJNO", -1);
  // "PARENT" is read only to advance; CheckProject takes the group from the project's row instead.
  in.ReadInteger("PARENT");
  const uint16_t order_type = in.ReadWord("ORDTYPE");
  const std::vector<int32_t> parents = ReadNumbers(in, "CNT", "container");
  const int32_t group = CheckProject(r, project, "PRJNO");
  std::vector<ContainerRef> skipped;
  r.store.Change([&](StoreTx& tx) {
    // Cleared inside the change body, so the list reflects only the run of the body that produced
    // the result.
    skipped.clear();
    for (const int32_t parent : parents) {
      const ContainerRef ref{group, project, parent};
      // A parent that no longer exists is skipped; the other parents are still reordered, and the
      // skipped ones are logged afterwards.
      if (!LockExisting(tx, ref)) {
        skipped.push_back(ref);
        continue;
      }
      ReorderChildren(tx.Db(), ref, order_type);
    }
  });
  ReportSkipped(r, "CMD_PRJ_ReorderSubTask", skipped);
  r.reply.Reply();
}

void SubPrjReorderTopTask(ProjRequest& r) {
  TStreamData& in = r.Params();
  // Pairs carry group 0 and are not resolved against a project row before their queue orders are
  // deleted.
  const std::vector<ContainerRef> items = ReadContainerPairs(in, "CNT");
  r.store.Change([&](StoreTx& tx) {
    for (const ContainerRef& item : items) DeleteQueueOrders(tx.Db(), item);
  });
  r.reply.Reply();
}

void SubPrjSaveTaskUsers(ProjRequest& r) {
  TStreamData& in = r.Params();
  PermissionItem item;
  item.project = in.ReadInteger("PrjNO", -1);
  item.ref_type = in.ReadByte("RefType");
  item.ref_no = in.ReadInteger("RefNO", -1);
  // Each entry takes at least a stream field's tag and length (5 bytes).
  const int32_t count = ReadCount(in, "CNT", kStreamBytes);
  std::vector<TPrjUser> rows;
  for (int32_t i = 0; i < count && !in.AtEnd(); ++i) {
    TStreamData one;
    // A stream that fails to read ends the list early.
    if (!in.ReadStream(one)) break;
    TPrjUser row;
    row.ReadFromStream(one);
    CheckTextSize(row.Permission, kPermissionColumnSize, "Permission");
    rows.push_back(std::move(row));
  }
  // Checks run after all rows are read, still before any change.
  CheckProject(r, item.project, "PrjNO");
  // A negative number would name every row of the project.
  CheckContainerNo(item.ref_no, "RefNO");
  // For example, a RefType above kRefMember is refused.
  if (item.ref_type > kRefMember)
    Refuse("Refused: \"RefType\" " + std::to_string(item.ref_type) + " is unknown");

  std::string failure = "CMD_PRJ_SaveTaskUsers - Delete Task Users Fail";
  if (!RunReported(
          r, [&] { return failure; },
          [&] {
            r.store.Change([&](StoreTx& tx) {
              // Set before each step, so the failure message names the step that threw: the delete
              // or the inserts.
              failure = "CMD_PRJ_SaveTaskUsers - Delete Task Users Fail";
              DeleteItemUsers(tx.Db(), item);
              failure = "CMD_PRJ_SavePermission - Insert Permission User Fail";
              for (const TPrjUser& row : rows) InsertPrjUser(tx.Db(), item.project, row);
              TouchUsersDate(tx.Db(), item.project, ChangeTimeNow());
            });
          })) {
    return;
  }
  r.reply.Reply();
}

void SubPrjSetMiniTree(ProjRequest& r) {
  TStreamData& in = r.Params();
  const int32_t project = in.ReadInteger("PRJNO", -1);
  const bool value = in.ReadBoolean("VALUE");
  const std::vector<int32_t> containers = ReadNumbers(in, "CNT", "container");
  const int32_t group = CheckProject(r, project, "PRJNO");
  std::string failure;
  if (!RunReported(
          r, [&] { return failure; },
          [&] {
            r.store.Change([&](StoreTx& tx) {
              for (const int32_t no : containers) {
                failure = "ExecSQL_SetMiniTreeTask TaskNo #" + std::to_string(no) + "- SQL Fail";
                // Container 0, or one SetMiniTree reports as missing, is refused from inside the
                // change, naming that container.
                if (no == 0 || !SetMiniTree(tx.Db(), {group, project, no}, value)) {
                  Refuse("Refused: container " + std::to_string(no) + " does not exist");
                }
              }
            });
          })) {
    return;
  }
  r.reply.Reply();
}

void SubPrjClearMiniTree(ProjRequest& r) {
  const int32_t project = r.Params().ReadInteger("PRJNO", -1);
  CheckProject(r, project, "PRJNO");
  // Clears the mini-tree setting across the whole project in one statement; no container list is
  // read.
  r.store.Change([&](StoreTx& tx) { ClearMiniTree(tx.Db(), project); });
  r.reply.Reply();
}

void SubPrjDelAllData(ProjRequest& r) {
  TStreamData& in = r.Params();
  const int32_t project = CheckContainerNo(in.ReadInteger("PRJNO", -1), "PRJNO");
  const int32_t group = CheckContainerNo(in.ReadInteger("PARENT", -1), "PARENT");
  // Only the files of a project that is gone or switched off, and only in
  // the group it belongs to: "PARENT" picks the folders that are deleted.
  r.store.Read([&](TDBControl& db) {
    // A project with a row must be in the named group and disabled; a project without a row passes
    // only when it is the group's own number.
    const std::optional<ProjectState> state = ReadProjectState(db, project);
    if (state) {
      if (state->group != group) {
        Refuse("Refused: project " + std::to_string(project) + " belongs to group " +
               std::to_string(state->group));
      }
      if (state->enabled) Refuse("Refused: project " + std::to_string(project) + " is enabled");
    } else if (project != group) {
      Refuse("Refused: sub-project " + std::to_string(project) + " has no row to check its group against");
    }
    // A whole group's files are wiped only when none of its projects is enabled.
    if (project == group && GroupHasEnabledProject(db, group)) {
      Refuse("Refused: group " + std::to_string(group) + " still has an enabled project");
    }
  });
  if (r.transfers.AbortProjectTransfers(group, project) > 0) {
    // The pause happens only when some transfer was actually aborted.
    std::this_thread::sleep_for(TProjTransProcs::kAbortSettle);
  }
  TrashBin trash(r.layout);
  // Deletes the project's store, rooted at container 0 in the checked group; the trash is emptied
  // once Change has returned.
  r.store.Change([&](StoreTx& tx) { DeleteProjectStore(tx, r.layout, trash, {group, project, 0}); });
  trash.Empty();
  r.reply.Reply();
}

}  // namespace ksl
