// Command-line parsing: options in the usual forms ("--name value",
// "--name=value", "-o value", "--" ends the options), positional arguments
// in order.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace ksl::cli {

struct OptionDef {
  std::string name;  // without the dashes: "title"
  bool takes_value = false;
  bool repeatable = false;
  char short_name = 0;  // 'o' for "-o"; 0 for none
};

class ParsedArgs {
 public:
  std::vector<std::string> positional;
  std::map<std::string, std::vector<std::string>> options;

  bool Has(const std::string& name) const { return options.count(name) != 0; }
  // The option's (last) value, or `fallback`.
  std::string Value(const std::string& name, const std::string& fallback = {}) const;
  std::vector<std::string> Values(const std::string& name) const;
  // The value as a whole number in [low, high], or `fallback` when absent.
  // Throws CliError kUsage naming the option otherwise.
  int Number(const std::string& name, int fallback, int low, int high) const;
};

// Throws CliError kUsage for an unknown option, a missing value, a value
// given to a switch, or an option given twice that is not repeatable.
ParsedArgs ParseArgs(const std::vector<std::string>& args, const std::vector<OptionDef>& defs);

// The first argument that is not an option (or an option's value), or -1.
// Only `defs` are known at that point, so options of a sub-command must
// come after it.
int FindCommand(const std::vector<std::string>& args, const std::vector<OptionDef>& defs);

}  // namespace ksl::cli
