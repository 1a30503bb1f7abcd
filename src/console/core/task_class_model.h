// The catalogue of container types apart from its widgets: field groups with
// their fields and named formulas, container types, global formulas; the
// checks a formula or a name must pass before it is stored; the stored
// forms of a type's project list and of a container's field values; and
// "Classid.dat", through which the main service learns the catalogue.
//
// Plain values and functions; not thread safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ksl {

struct TFormulaText {
  int32_t No = 0;
  std::string Name;
  std::string Formula;
  bool Hidden = false;
  bool operator==(const TFormulaText&) const = default;
};
using TFormulaTexts = std::vector<TFormulaText>;

enum class FieldDataType : uint16_t { kInteger = 0, kFloat = 1, kText = 2, kCalculation = 3 };

struct TFormulaField {
  int32_t No = 0;
  std::string FieldName;
  uint16_t DataType = 0;  // a FieldDataType
  std::string CalcFormula;
  bool OnlyCoordinator = false;
  bool Hidden = false;
  TFormulaTexts Formulas;
  bool IsCalculation() const { return DataType == static_cast<uint16_t>(FieldDataType::kCalculation); }
  bool operator==(const TFormulaField&) const = default;
};

struct TFormulaFieldGroup {
  std::string Name;
  std::string Description;
  std::vector<TFormulaField> Fields;  // in number order: a field's position is its value's position
  const TFormulaField* FindField(int32_t no) const;
  // -1 when the group has no field of that number.
  int PositionOf(int32_t field_no) const;
  bool operator==(const TFormulaFieldGroup&) const = default;
};

struct TTaskClassID {
  std::string Name;
  std::string Description;
  std::string FileExt;
  std::string FieldGroup;  // empty: none
  bool AllProjects = false;
  std::vector<int32_t> PrjNos;  // empty when AllProjects
  bool operator==(const TTaskClassID&) const = default;
};

// The whole catalogue, as read from the database.
struct TTaskClassIDFileBase {
  std::vector<TFormulaFieldGroup> Groups;
  std::vector<TTaskClassID> Types;
  TFormulaTexts Globals;

  // By name, case-sensitive; nullptr when none.
  const TFormulaFieldGroup* FindGroup(std::string_view name) const;
  const TTaskClassID* FindType(std::string_view name) const;
  // "Classid.dat": three unkeyed embedded streams (groups, types, global
  // formulas). Texts longer than a short string holds are cut at a whole
  // UTF-8 character, with a level-3 line in the console log.
  std::string FileBytes() const;
  bool operator==(const TTaskClassIDFileBase&) const = default;
};

// Reads "Classid.dat" bytes back; a type whose group is not among the
// groups read gets none. nullopt when the three streams are not there.
std::optional<TTaskClassIDFileBase> ReadClassIdFile(const std::string& bytes);

// Writes "Classid.dat" (a temporary file renamed over the old one). False
// when it could not be written; the old file then stays.
bool DistributeClassIds(const TTaskClassIDFileBase& catalogue, const std::string& path);

// ---------------------------------------------------------------- stored forms

// tblTaskClass.PrjNos: "ALL", or each number followed by "|".
std::string PrjNosText(bool all, const std::vector<int32_t>& numbers);
struct PrjNosValue {
  bool all = false;
  std::vector<int32_t> numbers;
};
// Splits at "|", trims, skips empty pieces and pieces that are not integers.
PrjNosValue ParsePrjNos(std::string_view text);

// FormulaFields: the values joined with ";", empty pieces kept.
std::vector<std::string> SplitFieldValues(std::string_view text);
// The values without the one at `position` (unchanged when there is none
// there), joined again.
std::string RemoveFieldValue(std::string_view text, int position);

// ---------------------------------------------------------------- checks

// The problem with a name for a field, formula or global formula, or empty
// when it may be used: not empty, at most 255 bytes, none of "{", "}", "$",
// ";" and ".". Texts as the dialogs show them ("Please Insert Name",
// "Cannot use \".\"").
std::string FormulaNameProblem(std::string_view trimmed_name);

// The references "${...}" of a formula text, in order; nullopt when the
// text is malformed: a "${" that is not closed, or one opened inside another.
std::optional<std::vector<std::string>> FormulaReferences(std::string_view text);

// What is being saved, and where.
struct FormulaEdit {
  enum class Kind { kField, kFormula, kGlobal } kind = Kind::kField;
  std::string group;       // kField, kFormula
  int32_t field_no = 0;    // kFormula: the field; kField: the field changed (0: a new one)
  int32_t formula_no = 0;  // kFormula, kGlobal: the formula changed (0: a new one)
  std::string name;
  std::string text;          // the calculation formula of a calculation field, or the formula
  bool calculation = false;  // kField: only a calculation field has a formula
};

// The problem with saving `edit` into the catalogue, or empty: a malformed
// text, a text over 255 bytes, a reference that names nothing, or a cycle
// (directly or through others). In a field's calculation formula "${X}"
// names a field of the same group; in a field's formula it names another
// formula of that field or a field of the group; in a global formula
// "${G.F.X}" names formula X of field F of group G.
std::string FormulaProblem(const TTaskClassIDFileBase& catalogue, const FormulaEdit& edit);

}  // namespace ksl
