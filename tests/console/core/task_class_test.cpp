// The container-type catalogue: "Classid.dat" byte for byte against a
// hand-built expectation, the stored forms of project lists and field
// values, the formula checks, and the statements against the private test
// database (values trimmed or cleared by deletes and retyping, all in one
// transaction).
#include <QTest>
#include <memory>

#include "console/core/task_class_model.h"
#include "console/core/task_class_store.h"
#include "support/seeds.h"
#include "support/testdb.h"

namespace ksl {

namespace {

// Checks the container-type catalogue at three levels: the byte form of the catalogue file, the
// parsing and checking helpers for stored values and formulas, and the store functions run against
// a test database. The small encoders from U8 to Stream rebuild the expected file by hand,
// little-endian, with a tag byte before each value. SampleCatalogue is the one fixture that the
// file, formula-check and load tests compare against. The database slots share one connection
// opened in initTestCase, and init empties the tables before every slot, so each database test
// seeds only the rows it needs.
std::string U8(int value) { return std::string(1, static_cast<char>(value)); }
// Low byte first: 3 gives 03 00.
std::string U16(int value) { return U8(value & 0xFF) + U8((value >> 8) & 0xFF); }
// The cast to unsigned makes the shifts move bits without sign extension, so -1 gives ff ff ff ff
// and 2 gives 02 00 00 00.
std::string I32(int32_t value) {
  const auto bits = static_cast<uint32_t>(value);
  return U8(bits & 0xFF) + U8((bits >> 8) & 0xFF) + U8((bits >> 16) & 0xFF) + U8(bits >> 24);
}
// The kind is folded into the tag byte, followed by a one-byte length: Named(4, "CNT") gives 24 03
// then the three letters.
std::string Named(int kind, const std::string& name) {
  return U8(0x20 | kind) + U8(static_cast<int>(name.size())) + name;
}
// Each value is its tag byte followed by its payload: 4 then four bytes, 3 then two, 5 then one,
// and 6 then a one-byte length and the text, so Short("") is 06 00.
std::string Int(int32_t value) { return U8(4) + I32(value); }
std::string Word(int value) { return U8(3) + U16(value); }
std::string Bool(bool value) { return U8(5) + U8(value ? 1 : 0); }
std::string Short(const std::string& text) { return U8(6) + U8(static_cast<int>(text.size())) + text; }
// The payload length is written as a 32-bit count before the bytes.
std::string Stream(const std::string& payload) {
  return U8(17) + I32(static_cast<int32_t>(payload.size())) + payload;
}

// Spaced hex makes a failed comparison show exactly which bytes differ.
QByteArray Hex(const std::string& bytes) { return QByteArray::fromStdString(bytes).toHex(' '); }

// One group MSH holds field 1 Verts, with formula 2 referring to formula 1, and field 2 Total,
// calculated from Verts. Type MOD is limited to projects 3 and 7, and DOC is for all projects with
// no group. The single global refers to a formula by group, field and formula name.
TTaskClassIDFileBase SampleCatalogue() {
  TTaskClassIDFileBase catalogue;
  TFormulaFieldGroup group{"MSH", "Mesh", {}};
  TFormulaField verts;
  verts.No = 1;
  verts.FieldName = "Verts";
  verts.OnlyCoordinator = true;
  verts.Formulas = {{1, "VidMeg", "${Verts}*2", false}, {2, "Half", "${VidMeg}/2", true}};
  TFormulaField total;
  total.No = 2;
  total.FieldName = "Total";
  total.DataType = 3;
  total.CalcFormula = "${Verts}+1";
  total.Hidden = true;
  group.Fields = {verts, total};
  catalogue.Groups.push_back(group);
  catalogue.Types.push_back({"MOD", "Model", ".obj; .fbx", "MSH", false, {3, 7}});
  catalogue.Types.push_back({"DOC", "", "", "", true, {}});
  catalogue.Globals.push_back({4, "Sum", "${MSH.Verts.VidMeg}", false});
  return catalogue;
}

// A missing value reads as -1, so it cannot pass as a count of 0.
int64_t Count(TDBControl& db, const std::string& sql) {
  db.SetSQL(sql);
  return db.ReadInt64().value_or(-1);
}

void Exec(TDBControl& db, const std::string& sql) {
  db.SetSQL(sql);
  db.ExecSQL();
}

std::string Text(TDBControl& db, const std::string& sql) {
  db.SetSQL(sql);
  std::string text = "<none>";
  db.ReadFirstRow([&text](const DbRow& row) { text = row[0].AsString(); });
  return text;
}

}  // namespace

// Qt runs init before every slot, including the ones that need no database, so the tables are
// cleared even before FileBytes.
class TaskClassTest : public QObject {
  Q_OBJECT

