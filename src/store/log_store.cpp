#include "store/log_store.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include "shared/config.h"
#include "shared/fileutil.h"

namespace ksl {

std::string LogStoreRoot(const TServerConfig& config) {
  return AddBackslash(config.data_dir) + kContainerLogsFolder;
}

LogStoreLayout::LogStoreLayout(std::string root) : root_(AddBackslash(std::move(root))) {}

std::string LogStoreLayout::GroupDir(int32_t group) const { return root_ + std::to_string(group) + "/"; }

std::string LogStoreLayout::ContainerDir(const ContainerRef& ref) const {
  const std::string leaf =
      ref.container != 0 ? std::to_string(ref.container) : "P" + std::to_string(ref.project);
  return GroupDir(ref.group) + leaf + "/";
}

std::string LogStoreLayout::LogDir(const LogRef& ref) const {
  return ContainerDir(ref.at) + std::to_string(ref.log) + "/";
}

std::string LogBodyPath(const std::string& log_dir) { return AddBackslash(log_dir) + kLogBodyFileName; }

std::string LogFilesDir(const std::string& log_dir) { return AddBackslash(log_dir) + kLogFilesFolder; }

std::string NumberFilePath(const std::string& dir) { return AddBackslash(dir) + kNumberFileName; }

int32_t ReadMaxNo(const std::string& dir) { return ReadNumberFile(NumberFilePath(dir)); }

bool SaveMaxNo(const std::string& dir, int32_t value) {
  return ForceFolder(dir) && WriteNumberFile(NumberFilePath(dir), value);
}

int32_t IssueNextNumber(const std::string& dir, int64_t in_use, const std::string& scope) {
  const int64_t next = std::max<int64_t>(in_use, ReadMaxNo(dir)) + 1;
  if (next > INT32_MAX) throw std::runtime_error("The numbers of " + scope + " are used up");
  if (!SaveMaxNo(dir, static_cast<int32_t>(next))) {
    throw std::runtime_error("Cannot write the number file of " + scope + " in " + dir);
  }
  return static_cast<int32_t>(next);
}

std::string TrashDir(const LogStoreLayout& layout) { return layout.Root() + kTrashFolder; }

std::string CreateUploadDir(const std::string& temp_dir, std::string_view user_id) {
  const std::string parent = AddBackslash(temp_dir);
  if (parent.empty() || !ForceFolder(parent)) return {};
  // A user ID may be as long as a folder name may be; room is kept for the number.
  constexpr size_t kMaxIdPart = 200;
  const std::string base = parent + SafeFolderPart(user_id.substr(0, kMaxIdPart));
  // Another name of the same base may be taken between our look and our
  // mkdir (a second upload, or a user whose ID plus a digit spells ours), so
  // the mkdir itself decides.
  constexpr int kMaxTries = 100000;
  for (int n = 0; n < kMaxTries; ++n) {
    const std::string path = base + std::to_string(n);
    if (::mkdir(path.c_str(), 0700) == 0) return path + "/";
    if (errno != EEXIST) return {};
  }
  return {};
}

}  // namespace ksl
