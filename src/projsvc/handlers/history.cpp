// Changes of container properties (rename, bulk owner, colour, icon and coordinator changes, several fields
// at once), the change log and history.
#include "projsvc/handlers/handlers.h"

namespace ksl {

void SubPrjTaskRename(ProjRequest& r) { Unserved(r); }
void SubPrjMultiTaskOwner(ProjRequest& r) { Unserved(r); }
void SubPrjMultiTaskColor(ProjRequest& r) { Unserved(r); }
void SubPrjMultiTaskIcon(ProjRequest& r) { Unserved(r); }
void SubPrjMultiTaskCoordinator(ProjRequest& r) { Unserved(r); }
void SubPrjModMultiTasks(ProjRequest& r) { Unserved(r); }
void SubPrjClearChanges(ProjRequest& r) { UnservedNoReply(r); }
void SubPrjLoadTaskHistory(ProjRequest& r) { Unserved(r); }
void SubPrjDelTaskHistory(ProjRequest& r) { Unserved(r); }

}  // namespace ksl
