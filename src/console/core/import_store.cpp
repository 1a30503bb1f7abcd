#include "console/core/import_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "db/dbcontrol.h"
#include "db/dbpool.h"
#include "records/task.h"
#include "shared/config.h"
#include "shared/fileutil.h"
#include "shared/streamdata.h"
#include "store/attachments.h"
#include "store/containers.h"
#include "store/folders.h"
#include "store/logs.h"
#include "store/store.h"

namespace ksl {

namespace {
constexpr int kImportSessionNo = 1;
// The form of a body the store writes from a log's text.
constexpr int32_t kBodyVersion = 101;
// A "logs_body.dat" larger than this is not a log body.
constexpr int64_t kMaxBodyBytes = 64 << 20;
// Sources of moved logs deleted together after one flush of the log store.
constexpr size_t kMovedSourcesPerFlush = 1000;
}  // namespace

std::vector<PrjItem> ReadImportProjects(TDBControl& db, int port, const std::string& host_name) {
  db.SetSQL(
      "select p.No, p.PNo, p.Name, s.Address from tblProject p join tblSvrConf s on s.No = p.ProjSvrNo"
      " where p.No <> :NO and s.SvrType = :SVRTYPE and s.Port = :PORT order by p.OrdNo, p.ChildOrdNo, p.No");
  db.SetParam("NO", 0);
  db.SetParam("SVRTYPE", static_cast<int32_t>(kSvrProject));
  db.SetParam("PORT", port);
  std::vector<PrjItem> items;
  db.ForEachRow([&](const DbRow& row) {
    std::string address = row[3].AsString();
    for (char& c : address) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const bool local = address == "localhost" || address.rfind("127.", 0) == 0 || address == "::1" ||
                       (!host_name.empty() && address == host_name);
    if (local) items.push_back({row[0].AsInteger(), row[1].AsInteger(), row[2].AsString()});
  });
  return items;
}

ImportContainer ProjectLevel(const PrjItem& project) { return {0, project.Name, project.Name + "\\", "0|"}; }

StoreImportTarget::StoreImportTarget(const TSvrPrjConfig& config, const PrjItem& project,
                                     std::function<bool()> service_stopped)
    : config_(config),
      project_(project),
      service_stopped_(std::move(service_stopped)),
      layout_(LogStoreRoot(config_)),
      pool_(std::make_unique<TDBPool>(config_)),
      store_(std::make_unique<ProjStore>(*pool_, kImportSessionNo, lock_)) {}

StoreImportTarget::~StoreImportTarget() = default;

AddTaskInput StoreImportTarget::ContainerInput(const ImportContainer& parent, const std::string& name) const {
  AddTaskInput input;
  input.record.Name = name;
  input.record.TreeParent = parent.no;
  input.record.OwnerNo = 0;
  input.record.OwnerID = std::string(kUnassigned);
  input.record.IsGroupOwner = false;
  input.record.CoordinatorNo = 0;
  input.record.CoordinatorID = std::string(kUnassigned);
  input.position = static_cast<uint16_t>(TaskPos::kLast);
  input.client_parent_nos = parent.addr_nos;
  input.user_no = 0;
  input.user_id = std::string(kUnassigned);
  return input;
}

ImportContainer StoreImportTarget::ContainerAt(const ImportContainer& parent, const std::string& name,
                                               int32_t no) {
  return {no, name, parent.address + name + "\\", parent.addr_nos + std::to_string(no) + "|"};
}

std::optional<ImportContainer> StoreImportTarget::AddContainer(const ImportContainer& parent,
                                                               const std::string& name) {
  const AddTaskInput input = ContainerInput(parent, name);
  const ContainerRef ref{project_.PNo, project_.No, 0};
  AddTaskResult result;
  try {
    store_->Change([&](StoreTx& tx) { AddTask(tx, layout_, ref, input, result); });
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!result.parent_found) return std::nullopt;
  return ContainerAt(parent, name, result.no);
}

std::optional<StoreImportTarget::StagedLog> StoreImportTarget::StageLog(const std::string& title_name,
                                                                        const ImportFolder& folder) {
  StagedLog staged;
  staged.head.Title = title_name + " - Files From Directory";
  staged.head.UserID = std::string(kUnassigned);
  staged.head.UserNo = 0;
  staged.upload = std::make_unique<LogUpload>(layout_, config_.temp_dir, kUnassigned);
  LogUpload& upload = *staged.upload;
  for (const ImportFile& file : folder.files) {
    const std::string source = folder.path + file.name;
    std::error_code error;
    std::filesystem::copy_file(source, upload.AttachmentPath(file.name), error);
    // A log without one of its files would be reported as imported (and,
    // moving, its other sources deleted): the folder's log fails instead.
    if (error) throw std::runtime_error("Cannot copy " + source + ": " + error.message());
    SetFileStamp(upload.AttachmentPath(file.name), file.stamp);
    staged.head.Files.Add(file.name, static_cast<uint32_t>(file.size), static_cast<uint32_t>(file.stamp));
    staged.content += (staged.content.empty() ? "" : "\r\n") + file.name;
    staged.sources.push_back(source);
  }
  // The folder's own body when it has one; else one made from the text, as
  // the store makes it for a log that has none.
  std::string body;
  if (folder.has_body && ReadFileBytes(folder.path + kLogBodyFileName, kMaxBodyBytes, body)) {
    staged.sources.push_back(folder.path + kLogBodyFileName);
  } else {
    TStreamData made;
    made.WriteInteger("VER", kBodyVersion);
    MemoryStream data;
    data.Write(staged.content);
    made.WriteStream("DATA", data);
    body = made.Bytes();
  }
  // Written like the attachments, without a flush of its own: the import
  // makes the whole log store durable once, at its end (SyncLogStore).
  {
    std::ofstream out(upload.BodyPath(), std::ios::binary | std::ios::trunc);
    out.write(body.data(), static_cast<std::streamsize>(body.size()));
    if (!out.flush()) return std::nullopt;
  }
  staged.head.Size = static_cast<int32_t>(std::min<int64_t>(upload.Size(), INT32_MAX));
  upload.MoveIntoStore();
  return staged;
}

// Inside the change: the staged log into the container.
bool StoreImportTarget::InsertStagedLog(StoreTx& tx, TrashBin& trash, const ContainerRef& at,
                                        StagedLog& staged) {
  AddLogResult result;
  NewLog log{staged.head, staged.content, 0, LogPlacement::kByThread};
  AddLogWithFiles(tx, trash, layout_, at, log, *staged.upload, result);
  return result.container_found;
}

void StoreImportTarget::Placed(const StagedLog& staged, bool move) {
  // Moving: a source goes only once its log is on disk, so after a flush of
  // the log store; the flush is shared by a batch of logs.
  if (!move) return;
  moved_sources_.insert(moved_sources_.end(), staged.sources.begin(), staged.sources.end());
  if (moved_sources_.size() >= kMovedSourcesPerFlush) SyncLogStore();
}

bool StoreImportTarget::AddLog(const ImportContainer& container, const ImportFolder& folder, bool move) {
  last_failure_.clear();
  try {
    std::optional<StagedLog> staged = StageLog(container.name, folder);
    if (!staged) return false;
    TrashBin trash(layout_);
    const ContainerRef at{project_.PNo, project_.No, container.no};
    bool added = false;
    store_->Change([&](StoreTx& tx) { added = InsertStagedLog(tx, trash, at, *staged); });
    trash.Empty();
    if (added) Placed(*staged, move);
    return added;
  } catch (const std::exception& e) {
    last_failure_ = e.what();
    return false;
  }
}

std::optional<ImportContainer> StoreImportTarget::AddContainerWithLog(const ImportContainer& parent,
                                                                      const ImportFolder& folder, bool move,
                                                                      bool& log_added) {
  // Both in one change: one commit for the two. They are tried apart only
  // when that change is known to have written nothing (it failed before or
  // was rolled back): after a commit whose outcome stayed unknown they may
  // be there, and adding them again could add them twice.
  struct LogRefused {};
  std::optional<StagedLog> staged;
  try {
    staged = StageLog(folder.name, folder);
  } catch (const std::exception&) {
  }
  if (staged) {
    TrashBin trash(layout_);
    AddTaskInput input = ContainerInput(parent, folder.name);
    const ContainerRef ref{project_.PNo, project_.No, 0};
    AddTaskResult result;
    try {
      store_->Change([&](StoreTx& tx) {
        AddTask(tx, layout_, ref, input, result);
        // A log the store refuses must not cost the container: the change
        // goes back and the two are tried apart.
        if (result.parent_found &&
            !InsertStagedLog(tx, trash, {project_.PNo, project_.No, result.no}, *staged)) {
          throw LogRefused{};
        }
      });
      trash.Empty();
      if (!result.parent_found) return std::nullopt;
      Placed(*staged, move);
      log_added = true;
      return ContainerAt(parent, folder.name, result.no);
    } catch (const CommitOutcomeUnknown& e) {
      last_failure_ =
          std::string("the database did not confirm the change, nothing is added again: ") + e.what();
      return std::nullopt;
    } catch (const LogRefused&) {
    } catch (const std::exception&) {
    }
  }
  return ImportTarget::AddContainerWithLog(parent, folder, move, log_added);
}

bool StoreImportTarget::SyncLogStore() {
  const int fd = ::open(layout_.Root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::syncfs(fd) == 0;
  ::close(fd);
  // Sources of moved logs whose copies are not known to be on disk stay.
  if (synced) {
    for (const std::string& source : moved_sources_) ::unlink(source.c_str());
    moved_sources_.clear();
  }
  return synced;
}

}  // namespace ksl
