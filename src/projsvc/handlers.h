// The request handlers of the project service, one function per
// sub-command, grouped by area (one source file each). The dispatch tables
// in dispatch.cpp register them.
//
// Until its request is served, a handler answers through Unserved() (or
// UnservedNoReply() for the two requests whose callers wait for no reply):
// the runner's log line goes out at level 3 and no client is left waiting.
#pragma once

#include "projsvc/dispatch.h"

namespace ksl {

// Answers Result 255 with empty parameters and makes the runner's line say
// the request is not served, at level 3.
void Unserved(ProjRequest& r);
// The same line, without a reply.
void UnservedNoReply(ProjRequest& r);

// The message of the runner's line for a request this version does not serve.
inline constexpr const char* kUnservedMessage = "Not served by this version of the service";

// --- containers (handlers_containers.cpp)
void SubPrjGetInfo(ProjRequest& r);
void SubPrjAddTask(ProjRequest& r);
void SubPrjSaveTaskUsers(ProjRequest& r);
void SubPrjReorderSubtask(ProjRequest& r);
void SubPrjMultiTaskOwner(ProjRequest& r);
void SubPrjDelTask(ProjRequest& r);
void SubPrjMovTask(ProjRequest& r);
void SubPrjMultiTaskColor(ProjRequest& r);
void SubPrjModMultiTasks(ProjRequest& r);
void SubPrjTaskRename(ProjRequest& r);
void SubPrjClearChanges(ProjRequest& r);
void SubPrjMultiTaskIcon(ProjRequest& r);
void SubPrjDelAllData(ProjRequest& r);
void SubPrjReorderTopTask(ProjRequest& r);
void SubPrjSetMiniTree(ProjRequest& r);
void SubPrjClearMiniTree(ProjRequest& r);
void SubPrjMultiTaskCoordinator(ProjRequest& r);
void SubPrjLoadTaskHistory(ProjRequest& r);
void SubPrjDelTaskHistory(ProjRequest& r);

// --- logs and attachments (handlers_logs.cpp)
void SubPrjAddTaskLog(ProjRequest& r);
void SubPrjGetLogList(ProjRequest& r);
void SubPrjGetLogContent(ProjRequest& r);
void SubPrjGetLogFile(ProjRequest& r);
void SubPrjDelLog(ProjRequest& r);
void SubPrjModifyLog(ProjRequest& r);
void SubPrjReorderLog(ProjRequest& r);
void SubPrjMovTaskLog(ProjRequest& r);
void SubPrjChgLogAttach(ProjRequest& r);
void SubPrjLogAttachList(ProjRequest& r);
void SubPrjChkLogChange(ProjRequest& r);
void SubPrjTaskLogPage(ProjRequest& r);
void SubPrjReorderLogsByDate(ProjRequest& r);
void SubPrjLogPriority(ProjRequest& r);
void SubPrjCopyTaskLog(ProjRequest& r);
void SubPrjPasteTaskAsLog(ProjRequest& r);
void SubPrjRenameLog(ProjRequest& r);

// --- categories and read marks (handlers_categories.cpp)
void SubPrjCateTasks(ProjRequest& r);
void SubPrjAddCategory(ProjRequest& r);
void SubPrjModifyCategory(ProjRequest& r);
void SubPrjDeleteCategory(ProjRequest& r);
void SubPrjCateList(ProjRequest& r);
void SubPrjAddCateTasks(ProjRequest& r);
void SubPrjClearCateTasks(ProjRequest& r);
void SubPrjRemoveCateTasks(ProjRequest& r);
void SubPrjMarkTaskAsRead(ProjRequest& r);
void SubPrjMarkLogAsRead(ProjRequest& r);

// --- coordination (handlers_coordination.cpp)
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

// --- search (handlers_search.cpp)
void SubPrjSearchTaskLog(ProjRequest& r);
void SubSchPrjList(ProjRequest& r);
void SubSchGetResult(ProjRequest& r);

// --- server maintenance and service-to-service calls (handlers_server.cpp)
void SubSvrMoveTaskLog(ProjRequest& r);
void SubSvrCopyTaskLog(ProjRequest& r);
void SubSvrDelExpiredLog(ProjRequest& r);

}  // namespace ksl