 private slots:
  void FileBytes();
  void FileReadsBack();
  void PrjNos_data();
  void PrjNos();
  void RemoveValue_data();
  void RemoveValue();
  void FormulaChecks_data();
  void FormulaChecks();

  void initTestCase();
  void init();
  void LoadsWhatWasStored();
  void DeletingAFieldTrimsValues();
  void RenamingGroupAndType();
  void ChangingAndDeletingTypes();
  void DeletingAGroupClearsItsTypes();

 private:
  // Members are destroyed in reverse order, so the connection in db_ goes before the database it
  // was built from.
  std::unique_ptr<testdb::TestDatabase> database_;
  std::unique_ptr<TDBControl> db_;
};

// The expected file is three streams in order: groups, types, globals. A field record is number,
// name, data type word, calculation, OnlyCoordinator, Hidden, then the formula count and formulas.
// Each formula is number, name, text and flag.
void TaskClassTest::FileBytes() {
  const std::string formula1 = Int(1) + Short("VidMeg") + Short("${Verts}*2") + Bool(false);
  const std::string formula2 = Int(2) + Short("Half") + Short("${VidMeg}/2") + Bool(true);
  const std::string groups = Named(4, "CNT") + I32(1) + Short("MSH") + Short("Mesh") + Int(2) +  //
                             Int(1) + Short("Verts") + Word(0) + Short("") + Bool(true) + Bool(false) +
                             Int(2) + formula1 + formula2 +  //
                             Int(2) + Short("Total") + Word(3) + Short("${Verts}+1") + Bool(false) +
                             Bool(true) + Int(0);
  // A type for all projects writes no project numbers.
  const std::string types = Named(4, "CNT") + I32(2) +  //
                            Short("MOD") + Short("Model") + Short(".obj; .fbx") + Short("MSH") + Bool(false) +
                            Int(2) + Int(3) + Int(7) +  //
                            Short("DOC") + Short("") + Short("") + Short("") + Bool(true) + Int(0);
  const std::string globals = Int(1) + Int(4) + Short("Sum") + Short("${MSH.Verts.VidMeg}") + Bool(false);
  QCOMPARE(Hex(SampleCatalogue().FileBytes()), Hex(Stream(groups) + Stream(types) + Stream(globals)));
}

// A round trip must give back a catalogue equal to the one written, field for field.
void TaskClassTest::FileReadsBack() {
  TTaskClassIDFileBase catalogue = SampleCatalogue();
  std::optional<TTaskClassIDFileBase> read = ReadClassIdFile(catalogue.FileBytes());
  QVERIFY(read.has_value());
  QVERIFY(*read == catalogue);
  // A type whose group is not in the file reads without one.
  catalogue.Types[0].FieldGroup = "GONE";
  read = ReadClassIdFile(catalogue.FileBytes());
  QVERIFY(read.has_value());
  QCOMPARE(QString::fromStdString(read->Types[0].FieldGroup), QString());
  // Empty input gives no catalogue at all, not an empty one.
  QVERIFY(!ReadClassIdFile(std::string()).has_value());
}

// Numbers are stored each followed by "|", and "ALL" stands for all projects. Empty pieces and
// non-numbers are dropped, spaces around a number are tolerated, and a last piece without a bar is
// still read.
void TaskClassTest::PrjNos_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<bool>("all");
  QTest::addColumn<QString>("numbers");
  QTest::newRow("all") << "ALL" << true << "";
  QTest::newRow("two") << "3|7|" << false << "3,7";
  QTest::newRow("gaps and junk") << "3||x| 7 |" << false << "3,7";
  QTest::newRow("empty") << "" << false << "";
  QTest::newRow("no trailing bar") << "12" << false << "12";
}

