/*
 * Turns project-service replies into a project list and a container tree, and derives display
 * order, ancestor chains and the three path forms from that tree. Decode first fills containers_
 * by number, then files each container under its parent in children_ (key 0 for the top level),
 * then sorts each sibling list. Every query afterwards reads only project_ and those two maps. The
 * path methods build on Ancestors, which follows TreeParent through Find.
 */
#include "client/project_tree.h"

#include <algorithm>
#include <set>

#include "client/error.h"
#include "client/link.h"

namespace ksl::client {

std::vector<ProjectEntry> DecodeProjectList(TStreamData& params) {
  params.Rewind();
  std::vector<ProjectEntry> projects;
  for (TStreamData& one : ReadCountedStreams(params, "TOTAL", "project list")) {
    TPrjData data;
    data.ReadFromStream(one);
    ProjectEntry entry;
    entry.no = data.PrjNo;
    entry.parent = data.ParentPrjNo;
    entry.name = data.Name;
    entry.enabled = data.ProjEnabled;
    // The server is kept only with a non-empty address and a port from 1 to 65535; otherwise it
    // stays empty, which means the service the client asked.
    if (!data.SvrAddr.empty() && data.SvrPort > 0 && data.SvrPort < 65536) {
      entry.server = Endpoint{data.SvrAddr, data.SvrPort};
    }
    projects.push_back(std::move(entry));
  }
  return projects;
}

ProjectTree ProjectTree::Decode(TStreamData& params) {
  const auto bad = [](const std::string& what) { throw ClientError(ErrorKind::kBadReply, what); };
  params.Rewind();
  TStreamData block;
  if (!params.ReadStream("TASKS", block)) bad("The tree reply holds no \"TASKS\"");
  ProjectTree tree;
  TStreamData info;
  if (!block.ReadStream("PrjInfo", info)) bad("The tree reply holds no \"PrjInfo\"");
  tree.project_.ReadFromStream(info);
  TStreamData list;
  if (!block.ReadStream("TASKS", list)) bad("The tree reply holds no container list");
  list.Rewind();
  const int32_t count = list.ReadInteger("CNT", -1);
  if (count < 0) bad("The tree reply's container list has no \"CNT\"");
  // The loop stops at "CNT" entries or at the end of the stream, whichever comes first, so a count
  // larger than the entries present does not throw.
  for (int32_t i = 0; i < count && !list.AtEnd(); ++i) {
    TTaskInfoData task;
    task.ReadFromStream(list);
    // Numbers of 0 or below are skipped because Find reserves 0 for the project itself; a repeated
    // number replaces the earlier entry.
    if (task.No <= 0) continue;
    tree.containers_[task.No] = task;
  }
  for (const auto& [no, task] : tree.containers_) {
    // A parent that is not in the list would hide the container: show it at the top.
    const int32_t parent = tree.containers_.count(task.TreeParent) != 0 ? task.TreeParent : 0;
    tree.children_[parent].push_back(no);
  }
  for (auto& [parent, kids] : tree.children_) {
    std::sort(kids.begin(), kids.end(), [&](int32_t a, int32_t b) {
      const TTaskInfoData& x = tree.containers_.at(a);
      const TTaskInfoData& y = tree.containers_.at(b);
      // Equal TreeOrder values fall back to the number, so the order is fixed: (order 2, no 7),
      // (1, 9), (1, 4) sort as 4, 9, 7.
      return x.TreeOrder != y.TreeOrder ? x.TreeOrder < y.TreeOrder : a < b;
    });
  }
  return tree;
}

const TTaskInfoData* ProjectTree::Find(int32_t no) const {
  if (no == 0) return &project_;
  const auto it = containers_.find(no);
  return it == containers_.end() ? nullptr : &it->second;
}

std::vector<int32_t> ProjectTree::Children(int32_t no) const {
  const auto it = children_.find(no);
  return it == children_.end() ? std::vector<int32_t>{} : it->second;
}

std::vector<std::pair<int32_t, int>> ProjectTree::InDisplayOrder() const {
  std::vector<std::pair<int32_t, int>> order;
  std::set<int32_t> seen;  // damaged parents must not loop
  std::vector<std::pair<int32_t, int>> stack;
  const std::vector<int32_t> top = Children(0);
  // Pushed in reverse so the first sibling is popped first, which gives a depth-first walk in
  // sibling order.
  for (auto it = top.rbegin(); it != top.rend(); ++it) stack.emplace_back(*it, 1);
  while (!stack.empty()) {
    const auto [no, depth] = stack.back();
    stack.pop_back();
    if (!seen.insert(no).second) continue;
    order.emplace_back(no, depth);
    const std::vector<int32_t> kids = Children(no);
    // For example, top container 10 with child 11 yields (10, 1) and then (11, 2).
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.emplace_back(*it, depth + 1);
  }
  return order;
}

std::vector<int32_t> ProjectTree::Ancestors(int32_t no) const {
  std::vector<int32_t> chain;
  std::set<int32_t> seen{no};
  const TTaskInfoData* task = Find(no);
  // The walk stops at the project, at a top-level container (parent 0), or at a number already
  // visited, so a loop among parents ends.
  while (task != nullptr && task->No != 0 && task->TreeParent != 0 && seen.insert(task->TreeParent).second) {
    const TTaskInfoData* parent = Find(task->TreeParent);
    if (parent == nullptr) break;
    chain.push_back(parent->No);
    task = parent;
  }
  // The chain was gathered from the nearest parent outward; reversing it puts the top level first.
  std::reverse(chain.begin(), chain.end());
  return chain;
}

TTaskAddrInfo ProjectTree::AddrInfo(int32_t no) const {
  TTaskAddrInfo info;
  info.No = no;
  // `no` must be 0 or a container of this tree, because Find's result is used without a check.
  info.Name = Find(no)->Name;
  info.Address = NamesPath(no);
  info.AddrNos = NumbersPath(no);
  return info;
}

std::string ProjectTree::NumbersPath(int32_t no) const {
  // For container 11 under 10 the result is "0|10|11|"; every number is followed by a separator.
  std::string path = "0|";
  if (no == 0) return path;
  for (const int32_t each : Ancestors(no)) path += std::to_string(each) + "|";
  return path + std::to_string(no) + "|";
}

std::string ProjectTree::NamesPath(int32_t no) const {
  // Every name, the project's included, is followed by a backslash, as in "Alpha\Plan\Draft\".
  std::string path = project_.Name + "\\";
  if (no == 0) return path;
  for (const int32_t each : Ancestors(no)) path += Find(each)->Name + "\\";
  return path + Find(no)->Name + "\\";
}

std::string ProjectTree::Address(int32_t no) const {
  // Unlike the service paths, this one has no trailing separator, and the project alone is just
  // "Alpha".
  std::string path = project_.Name;
  if (no == 0) return path;
  for (const int32_t each : Ancestors(no)) path += "/" + Find(each)->Name;
  return path + "/" + Find(no)->Name;
}

}  // namespace ksl::client
