// References to the things the store reads and writes, so that operations
// take one value instead of a row of numbers whose order differs from one
// function to the next.
//
// A container is named by its project and number (0: the project itself);
// its group is the main project whose folder in the log store holds its
// files (tblProject.PNo of the project). A log adds its number within the
// container. Plain values.
#pragma once

#include <cstdint>
#include <string>

namespace ksl {

struct ContainerRef {
  int32_t group = 0;      // main project of the project's group ("PARENT")
  int32_t project = 0;    // "PRJNO"
  int32_t container = 0;  // 0: the project's own row and logs

  bool IsProject() const { return container == 0; }
  bool operator==(const ContainerRef&) const = default;
};

struct LogRef {
  ContainerRef at;
  int32_t log = 0;

  bool operator==(const LogRef&) const = default;
};

// Who owns a container: a user, or a permission group when `group`.
struct Owner {
  int32_t no = 0;
  std::string id;
  bool group = false;
};

// A container's place by its two paths: the names path (project name + "\"
// + the names of the ancestors and of the container, each followed by "\")
// and the numbers path ("0|" + the numbers, each followed by "|").
struct TreePlace {
  std::string address;
  std::string addr_nos;
};

// A container whose place changes (a rename, a move, a detach): the rows
// that store paths at or below it are rewritten by prefix, old place to new.
struct PlaceChange {
  ContainerRef from;  // the container, with the group and project it was in
  ContainerRef to;    // the group and project it is in afterwards
  TreePlace old_place;
  TreePlace new_place;
  // Leave the container's own row alone (it is written apart).
  bool skip_self = false;
};

// "group/project/container" and ".../log", for log lines.
std::string ToString(const ContainerRef& ref);
std::string ToString(const LogRef& ref);

}  // namespace ksl
