// Attachments and bodies: downloading, replacing and listing them.
#include "projsvc/handlers/handlers.h"

namespace ksl {

void SubPrjGetLogFile(ProjRequest& r) { Unserved(r); }
void SubPrjModifyLog(ProjRequest& r) { Unserved(r); }
void SubPrjChgLogAttach(ProjRequest& r) { Unserved(r); }
void SubPrjLogAttachList(ProjRequest& r) { Unserved(r); }

}  // namespace ksl
