/*
 * Formats references as slash-joined numbers for log lines: group 3, project 5, container 12, log
 * 4 gives "3/5/12/4".
 */
#include "store/refs.h"

namespace ksl {

std::string ToString(const ContainerRef& ref) {
  return std::to_string(ref.group) + "/" + std::to_string(ref.project) + "/" + std::to_string(ref.container);
}

std::string ToString(const LogRef& ref) { return ToString(ref.at) + "/" + std::to_string(ref.log); }

}  // namespace ksl
