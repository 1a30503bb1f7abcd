/*
 * Runs the fixed tblSvrConf queries on the caller's TDBControl and collects rows through a
 * callback. TSvcList keeps the rows of one type sorted by No for binary search.
 */
#include "db/server_table.h"

#include <algorithm>

#include "db/dbcontrol.h"

namespace ksl {

std::optional<ServerAddress> ReadServerAddress(TDBControl& db) {
  db.SetSQL("select Address, Port from tblSvrConf where SvrType=:SVRTYPE");
  db.SetParam("SVRTYPE", int32_t{kSvrMain});
  std::optional<ServerAddress> found;
  // Only the first returned row is kept, and an empty result leaves found empty.
  db.ReadFirstRow([&](const DbRow& row) { found = ServerAddress{row[0].AsString(), row[1].AsInteger()}; });
  return found;
}

std::vector<std::string> ReadServerAddresses(TDBControl& db) {
  db.SetSQL("select Address from tblSvrConf order by No");
  std::vector<std::string> addresses;
  db.ForEachRow([&](const DbRow& row) { addresses.push_back(row[0].AsString()); });
  return addresses;
}

std::vector<std::string> ReadServerAddresses(const DbSettings& settings) {
  // The local control is destroyed on return, even when Connect or the query throws.
  TDBControl db(settings);
  db.Connect();
  return ReadServerAddresses(db);
}

TSvcList::TSvcList(SvrType svr_type, TDBControl& db) : type_(svr_type) { LoadServers(db); }

void TSvcList::LoadServers(TDBControl& db) {
  items_.clear();
  if (!db.IsConnected()) return;
  db.SetSQL("select No, Address, Port");
  // The order by No is what FindServer's binary search relies on.
  db.AddSQL("from tblSvrConf where SvrType=:SVRTYPE order by No asc");
  db.SetParam("SVRTYPE", int32_t{type_});
  db.ForEachRow([&](const DbRow& row) {
    items_.push_back({row[0].AsInteger(), row[1].AsString(), row[2].AsInteger()});
  });
}

const TSvcListItem* TSvcList::FindServer(int32_t no) const {
  // For items 1, 4 and 7, looking for 5 lands on 7, which fails the equality check and gives null.
  const auto it = std::lower_bound(items_.begin(), items_.end(), no,
                                   [](const TSvcListItem& item, int32_t n) { return item.No < n; });
  return it != items_.end() && it->No == no ? &*it : nullptr;
}

}  // namespace ksl
