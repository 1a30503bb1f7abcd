#include "console/core/console_log.h"

#include <exception>

#include "console/core/service_table.h"
#include "shared/log.h"

namespace ksl {

void OpenConsoleLog(const std::string& logs_dir) { InitLog(logs_dir, std::string(kConsoleLogSuffix)); }

void ConsoleLog(std::string_view message, int level) {
  try {
    WriteLog(message, level);
  } catch (const std::exception&) {
    // Dropped by design: see the header.
  }
}

}  // namespace ksl
