// CMD_SERVER requests from other services: logs moved or copied in, the expiry sweep.
#include "projsvc/handlers/handlers.h"

namespace ksl {

void SubSvrMoveTaskLog(ProjRequest& r) { Unserved(r); }
void SubSvrCopyTaskLog(ProjRequest& r) { Unserved(r); }
void SubSvrDelExpiredLog(ProjRequest& r) { UnservedNoReply(r); }

}  // namespace ksl
