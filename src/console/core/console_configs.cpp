/*
 * Builds, deep-copies and saves the five service configurations, and maps a list row to one of
 * them.
 */
#include "console/core/console_configs.h"

#include "console/core/service_table.h"
#include "shared/fileutil.h"

namespace ksl {

// program_dir_ is declared before the five pointers, so it is already normalized with a trailing
// backslash when they are built from it.
ConsoleConfigs::ConsoleConfigs(const std::string& program_dir)
    : program_dir_(AddBackslash(program_dir)),
      main_(std::make_unique<TSvrMainConfig>(program_dir_)),
      project_(std::make_unique<TSvrPrjConfig>(program_dir_)),
      repository_(std::make_unique<TSvrRepoConfig>(program_dir_)),
      messenger_(std::make_unique<TSvrMesgConfig>(program_dir_)),
      upgrade_(std::make_unique<TSvrUpgradeConfig>(program_dir_)) {}

ConsoleConfigs::ConsoleConfigs(const ConsoleConfigs& other)
    : program_dir_(other.program_dir_),
      main_(std::make_unique<TSvrMainConfig>(*other.main_)),
      project_(std::make_unique<TSvrPrjConfig>(*other.project_)),
      repository_(std::make_unique<TSvrRepoConfig>(*other.repository_)),
      messenger_(std::make_unique<TSvrMesgConfig>(*other.messenger_)),
      upgrade_(std::make_unique<TSvrUpgradeConfig>(*other.upgrade_)) {}

TServerConfig& ConsoleConfigs::Config(int row) {
  // Reuses the const lookup; the objects themselves are not const, so writing through the returned
  // reference is allowed.
  return const_cast<TServerConfig&>(static_cast<const ConsoleConfigs&>(*this).Config(row));
}

const TServerConfig& ConsoleConfigs::Config(int row) const {
  switch (row) {
    case kSvrMain:
      return *main_;
    case kSvrProject:
      return *project_;
    case kSvrRepository:
      return *repository_;
    case kSvrMessenger:
      return *messenger_;
    // Any row other than the first four, including a negative or too large one, gives the upgrade
    // configuration.
    default:
      return *upgrade_;
  }
}

std::string ConsoleConfigs::SaveAllConfigs() const {
  std::string failed;
  // Every file is attempted even after a failure; two failures give their two file names separated
  // by a comma.
  for (int row = 0; row < kServiceCount; ++row) {
    const TServerConfig& config = Config(row);
    if (!config.SaveConfig()) {
      if (!failed.empty()) failed += ", ";
      failed += config.FileName();
    }
  }
  return failed;
}

}  // namespace ksl
