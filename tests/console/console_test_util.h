// Helpers for the console tests: temporary program folders with their
// configuration files, free ports and the service executables of the build.
// QtCore only, so the core's tests can use them; the widget helpers are in
// ui_test_util.h.
#pragma once

#include <QDir>
#include <QTemporaryDir>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "console/core/console_configs.h"
#include "console/core/service_table.h"
#include "shared/datetime.h"
#include "shared/fileutil.h"
#include "shared/log.h"
#include "support/temp_dir.h"
#include "support/test_env.h"

namespace ksl::test {

// A fresh program folder with the five configuration files, each on a port
// of its own that nothing listens on.
class TempHome {
 public:
  TempHome() : dir_(QDir::tempPath() + QStringLiteral("/ksl_console_XXXXXX")) {
    path_ = AddBackslash(dir_.path().toStdString());
    ConsoleConfigs configs(path_);
    for (int row = 0; row < kServiceCount; ++row) {
      ports_[row] = FreePort();
      configs.Config(row).port = ports_[row];
    }
    configs.SaveAllConfigs();
  }
  // With a trailing "/".
  const std::string& Path() const { return path_; }
  int Port(int row) const { return ports_[row]; }
  std::string LogsDir() const { return path_ + "Logs/"; }
  std::string ConsoleLogText() const {
    return ReadFileText(LogFilePathFor(LogsDir(), "_Console", DateTime::Now()));
  }
  // Changes one service's configuration file.
  template <typename Change>
  void EditConfig(int row, Change change) {
    ConsoleConfigs configs(path_);
    change(configs.Config(row));
    configs.Config(row).SaveConfig();
  }

 private:
  QTemporaryDir dir_;
  std::string path_;
  std::array<int, kServiceCount> ports_{};
};

// A bin folder holding links to some of the build's service executables
// only, so the others count as not installed.
class PartialBinDir {
 public:
  explicit PartialBinDir(const std::vector<std::string>& executables)
      : dir_(QDir::tempPath() + QStringLiteral("/ksl_bin_XXXXXX")) {
    path_ = AddBackslash(dir_.path().toStdString());
    for (const std::string& name : executables) {
      std::filesystem::create_symlink(BinDir() + name, path_ + name);
    }
  }
  const std::string& Path() const { return path_; }

 private:
  QTemporaryDir dir_;
  std::string path_;
};

}  // namespace ksl::test
