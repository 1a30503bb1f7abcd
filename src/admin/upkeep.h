// KestrAdmin's commands that keep an installation going over the years: the
// database schema's check and upgrade, and adopting a program folder copied
// from another machine. Each takes the arguments after its own name, prints
// for a person and returns an exit status of commands.h; failures are thrown
// as in the other jobs and turned into messages by RunAdmin.
#pragma once

#include <string>
#include <vector>

#include "shared/config.h"

namespace ksl::admin {

// "schema check" and "schema upgrade [--dry-run]".
int SchemaCommand(const CommandLine& line, const std::vector<std::string>& args);
// "adopt FOLDER [--dry-run] [--copy]".
int AdoptCommand(const CommandLine& line, const std::vector<std::string>& args);

// The new home's folder for a folder setting of an adopted configuration:
// the old value's last folder name (Windows or POSIX form), spelled as
// `default_name` when it is that name in another letter case, under `home`,
// with a trailing "/".
std::string AdoptedFolder(const std::string& old_value, const std::string& default_name,
                          const std::string& home);

// The help texts ("" for a command that is not one of these).
const char* UpkeepHelp(const std::string& command);

}  // namespace ksl::admin
