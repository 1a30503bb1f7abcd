// Shared and private categories and their containers.
#include "projsvc/handlers/handlers.h"

namespace ksl {

void SubPrjCateList(ProjRequest& r) { Unserved(r); }
void SubPrjAddCategory(ProjRequest& r) { Unserved(r); }
void SubPrjModifyCategory(ProjRequest& r) { Unserved(r); }
void SubPrjDeleteCategory(ProjRequest& r) { Unserved(r); }
void SubPrjCateTasks(ProjRequest& r) { Unserved(r); }
void SubPrjAddCateTasks(ProjRequest& r) { Unserved(r); }
void SubPrjClearCateTasks(ProjRequest& r) { Unserved(r); }
void SubPrjRemoveCateTasks(ProjRequest& r) { Unserved(r); }

}  // namespace ksl
