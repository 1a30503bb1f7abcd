// Not built: a handler that reaches past the store, which
// scripts/check_handlers.sh must refuse.
#include "db/dbcontrol.h"

void Sample(ksl::TDBControl& db) {
  db.SetSQL("delete from tblTask where PrjNo=:PRJNO");
  db.ExecSQL();
}
