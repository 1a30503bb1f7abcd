// Container requests: the tree, properties, owners, moves, history.
#include "projsvc/handlers.h"

namespace ksl {

// Every container handler here except SubPrjClearChanges answers through Unserved with a failed
// result and empty parameters, so no tree, owner, order or history data is changed or returned.
void SubPrjGetInfo(ProjRequest& r) { Unserved(r); }
void SubPrjAddTask(ProjRequest& r) { Unserved(r); }
void SubPrjSaveTaskUsers(ProjRequest& r) { Unserved(r); }
void SubPrjReorderSubtask(ProjRequest& r) { Unserved(r); }
void SubPrjMultiTaskOwner(ProjRequest& r) { Unserved(r); }
void SubPrjDelTask(ProjRequest& r) { Unserved(r); }
void SubPrjMovTask(ProjRequest& r) { Unserved(r); }
void SubPrjMultiTaskColor(ProjRequest& r) { Unserved(r); }
void SubPrjModMultiTasks(ProjRequest& r) { Unserved(r); }
void SubPrjTaskRename(ProjRequest& r) { Unserved(r); }
// The only one here using UnservedNoReply: the error is recorded for the request log, but no reply
// packet goes back.
void SubPrjClearChanges(ProjRequest& r) { UnservedNoReply(r); }
void SubPrjMultiTaskIcon(ProjRequest& r) { Unserved(r); }
// Nothing is deleted; the caller only gets the failed result.
void SubPrjDelAllData(ProjRequest& r) { Unserved(r); }
void SubPrjReorderTopTask(ProjRequest& r) { Unserved(r); }
void SubPrjSetMiniTree(ProjRequest& r) { Unserved(r); }
void SubPrjClearMiniTree(ProjRequest& r) { Unserved(r); }
void SubPrjMultiTaskCoordinator(ProjRequest& r) { Unserved(r); }
void SubPrjLoadTaskHistory(ProjRequest& r) { Unserved(r); }
void SubPrjDelTaskHistory(ProjRequest& r) { Unserved(r); }

}  // namespace ksl
