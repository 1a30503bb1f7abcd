// CMD_SERVER requests from other services: log transfers between project
// servers and the expiry sweep. The two monitor requests are answered by
// TSockProjSvr itself.
#include "projsvc/handlers.h"

namespace ksl {

void SubSvrMoveTaskLog(ProjRequest& r) { Unserved(r); }
void SubSvrCopyTaskLog(ProjRequest& r) { Unserved(r); }
void SubSvrDelExpiredLog(ProjRequest& r) { UnservedNoReply(r); }

}  // namespace ksl
