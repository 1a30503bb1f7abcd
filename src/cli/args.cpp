/*
 * Turns a command line into positional words and option values in one pass. Each word is
 * positional, a long option with an optional inline value, a two-character short option, or the
 * "--" end marker. Every option is matched against the given definitions and stored under its long
 * name. Each option keeps a list of values, so a repeatable one collects every occurrence, and the
 * accessors read the last value or all of them. FindCommand is a lighter pre-pass over the same
 * word rules that only skips option values to find where a sub-command starts.
 */
#include "cli/args.h"

#include "cli/errors.h"

namespace ksl::cli {
namespace {

// The first matching definition wins, and an empty name with a zero short name matches nothing. So
// "--=x", whose name is empty, falls through to nullptr and is reported as an unknown option.
const OptionDef* FindOption(const std::vector<OptionDef>& defs, const std::string& name, char short_name) {
  for (const OptionDef& def : defs) {
    if ((!name.empty() && def.name == name) || (short_name != 0 && def.short_name == short_name)) {
      return &def;
    }
  }
  return nullptr;
}

}  // namespace

// A switch stores an empty string as its value, so Value on a switch that was given returns ""
// rather than the fallback.
std::string ParsedArgs::Value(const std::string& name, const std::string& fallback) const {
  const auto it = options.find(name);
  return it == options.end() || it->second.empty() ? fallback : it->second.back();
}

std::vector<std::string> ParsedArgs::Values(const std::string& name) const {
  const auto it = options.find(name);
  return it == options.end() ? std::vector<std::string>{} : it->second;
}

int ParsedArgs::Number(const std::string& name, int fallback, int low, int high) const {
  if (!Has(name)) return fallback;
  const std::string text = Value(name);
  // At most nine digits and no sign keep std::stol in range. "007" gives 7, while "-3" or "+3"
  // fail whatever low is, and "12" fails for the range 0 to 10.
  const bool digits =
      !text.empty() && text.size() <= 9 && text.find_first_not_of("0123456789") == std::string::npos;
  const long value = digits ? std::stol(text) : -1;
  if (!digits || value < low || value > high) {
    Fail(ExitCode::kUsage, "--" + name + " wants a number from " + std::to_string(low) + " to " +
                               std::to_string(high) + ", not \"" + text + "\"");
  }
  return static_cast<int>(value);
}

ParsedArgs ParseArgs(const std::vector<std::string>& args, const std::vector<OptionDef>& defs) {
  ParsedArgs parsed;
  bool options_done = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (options_done || arg.size() < 2 || arg[0] != '-') {
      parsed.positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_done = true;
      continue;
    }
    std::string name;
    char short_name = 0;
    std::string inline_value;
    bool has_inline = false;
    // "--title=a=b" splits at the first '=', giving the name title and the value a=b.
    if (arg.rfind("--", 0) == 0) {
      name = arg.substr(2);
      if (const size_t equals = name.find('='); equals != std::string::npos) {
        inline_value = name.substr(equals + 1);
        name = name.substr(0, equals);
        has_inline = true;
      }
    } else if (arg.size() == 2) {
      short_name = arg[1];
    } else {
      // A negative number or "-x..." glued forms are not options we know.
      parsed.positional.push_back(arg);
      continue;
    }
    const OptionDef* def = FindOption(defs, name, short_name);
    if (def == nullptr) Fail(ExitCode::kUsage, "Unknown option " + arg + " (see --help)");
    const std::string shown = "--" + def->name;
    if (def->takes_value) {
      // The next word is taken as the value even when it starts with a dash, so "--title -x" gives
      // title the value -x.
      if (!has_inline) {
        if (i + 1 >= args.size()) Fail(ExitCode::kUsage, shown + " needs a value");
        inline_value = args[++i];
      }
    } else if (has_inline) {
      Fail(ExitCode::kUsage, shown + " takes no value");
    }
    // Values are filed under the definition's long name, so one definition met once through its
    // short form and once through its long form counts as given twice.
    auto& values = parsed.options[def->name];
    if (!values.empty() && !def->repeatable) Fail(ExitCode::kUsage, shown + " was given twice");
    values.push_back(inline_value);
  }
  return parsed;
}

int FindCommand(const std::vector<std::string>& args, const std::vector<OptionDef>& defs) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Words after "--" are never options, so the word right after it is the command; the result is
    // -1 when "--" is the last word.
    if (arg == "--") return i + 1 < args.size() ? static_cast<int>(i + 1) : -1;
    if (arg.size() < 2 || arg[0] != '-') return static_cast<int>(i);
    // An inline value is part of its own word, so no further word is skipped.
    if (arg.rfind("--", 0) == 0 && arg.find('=') != std::string::npos) continue;
    const OptionDef* def = arg.rfind("--", 0) == 0
                               ? FindOption(defs, arg.substr(2), 0)
                               : (arg.size() == 2 ? FindOption(defs, "", arg[1]) : nullptr);
    // Only a known option that takes a value skips the next word. An unknown option skips nothing,
    // so the word after it counts as the command.
    if (def != nullptr && def->takes_value) ++i;
  }
  return -1;
}

}  // namespace ksl::cli
