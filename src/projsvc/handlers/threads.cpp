// Log threads: reordering, and moving, copying and pasting logs, also to another project service.
#include "projsvc/handlers/handlers.h"

namespace ksl {

void SubPrjReorderLog(ProjRequest& r) { Unserved(r); }
void SubPrjReorderLogsByDate(ProjRequest& r) { Unserved(r); }
void SubPrjMovTaskLog(ProjRequest& r) { Unserved(r); }
void SubPrjCopyTaskLog(ProjRequest& r) { Unserved(r); }
void SubPrjPasteTaskAsLog(ProjRequest& r) { Unserved(r); }

}  // namespace ksl
