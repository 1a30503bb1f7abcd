/*
 * Builds a database control from the main service's settings and connects it before handing it
 * back.
 */
#include "console/core/console_db.h"

#include "shared/config.h"

namespace ksl {

std::unique_ptr<TDBControl> OpenConsoleDb(const TServerConfig& main) {
  auto db = std::make_unique<TDBControl>(main);
  db->Connect();
  return db;
}

}  // namespace ksl
