// Category and read-mark requests.
#include "projsvc/handlers.h"

namespace ksl {

// Each category and read-mark handler here changes nothing and answers through Unserved: a failed
// result with its parameters cleared.
void SubPrjCateTasks(ProjRequest& r) { Unserved(r); }
void SubPrjAddCategory(ProjRequest& r) { Unserved(r); }
void SubPrjModifyCategory(ProjRequest& r) { Unserved(r); }
void SubPrjDeleteCategory(ProjRequest& r) { Unserved(r); }
void SubPrjCateList(ProjRequest& r) { Unserved(r); }
void SubPrjAddCateTasks(ProjRequest& r) { Unserved(r); }
void SubPrjClearCateTasks(ProjRequest& r) { Unserved(r); }
void SubPrjRemoveCateTasks(ProjRequest& r) { Unserved(r); }
// Read marks are refused the same way, so a read state never changes through these requests.
void SubPrjMarkTaskAsRead(ProjRequest& r) { Unserved(r); }
void SubPrjMarkLogAsRead(ProjRequest& r) { Unserved(r); }

}  // namespace ksl
