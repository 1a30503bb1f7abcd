// The request handlers of the project service, one function per
// sub-command, in one file per area (handlers/<area>.cpp). The dispatch
// tables (dispatch.cpp) register them. A handler file includes request.h,
// the store's operation headers and what it needs of shared/ and records/:
// never the database layer, and it builds no SQL (scripts/check_handlers.sh
// fails the test run when one does).
#pragma once

#include "projsvc/request.h"

namespace ksl {

// --- the project tree and container rows: loading, adding, deleting, moving, reordering, permission rows,
// the mini tree, wiping a project's files (containers.cpp)
void SubPrjGetInfo(ProjRequest& r);
void SubPrjAddTask(ProjRequest& r);
void SubPrjSaveTaskUsers(ProjRequest& r);
void SubPrjReorderSubtask(ProjRequest& r);
void SubPrjDelTask(ProjRequest& r);
void SubPrjMovTask(ProjRequest& r);
void SubPrjReorderTopTask(ProjRequest& r);
void SubPrjSetMiniTree(ProjRequest& r);
void SubPrjClearMiniTree(ProjRequest& r);
void SubPrjDelAllData(ProjRequest& r);

// --- changes of container properties (rename, bulk owner, colour, icon and coordinator changes, several
// fields at once), the change log and history (history.cpp)
void SubPrjTaskRename(ProjRequest& r);
void SubPrjMultiTaskOwner(ProjRequest& r);
void SubPrjMultiTaskColor(ProjRequest& r);
void SubPrjMultiTaskIcon(ProjRequest& r);
void SubPrjMultiTaskCoordinator(ProjRequest& r);
void SubPrjModMultiTasks(ProjRequest& r);
void SubPrjClearChanges(ProjRequest& r);
void SubPrjLoadTaskHistory(ProjRequest& r);
void SubPrjDelTaskHistory(ProjRequest& r);

// --- adding, listing, paging, reading, renaming and deleting logs, priorities, change checks (logs.cpp)
void SubPrjAddTaskLog(ProjRequest& r);
void SubPrjGetLogList(ProjRequest& r);
void SubPrjTaskLogPage(ProjRequest& r);
void SubPrjGetLogContent(ProjRequest& r);
void SubPrjDelLog(ProjRequest& r);
void SubPrjRenameLog(ProjRequest& r);
void SubPrjLogPriority(ProjRequest& r);
void SubPrjChkLogChange(ProjRequest& r);

// --- attachments and bodies: downloading, replacing and listing them (log_files.cpp)
void SubPrjGetLogFile(ProjRequest& r);
void SubPrjModifyLog(ProjRequest& r);
void SubPrjChgLogAttach(ProjRequest& r);
void SubPrjLogAttachList(ProjRequest& r);

// --- log threads: reordering, and moving, copying and pasting logs, also to another project service
// (threads.cpp)
void SubPrjReorderLog(ProjRequest& r);
void SubPrjReorderLogsByDate(ProjRequest& r);
void SubPrjMovTaskLog(ProjRequest& r);
void SubPrjCopyTaskLog(ProjRequest& r);
void SubPrjPasteTaskAsLog(ProjRequest& r);

// --- shared and private categories and their containers (categories.cpp)
void SubPrjCateList(ProjRequest& r);
void SubPrjAddCategory(ProjRequest& r);
void SubPrjModifyCategory(ProjRequest& r);
void SubPrjDeleteCategory(ProjRequest& r);
void SubPrjCateTasks(ProjRequest& r);
void SubPrjAddCateTasks(ProjRequest& r);
void SubPrjClearCateTasks(ProjRequest& r);
void SubPrjRemoveCateTasks(ProjRequest& r);

// --- marking containers and logs as read (read_marks.cpp)
void SubPrjMarkTaskAsRead(ProjRequest& r);
void SubPrjMarkLogAsRead(ProjRequest& r);

// --- the coordination tree, coordination containers, teams and members (coordination.cpp)
void SubCorGetTree(ProjRequest& r);
void SubCorGetPrjTasks(ProjRequest& r);
void SubCorReorderTask(ProjRequest& r);
void SubCorGetPermission(ProjRequest& r);
void SubCorNewTeam(ProjRequest& r);
void SubCorRenameTeam(ProjRequest& r);
void SubCorDeteteTeam(ProjRequest& r);
void SubCorAddMember(ProjRequest& r);
void SubCorDeteteMember(ProjRequest& r);
void SubCorMoveMember(ProjRequest& r);

// --- the container and log search across projects (search.cpp)
void SubPrjSearchTaskLog(ProjRequest& r);
void SubSchPrjList(ProjRequest& r);
void SubSchGetResult(ProjRequest& r);

// --- CMD_SERVER requests from other services: logs moved or copied in, the expiry sweep (server.cpp)
void SubSvrMoveTaskLog(ProjRequest& r);
void SubSvrCopyTaskLog(ProjRequest& r);
void SubSvrDelExpiredLog(ProjRequest& r);

}  // namespace ksl
