// The statements of the container-type catalogue: tblFormulaFieldGroup,
// tblFormulaField, tblFormulaText, tblTaskClass, tblFormulaGlobal, and the
// ClassID and FormulaFields columns of the containers and projects that a
// change of the catalogue trims or clears.
//
// Plain functions over the caller's connection; every value bound; a change
// of several statements runs in one transaction. Statement failures throw
// DbError.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "console/core/task_class_model.h"

namespace ksl {

class TDBControl;

// A project as the catalogue and the import list it.
struct PrjItem {
  int32_t No = 0;
  int32_t PNo = 0;
  std::string Name;
  bool IsMain() const { return No == PNo; }
};
// Every project in tree order (OrdNo, ChildOrdNo); without project 0 when
// `with_coordinate` is false.
std::vector<PrjItem> ReadPrjItems(TDBControl& db, bool with_coordinate = true);

// The catalogue as stored. `problem` names the first row that could not be
// placed (a field whose group is missing, a formula whose field is
// missing); the rows of that kind after it are then left out, as the
// dialog asks for a reload.
struct CatalogueLoad {
  TTaskClassIDFileBase catalogue;
  std::string problem;
};
CatalogueLoad LoadCatalogue(TDBControl& db);
TFormulaTexts ReadGlobalFormulas(TDBControl& db);

// --- field groups
void AddFieldGroup(TDBControl& db, const std::string& name, const std::string& description);
// Renames it in the types, fields and formulas as well.
void ChangeFieldGroup(TDBControl& db, const std::string& old_name, const std::string& name,
                      const std::string& description);
// Types that used it keep no group; their containers' and projects' values
// are cleared; the group goes with its fields and formulas.
void DeleteFieldGroup(TDBControl& db, const std::string& name);

// --- fields; the field's No is given to a new one and returned
int32_t AddFormulaField(TDBControl& db, const std::string& group, const TFormulaField& field);
void ChangeFormulaField(TDBControl& db, const std::string& group, const TFormulaField& field);
// Removes the field's value from every container and project of every type
// that uses the group, then the field with its formulas.
void DeleteFormulaField(TDBControl& db, const std::string& group, int32_t field_no);

// --- a field's formulas
int32_t AddFormulaText(TDBControl& db, const std::string& group, int32_t field_no,
                       const TFormulaText& formula);
void ChangeFormulaText(TDBControl& db, const std::string& group, int32_t field_no,
                       const TFormulaText& formula);
void DeleteFormulaText(TDBControl& db, const std::string& group, int32_t field_no, int32_t formula_no);

// --- types
void AddTaskClass(TDBControl& db, const TTaskClassID& type);
// Stores the type under its (possibly new) name; with a new name the
// containers and projects of the old one take it, and with `clear_values`
// their field values are cleared.
void ChangeTaskClass(TDBControl& db, const std::string& old_name, const TTaskClassID& type,
                     bool clear_values);
// Deletes the type; its containers and projects lose the type, its use
// flag and their values.
void DeleteTaskClass(TDBControl& db, const std::string& name);

// --- global formulas
int32_t AddGlobalFormula(TDBControl& db, const TFormulaText& formula);
void ChangeGlobalFormula(TDBControl& db, const TFormulaText& formula);
void DeleteGlobalFormulas(TDBControl& db, const std::vector<int32_t>& numbers);

}  // namespace ksl
