/*
 * Moves logs within one container's log list and renumbers its threads, inside a StoreTx. A log's
 * place is ref_num (its thread), ans_num (its order in the thread) and step (its reply depth), so
 * a log's replies are the run of logs after it that are deeper. ReorderLogThread reads both logs'
 * places, collects the moved log with its replies, opens room by shifting threads or answers, then
 * writes each moved log's new place. TReorderTaskLogProc::Run renumbers the top-level threads of
 * the non-manifest list in two passes. Both lock the container first and stop when it is missing.
 */
#include "store/threads.h"

#include <algorithm>
#include <string>
#include <vector>

#include "db/dbcontrol.h"
#include "records/icons.h"
#include "records/log.h"
#include "store/containers.h"
#include "store/logs.h"
#include "store/store.h"

namespace ksl {
namespace {

struct ThreadLog {
  int32_t no = 0;
  int32_t ans_num = 0;
  int32_t step = 0;
};

// The logs of a thread of the list from ans_num `from` on, by ans_num and
// step.
std::vector<ThreadLog> ReadThreadFrom(TDBControl& db, const LogReorder& r, int32_t ref_num, int32_t from) {
  // Ordering by No after ans_num and step keeps equal places in a fixed order.
  db.SetSQL("select No, ans_num, step from tblTaskLog");
  db.AddSQL("where PrjNo=:PRJNO and TaskNo=:TASKNO and Manifest=:MANIFEST and ref_num=:REF_NUM");
  db.AddSQL("and :ANS_NUM <= ans_num order by ans_num, step, No");
  db.SetParam("PRJNO", r.at.project);
  db.SetParam("TASKNO", r.at.container);
  db.SetParam("MANIFEST", r.manifest ? 1 : 0);
  db.SetParam("REF_NUM", ref_num);
  db.SetParam("ANS_NUM", from);
  std::vector<ThreadLog> logs;
  db.ForEachRow([&logs](const DbRow& row) {
    logs.push_back({row[0].AsInteger(), row[1].AsInteger(), row[2].AsInteger()});
  });
  return logs;
}

// Every thread of the list whose number is at least `from` moves up by one.
void ShiftThreads(TDBControl& db, const LogReorder& r, int32_t from) {
  // Matches every log of those threads, replies included: with from 3, threads 3 and 4 become 4
  // and 5 and number 3 is free.
  db.SetSQL("update tblTaskLog set ref_num=ref_num+1");
  db.AddSQL("where PrjNo=:PRJNO and TaskNo=:TASKNO and :REF_NUM <= ref_num and Manifest=:MANIFEST");
  db.SetParam("PRJNO", r.at.project);
  db.SetParam("TASKNO", r.at.container);
  db.SetParam("REF_NUM", from);
  db.SetParam("MANIFEST", r.manifest ? 1 : 0);
  db.ExecSQL();
}

void SetLogPosition(TDBControl& db, const LogRef& ref, const TTaskLogHeadRefNum& place) {
  db.SetSQL("update tblTaskLog set ref_num=:REF_NUM, ans_num=:ANS_NUM, step=:STEP, Priority=:PRIORITY");
  db.AddSQL("where PrjNo=:PRJNO and TaskNo=:TASKNO and No=:LOGNO");
  db.SetParam("REF_NUM", place.ref_num);
  db.SetParam("ANS_NUM", place.ans_num);
  db.SetParam("STEP", place.step);
  db.SetParam("PRIORITY", int32_t{place.Priority});
  db.SetParam("PRJNO", ref.at.project);
  db.SetParam("TASKNO", ref.at.container);
  db.SetParam("LOGNO", ref.log);
  db.ExecSQL();
}

// weight is StatusOrderKey(priority, 0), the key a priority sort compares.
struct ThreadHead {
  int32_t ref_num = 0;
  int8_t priority = 0;
  int32_t weight = 0;
};

}  // namespace

ReorderOutcome ReorderLogThread(StoreTx& tx, const LogReorder& r) {
  TDBControl& db = tx.Db();
  // The container is locked before any place is read.
  if (!LockLogContainer(tx, r.at)) return ReorderOutcome::kMissing;
  const TTaskLogHeadRefNum moved = ReadLogPosition(db, {r.at, r.moved});
  const TTaskLogHeadRefNum target = ReadLogPosition(db, {r.at, r.target});
  // A negative No from ReadLogPosition stands for a log that was not found.
  if (moved.No < 0 || target.No < 0) return ReorderOutcome::kMissing;
  if (moved.Manifest != r.manifest || target.Manifest != r.manifest) return ReorderOutcome::kOtherList;

  // The moved log and its replies: from the moved log on, until a log that
  // is not deeper than it.
  std::vector<ThreadLog> subtree;
  // With the moved log at ans_num 2, step 1, followed by logs of step 2, 3 and then 1, the subtree
  // is the first three; the step-1 log ends it.
  for (const ThreadLog& log : ReadThreadFrom(db, r, moved.ref_num, moved.ans_num)) {
    if (subtree.empty()) {
      if (log.no == r.moved) subtree.push_back(log);
      continue;
    }
    if (log.step <= moved.step) break;
    subtree.push_back(log);
  }
  if (subtree.empty()) return ReorderOutcome::kMissing;
  for (const ThreadLog& log : subtree) {
    // A log cannot become a reply to, or move beside, one of its own replies.
    if (log.no == r.target) return ReorderOutcome::kIntoOwnSubtree;
  }

  TTaskLogHeadRefNum place;
  place.Priority = moved.Priority;
  switch (r.type) {
    case ReorderType::kDown:
      // The moved thread takes the target's number; the target's thread and those above it move up
      // by one.
      ShiftThreads(db, r, target.ref_num);
      place.ref_num = target.ref_num;
      break;
    case ReorderType::kUp:
      ShiftThreads(db, r, target.ref_num + 1);
      place.ref_num = target.ref_num + 1;
      break;
    case ReorderType::kReply:
      // Opens one answer slot per subtree log right after the target, so the moved logs come
      // before the target's earlier replies; they take the target's priority.
      ShiftAnswers(db, r.at, {target.ref_num, target.ans_num + 1, static_cast<int32_t>(subtree.size())});
      place.ref_num = target.ref_num;
      place.ans_num = target.ans_num + 1;
      place.step = target.step + 1;
      place.Priority = target.Priority;
      break;
  }
  // Keeps relative depth: moved step 1 under a target of step 2 gives place step 3, a shift of 2,
  // so steps 1, 2, 3 become 3, 4, 5.
  const int32_t step_shift = place.step - moved.step;
  for (size_t i = 0; i < subtree.size(); ++i) {
    TTaskLogHeadRefNum each = place;
    // The subtree gets consecutive answer numbers from the place on, in the order it was read.
    each.ans_num = place.ans_num + static_cast<int32_t>(i);
    each.step = subtree[i].step + step_shift;
    SetLogPosition(db, {r.at, subtree[i].no}, each);
  }
  return ReorderOutcome::kMoved;
}

int32_t TReorderTaskLogProc::Run(StoreTx& tx) {
  TDBControl& db = tx.Db();
  // -1 tells the caller the container was not found.
  if (!LockLogContainer(tx, at_)) return -1;
  const int32_t p = MaxRefNum(db, at_, false);

  db.SetSQL("select ref_num, Priority from tblTaskLog");
  // Only thread heads (ans_num 0) of the non-manifest list are ordered; their replies follow them
  // through ref_num.
  db.AddSQL("where PrjNo=:PRJNO and TaskNo=:TASKNO and ans_num=0 and Manifest=0");
  db.AddSQL(order_type_ == kByCreation ? "order by Cdate, ref_num" : "order by ref_num");
  db.SetParam("PRJNO", at_.project);
  db.SetParam("TASKNO", at_.container);
  std::vector<ThreadHead> heads;
  db.ForEachRow([&heads](const DbRow& row) {
    const auto priority = static_cast<int8_t>(row[1].AsInteger());
    heads.push_back({row[0].AsInteger(), priority, StatusOrderKey(priority, 0)});
  });
  // stable_sort puts higher weights first and keeps the number order among equal weights.
  if (order_type_ == kByPriority) {
    std::stable_sort(heads.begin(), heads.end(),
                     [](const ThreadHead& a, const ThreadHead& b) { return a.weight > b.weight; });
  }

  // Above every number in use first, so no two threads ever share one; then
  // down to 1..n.
  int32_t renumbered = 0;
  // With p 5 and heads 2, 5, 3 the first pass gives 6, 7, 8 and the subtraction below gives 1, 2,
  // 3.
  for (size_t i = 0; i < heads.size(); ++i) {
    const int32_t wanted = p + static_cast<int32_t>(i) + 1;
    if (heads[i].ref_num == wanted) continue;
    db.SetSQL("update tblTaskLog set ref_num=:NEW_REF_NUM");
    db.AddSQL("where PrjNo=:PRJNO and TaskNo=:TASKNO and ref_num=:OLD_REF_NUM and Manifest=0");
    db.SetParam("NEW_REF_NUM", wanted);
    db.SetParam("PRJNO", at_.project);
    db.SetParam("TASKNO", at_.container);
    db.SetParam("OLD_REF_NUM", heads[i].ref_num);
    db.ExecSQL();
    ++renumbered;
  }
  // Takes p off the number of every log of the non-manifest list.
  db.SetSQL(
      "update tblTaskLog set ref_num=ref_num-:AMOUNT where PrjNo=:PRJNO and TaskNo=:TASKNO and Manifest=0");
  db.SetParam("AMOUNT", p);
  db.SetParam("PRJNO", at_.project);
  db.SetParam("TASKNO", at_.container);
  db.ExecSQL();
  UpdateLogDate(db, at_, ChangeTimeNow());
  // The count is of threads moved in the first pass.
  return renumbered;
}

}  // namespace ksl
