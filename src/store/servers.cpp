/*
 * Reads projects and the project servers that keep them on the caller's connection, each function
 * setting a statement with SetSQL and AddSQL, binding parameters and collecting rows through
 * ForEachRow into value vectors. ReadProjectPlaces takes each project's server address from the
 * statement's own join with tblSvrConf. ReadProjectList instead looks each server up in a TSvcList
 * of kSvrProject loaded first.
 */
#include "store/servers.h"

#include "db/dbcontrol.h"
#include "db/server_table.h"
#include "store/number_list.h"

namespace ksl {

std::vector<ProjectPlace> ReadProjectPlaces(TDBControl& db, const std::vector<int32_t>& projects) {
  std::vector<ProjectPlace> places;
  // Returning before any statement keeps the in-list from ever being empty, which "in ()" would
  // make invalid SQL.
  if (projects.empty()) return places;
  db.SetSQL("select p.No, p.PNo, p.Name, p.ProjEnabled, s.Address, s.Port");
  db.AddSQL("from tblProject p join tblSvrConf s on (p.ProjSvrNo=s.No)");
  // Rebuilt from the numbers themselves: nothing of the client's text.
  db.AddSQL("where p.No in (" + NumberListSql(projects) + ")");
  db.ForEachRow([&places](const DbRow& row) {
    // The braces fill ProjectPlace in field order, matching the select: No, PNo, Name,
    // ProjEnabled, then the server's Address and Port.
    places.push_back({row[0].AsInteger(), row[1].AsInteger(), row[2].AsString(), row[3].AsBoolean(),
                      row[4].AsString(), row[5].AsInteger()});
  });
  return places;
}

std::vector<TPrjData> ReadProjectList(TDBControl& db, const ProjectSelection& selection) {
  const TSvcList servers(kSvrProject, db);
  db.SetSQL(
      "select No, PNo, OrdNo, ChildOrdNo, Name, ProjSvrNo, ProjEnabled, UseClassID, StatusIcon, SupportIcon");
  db.AddSQL("from tblProject");
  if (selection.all) {
    // Only the coordination project 0 is left out; it is bound as a parameter, not written into
    // the text.
    db.AddSQL("where No<>:COORD_PRJNO");
    db.SetParam("COORD_PRJNO", 0);
  } else {
    db.AddSQL("where No in (" + NumberListSql(selection.projects) + ")");
  }
  db.AddSQL("order by OrdNo, ChildOrdNo, No");
  std::vector<TPrjData> projects;
  const TSvcListItem* server = nullptr;  // consecutive projects mostly share one
  db.ForEachRow([&](const DbRow& row) {
    TPrjData p;
    p.PrjNo = row[0].AsInteger();
    p.ParentPrjNo = row[1].AsInteger();
    p.OrdNo = row[2].AsInteger();
    p.ChildOrdNo = row[3].AsInteger();
    p.Name = row[4].AsString();
    const int32_t server_no = row[5].AsInteger();
    p.ProjEnabled = row[6].AsBoolean();
    p.UseClassID = row[7].AsBoolean();
    p.StatusIcon = static_cast<uint8_t>(row[8].AsInteger());
    p.SupportIcon = static_cast<uint8_t>(row[9].AsInteger());
    // The last server found is reused while server numbers repeat: rows with ProjSvrNo 4, 4, 7
    // call FindServer twice. After a failed lookup the pointer is null, so the next row looks
    // again.
    if (server == nullptr || server->No != server_no) server = servers.FindServer(server_no);
    // When no server matches, SvrAddr and SvrPort keep the values TPrjData starts with.
    if (server != nullptr) {
      p.SvrAddr = server->Address;
      p.SvrPort = server->Port;
    }
    projects.push_back(std::move(p));
  });
  return projects;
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
  // Copies number, address and port of each list item, in the list's own order.
  for (const TSvcListItem& item : list.Items()) servers.push_back({item.No, item.Address, item.Port});
  return servers;
}

}  // namespace ksl
