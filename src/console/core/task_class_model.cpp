/*
 * Plain functions over catalogue values. Lookups are linear searches by number or case-sensitive
 * name. FileBytes writes groups, types and global formulas into three separate TStreamData streams
 * and embeds them in one file stream, and ReadClassIdFile reads them back in the same order. The
 * stored text forms split and join project lists at "|" and field values at ";". The checks parse
 * "${...}" references and build a name-to-references map, which CycleFrom walks to report unknown
 * names and cycles. The only state shared between functions is the constant length limit.
 */
#include "console/core/task_class_model.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <map>
#include <set>

#include "console/core/text_codec.h"
#include "shared/fileutil.h"
#include "shared/streamdata.h"

namespace ksl {

namespace {

// The most bytes a short string holds. The name and formula checks reject longer texts before they
// are stored, while ShortFieldText cuts them when the file is written.
constexpr size_t kShortTextMax = 255;

// Only space, tab, CR and LF count as blanks. For an all-blank text, first is end and last is
// begin, so the first < last test returns an empty view instead of dereferencing end; "  12 "
// gives "12".
std::string_view TrimView(std::string_view text) {
  const auto not_space = [](char c) { return c != ' ' && c != '\t' && c != '\r' && c != '\n'; };
  const auto first = std::find_if(text.begin(), text.end(), not_space);
  const auto last = std::find_if(text.rbegin(), text.rend(), not_space).base();
  return first < last ? std::string_view(&*first, static_cast<size_t>(last - first)) : std::string_view();
}

// Hidden is passed separately so that global formulas can be written as false whatever they hold.
// The four writes must stay in the order ReadFormula reads them.
void WriteFormula(TStreamData& out, const TFormulaText& formula, bool hidden) {
  out.WriteInteger(formula.No);
  out.WriteShortString(ShortFieldText(formula.Name, "Formula name"));
  out.WriteShortString(ShortFieldText(formula.Formula, "Formula"));
  out.WriteBoolean(hidden);
}

// Reads No, Name, Formula, Hidden, in the order WriteFormula writes them.
TFormulaText ReadFormula(TStreamData& in) {
  TFormulaText formula;
  formula.No = in.ReadInteger();
  formula.Name = in.ReadShortString();
  formula.Formula = in.ReadShortString();
  formula.Hidden = in.ReadBoolean();
  return formula;
}

}  // namespace

const TFormulaField* TFormulaFieldGroup::FindField(int32_t no) const {
  const auto found = std::find_if(Fields.begin(), Fields.end(), [no](const auto& f) { return f.No == no; });
  return found == Fields.end() ? nullptr : &*found;
}

// The index in Fields, which is also the index of that field's value in a container's ";"-joined
// values.
int TFormulaFieldGroup::PositionOf(int32_t field_no) const {
  for (size_t i = 0; i < Fields.size(); ++i) {
    if (Fields[i].No == field_no) return static_cast<int>(i);
  }
  return -1;
}

const TFormulaFieldGroup* TTaskClassIDFileBase::FindGroup(std::string_view name) const {
  const auto found =
      std::find_if(Groups.begin(), Groups.end(), [name](const auto& g) { return g.Name == name; });
  return found == Groups.end() ? nullptr : &*found;
}

const TTaskClassID* TTaskClassIDFileBase::FindType(std::string_view name) const {
  const auto found =
      std::find_if(Types.begin(), Types.end(), [name](const auto& t) { return t.Name == name; });
  return found == Types.end() ? nullptr : &*found;
}

// Within each stream every count comes before its items, and items nest group, then field, then
// formula. The groups and types counts carry the key "CNT" and the globals count does not, which
// ReadClassIdFile mirrors exactly.
std::string TTaskClassIDFileBase::FileBytes() const {
  TStreamData groups;
  groups.WriteInteger("CNT", static_cast<int32_t>(Groups.size()));
  for (const TFormulaFieldGroup& group : Groups) {
    groups.WriteShortString(ShortFieldText(group.Name, "Field group name"));
    groups.WriteShortString(ShortFieldText(group.Description, "Field group description"));
    groups.WriteInteger(static_cast<int32_t>(group.Fields.size()));
    for (const TFormulaField& field : group.Fields) {
      groups.WriteInteger(field.No);
      groups.WriteShortString(ShortFieldText(field.FieldName, "Field name"));
      groups.WriteWord(field.DataType);
      groups.WriteShortString(ShortFieldText(field.CalcFormula, "Calculation formula"));
      groups.WriteBoolean(field.OnlyCoordinator);
      groups.WriteBoolean(field.Hidden);
      groups.WriteInteger(static_cast<int32_t>(field.Formulas.size()));
      for (const TFormulaText& formula : field.Formulas) WriteFormula(groups, formula, formula.Hidden);
    }
  }
  TStreamData types;
  types.WriteInteger("CNT", static_cast<int32_t>(Types.size()));
  for (const TTaskClassID& type : Types) {
    types.WriteShortString(ShortFieldText(type.Name, "Container type name"));
    types.WriteShortString(ShortFieldText(type.Description, "Container type description"));
    types.WriteShortString(ShortFieldText(type.FileExt, "File extensions"));
    types.WriteShortString(ShortFieldText(type.FieldGroup, "Field group name"));
    types.WriteBoolean(type.AllProjects);
    // For an all-projects type a count of 0 is written whatever PrjNos holds, so stale numbers
    // never reach the file.
    const std::vector<int32_t> none;
    const std::vector<int32_t>& projects = type.AllProjects ? none : type.PrjNos;
    types.WriteInteger(static_cast<int32_t>(projects.size()));
    for (const int32_t project : projects) types.WriteInteger(project);
  }
  TStreamData globals;
  globals.WriteInteger(static_cast<int32_t>(Globals.size()));
  for (const TFormulaText& formula : Globals) WriteFormula(globals, formula, false);

  TStreamData file;
  file.WriteStream(groups);
  file.WriteStream(types);
  file.WriteStream(globals);
  return file.Bytes();
}

// Only a missing stream gives nullopt. After that, every loop also stops at the end of its own
// stream, so a short stream yields fewer groups, types or formulas rather than a failure.
std::optional<TTaskClassIDFileBase> ReadClassIdFile(const std::string& bytes) {
  TStreamData file(bytes);
  TStreamData groups;
  TStreamData types;
  TStreamData globals;
  if (!file.ReadStream(groups) || !file.ReadStream(types) || !file.ReadStream(globals)) return std::nullopt;
  TTaskClassIDFileBase catalogue;
  const int32_t group_count = groups.ReadInteger("CNT");
  for (int32_t g = 0; g < group_count && !groups.AtEnd(); ++g) {
    TFormulaFieldGroup group;
    group.Name = groups.ReadShortString();
    group.Description = groups.ReadShortString();
    const int32_t field_count = groups.ReadInteger();
    for (int32_t f = 0; f < field_count && !groups.AtEnd(); ++f) {
      TFormulaField field;
      field.No = groups.ReadInteger();
      field.FieldName = groups.ReadShortString();
      field.DataType = groups.ReadWord();
      field.CalcFormula = groups.ReadShortString();
      field.OnlyCoordinator = groups.ReadBoolean();
      field.Hidden = groups.ReadBoolean();
      const int32_t formula_count = groups.ReadInteger();
      for (int32_t x = 0; x < formula_count && !groups.AtEnd(); ++x) {
        field.Formulas.push_back(ReadFormula(groups));
      }
      group.Fields.push_back(std::move(field));
    }
    catalogue.Groups.push_back(std::move(group));
  }
  const int32_t type_count = types.ReadInteger("CNT");
  for (int32_t t = 0; t < type_count && !types.AtEnd(); ++t) {
    TTaskClassID type;
    type.Name = types.ReadShortString();
    type.Description = types.ReadShortString();
    type.FileExt = types.ReadShortString();
    type.FieldGroup = types.ReadShortString();
    // Groups are read first so that this check can see them; a type naming a group that is absent
    // ends up with no group, as LoadCatalogue does.
    if (catalogue.FindGroup(type.FieldGroup) == nullptr) type.FieldGroup.clear();
    type.AllProjects = types.ReadBoolean();
    const int32_t project_count = types.ReadInteger();
    for (int32_t p = 0; p < project_count && !types.AtEnd(); ++p) {
      type.PrjNos.push_back(types.ReadInteger());
    }
    catalogue.Types.push_back(std::move(type));
  }
  const int32_t global_count = globals.ReadInteger();
  for (int32_t x = 0; x < global_count && !globals.AtEnd(); ++x) {
    catalogue.Globals.push_back(ReadFormula(globals));
  }
  return catalogue;
}

bool DistributeClassIds(const TTaskClassIDFileBase& catalogue, const std::string& path) {
  return ReplaceFileContents(path, catalogue.FileBytes());
}

// ---------------------------------------------------------------- stored forms

std::string PrjNosText(bool all, const std::vector<int32_t>& numbers) {
  // {3, 7} gives "3|7|", and an empty list with all false gives "" rather than "ALL".
  if (all) return "ALL";
  std::string text;
  for (const int32_t no : numbers) text += std::to_string(no) + "|";
  return text;
}

PrjNosValue ParsePrjNos(std::string_view text) {
  PrjNosValue value;
  if (TrimView(text) == "ALL") {
    value.all = true;
    return value;
  }
  size_t start = 0;
  // The <= lets the piece after the last bar be visited. For "3|7|" the pieces are "3", "7" and
  // "", giving {3, 7}. When find returns npos, min turns it into size, and start then moves past
  // size and ends the loop.
  while (start <= text.size()) {
    const size_t bar = std::min(text.find('|', start), text.size());
    const std::string_view piece = TrimView(text.substr(start, bar - start));
    int32_t number = 0;
    const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), number);
    // The end check drops pieces with trailing characters such as "2a", and an out-of-range number
    // sets an error, so it is dropped too.
    if (!piece.empty() && error == std::errc() && end == piece.data() + piece.size()) {
      value.numbers.push_back(number);
    }
    start = bar + 1;
  }
  return value;
}

