#include "console/core/task_class_controller.h"

#include "shared/fileutil.h"

namespace ksl {

TaskClassController::TaskClassController(const TServerConfig& main, std::string data_dir)
    : work_(main), data_dir_(std::move(data_dir)), class_id_path_(AddBackslash(data_dir_) + "Classid.dat") {}

DbResult<CatalogueSnapshot> TaskClassController::Load() {
  return work_.Wait<CatalogueSnapshot>([](TDBControl& db) {
    CatalogueSnapshot snapshot;
    snapshot.projects = ReadPrjItems(db);
    snapshot.load = LoadCatalogue(db);
    return snapshot;
  });
}

DbResult<TFormulaTexts> TaskClassController::ReadGlobals() {
  return work_.Wait<TFormulaTexts>([](TDBControl& db) { return ReadGlobalFormulas(db); });
}

DbResult<DbNoValue> TaskClassController::AddGroup(const std::string& name, const std::string& description) {
  return work_.Wait([name, description](TDBControl& db) { AddFieldGroup(db, name, description); });
}

DbResult<DbNoValue> TaskClassController::ChangeGroup(const std::string& old_name, const std::string& name,
                                                     const std::string& description) {
  return work_.Wait(
      [old_name, name, description](TDBControl& db) { ChangeFieldGroup(db, old_name, name, description); });
}

DbResult<DbNoValue> TaskClassController::DeleteGroup(const std::string& name) {
  return work_.Wait([name](TDBControl& db) { DeleteFieldGroup(db, name); });
}

DbResult<int32_t> TaskClassController::AddField(const std::string& group, const TFormulaField& field) {
  return work_.Wait<int32_t>([group, field](TDBControl& db) { return AddFormulaField(db, group, field); });
}

DbResult<DbNoValue> TaskClassController::ChangeField(const std::string& group, const TFormulaField& field) {
  return work_.Wait([group, field](TDBControl& db) { ChangeFormulaField(db, group, field); });
}

DbResult<DbNoValue> TaskClassController::DeleteField(const std::string& group, int32_t field_no) {
  return work_.Wait([group, field_no](TDBControl& db) { DeleteFormulaField(db, group, field_no); });
}

DbResult<int32_t> TaskClassController::AddFormula(const std::string& group, int32_t field_no,
                                                  const TFormulaText& formula) {
  return work_.Wait<int32_t>(
      [group, field_no, formula](TDBControl& db) { return AddFormulaText(db, group, field_no, formula); });
}

DbResult<DbNoValue> TaskClassController::ChangeFormula(const std::string& group, int32_t field_no,
                                                       const TFormulaText& formula) {
  return work_.Wait(
      [group, field_no, formula](TDBControl& db) { ChangeFormulaText(db, group, field_no, formula); });
}

DbResult<DbNoValue> TaskClassController::DeleteFormula(const std::string& group, int32_t field_no,
                                                       int32_t formula_no) {
  return work_.Wait(
      [group, field_no, formula_no](TDBControl& db) { DeleteFormulaText(db, group, field_no, formula_no); });
}

DbResult<DbNoValue> TaskClassController::AddType(const TTaskClassID& type) {
  return work_.Wait([type](TDBControl& db) { AddTaskClass(db, type); });
}

DbResult<DbNoValue> TaskClassController::ChangeType(const std::string& old_name, const TTaskClassID& type,
                                                    bool clear_values) {
  return work_.Wait(
      [old_name, type, clear_values](TDBControl& db) { ChangeTaskClass(db, old_name, type, clear_values); });
}

DbResult<DbNoValue> TaskClassController::DeleteType(const std::string& name) {
  return work_.Wait([name](TDBControl& db) { DeleteTaskClass(db, name); });
}

DbResult<int32_t> TaskClassController::AddGlobal(const TFormulaText& formula) {
  return work_.Wait<int32_t>([formula](TDBControl& db) { return AddGlobalFormula(db, formula); });
}

DbResult<DbNoValue> TaskClassController::ChangeGlobal(const TFormulaText& formula) {
  return work_.Wait([formula](TDBControl& db) { ChangeGlobalFormula(db, formula); });
}

DbResult<DbNoValue> TaskClassController::DeleteGlobals(const std::vector<int32_t>& numbers) {
  return work_.Wait([numbers](TDBControl& db) { DeleteGlobalFormulas(db, numbers); });
}

Distribution TaskClassController::Distribute() {
  // The file is made from the database as it stands now, not from what a
  // window last showed.
  DbResult<CatalogueLoad> fresh = work_.Wait<CatalogueLoad>([](TDBControl& db) { return LoadCatalogue(db); });
  if (!fresh.Ok()) return {fresh.error};
  if (!fresh.value->problem.empty()) {
    return {"Classid.dat is not distributed: the catalogue did not load whole.\n" + fresh.value->problem};
  }
  if (!ForceFolder(data_dir_) || !DistributeClassIds(fresh.value->catalogue, class_id_path_)) {
    return {"Cannot write\n" + class_id_path_};
  }
  return {};
}

}  // namespace ksl
