/*
 * Answers where projects live: tblProject rows joined to tblSvrConf for a list of project numbers,
 * the projects one server keeps, and the project servers of the server table, each copied into
 * plain structs.
 */
#include "projsvc/store/servers.h"

#include "db/dbcontrol.h"
#include "db/server_table.h"
#include "projsvc/store/number_list.h"

namespace ksl {

std::vector<ProjectPlace> ReadProjectPlaces(TDBControl& db, const std::vector<int32_t>& projects) {
  std::vector<ProjectPlace> places;
  // Returning early on an empty list avoids building an empty "in ()" clause.
  if (projects.empty()) return places;
  db.SetSQL("select p.No, p.PNo, p.Name, p.ProjEnabled, s.Address, s.Port");
  db.AddSQL("from tblProject p join tblSvrConf s on (p.ProjSvrNo=s.No)");
  // Rebuilt from the numbers themselves: nothing of the client's text.
  db.AddSQL("where p.No in (" + NumberListSql(projects) + ")");
  db.ForEachRow([&places](const DbRow& row) {
    // Fields are filled in select order: No, PNo, Name, ProjEnabled, Address, Port.
    places.push_back({row[0].AsInteger(), row[1].AsInteger(), row[2].AsString(), row[3].AsBoolean(),
                      row[4].AsString(), row[5].AsInteger()});
  });
  return places;
}

std::vector<ServerProject> ReadServerProjects(TDBControl& db, int32_t server_no) {
  db.SetSQL("select No, PNo from tblProject where ProjSvrNo=:SVRNO");
  db.SetParam("SVRNO", server_no);
  std::vector<ServerProject> projects;
  db.ForEachRow([&projects](const DbRow& row) {
    projects.push_back({row[0].AsInteger(), row[1].AsInteger()});
  });
  return projects;
}

std::vector<ProjectServer> ReadProjectServers(TDBControl& db) {
  const TSvcList list(kSvrProject, db);
  std::vector<ProjectServer> servers;
  // Each item of the TSvcList loaded for kSvrProject yields its number, address and port.
  for (const TSvcListItem& item : list.Items()) servers.push_back({item.No, item.Address, item.Port});
  return servers;
}

}  // namespace ksl
