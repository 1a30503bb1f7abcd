// Log requests: adding, listing, reading, changing and deleting logs and
// their attachments, and the log threads.
#include "projsvc/handlers.h"

namespace ksl {

// Each log handler here answers through Unserved with a failed result and cleared parameters; no
// log, attachment or thread is read or written.
void SubPrjAddTaskLog(ProjRequest& r) { Unserved(r); }
void SubPrjGetLogList(ProjRequest& r) { Unserved(r); }
void SubPrjGetLogContent(ProjRequest& r) { Unserved(r); }
// No file bytes are sent back; the reply carries only the failed result.
void SubPrjGetLogFile(ProjRequest& r) { Unserved(r); }
void SubPrjDelLog(ProjRequest& r) { Unserved(r); }
void SubPrjModifyLog(ProjRequest& r) { Unserved(r); }
void SubPrjReorderLog(ProjRequest& r) { Unserved(r); }
void SubPrjMovTaskLog(ProjRequest& r) { Unserved(r); }
void SubPrjChgLogAttach(ProjRequest& r) { Unserved(r); }
void SubPrjLogAttachList(ProjRequest& r) { Unserved(r); }
// A change check always answers failed, never "unchanged".
void SubPrjChkLogChange(ProjRequest& r) { Unserved(r); }
void SubPrjTaskLogPage(ProjRequest& r) { Unserved(r); }
void SubPrjReorderLogsByDate(ProjRequest& r) { Unserved(r); }
void SubPrjLogPriority(ProjRequest& r) { Unserved(r); }
void SubPrjCopyTaskLog(ProjRequest& r) { Unserved(r); }
void SubPrjPasteTaskAsLog(ProjRequest& r) { Unserved(r); }
void SubPrjRenameLog(ProjRequest& r) { Unserved(r); }

}  // namespace ksl
