// The project tree and container rows: loading, adding, deleting, moving, reordering, permission rows, the
// mini tree, wiping a project's files.
#include "projsvc/handlers/handlers.h"

namespace ksl {

void SubPrjGetInfo(ProjRequest& r) { Unserved(r); }
void SubPrjAddTask(ProjRequest& r) { Unserved(r); }
void SubPrjSaveTaskUsers(ProjRequest& r) { Unserved(r); }
void SubPrjReorderSubtask(ProjRequest& r) { Unserved(r); }
void SubPrjDelTask(ProjRequest& r) { Unserved(r); }
void SubPrjMovTask(ProjRequest& r) { Unserved(r); }
void SubPrjReorderTopTask(ProjRequest& r) { Unserved(r); }
void SubPrjSetMiniTree(ProjRequest& r) { Unserved(r); }
void SubPrjClearMiniTree(ProjRequest& r) { Unserved(r); }
void SubPrjDelAllData(ProjRequest& r) { Unserved(r); }

}  // namespace ksl
