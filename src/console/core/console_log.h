// The console's own daily log ("_Console"). The console writes from the UI
// thread and the service-control thread; the process log serialises them.
// It writes with WriteLogNoThrow, so a full disk never takes a window down.
#pragma once

#include <string>

namespace ksl {

// Points the process log at `logs_dir` with the console's suffix, keeping
// its daily files for `keep_days` days (the main service's LOG_KEEP_DAYS,
// as the console's folders are the main service's).
void OpenConsoleLog(const std::string& logs_dir, int keep_days = 0);

}  // namespace ksl