void TaskClassTest::PrjNos() {
  QFETCH(QString, text);
  QFETCH(bool, all);
  QFETCH(QString, numbers);
  const PrjNosValue value = ParsePrjNos(text.toStdString());
  QCOMPARE(value.all, all);
  QStringList seen;
  for (const int32_t no : value.numbers) seen << QString::number(no);
  QCOMPARE(seen.join(','), numbers);
  // Writing the parsed numbers back and parsing again must give the same list. LoadsWhatWasStored
  // shows that {3, 7} is stored as "3|7|".
  if (!all) QCOMPARE(ParsePrjNos(PrjNosText(false, value.numbers)).numbers, value.numbers);
}

// Position is a zero-based index into the ";"-separated pieces. Empty pieces count as positions,
// so removing piece 0 of ";;x;" gives ";x;". A position past the last piece leaves the text as it
// is.
void TaskClassTest::RemoveValue_data() {
  QTest::addColumn<QString>("values");
  QTest::addColumn<int>("position");
  QTest::addColumn<QString>("expected");
  QTest::newRow("middle") << "1;2;3" << 1 << "1;3";
  QTest::newRow("only first held") << "1" << 1 << "1";
  QTest::newRow("empty pieces kept") << ";;x;" << 0 << ";x;";
  QTest::newRow("last") << "1;2;3" << 2 << "1;2";
  QTest::newRow("empty text") << "" << 0 << "";
}

void TaskClassTest::RemoveValue() {
  QFETCH(QString, values);
  QFETCH(int, position);
  QFETCH(QString, expected);
  QCOMPARE(QString::fromStdString(RemoveFieldValue(values.toStdString(), position)), expected);
}

// Here field number 1 is Verts and formula number 1 is VidMeg, as in SampleCatalogue; rows with 0
// use names not yet in it. References are written as ${Name}, and globals must name
// group.field.formula.
void TaskClassTest::FormulaChecks_data() {
  QTest::addColumn<int>("kind");  // FormulaEdit::Kind
  QTest::addColumn<int>("field");
  QTest::addColumn<int>("formula");
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("text");
  QTest::addColumn<QString>("problem");  // the start of it; empty: accepted
  const int field = static_cast<int>(FormulaEdit::Kind::kField);
  const int formula = static_cast<int>(FormulaEdit::Kind::kFormula);
  const int global = static_cast<int>(FormulaEdit::Kind::kGlobal);
  QTest::newRow("calc on a field") << field << 0 << 0 << "Area"
                                   << "${Verts} * 2"
                                   << "";
  QTest::newRow("calc unknown") << field << 0 << 0 << "Area"
                                << "${Faces}"
                                << "Unknown reference \"${Faces}\"";
  QTest::newRow("calc on itself") << field << 0 << 0 << "Area"
                                  << "${Area}+1"
                                  << "Circular reference: Area -> Area";
  // Verts becomes a calculation on Total, which already counts on Verts.
  QTest::newRow("calc cycle through another") << field << 1 << 0 << "Verts"
                                              << "${Total}"
                                              << "Circular reference: Verts -> Total -> Verts";
  QTest::newRow("unbalanced") << field << 0 << 0 << "Area"
                              << "${Verts * 2"
                              << "Unbalanced \"${\"";
  QTest::newRow("nested") << field << 0 << 0 << "Area"
                          << "${a${b}}"
                          << "Unbalanced \"${\"";
  // 256 characters is rejected.
  QTest::newRow("too long") << field << 0 << 0 << "Area" << QString(256, 'x') << "The formula is longer";
  QTest::newRow("formula on formula and field") << formula << 1 << 0 << "Q"
                                                << "${VidMeg}+${Total}"
                                                << "";
  QTest::newRow("formula cycle") << formula << 1 << 1 << "VidMeg"
                                 << "${Half}"
                                 << "Circular reference: VidMeg -> Half -> VidMeg";
  QTest::newRow("formula unknown") << formula << 1 << 0 << "Q"
                                   << "${Nope}"
                                   << "Unknown reference";
  QTest::newRow("global resolved") << global << 0 << 0 << "G"
                                   << "${MSH.Verts.Half} * 3"
                                   << "";
  QTest::newRow("global unknown formula") << global << 0 << 0 << "G"
                                          << "${MSH.Verts.None}"
                                          << "Unknown reference";
  QTest::newRow("global two parts") << global << 0 << 0 << "G"
                                    << "${MSH.Verts}"
                                    << "Unknown reference";
}

