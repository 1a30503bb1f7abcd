#include <cstdio>
#include <memory>
#include <string>

#include "shared/config.h"
#include "web/web_config.h"
#include "web/web_service.h"

namespace {

// "-CONFIG [KEY=VALUE ...]": shows the settings of WebSvc.cfg, or changes
// and saves them.
int Configure(const ksl::CommandLine& line) {
  ksl::web::WebConfig config(line.program_dir);
  if (!config.LoadProblem().empty()) std::fprintf(stderr, "%s\n", config.LoadProblem().c_str());
  for (size_t i = 1; i < line.args.size(); ++i) {
    const std::string problem = config.Apply(line.args[i]);
    if (!problem.empty()) {
      std::fprintf(stderr, "%s\n", problem.c_str());
      return 2;
    }
  }
  if (line.args.size() > 1 && !config.Save()) {
    std::fprintf(stderr, "Cannot write %s\n", config.ConfigFile().c_str());
    return 1;
  }
  for (const std::string& setting : config.Describe()) std::printf("%s\n", setting.c_str());
  return 0;
}

}  // namespace

// The service host's switches (-DEBUG, -INSTALL, -UNINSTALL, -SILENT,
// -VERSION, --home DIR), and -CONFIG for the settings.
int main(int argc, char** argv) {
  const ksl::CommandLine line = ksl::ReadCommandLine(argc, argv);
  if (!line.args.empty() && (line.args[0] == "-CONFIG" || line.args[0] == "-config")) return Configure(line);
  return ksl::RunServiceHost(argc, argv, ksl::web::WebServiceInfo(), [](const std::string& home) {
    return std::make_unique<ksl::web::WebService>(home);
  });
}
