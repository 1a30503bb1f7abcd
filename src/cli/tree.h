// Projects and their container trees as the client sees them, and the
// addresses people write: "Project/Folder/Task" for a container (names or
// numbers), "Project/Folder/Task:LOG" for a log.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/settings.h"
#include "client/project_tree.h"
#include "shared/streamdata.h"

namespace ksl::cli {

using client::DecodeProjectList;
using client::ProjectEntry;

// The project named by number or by name (letter case ignored when only one
// project matches that way). Throws kNotFound when none or several match.
const ProjectEntry& FindProject(const std::vector<ProjectEntry>& projects, std::string_view text);

// A container address split up: the project, then the path below it.
struct ContainerAddress {
  std::string project;
  std::vector<std::string> path;
};
// "Alpha/Plan/Draft" -> {"Alpha", {"Plan", "Draft"}}; a trailing "/" is
// allowed. Throws kUsage for an empty address or an empty segment.
ContainerAddress SplitContainerAddress(std::string_view text);

// "Alpha/Plan:3" -> container "Alpha/Plan", log 3. Throws kUsage when the
// part after the last ":" is not a log number.
struct LogAddress {
  std::string container;
  int32_t log = 0;
};
LogAddress SplitLogAddress(std::string_view text);

// A project's tree with the resolution of the addresses people write.
// Plain value.
class ProjectTree : public client::ProjectTree {
 public:
  ProjectTree() = default;
  explicit ProjectTree(client::ProjectTree tree) : client::ProjectTree(std::move(tree)) {}
  // Throws CliError kFailed when the reply does not hold a tree.
  static ProjectTree Decode(TStreamData& params);

  // Follows the path below the project: each segment is a sub-container's
  // name, or a container number ("#12", or plain digits that are a
  // container number somewhere below; digits that are also a name there
  // are ambiguous). Throws kNotFound with the address `shown` and what to do.
  int32_t Resolve(const std::vector<std::string>& path, const std::string& shown) const;
  // One step of Resolve below `at`: nothing when the segment names no
  // container there; throws kNotFound when it names several.
  std::optional<int32_t> Step(int32_t at, const std::string& segment, const std::string& shown) const;
};

}  // namespace ksl::cli
