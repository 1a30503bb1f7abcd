// Category links of containers (tblCategoryTask). The category requests add
// their operations here; container deletion and moves need the clean-up.
//
// Functions take the connection a ProjStore lends (see store.h); statement
// failures throw DbError.
#pragma once

#include "projsvc/store/refs.h"

namespace ksl {

class TDBControl;
struct MoveSet;

// Takes the container out of every category of its project.
void DeleteCategoryTaskRows(TDBControl& db, const ContainerRef& ref);

// Takes the containers of a move out of every category of the project they
// leave (categories belong to one project).
void DeleteMovedCategoryLinks(TDBControl& db, const MoveSet& move);

}  // namespace ksl
