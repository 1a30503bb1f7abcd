// What the container-type dialog asks of the database, run off the
// window's thread: the catalogue and the projects, each change of a group,
// field, formula, type or global formula, and the distribution of
// "Classid.dat" from the catalogue as the database holds it.
//
// Borrows the window's ConsoleDbRunner: the calls wait with the owner's
// events processed; failures come back as the database's message.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "console/core/console_db_runner.h"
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
  TaskClassController(ConsoleDbRunner& db, std::string data_dir);
  const std::string& ClassIdPath() const { return class_id_path_; }

  DbValue<CatalogueSnapshot> Load();
  DbValue<TFormulaTexts> ReadGlobals();

  DbOutcome AddGroup(const std::string& name, const std::string& description);
  DbOutcome ChangeGroup(const std::string& old_name, const std::string& name, const std::string& description);
  DbOutcome DeleteGroup(const std::string& name);
  // The new field's or formula's number.
  DbValue<int32_t> AddField(const std::string& group, const TFormulaField& field);
  DbOutcome ChangeField(const std::string& group, const TFormulaField& field);
  DbOutcome DeleteField(const std::string& group, int32_t field_no);
  DbValue<int32_t> AddFormula(const std::string& group, int32_t field_no, const TFormulaText& formula);
  DbOutcome ChangeFormula(const std::string& group, int32_t field_no, const TFormulaText& formula);
  DbOutcome DeleteFormula(const std::string& group, int32_t field_no, int32_t formula_no);
  DbOutcome AddType(const TTaskClassID& type);
  DbOutcome ChangeType(const std::string& old_name, const TTaskClassID& type, bool clear_values);
  DbOutcome DeleteType(const std::string& name);
  DbValue<int32_t> AddGlobal(const TFormulaText& formula);
  DbOutcome ChangeGlobal(const TFormulaText& formula);
  DbOutcome DeleteGlobals(const std::vector<int32_t>& numbers);

  // Loads the catalogue afresh and writes "Classid.dat" from it. A
  // catalogue that did not load whole (a field whose group is missing, a
  // formula whose field is missing) is refused: the file would lack the
  // rows after the problem.
  Distribution Distribute();

 private:
  ConsoleDbRunner& db_;
  std::string data_dir_;
  std::string class_id_path_;
};

}  // namespace ksl
