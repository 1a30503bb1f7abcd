#include "console/core/import_controller.h"

#include "console/core/import_store.h"
#include "shared/config.h"

namespace ksl {

ImportController::ImportController(const TSvrPrjConfig& project) : work_(project), port_(project.port) {}

DbResult<std::vector<PrjItem>> ImportController::ReadProjects(const std::string& host_name) {
  return work_.Wait<std::vector<PrjItem>>(
      [port = port_, host_name](TDBControl& db) { return ReadImportProjects(db, port, host_name); });
}

}  // namespace ksl
