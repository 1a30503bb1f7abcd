// What the container-type dialog asks of the database, run off the
// window's thread: the catalogue and the projects, each change of a group,
// field, formula, type or global formula, and the distribution of
// "Classid.dat" from the catalogue as the database holds it.
//
// Owner's thread only. The calls wait with the owner's events processed
// (ConsoleDbWork::Wait); failures come back as the database's message.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "console/core/console_db_work.h"
#include "console/core/task_class_model.h"
#include "console/core/task_class_store.h"

namespace ksl {

class TServerConfig;

struct CatalogueSnapshot {
  std::vector<PrjItem> projects;
  CatalogueLoad load;
};

// Distribution refused or failed: why, for the "Error" box. Empty: written.
struct Distribution {
  std::string problem;
  bool Written() const { return problem.empty(); }
};

class TaskClassController {
 public:
  // `data_dir`: the main service's data folder, where "Classid.dat" goes.
  TaskClassController(const TServerConfig& main, std::string data_dir);

  void SetWaitHandler(std::function<void(bool waiting)> handler) { work_.SetWaitHandler(std::move(handler)); }
  const std::string& ClassIdPath() const { return class_id_path_; }

  DbResult<CatalogueSnapshot> Load();
  DbResult<TFormulaTexts> ReadGlobals();

  DbResult<DbNoValue> AddGroup(const std::string& name, const std::string& description);
  DbResult<DbNoValue> ChangeGroup(const std::string& old_name, const std::string& name,
                                  const std::string& description);
  DbResult<DbNoValue> DeleteGroup(const std::string& name);
  // The new field's or formula's number.
  DbResult<int32_t> AddField(const std::string& group, const TFormulaField& field);
  DbResult<DbNoValue> ChangeField(const std::string& group, const TFormulaField& field);
  DbResult<DbNoValue> DeleteField(const std::string& group, int32_t field_no);
  DbResult<int32_t> AddFormula(const std::string& group, int32_t field_no, const TFormulaText& formula);
  DbResult<DbNoValue> ChangeFormula(const std::string& group, int32_t field_no, const TFormulaText& formula);
  DbResult<DbNoValue> DeleteFormula(const std::string& group, int32_t field_no, int32_t formula_no);
  DbResult<DbNoValue> AddType(const TTaskClassID& type);
  DbResult<DbNoValue> ChangeType(const std::string& old_name, const TTaskClassID& type, bool clear_values);
  DbResult<DbNoValue> DeleteType(const std::string& name);
  DbResult<int32_t> AddGlobal(const TFormulaText& formula);
  DbResult<DbNoValue> ChangeGlobal(const TFormulaText& formula);
  DbResult<DbNoValue> DeleteGlobals(const std::vector<int32_t>& numbers);

  // Loads the catalogue afresh and writes "Classid.dat" from it. A
  // catalogue that did not load whole (a field whose group is missing, a
  // formula whose field is missing) is refused: the file would lack the
  // rows after the problem.
  Distribution Distribute();

 private:
  ConsoleDbWork work_;
  std::string data_dir_;
  std::string class_id_path_;
};

}  // namespace ksl
