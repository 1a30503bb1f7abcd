// The statements of the Servers dialog: the server list (tblSvrConf), the
// placement of projects on project and repository servers, their enabled
// flag, and project 0 "Coordinate".
//
// Plain functions over the caller's connection; every value bound; a change
// of several statements runs in one transaction. Statement failures throw
// DbError.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "shared/services.h"

namespace ksl {

class TDBControl;

struct ServerRow {
  int32_t No = 0;
  int32_t Type = 0;  // an SvrType (kSvrMain ...)
  std::string Address;
  int32_t Port = 0;
  bool operator==(const ServerRow&) const = default;
};
// Ordered by type, then number.
std::vector<ServerRow> ReadServers(TDBControl& db);

// Adds a server with the next number; returns the row as stored.
ServerRow AddServer(TDBControl& db, int32_t type, const std::string& address, int32_t port);
void ChangeServer(TDBControl& db, int32_t no, const std::string& address, int32_t port);
// Replaces every main-server row by one new row; returns it.
ServerRow ReplaceMainServer(TDBControl& db, const std::string& address, int32_t port);
// Deletes the server unless a project still names it: false then, and
// nothing changes.
bool DeleteServer(TDBControl& db, int32_t no);

struct ProjectRow {
  int32_t No = 0;
  int32_t PNo = 0;
  std::string Name;
  int32_t ProjSvrNo = 0;
  int32_t RepoSvrNo = 0;
  bool Enabled = false;
  bool IsMain() const { return No == PNo; }
};
// In tree order (OrdNo, ChildOrdNo).
std::vector<ProjectRow> ReadProjects(TDBControl& db);

// The server of that kind with the fewest projects (the first such); -1
// when the kind has none.
int32_t LeastUsedServer(TDBControl& db, int32_t type);

// Sets the project server of every project of the group.
void MoveGroupToProjectServer(TDBControl& db, int32_t group, int32_t server_no);
void MoveRepositories(TDBControl& db, int32_t project, int32_t server_no);
void SetProjectEnabled(TDBControl& db, int32_t project, bool enabled);

// Creates project 0 "Coordinate" on the least used project and repository
// servers, unless it exists; returns whether it was created.
bool CreateCoordinateProject(TDBControl& db);

struct PendingSaved {
  std::vector<ServerRow> added;
  bool coordinate_created = false;
};
// In one transaction: a server for each placeholder whose kind still has
// none (a kind given a server meanwhile keeps only that one), then project 0
// when `coordinate` and it is missing. On a failure nothing is written.
PendingSaved SavePendingServers(TDBControl& db, const std::vector<ServerRow>& placeholders, bool coordinate);

}  // namespace ksl
