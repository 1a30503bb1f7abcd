#include "db/server_table.h"

#include <algorithm>

#include "db/dbcontrol.h"

namespace ksl {

std::optional<ServerAddress> ReadServerAddress(TDBControl& db) {
  db.SetSQL("select Address, Port from tblSvrConf where SvrType=:SVRTYPE");
  db.SetParam("SVRTYPE", int32_t{kSvrMain});
  db.Open();
  std::optional<ServerAddress> found;
  if (!db.Eof()) found = ServerAddress{db.Field(0).AsString(), db.Field(1).AsInteger()};
  db.Close();
  return found;
}

std::vector<std::string> ReadServerAddresses(TDBControl& db) {
  db.SetSQL("select Address from tblSvrConf order by No");
  db.Open();
  std::vector<std::string> addresses;
  for (; !db.Eof(); db.Next()) addresses.push_back(db.Field(0).AsString());
  db.Close();
  return addresses;
}

std::vector<std::string> ReadServerAddresses(const DbSettings& settings) {
  TDBControl db(settings);
  db.Connect();
  return ReadServerAddresses(db);
}

TSvcList::TSvcList(SvrType svr_type, TDBControl& db) : type_(svr_type) { LoadServers(db); }

void TSvcList::LoadServers(TDBControl& db) {
  items_.clear();
  if (!db.IsConnected()) return;
  db.SetSQL("select No, Address, Port");
  db.AddSQL("from tblSvrConf where SvrType=:SVRTYPE order by No asc");
  db.SetParam("SVRTYPE", int32_t{type_});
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