// The result always has at least one element: "" gives {""}, "a;" gives {"a", ""}, and "a;;b"
// gives {"a", "", "b"}. This keeps every position intact.
std::vector<std::string> SplitFieldValues(std::string_view text) {
  std::vector<std::string> values;
  size_t start = 0;
  while (true) {
    const size_t semi = text.find(';', start);
    if (semi == std::string_view::npos) {
      values.emplace_back(text.substr(start));
      return values;
    }
    values.emplace_back(text.substr(start, semi - start));
    start = semi + 1;
  }
}

// "1;2;3" at position 1 gives "1;3". Because "" splits into one empty value, removing position 0
// from "" gives "" again.
std::string RemoveFieldValue(std::string_view text, int position) {
  std::vector<std::string> values = SplitFieldValues(text);
  if (position < 0 || static_cast<size_t>(position) >= values.size()) return std::string(text);
  values.erase(values.begin() + position);
  std::string joined;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) joined += ';';
    joined += values[i];
  }
  return joined;
}

// ---------------------------------------------------------------- checks

std::string FormulaNameProblem(std::string_view trimmed_name) {
  // The checks run in this order, and the characters are tried in the order listed, so "a.$" is
  // reported as "Cannot use \".\"". The caller must trim the name first; nothing is trimmed here.
  if (trimmed_name.empty()) return "Please Insert Name";
  if (trimmed_name.size() > kShortTextMax) return "The name is longer than 255 bytes";
  for (const char bad : {'.', '{', '}', '$', ';'}) {
    if (trimmed_name.find(bad) != std::string_view::npos) return "Cannot use \"" + std::string(1, bad) + "\"";
  }
  return {};
}

