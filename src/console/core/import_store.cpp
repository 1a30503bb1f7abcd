#include "console/core/import_store.h"

#include <cctype>

#include "db/dbcontrol.h"
#include "db/dbpool.h"
#include "projsvc/store/containers.h"
#include "projsvc/store/store.h"
#include "records/task.h"
#include "shared/config.h"

namespace ksl {

namespace {
constexpr int kImportSessionNo = 1;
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

std::optional<ImportContainer> StoreImportTarget::AddContainer(const ImportContainer& parent,
                                                               const std::string& name) {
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
  const ContainerRef ref{project_.PNo, project_.No, 0};
  AddTaskResult result;
  try {
    store_->Change([&](StoreTx& tx) { AddTask(tx, layout_, ref, input, result); });
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!result.parent_found) return std::nullopt;
  return ImportContainer{result.no, name, parent.address + name + "\\",
                         parent.addr_nos + std::to_string(result.no) + "|"};
}

bool StoreImportTarget::AddLog(const ImportContainer& /*container*/, const ImportFolder& /*folder*/,
                               bool /*move*/) {
  // The log step comes with the store's log operations.
  return false;
}

}  // namespace ksl
