#include "store/folders.h"

#include <algorithm>
#include <stdexcept>

#include "shared/fileutil.h"
#include "store/log_store.h"
#include "store/store.h"

namespace ksl {
namespace {

// The parent folder of a folder path ("a/b/c/" -> "a/b/").
std::string ParentOf(std::string path) {
  while (!path.empty() && path.back() == '/') path.pop_back();
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string WithoutSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

void MoveFolderInChange(StoreTx& tx, const FolderMove& move) {
  const std::string source = WithoutSlash(move.from);
  const std::string target = WithoutSlash(move.to);
  if (!FolderExists(source)) return;
  if (FolderExists(target) || FileExists(target)) {
    throw std::runtime_error("Cannot move folder " + source + ": " + target + " exists");
  }
  const std::string parent = ParentOf(target);
  if (!parent.empty() && !ForceFolder(parent)) throw std::runtime_error("Cannot create folder " + parent);
  if (!MoveFolder(source, target)) throw std::runtime_error("Cannot move folder " + source + " to " + target);
  tx.OnRollback([source, target] { MoveFolder(target, source); });
}

TrashBin::TrashBin(const LogStoreLayout& layout) : trash_dir_(TrashDir(layout)) {}

TrashBin::~TrashBin() { Empty(); }

void TrashBin::Take(StoreTx& tx, const std::string& path) {
  const std::string source = WithoutSlash(path);
  const std::string target = MoveToTrash(source);
  if (target.empty()) return;
  tx.OnRollback([this, source, target] {
    MoveFolder(target, source);
    taken_.erase(std::remove(taken_.begin(), taken_.end(), target), taken_.end());
  });
}

void TrashBin::TakeNow(const std::string& path) { MoveToTrash(WithoutSlash(path)); }

std::string TrashBin::MoveToTrash(const std::string& source) {
  if (!FolderExists(source)) return {};
  if (bin_dir_.empty()) {
    // A folder of this bin's own, so that its entries are named by a counter
    // instead of a search for a free name among everything in the trash.
    if (!ForceFolder(trash_dir_)) throw std::runtime_error("Cannot create the trash folder " + trash_dir_);
    const std::string dir = CreateUniqueFolder(trash_dir_, "bin");
    if (dir.empty()) throw std::runtime_error("Cannot create a folder in the trash " + trash_dir_);
    bin_dir_ = dir + "/";
  }
  std::string target = bin_dir_ + std::to_string(next_++);
  if (!MoveFolder(source, target)) throw std::runtime_error("Cannot move folder " + source + " to the trash");
  taken_.push_back(target);
  return target;
}

void TrashBin::Empty() {
  for (const std::string& path : taken_) DeleteFolderTree(path);
  taken_.clear();
  if (!bin_dir_.empty()) {
    DeleteFolderTree(WithoutSlash(bin_dir_));
    bin_dir_.clear();
  }
}

}  // namespace ksl
