#include "cli/args.h"

#include "cli/errors.h"

namespace ksl::cli {
namespace {

const OptionSpec* FindSpec(const std::vector<OptionSpec>& specs, const std::string& name, char short_name) {
  for (const OptionSpec& spec : specs) {
    if ((!name.empty() && spec.name == name) || (short_name != 0 && spec.short_name == short_name)) {
      return &spec;
    }
  }
  return nullptr;
}

}  // namespace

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
  const bool digits =
      !text.empty() && text.size() <= 9 && text.find_first_not_of("0123456789") == std::string::npos;
  const long value = digits ? std::stol(text) : -1;
  if (!digits || value < low || value > high) {
    Fail(ExitCode::kUsage, "--" + name + " wants a number from " + std::to_string(low) + " to " +
                               std::to_string(high) + ", not \"" + text + "\"");
  }
  return static_cast<int>(value);
}

ParsedArgs ParseArgs(const std::vector<std::string>& args, const std::vector<OptionSpec>& specs) {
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
    const OptionSpec* spec = FindSpec(specs, name, short_name);
    if (spec == nullptr) Fail(ExitCode::kUsage, "Unknown option " + arg + " (see --help)");
    const std::string shown = "--" + spec->name;
    if (spec->takes_value) {
      if (!has_inline) {
        if (i + 1 >= args.size()) Fail(ExitCode::kUsage, shown + " needs a value");
        inline_value = args[++i];
      }
    } else if (has_inline) {
      Fail(ExitCode::kUsage, shown + " takes no value");
    }
    auto& values = parsed.options[spec->name];
    if (!values.empty() && !spec->repeatable) Fail(ExitCode::kUsage, shown + " was given twice");
    values.push_back(inline_value);
  }
  return parsed;
}

int FindCommand(const std::vector<std::string>& args, const std::vector<OptionSpec>& specs) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") return i + 1 < args.size() ? static_cast<int>(i + 1) : -1;
    if (arg.size() < 2 || arg[0] != '-') return static_cast<int>(i);
    if (arg.rfind("--", 0) == 0 && arg.find('=') != std::string::npos) continue;
    const OptionSpec* spec = arg.rfind("--", 0) == 0
                                 ? FindSpec(specs, arg.substr(2), 0)
                                 : (arg.size() == 2 ? FindSpec(specs, "", arg[1]) : nullptr);
    if (spec != nullptr && spec->takes_value) ++i;
  }
  return -1;
}

}  // namespace ksl::cli
