// The five service configurations the console owns for its whole run, in
// list order (service_table.h). Each loads its file from the program
// folder's "Conf/" when created.
//
// Belongs to the UI thread. Service-control runs get copies of what they
// need (service names, ports, enabled flags), never these objects.
#pragma once

#include <memory>
#include <string>

#include "shared/config.h"

namespace ksl {

class ConsoleConfigs {
 public:
  explicit ConsoleConfigs(const std::string& program_dir);
  // A deep copy: five new objects with the same settings (no file is read).
  ConsoleConfigs(const ConsoleConfigs& other);
  ConsoleConfigs& operator=(const ConsoleConfigs&) = delete;

  TServerConfig& Config(int row);
  const TServerConfig& Config(int row) const;
  TSvrMainConfig& Main() { return *main_; }
  TSvrPrjConfig& Project() { return *project_; }
  TSvrRepoConfig& Repository() { return *repository_; }
  TSvrMesgConfig& Messenger() { return *messenger_; }
  TSvrUpgradeConfig& Upgrade() { return *upgrade_; }
  const TSvrMainConfig& Main() const { return *main_; }
  const TSvrMesgConfig& Messenger() const { return *messenger_; }

  // Writes all five files. Returns the file names that could not be written
  // (empty when all were), so the caller can tell the administrator.
  std::string SaveAllConfigs() const;

  const std::string& ProgramDir() const { return program_dir_; }

 private:
  std::string program_dir_;
  std::unique_ptr<TSvrMainConfig> main_;
  std::unique_ptr<TSvrPrjConfig> project_;
  std::unique_ptr<TSvrRepoConfig> repository_;
  std::unique_ptr<TSvrMesgConfig> messenger_;
  std::unique_ptr<TSvrUpgradeConfig> upgrade_;
};

}  // namespace ksl
