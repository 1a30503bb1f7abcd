/*
 * Starts the process log under the console's suffix, then applies the retention in days.
 */
#include "console/core/console_log.h"

#include "console/core/service_table.h"
#include "shared/log.h"

namespace ksl {

void OpenConsoleLog(const std::string& logs_dir, int keep_days) {
  InitLog(logs_dir, std::string(kConsoleLogSuffix));
  SetLogRetention(keep_days);
}

}  // namespace ksl
