// KestrAdmin's commands that manage what a new installation needs before a
// team can use it: projects, users, disciplines and the distribution files.
// Each takes the arguments after its own name, prints for a person (or JSON
// with --json) and returns an exit status of commands.h. Failures are thrown
// as in the other jobs and turned into messages by RunAdmin.
#pragma once

#include <string>
#include <vector>

#include "shared/config.h"

namespace ksl::admin {

int ProjectCommand(const CommandLine& line, const std::vector<std::string>& args);
// "user", "discipline" and "distribute".
int PeopleCommand(const CommandLine& line, const std::string& command, const std::vector<std::string>& args);

// The help texts of the commands above ("" for a command that is not one).
const char* ManageHelp(const std::string& command);
const char* PeopleHelp(const std::string& command);

}  // namespace ksl::admin
