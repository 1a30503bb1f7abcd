// Projects themselves: creating main projects (each its own group) and
// sub-projects of a group, listing, renaming, enabling and disabling them.
// Used by KestrAdmin and the console, which both work on the database
// directly; the project service only reads these rows.
//
// Plain values in, plain values out. Each change runs in one transaction
// on the caller's connection (which must not have one open), run again from
// its start after a lock conflict or a duplicate key a concurrent change
// caused; creating and renaming queue on a lock of the database server
// shared by every program, so names stay unique. A request a
// person has to correct (a taken name, an unknown owner or server) throws
// ProjectRefused with a message saying what to do; statement failures throw
// DbError; a folder that cannot be made throws std::runtime_error.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ksl {

class TDBControl;
class LogStoreLayout;

class ProjectRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One row of tblProject as the project commands show it.
struct ProjectSummary {
  int32_t no = 0;
  int32_t group = 0;  // PNo: equal to `no` for a main project
  std::string name;
  int32_t server = 0;      // ProjSvrNo
  int32_t repository = 0;  // RepoSvrNo
  bool enabled = false;
  int32_t owner_no = 0;
  std::string owner_id;
  bool IsMain() const { return no == group; }
  bool operator==(const ProjectSummary&) const = default;
};

struct NewProject {
  std::string name;
  // The owner's login ID; nullopt: the first administrator (lowest user
  // number), or no owner when there is none.
  std::optional<std::string> owner_id;
  // A project server (tblSvrConf.No of SvrType 1); nullopt: the only one.
  // A sub-project always lives on its group's server.
  std::optional<int32_t> server;
  // The group (its main project's number) for a sub-project; nullopt: a
  // main project, its own group.
  std::optional<int32_t> group;
};

// Creates the project row with the values of a fresh container, enabled,
// on the least used repository server. Its number is one above every
// project number in use and, when `layout` is given, above every number
// whose folder is still in the log store, so a new project never inherits
// an old one's logs; then the group folder is made there. Pass no layout
// when the project server's disk is not reachable from here: the service
// makes the folders it needs.
ProjectSummary CreateProject(TDBControl& db, const NewProject& project, const LogStoreLayout* layout);

// Every project but "Coordinate" (0), in tree order (OrdNo, ChildOrdNo).
std::vector<ProjectSummary> ListProjects(TDBControl& db);

// The project, or nullopt when it has no row.
std::optional<ProjectSummary> ReadProject(TDBControl& db, int32_t no);

// Renames the project; refused when the name is not a valid project name or
// another project already has it (letter case ignored), or when the
// project does not exist.
ProjectSummary RenameProject(TDBControl& db, int32_t no, const std::string& name);

// Sets ProjEnabled; refused when the project does not exist or is
// "Coordinate".
ProjectSummary EnableProject(TDBControl& db, int32_t no, bool enabled);

// Inserts the row of project `p` with the values of a fresh container, at
// the given order numbers, on the caller's connection (inside its
// transaction). No checks: the callers check names and numbers.
void InsertProjectRow(TDBControl& db, const ProjectSummary& p, int32_t ord_no, int32_t child_ord_no);

// The problem with a project name ("" when none): it must not be empty,
// hold "/", "\" or control characters, or be longer than 255 bytes.
std::string ProjectNameProblem(const std::string& name);

}  // namespace ksl
