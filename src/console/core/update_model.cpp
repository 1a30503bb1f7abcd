#include "console/core/update_model.h"

#include <QCryptographicHash>
#include <QFile>
#include <filesystem>
#include <system_error>

#include "shared/config.h"
#include "shared/fileutil.h"

namespace ksl {

std::string NewVersionProblem(const std::string& trimmed, const std::string& current) {
  if (trimmed.empty() || trimmed == current) return "Please Insert New Version";
  // The version names a folder: it must be one plain folder name.
  if (!IsBareFileName(trimmed)) {
    return "The version is used as a folder name: no \"/\" or \"\\\", not \".\" or \"..\", at most 255 bytes";
  }
  return {};
}

std::optional<ArchiveInfo> ReadArchiveInfo(const TSvrUpgradeConfig& config, const std::string& version) {
  QFile file(QString::fromStdString(config.UpgradeZipFile(version)));
  if (!FileExists(config.UpgradeZipFile(version)) || !file.open(QIODevice::ReadOnly)) return std::nullopt;
  QCryptographicHash hash(QCryptographicHash::Sha256);
  if (!hash.addData(&file)) return std::nullopt;
  return ArchiveInfo{static_cast<uint64_t>(file.size()), hash.result().toHex().toStdString()};
}

std::string PlaceArchive(const TSvrUpgradeConfig& config, const std::string& version,
                         const std::string& source) {
  const std::string dir = config.UpgradeDir(version);
  if (!ForceFolder(dir)) return "Cannot create the folder " + dir;
  const std::string target = config.UpgradeZipFile(version);
  std::string temp;
  try {
    temp = TempFileIn(dir, ".Update_Files");
  } catch (const std::exception& error) {
    return error.what();
  }
  std::error_code code;
  std::filesystem::copy_file(source, temp, std::filesystem::copy_options::overwrite_existing, code);
  if (!code) std::filesystem::rename(temp, target, code);
  if (code) {
    std::filesystem::remove(temp, code);
    return "Cannot copy " + source + " to " + target;
  }
  return {};
}

std::string UpdateDescText(const std::string& version, const std::string& description) {
  std::string text = "Version : " + version + "\r\n\r\n";
  size_t start = 0;
  while (start < description.size()) {
    size_t end = description.find('\n', start);
    if (end == std::string::npos) end = description.size();
    std::string line = description.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    text += line + "\r\n";
    start = end + 1;
  }
  return text;
}

std::string ApplyClientUpdate(TSvrUpgradeConfig& config, const std::string& version,
                              const std::string& description) {
  const std::string zip = config.UpgradeZipFile(version);
  if (!FileExists(zip)) return "Must Exists Update Zip File\n(" + zip + ")";
  if (!ForceFolder(config.UpgradeDir(version)))
    return "Cannot create the folder " + config.UpgradeDir(version);
  if (!ReplaceFileContents(config.UpgradeDescFile(version), UpdateDescText(version, description))) {
    return "Cannot write " + config.UpgradeDescFile(version);
  }
  const std::string old_version = config.client_version;
  config.client_version = version;
  if (!config.SaveConfig()) {
    config.client_version = old_version;
    return "Cannot write the upgrade service's configuration file";
  }
  return {};
}

}  // namespace ksl
