// Adding, listing, paging, reading, renaming and deleting logs, priorities, change checks.
#include "projsvc/handlers/handlers.h"

namespace ksl {

void SubPrjAddTaskLog(ProjRequest& r) { Unserved(r); }
void SubPrjGetLogList(ProjRequest& r) { Unserved(r); }
void SubPrjTaskLogPage(ProjRequest& r) { Unserved(r); }
void SubPrjGetLogContent(ProjRequest& r) { Unserved(r); }
void SubPrjDelLog(ProjRequest& r) { Unserved(r); }
void SubPrjRenameLog(ProjRequest& r) { Unserved(r); }
void SubPrjLogPriority(ProjRequest& r) { Unserved(r); }
void SubPrjChkLogChange(ProjRequest& r) { Unserved(r); }

}  // namespace ksl
