// Projects and their container trees as a client reads them from the
// project service's replies.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "client/endpoint.h"
#include "records/project.h"
#include "records/task.h"
#include "shared/streamdata.h"

namespace ksl::client {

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
// unkeyed stream). Throws ClientError kBadReply when the block is damaged.
std::vector<ProjectEntry> DecodeProjectList(TStreamData& params);

// A project's containers from a SUB_PRJ_GET_INFO reply. Plain value.
class ProjectTree {
 public:
  // Throws ClientError kBadReply when the reply does not hold a tree.
  static ProjectTree Decode(TStreamData& params);

  const TTaskInfoData& Project() const { return project_; }
  // How many containers the project has.
  size_t Count() const { return containers_.size(); }
  // Null when the project has no such container; 0 is the project itself.
  const TTaskInfoData* Find(int32_t no) const;
  // Sub-containers in the order people see them (TreeOrder, then number).
  std::vector<int32_t> Children(int32_t no) const;
  // Every container below the project, depth first in display order, with
  // its depth (1 for the top level).
  std::vector<std::pair<int32_t, int>> InDisplayOrder() const;
  // The containers above `no`, from the top level down, without `no`.
  std::vector<int32_t> Ancestors(int32_t no) const;

  // The service's numbers path ("0|10|11|") and names path
  // ("Alpha\Plan\Draft\") of a container; the project's are "0|" and
  // "Alpha\".
  std::string NumbersPath(int32_t no) const;
  std::string NamesPath(int32_t no) const;
  // Number, name, names path and numbers path, as requests name a place.
  TTaskAddrInfo AddrInfo(int32_t no) const;
  // The address people write, "Alpha/Plan/Draft".
  std::string Address(int32_t no) const;

 private:
  TTaskInfoData project_;
  std::map<int32_t, TTaskInfoData> containers_;
  std::map<int32_t, std::vector<int32_t>> children_;
};

}  // namespace ksl::client
