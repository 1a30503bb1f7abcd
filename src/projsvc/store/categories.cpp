/*
 * Statements that remove category links from tblCategoryTask, either for one container or for
 * every container listed in a move's table.
 */
#include "projsvc/store/categories.h"

#include <string>

#include "db/dbcontrol.h"
#include "projsvc/store/move_set.h"

namespace ksl {

void DeleteCategoryTaskRows(TDBControl& db, const ContainerRef& ref) {
  db.SetSQL("delete from tblCategoryTask where PrjNo=:PrjNo and TaskNo=:TaskNo");
  db.SetParam("PrjNo", ref.project);
  db.SetParam("TaskNo", ref.container);
  db.ExecSQL();
}

void DeleteMovedCategoryLinks(TDBControl& db, const MoveSet& move) {
  // Links are matched by each moved container's old number, the one it had in the project it
  // leaves.
  db.SetSQL(std::string("delete c from tblCategoryTask c join ") + kMovedTable + " m on c.TaskNo=m.OldNo");
  db.AddSQL("where c.PrjNo=:SRC_PRJ");
  db.SetParam("SRC_PRJ", move.from.project);
  db.ExecSQL();
}

}  // namespace ksl
