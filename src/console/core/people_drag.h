// What is dragged between the trees and lists of the Users dialog (users
// onto groups, disciplines and users within the tree, contacts onto contact
// groups, groups onto groups): the name of the widget it comes from and the
// nodes, carried in a mime type of our own so that drops from other
// programs are ignored.
#pragma once

#include <QMimeData>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ksl {

inline constexpr char kPeopleMimeType[] = "application/x-kestrelune-people";

// Kinds of dragged nodes: the node kinds of the discipline tree (1
// discipline, 2 user, 3 contact), and permission-group rows.
constexpr uint8_t kDragGroupRow = 4;

struct PeopleDragNode {
  uint8_t kind = 0;
  int32_t no = 0;
  bool operator==(const PeopleDragNode&) const = default;
};

struct PeopleDrag {
  std::string source;  // object name of the widget dragged from
  std::vector<PeopleDragNode> nodes;
};

std::unique_ptr<QMimeData> EncodePeopleDrag(const PeopleDrag& drag);
// nullopt when the data is not ours or is damaged.
std::optional<PeopleDrag> DecodePeopleDrag(const QMimeData* data);

}  // namespace ksl
