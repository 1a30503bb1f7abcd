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

// "group/project/container" and ".../log", for log lines.
std::string ToString(const ContainerRef& ref);
std::string ToString(const LogRef& ref);

}  // namespace ksl