void TaskClassTest::FormulaChecks() {
  QFETCH(int, kind);
  QFETCH(int, field);
  QFETCH(int, formula);
  QFETCH(QString, name);
  QFETCH(QString, text);
  QFETCH(QString, problem);
  FormulaEdit edit;
  edit.kind = static_cast<FormulaEdit::Kind>(kind);
  edit.group = "MSH";
  edit.field_no = field;
  edit.formula_no = formula;
  edit.name = name.toStdString();
  edit.text = text.toStdString();
  // Every row sets calculation, so field rows are checked as calculated fields.
  edit.calculation = true;
  // A fresh catalogue for each row, so no edit carries over into the next.
  const QString seen = QString::fromStdString(FormulaProblem(SampleCatalogue(), edit));
  if (problem.isEmpty()) {
    QCOMPARE(seen, QString());
  } else {
    QVERIFY2(seen.startsWith(problem), qPrintable(seen));
  }
}

// ---------------------------------------------------------------- database

void TaskClassTest::initTestCase() {
  // One database for the whole suite, connected once and reused by every slot.
  database_ = std::make_unique<testdb::TestDatabase>("console_task_class");
  db_ = std::make_unique<TDBControl>(database_->Settings());
  db_->Connect();
}

void TaskClassTest::init() { testdb::ClearTables(*db_); }

void TaskClassTest::LoadsWhatWasStored() {
  TDBControl& db = *db_;
  AddFieldGroup(db, "MSH", "Mesh");
  TFormulaField verts;
  verts.FieldName = "Verts";
  verts.OnlyCoordinator = true;
  // Field numbers are handed out by the store in order of adding, from 1.
  QCOMPARE(AddFormulaField(db, "MSH", verts), 1);
  TFormulaField total;
  total.FieldName = "Total";
  total.DataType = 3;
  total.CalcFormula = "${Verts}+1";
  total.Hidden = true;
  QCOMPARE(AddFormulaField(db, "MSH", total), 2);
  // The 0 given as the formula number is replaced by the number returned, counted from 1 within
  // field 1.
  QCOMPARE(AddFormulaText(db, "MSH", 1, {0, "VidMeg", "${Verts}*2", false}), 1);
  QCOMPARE(AddFormulaText(db, "MSH", 1, {0, "Half", "${VidMeg}/2", true}), 2);
  AddTaskClass(db, {"MOD", "Model", ".obj; .fbx", "MSH", false, {3, 7}});
  AddTaskClass(db, {"DOC", "", "", "", true, {}});
  TTaskClassIDFileBase expected = SampleCatalogue();
  // The global's number is only known after storing, so it is copied into the expectation before
  // comparing.
  expected.Globals[0].No = AddGlobalFormula(db, expected.Globals[0]);
  QCOMPARE(expected.Globals[0].No, 1);
  QCOMPARE(QString::fromStdString(Text(db, "select PrjNos from tblTaskClass where Name='MOD'")), "3|7|");

  const CatalogueLoad load = LoadCatalogue(db);
  QCOMPARE(QString::fromStdString(load.problem), QString());
  // Types come by name: DOC first.
  std::swap(expected.Types[0], expected.Types[1]);
  QVERIFY(load.catalogue == expected);

  // A field whose group is gone stops the loading with its number.
  Exec(db, "insert into tblFormulaField (FieldGroup, No, FieldName) values ('ZZZ', 9, 'Lost')");
  QCOMPARE(QString::fromStdString(LoadCatalogue(db).problem),
           QString("Not Found\nCheck Databse and reload - Field number #9"));
}

