/*
 * Keeps tblFavouriteLink rows in step with container deletions and moves. It deletes a container's
 * links, rewrites the address prefix of links under a moved place, sets one container's address,
 * and renumbers links through the moved-set table. Each address is stored twice, as Hierarchy text
 * and as Hierarchy_Nos, and both are rewritten together.
 */
#include "store/favourites.h"

#include <string>

#include "db/dbcontrol.h"
#include "store/move_set.h"

namespace ksl {

void DeleteContainerLinks(TDBControl& db, const ContainerRef& ref) {
  // Only links of the container link type are removed; other link types on the same project and
  // task stay.
  db.SetSQL("delete from tblFavouriteLink where PrjNo=:PRJNO and TaskNo=:TASKNO and LinkType=:LINKTYPE");
  db.SetParam("PRJNO", ref.project);
  db.SetParam("TASKNO", ref.container);
  db.SetParam("LINKTYPE", kContainerLink);
  db.ExecSQL();
}

void MoveFavouriteAddresses(TDBControl& db, const PlaceChange& change) {
  db.SetSQL("update tblFavouriteLink set PrjPNo=:NEW_PRJPNO, PrjNo=:NEW_PRJNO");
  // SUBSTRING is 1-based, so starting at the old length + 1 keeps what follows the old prefix. For
  // example, old addr_nos "3.7" and row "3.7.12" with new "5.1" become "5.1" + ".12".
  db.AddSQL(",Hierarchy=CONCAT(:NEW_HIERARCHY, SUBSTRING(Hierarchy, :HIERARCHY_LENTH))");
  db.AddSQL(",Hierarchy_Nos=CONCAT(:NEW_HIERARCHYNO, SUBSTRING(Hierarchy_Nos, :NO_LENTH))");
  // INSTR(...)=1 selects the rows whose number address begins with the old one, within the source
  // group and project.
  db.AddSQL("where PrjPNo=:SRC_PRJPNO and PrjNo=:SRC_PRJNO and INSTR(Hierarchy_Nos, :SRC_ADDRNO)=1");
  // With skip_self set, the moving container's own link is left out of the prefix rewrite.
  if (change.skip_self) {
    db.AddSQL("and TaskNo<>:TASKNO");
    db.SetParam("TASKNO", change.from.container);
  }
  db.SetParam("NEW_PRJPNO", change.to.group);
  db.SetParam("NEW_PRJNO", change.to.project);
  db.SetParam("NEW_HIERARCHY", change.new_place.address);
  db.SetParam("HIERARCHY_LENTH", static_cast<int32_t>(change.old_place.address.size() + 1));
  db.SetParam("NEW_HIERARCHYNO", change.new_place.addr_nos);
  db.SetParam("NO_LENTH", static_cast<int32_t>(change.old_place.addr_nos.size() + 1));
  db.SetParam("SRC_PRJPNO", change.from.group);
  db.SetParam("SRC_PRJNO", change.from.project);
  db.SetParam("SRC_ADDRNO", change.old_place.addr_nos);
  db.ExecSQL();
}

void SetContainerLinkPlace(TDBControl& db, const ContainerRef& ref, const TreePlace& place) {
  db.SetSQL("update tblFavouriteLink set Hierarchy=:NEW_HIERARCHY, Hierarchy_Nos=:NEW_HIERARCHYNO");
  // Matches on project and task only, so every link type of that container takes the new address.
  db.AddSQL("where PrjNo=:PRJNO and TaskNo=:TASKNO");
  db.SetParam("NEW_HIERARCHY", place.address);
  db.SetParam("NEW_HIERARCHYNO", place.addr_nos);
  db.SetParam("PRJNO", ref.project);
  db.SetParam("TASKNO", ref.container);
  db.ExecSQL();
}

void MoveFavouriteLinks(TDBControl& db, const MoveSet& move) {
  // Joins on old numbers within the source project. Each link takes its new number and the address
  // pair carried by its moved-set row.
  db.SetSQL(std::string("update tblFavouriteLink f join ") + kMovedTable + " m on f.TaskNo=m.OldNo");
  db.AddSQL("set f.PrjPNo=:NEW_PRJPNO, f.PrjNo=:NEW_PRJNO, f.TaskNo=m.NewNo");
  db.AddSQL(",f.Hierarchy=m.NewAddress, f.Hierarchy_Nos=m.NewAddrNos");
  db.AddSQL("where f.PrjNo=:SRC_PRJNO");
  db.SetParam("NEW_PRJPNO", move.to.group);
  db.SetParam("NEW_PRJNO", move.to.project);
  db.SetParam("SRC_PRJNO", move.from.project);
  db.ExecSQL();
}

}  // namespace ksl
