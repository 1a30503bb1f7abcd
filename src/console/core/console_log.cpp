#include "console/core/console_log.h"

#include "console/core/service_table.h"
#include "shared/log.h"

namespace ksl {

void OpenConsoleLog(const std::string& logs_dir) { InitLog(logs_dir, std::string(kConsoleLogSuffix)); }

}  // namespace ksl
