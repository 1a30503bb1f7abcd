// Marking containers and logs as read.
#include "projsvc/handlers/handlers.h"

namespace ksl {

void SubPrjMarkTaskAsRead(ProjRequest& r) { Unserved(r); }
void SubPrjMarkLogAsRead(ProjRequest& r) { Unserved(r); }

}  // namespace ksl