// "${a}+${ b }" gives {"a", "b"} with the references trimmed. "${a${b}}" gives nullopt, because
// the text before the first "}" holds another "${". A "}" or "$" standing alone is not flagged.
std::optional<std::vector<std::string>> FormulaReferences(std::string_view text) {
  std::vector<std::string> references;
  size_t pos = 0;
  while ((pos = text.find("${", pos)) != std::string_view::npos) {
    const size_t close = text.find('}', pos + 2);
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view inner = text.substr(pos + 2, close - pos - 2);
    if (inner.find("${") != std::string_view::npos) return std::nullopt;
    references.emplace_back(TrimView(inner));
    pos = close + 1;
  }
  return references;
}

namespace {

// Walks the references from `start`; the path of a cycle through it, or
// empty. `edges` maps a name to the names its text refers to.
std::vector<std::string> CycleFrom(const std::string& start,
                                   const std::map<std::string, std::vector<std::string>>& edges) {
  // Depth-first search: path holds the current route and done makes each name be expanded at most
  // once. Names with no entry in edges are leaves. With edges A→B and B→A, starting at A gives [A,
  // B, A]; a self-reference A→A gives [A, A].
  std::vector<std::string> path{start};
  std::set<std::string> done;
  std::function<bool(const std::string&)> visit = [&](const std::string& name) -> bool {
    const auto found = edges.find(name);
    if (found == edges.end()) return false;
    for (const std::string& next : found->second) {
      path.push_back(next);
      if (next == start) return true;
      if (done.insert(next).second && visit(next)) return true;
      path.pop_back();
    }
    return false;
  };
  return visit(start) ? path : std::vector<std::string>{};
}

std::string CycleText(const std::vector<std::string>& path) {
  std::string text = "Circular reference: ";
  for (size_t i = 0; i < path.size(); ++i) text += (i > 0 ? " -> " : "") + path[i];
  return text;
}

}  // namespace

