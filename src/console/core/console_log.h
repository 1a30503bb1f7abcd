// The console's own daily log ("_Console"). The console writes from the UI
// thread and the service-control thread; the process log serialises them.
#pragma once

#include <string>
#include <string_view>

namespace ksl {

// Points the process log at `logs_dir` with the console's suffix.
void OpenConsoleLog(const std::string& logs_dir);

// WriteLog for the console: a line that cannot be written is dropped, so a
// full disk never takes a window down with it.
void ConsoleLog(std::string_view message, int level);

}  // namespace ksl
