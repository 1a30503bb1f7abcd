// Widgets, layouts, actions and list items belong to the Qt object they are
// made for (their parent, or the layout or list that takes them), which
// deletes them. QtChild makes such an object and says so where it is made.
#pragma once

#include <utility>

namespace ksl {

template <typename T, typename... Args>
T* QtChild(Args&&... args) {
  return new T(std::forward<Args>(args)...);  // NOLINT(cppcoreguidelines-owning-memory)
}

}  // namespace ksl