// Field 2 (B) is deleted while task 6 holds one value and task 7 does not use its type, so both
// must come out unchanged.
void TaskClassTest::DeletingAFieldTrimsValues() {
  TDBControl& db = *db_;
  AddFieldGroup(db, "MSH", "");
  for (const char* name : {"A", "B", "C"}) {
    TFormulaField field;
    field.FieldName = name;
    AddFormulaField(db, "MSH", field);
  }
  AddFormulaText(db, "MSH", 2, {0, "F", "1", false});
  AddTaskClass(db, {"MOD", "", "", "MSH", true, {}});
  testdb::SeedProject(db, testdb::ProjectSeed(1));
  testdb::SeedContainer(db, testdb::ContainerSeed(1, 5));
  testdb::SeedContainer(db, testdb::ContainerSeed(1, 6));
  testdb::SeedContainer(db, testdb::ContainerSeed(1, 7));
  Exec(db, "update tblProject set UseClassID='T', ClassID='MOD', FormulaFields='p1;p2;p3' where No=1");
  Exec(db, "update tblTask set UseClassID='T', ClassID='MOD', FormulaFields='1;2;3' where No=5");
  Exec(db, "update tblTask set UseClassID='T', ClassID='MOD', FormulaFields='1' where No=6");
  // Not using its type: left alone.
  Exec(db, "update tblTask set UseClassID='F', ClassID='MOD', FormulaFields='1;2;3' where No=7");

  // Removing field 2 takes out the second piece, counting from 0 as position 1, of every project
  // and task that uses a type on MSH. It also deletes the field's formula texts.
  DeleteFormulaField(db, "MSH", 2);
  QCOMPARE(QString::fromStdString(Text(db, "select FormulaFields from tblProject where No=1")), "p1;p3");
  QCOMPARE(QString::fromStdString(Text(db, "select FormulaFields from tblTask where No=5")), "1;3");
  QCOMPARE(QString::fromStdString(Text(db, "select FormulaFields from tblTask where No=6")), "1");
  QCOMPARE(QString::fromStdString(Text(db, "select FormulaFields from tblTask where No=7")), "1;2;3");
  // A and C remain.
  QCOMPARE(Count(db, "select count(*) from tblFormulaField where FieldGroup='MSH'"), 2);
  QCOMPARE(Count(db, "select count(*) from tblFormulaText"), 0);
}

void TaskClassTest::RenamingGroupAndType() {
  TDBControl& db = *db_;
  AddFieldGroup(db, "MSH", "Mesh");
  TFormulaField field;
  field.FieldName = "A";
  AddFormulaField(db, "MSH", field);
  AddFormulaText(db, "MSH", 1, {0, "F", "1", false});
  AddTaskClass(db, {"MOD", "", "", "MSH", false, {1}});
  // The group's code is renamed in every table that refers to it.
  ChangeFieldGroup(db, "MSH", "GEO", "Geometry");
  for (const char* table : {"tblTaskClass", "tblFormulaField", "tblFormulaText"}) {
    QCOMPARE(Count(db, std::string("select count(*) from ") + table + " where FieldGroup='GEO'"), 1);
  }
  testdb::SeedProject(db, testdb::ProjectSeed(1));
  testdb::SeedContainer(db, testdb::ContainerSeed(1, 5));
  Exec(db, "update tblTask set UseClassID='T', ClassID='MOD', FormulaFields='7' where No=5");
  Exec(db, "update tblProject set UseClassID='T', ClassID='MOD', FormulaFields='8' where No=1");
  // A rename with the last argument false keeps the stored values of tasks and projects and moves
  // their type code to the new name.
  ChangeTaskClass(db, "MOD", {"MDL", "", "", "GEO", false, {1}}, false);
  QCOMPARE(QString::fromStdString(Text(db, "select concat(ClassID,':',FormulaFields) from tblTask")),
           "MDL:7");
  QCOMPARE(QString::fromStdString(Text(db, "select concat(ClassID,':',FormulaFields) from tblProject")),
           "MDL:8");
}

