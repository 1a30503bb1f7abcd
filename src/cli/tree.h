// Projects and their container trees as the client sees them, and the
// addresses people write: "Project/Folder/Task" for a container (names or
// numbers), "Project/Folder/Task:LOG" for a log.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/settings.h"
#include "records/project.h"
#include "records/task.h"
#include "shared/streamdata.h"

namespace ksl::cli {

// A project and the project service that keeps it (no address: the
// service the client asked).
struct ProjectEntry {
  int32_t no = 0;
  int32_t parent = 0;  // the top project of its group (itself for a top project)
  std::string name;
  std::optional<Endpoint> server;
  bool enabled = true;
};

// The projects of a SUB_SCH_PRJ_LIST reply ("TOTAL", then a TPrjData per
// unkeyed stream). Throws CliError kFailed when the block is damaged.
std::vector<ProjectEntry> DecodeProjectList(TStreamData& params);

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

// A project's containers from a SUB_PRJ_GET_INFO reply. Plain value.
class ProjectTree {
 public:
  // Throws CliError kFailed when the reply does not hold a tree.
  static ProjectTree Decode(TStreamData& params);

  const TTaskInfoData& Project() const { return project_; }
  // Null when the project has no such container; 0 is the project itself.
  const TTaskInfoData* Find(int32_t no) const;
  // Sub-containers in the order people see them (TreeOrder, then number).
  std::vector<int32_t> Children(int32_t no) const;
  // Every container below the project, depth first in display order, with
  // its depth (1 for the top level).
  std::vector<std::pair<int32_t, int>> InDisplayOrder() const;

  // The service's numbers path ("0|10|11|") and names path
  // ("Alpha\Plan\Draft\") of a container; the project's are "0|" and
  // "Alpha\".
  std::string NumbersPath(int32_t no) const;
  std::string NamesPath(int32_t no) const;
  // Number, name, names path and numbers path, as requests name a place.
  TTaskAddrInfo AddrInfo(int32_t no) const;
  // The address people write, "Alpha/Plan/Draft".
  std::string Address(int32_t no) const;

  // Follows the path below the project: each segment is a sub-container's
  // name, or a container number ("#12", or plain digits that are a
  // container number somewhere below; digits that are also a name there
  // are ambiguous). Throws kNotFound with the address `shown` and what to do.
  int32_t Resolve(const std::vector<std::string>& path, const std::string& shown) const;
  // One step of Resolve below `at`: nothing when the segment names no
  // container there; throws kNotFound when it names several.
  std::optional<int32_t> Step(int32_t at, const std::string& segment, const std::string& shown) const;

 private:
  std::vector<int32_t> Ancestors(int32_t no) const;  // from the top level down, without `no`

  TTaskInfoData project_;
  std::map<int32_t, TTaskInfoData> containers_;
  std::map<int32_t, std::vector<int32_t>> children_;
};

}  // namespace ksl::cli
