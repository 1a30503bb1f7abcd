/*
 * Each method hands one store function to the borrowed ConsoleDbRunner as a lambda. Do is used
 * where the change has no result and Call<T> where a value comes back, so the work runs off the
 * window's thread and a failure reaches the caller as the runner's DbOutcome or DbValue. The
 * lambdas copy their arguments, so the database work does not depend on the caller's objects
 * staying the same while the wait lets the window handle events. Distribute is the only method
 * that touches a file, and it reloads the catalogue itself rather than trusting anything the
 * dialog holds.
 */
#include "console/core/task_class_controller.h"

#include "shared/fileutil.h"

namespace ksl {

// Members are initialised in declaration order, and data_dir_ is declared before class_id_path_,
// so AddBackslash reads the moved-in folder; swapping the two declarations would build the path
// from a member not yet constructed.
TaskClassController::TaskClassController(ConsoleDbRunner& db, std::string data_dir)
    : db_(db), data_dir_(std::move(data_dir)), class_id_path_(AddBackslash(data_dir_) + "Classid.dat") {}

// Projects and catalogue come from one runner call. A catalogue that loaded only in part still
// arrives as a successful value, so the caller must check snapshot.load.problem.
DbValue<CatalogueSnapshot> TaskClassController::Load() {
  return db_.Call<CatalogueSnapshot>([](TDBControl& db) {
    CatalogueSnapshot snapshot;
    snapshot.projects = ReadPrjItems(db);
    snapshot.load = LoadCatalogue(db);
    return snapshot;
  });
}

DbValue<TFormulaTexts> TaskClassController::ReadGlobals() {
  return db_.Call<TFormulaTexts>([](TDBControl& db) { return ReadGlobalFormulas(db); });
}

DbOutcome TaskClassController::AddGroup(const std::string& name, const std::string& description) {
  return db_.Do([name, description](TDBControl& db) { AddFieldGroup(db, name, description); });
}

DbOutcome TaskClassController::ChangeGroup(const std::string& old_name, const std::string& name,
                                           const std::string& description) {
  return db_.Do(
      [old_name, name, description](TDBControl& db) { ChangeFieldGroup(db, old_name, name, description); });
}

DbOutcome TaskClassController::DeleteGroup(const std::string& name) {
  return db_.Do([name](TDBControl& db) { DeleteFieldGroup(db, name); });
}

// The value is the number AddFormulaField picked inside its transaction: one more than the group's
// highest field number, or 1 for an empty group.
DbValue<int32_t> TaskClassController::AddField(const std::string& group, const TFormulaField& field) {
  return db_.Call<int32_t>([group, field](TDBControl& db) { return AddFormulaField(db, group, field); });
}

DbOutcome TaskClassController::ChangeField(const std::string& group, const TFormulaField& field) {
  return db_.Do([group, field](TDBControl& db) { ChangeFormulaField(db, group, field); });
}

DbOutcome TaskClassController::DeleteField(const std::string& group, int32_t field_no) {
  return db_.Do([group, field_no](TDBControl& db) { DeleteFormulaField(db, group, field_no); });
}

DbValue<int32_t> TaskClassController::AddFormula(const std::string& group, int32_t field_no,
                                                 const TFormulaText& formula) {
  return db_.Call<int32_t>(
      [group, field_no, formula](TDBControl& db) { return AddFormulaText(db, group, field_no, formula); });
}

DbOutcome TaskClassController::ChangeFormula(const std::string& group, int32_t field_no,
                                             const TFormulaText& formula) {
  return db_.Do(
      [group, field_no, formula](TDBControl& db) { ChangeFormulaText(db, group, field_no, formula); });
}

DbOutcome TaskClassController::DeleteFormula(const std::string& group, int32_t field_no, int32_t formula_no) {
  return db_.Do(
      [group, field_no, formula_no](TDBControl& db) { DeleteFormulaText(db, group, field_no, formula_no); });
}

DbOutcome TaskClassController::AddType(const TTaskClassID& type) {
  return db_.Do([type](TDBControl& db) { AddTaskClass(db, type); });
}

DbOutcome TaskClassController::ChangeType(const std::string& old_name, const TTaskClassID& type,
                                          bool clear_values) {
  return db_.Do(
      [old_name, type, clear_values](TDBControl& db) { ChangeTaskClass(db, old_name, type, clear_values); });
}

DbOutcome TaskClassController::DeleteType(const std::string& name) {
  return db_.Do([name](TDBControl& db) { DeleteTaskClass(db, name); });
}

DbValue<int32_t> TaskClassController::AddGlobal(const TFormulaText& formula) {
  return db_.Call<int32_t>([formula](TDBControl& db) { return AddGlobalFormula(db, formula); });
}

DbOutcome TaskClassController::ChangeGlobal(const TFormulaText& formula) {
  return db_.Do([formula](TDBControl& db) { ChangeGlobalFormula(db, formula); });
}

DbOutcome TaskClassController::DeleteGlobals(const std::vector<int32_t>& numbers) {
  return db_.Do([numbers](TDBControl& db) { DeleteGlobalFormulas(db, numbers); });
}

Distribution TaskClassController::Distribute() {
  // The file is made from the database as it stands now, not from what a
  // window last showed.
  DbValue<CatalogueLoad> fresh = db_.Call<CatalogueLoad>([](TDBControl& db) { return LoadCatalogue(db); });
  // A runner failure, such as a lost connection, becomes the problem text unchanged.
  if (!fresh.Ok()) return {fresh.error};
  // A non-empty problem means LoadCatalogue stopped adding fields or formulas partway, so writing
  // would distribute a catalogue missing its later rows.
  if (!fresh.value.problem.empty()) {
    return {"Classid.dat is not distributed: the catalogue did not load whole.\n" + fresh.value.problem};
  }
  // The || short-circuits: if the folder cannot be made, no write is tried, and both failures give
  // the same message naming the path.
  if (!ForceFolder(data_dir_) || !DistributeClassIds(fresh.value.catalogue, class_id_path_)) {
    return {"Cannot write\n" + class_id_path_};
  }
  // An empty problem makes Written() true.
  return {};
}

}  // namespace ksl
