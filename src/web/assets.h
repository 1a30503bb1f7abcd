// The browser interface's files and the API description, built into the
// program: nothing a browser names is ever looked up on disk.
#pragma once

#include <string>
#include <string_view>

namespace ksl::web {

struct Asset {
  std::string_view bytes;
  const char* content_type;
};

// The file of that name ("/index.html", "/app.js", "/openapi.json"); null
// when there is none.
const Asset* FindAsset(const std::string& name);

}  // namespace ksl::web
