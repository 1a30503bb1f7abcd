/*
 * Opens the console's log in the given folder, using the console's file suffix.
 */
#include "console/console_log.h"

#include "console/service_table.h"
#include "shared/log.h"

namespace ksl {

void OpenConsoleLog(const std::string& logs_dir) { InitLog(logs_dir, std::string(kConsoleLogSuffix)); }

}  // namespace ksl