void TaskClassTest::ChangingAndDeletingTypes() {
  TDBControl& db = *db_;
  AddFieldGroup(db, "MSH", "");
  AddTaskClass(db, {"MOD", "", "", "MSH", false, {}});
  testdb::SeedProject(db, testdb::ProjectSeed(1));
  testdb::SeedContainer(db, testdb::ContainerSeed(1, 5));
  Exec(db, "update tblTask set UseClassID='T', ClassID='MOD', FormulaFields='7' where No=5");
  // Another group: values cleared, type kept.
  ChangeTaskClass(db, "MOD", {"MOD", "", "", "", false, {}}, true);
  QCOMPARE(QString::fromStdString(Text(db, "select concat(ClassID,':',FormulaFields) from tblTask")), "MOD:");
  // The value is put back so the effect of the delete can be seen on its own.
  Exec(db, "update tblTask set FormulaFields='7'");
  // Deleting a type clears the type code and the values of every task using it, and switches
  // UseClassID to 'F'.
  DeleteTaskClass(db, "MOD");
  QCOMPARE(QString::fromStdString(
               Text(db, "select concat(ClassID,':',FormulaFields,':',UseClassID) from tblTask")),
           "::F");
  QCOMPARE(Count(db, "select count(*) from tblTaskClass"), 0);
}

void TaskClassTest::DeletingAGroupClearsItsTypes() {
  TDBControl& db = *db_;
  AddFieldGroup(db, "MSH", "");
  TFormulaField field;
  field.FieldName = "A";
  AddFormulaField(db, "MSH", field);
  AddFormulaText(db, "MSH", 1, {0, "F", "1", false});
  AddTaskClass(db, {"MOD", "", "", "MSH", false, {}});
  testdb::SeedProject(db, testdb::ProjectSeed(1));
  testdb::SeedContainer(db, testdb::ContainerSeed(1, 5));
  Exec(db, "update tblTask set UseClassID='T', ClassID='MOD', FormulaFields='7' where No=5");
  // The type survives with an empty group, its tasks lose their values, and every field, formula
  // text and group row goes.
  DeleteFieldGroup(db, "MSH");
  QCOMPARE(QString::fromStdString(Text(db, "select concat(Name,':',FieldGroup) from tblTaskClass")), "MOD:");
  QCOMPARE(QString::fromStdString(Text(db, "select concat(ClassID,':',FormulaFields) from tblTask")), "MOD:");
  QCOMPARE(Count(db,
                 "select (select count(*) from tblFormulaField) + (select count(*) from tblFormulaText)"
                 " + (select count(*) from tblFormulaFieldGroup)"),
           0);

  // Global formulas are deleted by number, several at once.
  const int32_t a = AddGlobalFormula(db, {0, "a", "1", false});
  AddGlobalFormula(db, {0, "b", "2", false});
  const int32_t c = AddGlobalFormula(db, {0, "c", "3", false});
  // c is changed in place under its own number.
  ChangeGlobalFormula(db, {c, "cc", "33", false});
  DeleteGlobalFormulas(db, {a});
  const TFormulaTexts left = ReadGlobalFormulas(db);
  QCOMPARE(left.size(), size_t{2});
  // b and the changed c remain, and c, the later number, comes second.
  QCOMPARE(QString::fromStdString(left[1].Name + "=" + left[1].Formula), "cc=33");
}

}  // namespace ksl

// No widgets are used, so the suite runs without a GUI application.
QTEST_GUILESS_MAIN(ksl::TaskClassTest)
#include "task_class_test.moc"
