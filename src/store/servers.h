// Which projects each project server keeps (tblProject.ProjSvrNo) and where
// their servers are. The server table itself is read by db/server_table.h.
//
// Functions take the connection a ProjStore lends (see store.h); statement
// failures throw DbError.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/project.h"

namespace ksl {

class TDBControl;

// A project with the project server that keeps its group's log store.
struct ProjectPlace {
  int32_t project = 0;
  int32_t group = 0;  // tblProject.PNo
  std::string name;
  bool enabled = false;
  std::string address;  // of its project server
  int32_t port = 0;
};

// The projects of the list that have a row and a project server row, in no
// particular order. The numbers are bound into the statement as numbers: a
// client's list is parsed (ParseNumberList) before it reaches this.
std::vector<ProjectPlace> ReadProjectPlaces(TDBControl& db, const std::vector<int32_t>& projects);

// Which projects a project list holds: every project but the coordination
// project (0), or the listed ones.
struct ProjectSelection {
  bool all = false;
  std::vector<int32_t> projects;  // when not `all`
};

// The projects of the selection ordered by OrdNo and ChildOrdNo, each with
// the address and port of the project server of the server table that
// keeps it (SvrType 1; empty and 0 when its ProjSvrNo names none).
std::vector<TPrjData> ReadProjectList(TDBControl& db, const ProjectSelection& selection);

// A project kept by a project server, with its group.
struct ServerProject {
  int32_t project = 0;
  int32_t group = 0;
  bool operator==(const ServerProject&) const = default;
};

// The projects whose group's log store the server (tblSvrConf.No) keeps.
std::vector<ServerProject> ReadServerProjects(TDBControl& db, int32_t server_no);

// The project services of the server table (SvrType 1): the only peers a
// project service sends logs to.
struct ProjectServer {
  int32_t no = 0;
  std::string address;
  int32_t port = 0;
};
std::vector<ProjectServer> ReadProjectServers(TDBControl& db);

}  // namespace ksl
