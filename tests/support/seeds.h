// Rows for tests, written straight into the database: projects, containers
// (with their TreeParentNos taken from the parent, as the service keeps it),
// logs, and the server table. Each returns what the test needs to address
// the row. Throws DbError when the database refuses.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "shared/datetime.h"

namespace ksl {
class TDBControl;
}

namespace ksl::testdb {

// Built with the leading fields, the rest by the setters:
//   SeedProject(db, ProjectSeed(5, 3, "Beta").Owner(8, "ben"));
struct ProjectSeed {
  explicit ProjectSeed(int32_t no_, int32_t group_ = 0, std::string name_ = "Project")
      : no(no_), group(group_), name(std::move(name_)) {}
  ProjectSeed& Owner(int32_t no_, std::string id) {
    owner_no = no_;
    owner_id = std::move(id);
    return *this;
  }

  int32_t no;
  int32_t group;  // 0: the project is its own group's main project
  std::string name;
  int32_t owner_no = 1;
  std::string owner_id = "owner";
  int32_t server_no = 1;  // tblSvrConf row of its project server
};
// Returns the project's group.
int32_t SeedProject(TDBControl& db, const ProjectSeed& seed);

struct ContainerSeed {
  ContainerSeed(int32_t project_, int32_t no_, int32_t parent_ = 0, std::string name_ = "Container")
      : project(project_), no(no_), parent(parent_), name(std::move(name_)) {}
  ContainerSeed& Owner(int32_t no_, bool group) {
    owner_no = no_;
    group_owner = group;
    return *this;
  }
  ContainerSeed& Order(int32_t order_) {
    order = order_;
    return *this;
  }

  int32_t project;
  int32_t no;
  int32_t parent;  // TreeParent; its row must exist
  std::string name;
  int32_t order = 0;
  int32_t owner_no = 1;
  bool group_owner = false;
  DateTime log_date;
};
// Returns the container's numbers path (its own number included).
std::string SeedContainer(TDBControl& db, const ContainerSeed& seed);

struct LogSeed {
  LogSeed(int32_t project_, int32_t container_, int32_t no_)
      : project(project_), container(container_), no(no_) {}

  int32_t project;
  int32_t container;
  int32_t no;
  std::string title = "Log";
  std::string content;
  int32_t ref_num = 1;
  int32_t ans_num = 0;
  int32_t step = 0;
  bool manifest = false;
  int32_t user_no = 1;
  std::string user_id = "author";
  DateTime date;  // Cdate and LastUp; now when zero
};
void SeedLog(TDBControl& db, const LogSeed& seed);

// A row of tblUser whose password is `password` in its stored form.
struct UserSeed {
  int32_t no = 0;
  std::string id;
  std::string password;
  bool admin = false;
  bool deleted = false;
};
void SeedUser(TDBControl& db, const UserSeed& seed);
// A permission row that lets the user see the project.
void SeedProjectUser(TDBControl& db, int32_t project, int32_t user);

// A row of tblSvrConf.
void SeedServer(TDBControl& db, int32_t no, int32_t type, const std::string& address, int32_t port);

// Ports of a main service and two project services on this machine.
struct ServicePorts {
  int32_t main = 0;
  int32_t a = 0;
  int32_t b = 0;
};
// The server table of that installation (main service 1, project services 2
// and 3) and a project kept by each: Alpha (3) on the first, Gamma (7) on the
// second.
void SeedTwoProjectServices(TDBControl& db, const ServicePorts& ports);

}  // namespace ksl::testdb
