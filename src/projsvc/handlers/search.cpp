// The container and log search across projects.
#include "projsvc/handlers/handlers.h"

namespace ksl {

void SubPrjSearchTaskLog(ProjRequest& r) { Unserved(r); }
void SubSchPrjList(ProjRequest& r) { Unserved(r); }
void SubSchGetResult(ProjRequest& r) { Unserved(r); }

}  // namespace ksl
