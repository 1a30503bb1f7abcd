// Search requests.
#include "projsvc/handlers.h"

namespace ksl {

// All three search requests get a failed reply without results.
void SubPrjSearchTaskLog(ProjRequest& r) { Unserved(r); }
void SubSchPrjList(ProjRequest& r) { Unserved(r); }
void SubSchGetResult(ProjRequest& r) { Unserved(r); }

}  // namespace ksl
