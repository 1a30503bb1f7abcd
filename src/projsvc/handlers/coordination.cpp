// The coordination tree, coordination containers, teams and members.
#include "projsvc/handlers/handlers.h"

namespace ksl {

void SubCorGetTree(ProjRequest& r) { Unserved(r); }
void SubCorGetPrjTasks(ProjRequest& r) { Unserved(r); }
void SubCorReorderTask(ProjRequest& r) { Unserved(r); }
void SubCorGetPermission(ProjRequest& r) { Unserved(r); }
void SubCorNewTeam(ProjRequest& r) { Unserved(r); }
void SubCorRenameTeam(ProjRequest& r) { Unserved(r); }
void SubCorDeteteTeam(ProjRequest& r) { Unserved(r); }
void SubCorAddMember(ProjRequest& r) { Unserved(r); }
void SubCorDeteteMember(ProjRequest& r) { Unserved(r); }
void SubCorMoveMember(ProjRequest& r) { Unserved(r); }

}  // namespace ksl
