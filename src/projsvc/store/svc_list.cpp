/*
 * Prepares, without running, the statement listing a set of projects with their server's address
 * and the statement listing one server's projects; the caller opens and reads them.
 */
#include "projsvc/store/svc_list.h"

#include <stdexcept>
#include <vector>

#include "db/dbcontrol.h"
#include "projsvc/store/number_list.h"

namespace ksl {

void PrepareProjectAddresses(TDBControl& db, std::string_view project_list) {
  std::vector<int32_t> numbers;
  // The client text is parsed first, so the in-clause is built only from numbers, and anything
  // else throws before the statement changes.
  if (!ParseNumberList(project_list, numbers)) {
    throw std::invalid_argument("Project list is not a list of numbers");
  }
  db.SetSQL("select p.No, p.PNo, P.Name, p.ProjEnabled, s.Address, s.Port");
  db.AddSQL("from tblProject p");
  db.AddSQL("join tblSvrConf s on (p.ProjSvrNo=s.No)");
  db.AddSQL("where (p.No in (" + NumberListSql(numbers) + "))");
}

void PrepareServerProjects(TDBControl& db, int32_t svr_no) {
  db.SetSQL("Select No,PNo from tblProject");
  db.AddSQL("where ProjSvrNo=:SVRNO");
  db.SetParam("SVRNO", svr_no);
}

}  // namespace ksl
