// The Servers dialog apart from its widgets: server captions, the rows the
// dialog would add on its own (placeholder servers for kinds without one,
// project 0), the checks of a project move, and the move of a project
// group to another project server with its log store.
//
// Plain values and functions; MoveProjectGroup blocks on the disk and the
// database and may run off the window's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/core/servers_store.h"

namespace ksl {

class TDBControl;

// Address + ":" + port.
std::string ServerCaption(std::string_view address, int32_t port);
// The caption's address (before the first ":") and port (the number after
// it; 0 when missing or not a number).
struct AddressPort {
  std::string address;
  int32_t port = 0;
};
AddressPort ParseServerCaption(std::string_view caption);

// "Kestrelune Project" ... for the kinds 1 to 4; the placeholder address of
// each ("ProjectServerHostName", ...).
std::string KindCaption(int32_t type);
std::string PlaceholderAddress(int32_t type);

// The kinds 1 to 4 that have no server row: the dialog shows a placeholder
// for each, written only when the administrator saves.
std::vector<int32_t> KindsWithoutServer(const std::vector<ServerRow>& servers);

// Why a project may not be dragged onto that server, or empty. For the
// project kind the whole group must be disabled.
std::string MoveProblem(const std::vector<ProjectRow>& projects, int32_t project, int32_t type,
                        int32_t target_server);

// ---------------------------------------------------------------- log store moves

// Copies the folder tree `source` to `target` (which must not exist yet):
// into a staging folder beside the target, compared file by file (size and
// checksum) with the source, then renamed into place. Only folders and
// regular files are copied; file dates are kept. Returns the problem, or
// empty; on a problem nothing is left at the target.
std::string CopyVerifiedTree(const std::string& source, const std::string& target);

struct GroupMove {
  int32_t group = 0;
  int32_t target_server = 0;
  // The log store roots ("<data>/Container_Logs/") of the present and the
  // target server as this machine reaches them; empty when not reachable.
  std::string source_root;
  std::string target_root;
};
struct GroupMoveOutcome {
  bool moved = false;
  bool files_copied = false;  // false: the administrator copies them
  std::string problem;        // why nothing was moved
  std::string backup;         // where the old folder now lies
};
// Moves the group: with both roots, its folder is copied and verified
// before the switch, and the old folder is renamed aside as a backup
// afterwards; without them only the rows switch (the caller has asked).
// Every project of the group must be disabled. Nothing changes on a
// problem: a copy already placed is removed again.
GroupMoveOutcome MoveProjectGroup(TDBControl& db, const GroupMove& move);

}  // namespace ksl