std::string FormulaProblem(const TTaskClassIDFileBase& catalogue, const FormulaEdit& edit) {
  // Only a non-calculation field has no text, and it passes with nothing to check.
  const bool has_text = edit.kind != FormulaEdit::Kind::kField || edit.calculation;
  if (!has_text) return {};
  if (edit.text.size() > kShortTextMax) return "The formula is longer than 255 bytes";
  const std::optional<std::vector<std::string>> references = FormulaReferences(edit.text);
  if (!references) return "Unbalanced \"${\" in the formula";

  const TFormulaFieldGroup* group = catalogue.FindGroup(edit.group);
  // A global reference must contain exactly two dots, as G.F.X; with fewer or more dots it stays
  // not found and is reported as unknown.
  if (edit.kind == FormulaEdit::Kind::kGlobal) {
    for (const std::string& reference : *references) {
      const size_t dot1 = reference.find('.');
      const size_t dot2 = dot1 == std::string::npos ? dot1 : reference.find('.', dot1 + 1);
      bool found = false;
      if (dot2 != std::string::npos && reference.find('.', dot2 + 1) == std::string::npos) {
        const TFormulaFieldGroup* target = catalogue.FindGroup(reference.substr(0, dot1));
        const std::string field_name = reference.substr(dot1 + 1, dot2 - dot1 - 1);
        const std::string formula_name = reference.substr(dot2 + 1);
        // An empty vector stands in for a missing group, so the loop does nothing and found stays
        // false.
        for (const TFormulaField& field : target != nullptr ? target->Fields : std::vector<TFormulaField>{}) {
          if (field.FieldName != field_name) continue;
          found = std::any_of(field.Formulas.begin(), field.Formulas.end(),
                              [&formula_name](const TFormulaText& f) { return f.Name == formula_name; });
        }
      }
      if (!found) return "Unknown reference \"${" + reference + "}\"";
    }
    // Global formulas refer only to the groups' formulas, so they cannot
    // form a cycle.
    return {};
  }
  // The group is checked only after the global case, because global edits name no group.
  if (group == nullptr) return "Unknown field group \"" + edit.group + "\"";

  std::map<std::string, std::vector<std::string>> edges;
  if (edit.kind == FormulaEdit::Kind::kField) {
    // Calculation fields refer to fields of the group; the field being saved
    // replaces its stored self (or joins the group).
    for (const TFormulaField& field : group->Fields) {
      // The field being saved is left out by its number, so its old text cannot add a stale edge;
      // a new field has number 0, matches nothing and is skipped. Non-calculation fields, and
      // stored texts that do not parse, get empty lists, so they remain valid targets but act as
      // leaves.
      if (field.No == edit.field_no && edit.field_no != 0) continue;
      auto refs = FormulaReferences(field.IsCalculation() ? field.CalcFormula : std::string());
      edges[field.FieldName] = refs.value_or(std::vector<std::string>{});
    }
    edges[edit.name] = *references;
    for (const std::string& reference : *references) {
      // The known names are the group's field names plus the edited name, so "${self}" passes this
      // test and is then caught by CycleFrom as [self, self].
      if (edges.count(reference) == 0) return "Unknown reference \"${" + reference + "}\"";
    }
    const std::vector<std::string> cycle = CycleFrom(edit.name, edges);
    return cycle.empty() ? std::string() : CycleText(cycle);
  }

  // A field's formula refers to the field's other formulas or to fields of
  // the group; only the formulas can lead back to it.
  const TFormulaField* field = group->FindField(edit.field_no);
  if (field == nullptr) return "Unknown field #" + std::to_string(edit.field_no);
  std::set<std::string> field_names;
  // Fields are valid targets but get no edges, so a cycle can only run through the field's own
  // formulas.
  for (const TFormulaField& other : group->Fields) field_names.insert(other.FieldName);
  for (const TFormulaText& formula : field->Formulas) {
    // The formula being changed is left out by its number, as fields are above; a new formula has
    // number 0 and matches nothing.
    if (formula.No == edit.formula_no && edit.formula_no != 0) continue;
    edges[formula.Name] = FormulaReferences(formula.Formula).value_or(std::vector<std::string>{});
  }
  edges[edit.name] = *references;
  for (const std::string& reference : *references) {
    if (edges.count(reference) == 0 && field_names.count(reference) == 0) {
      return "Unknown reference \"${" + reference + "}\"";
    }
  }
  const std::vector<std::string> cycle = CycleFrom(edit.name, edges);
  return cycle.empty() ? std::string() : CycleText(cycle);
}

}  // namespace ksl
