#include "projsvc/store/svc_list.h"

#include <algorithm>
#include <stdexcept>

#include "db/dbcontrol.h"
#include "projsvc/store/number_list.h"

namespace ksl {

bool ReadServerAddress(TDBControl& db, std::string& host, int& port) {
  db.SetSQL("select Address, Port from tblSvrConf where SvrType=:SVRTYPE");
  db.SetParam("SVRTYPE", int32_t{kSvrMain});
  db.Open();
  const bool found = !db.Eof();
  if (found) {
    host = db.Field(0).AsString();
    port = db.Field(1).AsInteger();
  }
  db.Close();
  return found;
}

void PrepareServerList(TDBControl& db, int32_t svr_type) {
  db.SetSQL("select No, Address, Port");
  db.AddSQL("from tblSvrConf where SvrType=:SVRTYPE order by No asc");
  db.SetParam("SVRTYPE", svr_type);
}

void PrepareProjectAddresses(TDBControl& db, std::string_view project_list) {
  std::vector<int32_t> numbers;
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

std::vector<std::string> ReadServerAddresses(TDBControl& db) {
  db.SetSQL("select Address from tblSvrConf order by No");
  db.Open();
  std::vector<std::string> addresses;
  for (; !db.Eof(); db.Next()) addresses.push_back(db.Field(0).AsString());
  db.Close();
  return addresses;
}

TSvcList::TSvcList(int32_t svr_type, TDBControl& db) : type_(svr_type) { LoadServers(db); }

void TSvcList::LoadServers(TDBControl& db) {
  items_.clear();
  if (!db.IsConnected()) return;
  PrepareServerList(db, type_);
  db.Open();
  for (; !db.Eof(); db.Next()) {
    items_.push_back({db.Field(0).AsInteger(), db.Field(1).AsString(), db.Field(2).AsInteger()});
  }
  db.Close();
}

const TSvcListItem* TSvcList::FindServer(int32_t no) const {
  const auto it = std::lower_bound(items_.begin(), items_.end(), no,
                                   [](const TSvcListItem& item, int32_t n) { return item.No < n; });
  return it != items_.end() && it->No == no ? &*it : nullptr;
}

}  // namespace ksl
