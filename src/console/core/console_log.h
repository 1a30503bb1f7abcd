// The console's own daily log ("_Console"). The console writes from the UI
// thread and the service-control thread; the process log serialises them.
// It writes with WriteLogNoThrow, so a full disk never takes a window down.
#pragma once

#include <string>

namespace ksl {

// Points the process log at `logs_dir` with the console's suffix.
void OpenConsoleLog(const std::string& logs_dir);

}  // namespace ksl
