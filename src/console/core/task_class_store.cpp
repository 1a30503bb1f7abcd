/*
 * These functions run SQL through an open TDBControl, one statement at a time, with SetSQL,
 * SetParam and then ExecSQL or ForEachRow. LoadCatalogue builds the catalogue table by table,
 * linking each row to earlier ones by group name and field number. Changes that touch several
 * tables run inside a DbTransaction and reach Commit only after every statement has returned. Adds
 * that need a new number use RunTransaction to select the maximum "for update" and then insert.
 * Group and type names are copied into other tables as keys, so renames and deletes update those
 * tables too. Because container values are stored by position, deleting a field rewrites them.
 */
#include "console/core/task_class_store.h"

#include "db/dbcontrol.h"

namespace ksl {

namespace {

// The tables holding FormulaFields values, in the order RewriteValues visits them: projects first,
// then containers.
constexpr const char* kValueTables[] = {"tblProject", "tblTask"};

// Rewrites the stored values of every project and container of the type
// with `rewrite` (projects first).
template <typename Fn>
void RewriteValues(TDBControl& db, const std::string& type_name, Fn&& rewrite) {
  // project is the project number for both tables; no is the container number and stays 0 for
  // project rows.
  struct Row {
    int32_t project;
    int32_t no;
    std::string values;
  };
  for (const char* table : kValueTables) {
    const bool projects = std::string(table) == "tblProject";
    // The project query selects a constant 0 first, so row[1] is the project number in both shapes
    // and row[2] is the values.
    db.SetSQL(projects ? "select 0,No,FormulaFields from tblProject"
                         " where UseClassID=:YES_FLAG and ClassID=:CLASSNAME"
                       : "select No,PrjNo,FormulaFields from tblTask"
                         " where UseClassID=:YES_FLAG and ClassID=:CLASSNAME");
    db.SetParam("YES_FLAG", true);
    db.SetParam("CLASSNAME", type_name);
    // Every row is read before any update, because each update calls SetSQL on the same db and
    // would replace the statement being walked.
    std::vector<Row> rows;
    db.ForEachRow([&rows, projects](const DbRow& row) {
      if (projects) {
        rows.push_back({row[1].AsInteger(), 0, row[2].AsString()});
      } else {
        rows.push_back({row[1].AsInteger(), row[0].AsInteger(), row[2].AsString()});
      }
    });
    for (const Row& row : rows) {
      const std::string changed = rewrite(row.values);
      // Rows the rewrite leaves the same get no update; for example, a position past the last
      // value returns the text unchanged.
      if (changed == row.values) continue;
      if (projects) {
        db.SetSQL("update tblProject set FormulaFields=:FORMULA where No=:PRJNO");
      } else {
        // A container is identified by its project and its number together.
        db.SetSQL("update tblTask set FormulaFields=:FORMULA where PrjNo=:PRJNO and No=:TASKNO");
        db.SetParam("TASKNO", row.no);
      }
      db.SetParam("FORMULA", changed);
      db.SetParam("PRJNO", row.project);
      db.ExecSQL();
    }
  }
}

// Clears the values (and with a new name retypes) every container and
// project of the type.
void RetypeContainers(TDBControl& db, const std::string& old_name, const std::string* new_name, bool clear) {
  // When there is neither a rename nor a clear, no statement runs at all.
  if (new_name == nullptr && !clear) return;
  for (const char* table : {"tblTask", "tblProject"}) {
    // Both set, this gives "update tblTask set ClassID=:NEWNAME,FormulaFields=:VAL where
    // ClassID=:CLASSID". Rows match on ClassID alone, whatever their UseClassID.
    std::string sql = std::string("update ") + table + " set ";
    if (new_name != nullptr) sql += "ClassID=:NEWNAME";
    if (clear) sql += std::string(new_name != nullptr ? "," : "") + "FormulaFields=:VAL";
    sql += " where ClassID=:CLASSID";
    db.SetSQL(sql);
    if (new_name != nullptr) db.SetParam("NEWNAME", *new_name);
    if (clear) db.SetParam("VAL", "");
    db.SetParam("CLASSID", old_name);
    db.ExecSQL();
  }
}

// The type's columns of the add and change statements.
void BindTaskClass(TDBControl& db, const TTaskClassID& type) {
  db.SetParam("NAME", type.Name);
  db.SetParam("DESC", type.Description);
  db.SetParam("EXT", type.FileExt);
  db.SetParam("GROUP", type.FieldGroup);
  // The project list is stored in its PrjNosText form, "ALL" or numbers each followed by "|".
  db.SetParam("PRJNOS", PrjNosText(type.AllProjects, type.PrjNos));
}

// The field's columns of the add and change statements.
void BindField(TDBControl& db, const TFormulaField& field) {
  db.SetParam("FIELDNAME", field.FieldName);
  // The word-sized type is widened to int32_t for the parameter.
  db.SetParam("DATATYPE", static_cast<int32_t>(field.DataType));
  db.SetParam("COORDINATOR", field.OnlyCoordinator);
  db.SetParam("CALCFORMULA", field.CalcFormula);
  db.SetParam("HIDDEN", field.Hidden);
}

// The names of every type that uses the group, sorted by name.
std::vector<std::string> TypesUsingGroup(TDBControl& db, const std::string& group) {
  db.SetSQL("select Name from tblTaskClass where FieldGroup=:GRP_NAME order by Name");
  db.SetParam("GRP_NAME", group);
  std::vector<std::string> names;
  db.ForEachRow([&names](const DbRow& row) { names.push_back(row[0].AsString()); });
  return names;
}

}  // namespace

std::vector<PrjItem> ReadPrjItems(TDBControl& db, bool with_coordinate) {
  // Without with_coordinate, the project whose No is 0 is left out.
  db.SetSQL(std::string("select No,PNo,Name from tblProject") + (with_coordinate ? "" : " where No <> :NO") +
            " order by OrdNo, ChildOrdNo, No");
  if (!with_coordinate) db.SetParam("NO", 0);
  std::vector<PrjItem> items;
  db.ForEachRow([&items](const DbRow& row) {
    items.push_back({row[0].AsInteger(), row[1].AsInteger(), row[2].AsString()});
  });
  return items;
}

// The queries run in a fixed order: groups, fields, formulas, types, then globals. Each later step
// needs the earlier ones. group_of returns pointers into catalogue.Groups, and those pointers stay
// valid because Groups gains no entries after the first query.
CatalogueLoad LoadCatalogue(TDBControl& db) {
  CatalogueLoad load;
  TTaskClassIDFileBase& catalogue = load.catalogue;
  db.SetSQL("select Name,Description from tblFormulaFieldGroup order by Name");
  db.ForEachRow([&catalogue](const DbRow& row) {
    catalogue.Groups.push_back({row[0].AsString(), row[1].AsString(), {}});
  });
  const auto group_of = [&catalogue](const std::string& name) -> TFormulaFieldGroup* {
    for (TFormulaFieldGroup& group : catalogue.Groups) {
      if (group.Name == name) return &group;
    }
    return nullptr;
  };

  db.SetSQL(
      "select No, FieldName, DataType, OnlyCoordinator, CalcFormula, Hidden, FieldGroup"
      " from tblFormulaField order by FieldGroup, No");
  db.ForEachRow([&](const DbRow& row) {
    // After the first field whose group is missing, every later field row is skipped. Rows come by
    // group and number, so the catalogue lacks the fields that follow it.
    if (!load.problem.empty()) return;
    TFormulaFieldGroup* group = group_of(row[6].AsString());
    if (group == nullptr) {
      load.problem =
          "Not Found\nCheck Databse and reload - Field number #" + std::to_string(row[0].AsInteger());
      return;
    }
    TFormulaField field;
    field.No = row[0].AsInteger();
    field.FieldName = row[1].AsString();
    field.DataType = static_cast<uint16_t>(row[2].AsInteger());
    field.OnlyCoordinator = row[3].AsBoolean();
    field.CalcFormula = row[4].AsString();
    field.Hidden = row[5].AsBoolean();
    group->Fields.push_back(std::move(field));
  });

  db.SetSQL(
      "select No, Name, Formula, Hidden, FieldGroup, FieldNo from tblFormulaText"
      " order by FieldGroup, Hidden, Name");
  bool formulas_stopped = false;
  db.ForEachRow([&](const DbRow& row) {
    if (formulas_stopped) return;
    TFormulaFieldGroup* group = group_of(row[4].AsString());
    TFormulaField* field = nullptr;
    if (group != nullptr) {
      for (TFormulaField& candidate : group->Fields) {
        if (candidate.No == row[5].AsInteger()) field = &candidate;
      }
    }
    // The first formula without a matching field stops all later formula rows. Its message is used
    // only if the fields step set none, so the first problem found is the one reported.
    if (field == nullptr) {
      formulas_stopped = true;
      if (load.problem.empty())
        load.problem = "Not Found\nCheck Databse and reload - Formula : " + row[1].AsString();
      return;
    }
    field->Formulas.push_back({row[0].AsInteger(), row[1].AsString(), row[2].AsString(), row[3].AsBoolean()});
  });

  db.SetSQL("select Name,Description,FileExt,FieldGroup,PrjNos from tblTaskClass order by Name");
  db.ForEachRow([&catalogue](const DbRow& row) {
    TTaskClassID type;
    type.Name = row[0].AsString();
    type.Description = row[1].AsString();
    type.FileExt = row[2].AsString();
    type.FieldGroup = row[3].AsString();
    // A type naming a group that did not load gets no group, as ReadClassIdFile does.
    if (catalogue.FindGroup(type.FieldGroup) == nullptr) type.FieldGroup.clear();
    const PrjNosValue projects = ParsePrjNos(row[4].AsString());
    type.AllProjects = projects.all;
    type.PrjNos = projects.numbers;
    catalogue.Types.push_back(std::move(type));
  });
  // Globals come from the same reader ReadGlobals uses, with Hidden always false.
  catalogue.Globals = ReadGlobalFormulas(db);
  return load;
}

TFormulaTexts ReadGlobalFormulas(TDBControl& db) {
  db.SetSQL("select No, Name, Formula from tblFormulaGlobal order by Name");
  TFormulaTexts globals;
  db.ForEachRow([&globals](const DbRow& row) {
    globals.push_back({row[0].AsInteger(), row[1].AsString(), row[2].AsString(), false});
  });
  return globals;
}

// ---------------------------------------------------------------- groups

void AddFieldGroup(TDBControl& db, const std::string& name, const std::string& description) {
  db.SetSQL("Insert into tblFormulaFieldGroup (Name,Description) values(:NAME,:DESC)");
  db.SetParam("NAME", name);
  db.SetParam("DESC", description);
  db.ExecSQL();
}

void ChangeFieldGroup(TDBControl& db, const std::string& old_name, const std::string& name,
                      const std::string& description) {
  DbTransaction tx(db);
  db.SetSQL("update tblFormulaFieldGroup set Name=:NEWNAME,Description=:DESC where Name=:OLDNAME");
  db.SetParam("NEWNAME", name);
  db.SetParam("DESC", description);
  db.SetParam("OLDNAME", old_name);
  db.ExecSQL();
  // A group's name is copied into types, fields and formulas, so a rename updates all three in the
  // same transaction; when the name is unchanged, only the description is written.
  if (name != old_name) {
    for (const char* table : {"tblTaskClass", "tblFormulaField", "tblFormulaText"}) {
      db.SetSQL(std::string("update ") + table + " set FieldGroup=:NEWNAME where FieldGroup=:OLDNAME");
      db.SetParam("NEWNAME", name);
      db.SetParam("OLDNAME", old_name);
      db.ExecSQL();
    }
  }
  tx.Commit();
}

void DeleteFieldGroup(TDBControl& db, const std::string& name) {
  DbTransaction tx(db);
  // Each type using the group is first detached from it, and its projects' and containers' values
  // are cleared, since those values were laid out by that group's fields. Only then are the group,
  // its fields and its formulas deleted.
  for (const std::string& type : TypesUsingGroup(db, name)) {
    db.SetSQL("update tblTaskClass set FieldGroup=:GROUP where Name=:NAME");
    db.SetParam("GROUP", "");
    db.SetParam("NAME", type);
    db.ExecSQL();
    RetypeContainers(db, type, nullptr, true);
  }
  db.SetSQL("delete from tblFormulaFieldGroup where Name=:NAME");
  db.SetParam("NAME", name);
  db.ExecSQL();
  for (const char* table : {"tblFormulaField", "tblFormulaText"}) {
    db.SetSQL(std::string("delete from ") + table + " where FieldGroup=:GRP_NAME");
    db.SetParam("GRP_NAME", name);
    db.ExecSQL();
  }
  tx.Commit();
}

// ---------------------------------------------------------------- fields

int32_t AddFormulaField(TDBControl& db, const std::string& group, const TFormulaField& field) {
  return RunTransaction(db, [&]() -> int32_t {
    db.SetSQL("select Max(No) from tblFormulaField where FieldGroup = :GRP_NAME for update");
    db.SetParam("GRP_NAME", group);
    // "for update" locks the rows read, and value_or(0) covers a group with no fields. Fields 1, 2
    // and 5 give 6; an empty group gives 1.
    const auto no = static_cast<int32_t>(db.ReadInt64().value_or(0) + 1);
    db.SetSQL(
        "Insert into tblFormulaField (No, FieldName, DataType, OnlyCoordinator, CalcFormula, Hidden, "
        "FieldGroup)"
        " values(:NO,:FIELDNAME,:DATATYPE, :COORDINATOR, :CALCFORMULA, :HIDDEN, :GRP_NAME)");
    db.SetParam("NO", no);
    BindField(db, field);
    db.SetParam("GRP_NAME", group);
    db.ExecSQL();
    return no;
  });
}

// Only the field's own columns change; its number and the containers' stored values are left as
// they are.
void ChangeFormulaField(TDBControl& db, const std::string& group, const TFormulaField& field) {
  db.SetSQL(
      "update tblFormulaField set FieldName=:FIELDNAME ,DataType=:DATATYPE"
      ",OnlyCoordinator=:COORDINATOR ,CalcFormula=:CALCFORMULA ,Hidden=:HIDDEN"
      " where FieldGroup=:GRP_NAME and No=:NO");
  BindField(db, field);
  db.SetParam("GRP_NAME", group);
  db.SetParam("NO", field.No);
  db.ExecSQL();
}

void DeleteFormulaField(TDBControl& db, const std::string& group, int32_t field_no) {
  DbTransaction tx(db);
  // The position comes from the rows as they stand inside the transaction,
  // locked, so a field added meanwhile cannot shift it.
  db.SetSQL("select No from tblFormulaField where FieldGroup=:GRP_NAME order by No for update");
  db.SetParam("GRP_NAME", group);
  int position = -1;
  int index = 0;
  // The position counts rows in number order, the same order LoadCatalogue uses for Fields. With
  // fields 1, 3 and 4, deleting 3 gives position 1, so "a;b;c" becomes "a;c".
  db.ForEachRow([&](const DbRow& row) {
    if (row[0].AsInteger() == field_no) position = index;
    ++index;
  });
  // An unknown field number gives -1, and the values stay untouched; the deletes below then match
  // no rows.
  if (position >= 0) {
    for (const std::string& type : TypesUsingGroup(db, group)) {
      RewriteValues(db, type,
                    [position](const std::string& values) { return RemoveFieldValue(values, position); });
    }
  }
  // The field's formulas are deleted first, then the field, inside the same transaction.
  db.SetSQL("delete from tblFormulaText where FieldGroup=:GRP_NAME and FieldNo=:FIELDNO");
  db.SetParam("GRP_NAME", group);
  db.SetParam("FIELDNO", field_no);
  db.ExecSQL();
  db.SetSQL("delete from tblFormulaField where FieldGroup=:GRP_NAME and No=:FIELDNO");
  db.SetParam("GRP_NAME", group);
  db.SetParam("FIELDNO", field_no);
  db.ExecSQL();
  tx.Commit();
}

// ---------------------------------------------------------------- formulas

int32_t AddFormulaText(TDBControl& db, const std::string& group, int32_t field_no,
                       const TFormulaText& formula) {
  return RunTransaction(db, [&]() -> int32_t {
    db.SetSQL(
        "select Max(No) from tblFormulaText where FieldGroup=:GRP_NAME and FieldNo=:FIELDNO for update");
    db.SetParam("GRP_NAME", group);
    db.SetParam("FIELDNO", field_no);
    // Formula numbers count up per field, so two fields can each have a formula number 1.
    const auto no = static_cast<int32_t>(db.ReadInt64().value_or(0) + 1);
    db.SetSQL(
        "Insert into tblFormulaText (No, Name, Formula, Hidden, FieldGroup, FieldNo)"
        " values (:NO,:NAME,:FORMULA,:HIDDEN,:GRP_NAME,:FIELDNO)");
    db.SetParam("NO", no);
    db.SetParam("NAME", formula.Name);
    db.SetParam("FORMULA", formula.Formula);
    db.SetParam("HIDDEN", formula.Hidden);
    db.SetParam("GRP_NAME", group);
    db.SetParam("FIELDNO", field_no);
    db.ExecSQL();
    return no;
  });
}

void ChangeFormulaText(TDBControl& db, const std::string& group, int32_t field_no,
                       const TFormulaText& formula) {
  db.SetSQL(
      "update tblFormulaText set Name=:NAME, Formula=:FORMULA, Hidden=:HIDDEN"
      " where FieldGroup=:GRP_NAME and FieldNo=:FIELDNO and No=:NO");
  db.SetParam("NAME", formula.Name);
  db.SetParam("FORMULA", formula.Formula);
  db.SetParam("HIDDEN", formula.Hidden);
  db.SetParam("GRP_NAME", group);
  db.SetParam("FIELDNO", field_no);
  db.SetParam("NO", formula.No);
  db.ExecSQL();
}

void DeleteFormulaText(TDBControl& db, const std::string& group, int32_t field_no, int32_t formula_no) {
  db.SetSQL("delete from tblFormulaText where FieldGroup=:GRP_NAME and FieldNo=:FIELDNO and No=:NO");
  db.SetParam("GRP_NAME", group);
  db.SetParam("FIELDNO", field_no);
  db.SetParam("NO", formula_no);
  db.ExecSQL();
}

// ---------------------------------------------------------------- types

void AddTaskClass(TDBControl& db, const TTaskClassID& type) {
  db.SetSQL(
      "Insert into tblTaskClass (Name,Description,FileExt,FieldGroup,PrjNos)"
      " values(:NAME,:DESC,:EXT,:GROUP,:PRJNOS)");
  BindTaskClass(db, type);
  db.ExecSQL();
}

void ChangeTaskClass(TDBControl& db, const std::string& old_name, const TTaskClassID& type,
                     bool clear_values) {
  DbTransaction tx(db);
  db.SetSQL(
      "update tblTaskClass set Name=:NAME,Description=:DESC,FileExt=:EXT"
      ",FieldGroup=:GROUP,PrjNos=:PRJNOS where Name=:OLD");
  BindTaskClass(db, type);
  db.SetParam("OLD", old_name);
  db.ExecSQL();
  // A type's projects and containers keep its name in ClassID, so a rename is carried over to
  // them. Unchanged name with clear_values false runs no statement.
  RetypeContainers(db, old_name, type.Name != old_name ? &type.Name : nullptr, clear_values);
  tx.Commit();
}

void DeleteTaskClass(TDBControl& db, const std::string& name) {
  DbTransaction tx(db);
  db.SetSQL("delete from tblTaskClass where Name=:CLASSID");
  db.SetParam("CLASSID", name);
  db.ExecSQL();
  // Every project and container of the deleted type loses its type and values and gets UseClassID
  // false.
  for (const char* table : {"tblTask", "tblProject"}) {
    db.SetSQL(std::string("update ") + table +
              " set ClassID=:NEWNAME, FormulaFields=:VAL, UseClassID=:NO_FLAG where ClassID=:CLASSID");
    db.SetParam("NEWNAME", "");
    db.SetParam("VAL", "");
    db.SetParam("NO_FLAG", false);
    db.SetParam("CLASSID", name);
    db.ExecSQL();
  }
  tx.Commit();
}

// ---------------------------------------------------------------- global formulas

int32_t AddGlobalFormula(TDBControl& db, const TFormulaText& formula) {
  return RunTransaction(db, [&]() -> int32_t {
    db.SetSQL("select max(no) from tblFormulaGlobal for update");
    // Global numbers count up across the whole table; an empty table gives 1.
    const auto no = static_cast<int32_t>(db.ReadInt64().value_or(0) + 1);
    db.SetSQL("Insert into tblFormulaGlobal (No, Name, Formula) values(:NO,:NAME,:FORMULA)");
    db.SetParam("NO", no);
    db.SetParam("NAME", formula.Name);
    db.SetParam("FORMULA", formula.Formula);
    db.ExecSQL();
    return no;
  });
}

void ChangeGlobalFormula(TDBControl& db, const TFormulaText& formula) {
  db.SetSQL("update tblFormulaGlobal set Name=:NAME, Formula=:FORMULA where No=:NO");
  db.SetParam("NAME", formula.Name);
  db.SetParam("FORMULA", formula.Formula);
  db.SetParam("NO", formula.No);
  db.ExecSQL();
}

void DeleteGlobalFormulas(TDBControl& db, const std::vector<int32_t>& numbers) {
  // All numbers are deleted in one transaction. A number with no row deletes nothing, and an empty
  // list commits without any delete.
  DbTransaction tx(db);
  for (const int32_t no : numbers) {
    db.SetSQL("delete from tblFormulaGlobal where No=:NO");
    db.SetParam("NO", no);
    db.ExecSQL();
  }
  tx.Commit();
}

}  // namespace ksl
