/*
 * Checks and upgrades the database schema against the SQL text this program carries in SchemaSql
 * and SchemaStepTexts. SplitStatements cuts that text into statements, and SchemaTables takes the
 * expected table and column names from its CREATE TABLE statements. MissingTablesAndColumns looks
 * for those names in the connected database, and SchemaRefusal words the result. CompareSchema
 * loads the schema into a scratch database and compares types, nullability and keys read from
 * information_schema. UpgradeSchema runs each step in turn, skipping a step whose "-- only-if:"
 * query gives no positive count.
 */
#include "store/schema.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>
#include <set>
#include <stdexcept>

#include "shared/strformat.h"

namespace ksl::store {
namespace {

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Trim(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return std::string(text.substr(begin, end - begin));
}

// Stops at whitespace or "(" and drops backticks: "`tblProject` (" gives "tblProject", "PNo
// int(11)" gives "PNo", and "KEY ix (a)" gives "KEY".
std::string FirstWord(std::string_view text) {
  const std::string trimmed = Trim(text);
  size_t end = 0;
  while (end < trimmed.size() && !std::isspace(static_cast<unsigned char>(trimmed[end])) &&
         trimmed[end] != '(')
    ++end;
  std::string word = trimmed.substr(0, end);
  std::erase(word, '`');
  return word;
}

// The parts of a table's body between commas outside parentheses.
std::vector<std::string> TopLevelItems(std::string_view body) {
  std::vector<std::string> items;
  int depth = 0;
  size_t start = 0;
  // Depth counting keeps the commas in "decimal(10,2)" or in a key's column list from splitting,
  // so "a int, b decimal(10,2), KEY k (a, b)" gives three items.
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '(') ++depth;
    if (body[i] == ')') --depth;
    if (body[i] == ',' && depth == 0) {
      items.push_back(Trim(body.substr(start, i - start)));
      start = i + 1;
    }
  }
  items.push_back(Trim(body.substr(start)));
  return items;
}

// Returns the trimmed rest of the line after "-- only-if:", or the whole remaining text when no
// newline follows; returns "" when the step has no guard.
std::string Guard(std::string_view step) {
  constexpr std::string_view kGuard = "-- only-if:";
  const size_t at = step.find(kGuard);
  if (at == std::string_view::npos) return {};
  const size_t end = step.find('\n', at);
  return Trim(
      step.substr(at + kGuard.size(), end == std::string_view::npos ? end : end - at - kGuard.size()));
}

// Scratch names are spliced into statements that cannot bind them.
std::string QuotedScratchName(const std::string& database) {
  // The name is spliced into create and drop database statements. So it is limited to letters,
  // digits, "_" and "$" and to 64 characters, the MySQL identifier length, and an empty name is
  // refused. "logs" gives "`logs_schema_check`".
  const std::string name = database + "_schema_check";
  const bool safe =
      !database.empty() && name.size() <= 64 && std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$';
      });
  if (!safe)
    throw std::runtime_error("The database name \"" + database +
                             "\" cannot be checked: use letters, digits and \"_\"");
  return "`" + name + "`";
}

struct Column {
  std::string type;
  std::string nullable;
};
struct Key {
  bool unique = false;
  std::vector<std::string> columns;  // "Name" or "Name DESC"

  // A unique key on UserNo, then PrjNo, gives "unique (UserNo, PrjNo)".
  std::string Text() const {
    std::string text = unique ? "unique (" : "(";
    for (size_t i = 0; i < columns.size(); ++i) text += (i > 0 ? ", " : "") + columns[i];
    return text + ")";
  }
  bool operator==(const Key&) const = default;
};
// Table names are lower-cased so that a server reporting them in another case still matches;
// column and key names keep the server's spelling.
struct Shape {
  std::map<std::string, std::map<std::string, Column>> columns;  // table (lower case) -> column -> type
  std::map<std::string, std::map<std::string, Key>> keys;        // table (lower case) -> key name -> key
};

Shape ReadShape(TDBControl& db, const std::string& database) {
  Shape shape;
  db.SetSQL(
      "select TABLE_NAME, COLUMN_NAME, COLUMN_TYPE, IS_NULLABLE from information_schema.COLUMNS "
      "where TABLE_SCHEMA=:DB");
  db.SetParam("DB", database);
  db.ForEachRow([&shape](const DbRow& row) {
    shape.columns[Lower(row[0].AsString())][row[1].AsString()] = {
        row[2].AsString(), row[3].AsString() == "YES" ? "NULL" : "NOT NULL"};
  });
  db.SetSQL(
      "select TABLE_NAME, INDEX_NAME, NON_UNIQUE, COLUMN_NAME, COLLATION from information_schema.STATISTICS "
      "where TABLE_SCHEMA=:DB order by TABLE_NAME, INDEX_NAME, SEQ_IN_INDEX");
  db.SetParam("DB", database);
  // Rows come in SEQ_IN_INDEX order, so columns are appended in key order. Every row of an index
  // writes the same unique flag, and COLLATION "D" marks a descending column.
  db.ForEachRow([&shape](const DbRow& row) {
    Key& key = shape.keys[Lower(row[0].AsString())][row[1].AsString()];
    key.unique = row[2].AsInteger() == 0;
    key.columns.push_back(row[3].AsString() + (row[4].AsString() == "D" ? " DESC" : ""));
  });
  return shape;
}

void Exec(TDBControl& db, const std::string& sql) {
  db.SetSQL(sql);
  db.ExecSQL();
}

}  // namespace

// Splits on ";" outside quotes, where a backslash escapes the next character inside ' and " but
// not inside backticks. A "-- " comment becomes a newline, so a guard line never reaches the
// server, and a last comment with no newline ends the scan. Statements are trimmed and empty ones
// dropped, so ";;" yields none.
std::vector<std::string> SplitStatements(std::string_view sql) {
  std::vector<std::string> statements;
  std::string current;
  char quote = 0;
  for (size_t i = 0; i < sql.size(); ++i) {
    const char c = sql[i];
    if (quote != 0) {
      current += c;
      if (c == '\\' && quote != '`' && i + 1 < sql.size()) {
        current += sql[++i];
      } else if (c == quote) {
        quote = 0;
      }
      continue;
    }
    if (c == '-' && sql.substr(i, 3) == "-- ") {
      const size_t end = sql.find('\n', i);
      if (end == std::string_view::npos) break;
      i = end;
      current += '\n';
      continue;
    }
    if (c == ';') {
      std::string statement = Trim(current);
      if (!statement.empty()) statements.push_back(std::move(statement));
      current.clear();
      continue;
    }
    if (c == '\'' || c == '"' || c == '`') quote = c;
    current += c;
  }
  std::string statement = Trim(current);
  if (!statement.empty()) statements.push_back(std::move(statement));
  return statements;
}

// Only statements that begin with exactly "CREATE TABLE " count. The body runs from the first "("
// to the last ")", so table options are left out, and items whose first word is in kNotColumns
// (compared case-sensitively) are skipped.
std::vector<SchemaTable> SchemaTables() {
  static const std::set<std::string> kNotColumns = {"PRIMARY",    "KEY",      "UNIQUE",  "INDEX",
                                                    "CONSTRAINT", "FULLTEXT", "FOREIGN", "CHECK"};
  std::vector<SchemaTable> tables;
  for (const std::string& statement : SplitStatements(SchemaSql())) {
    constexpr std::string_view kCreate = "CREATE TABLE ";
    if (statement.rfind(kCreate, 0) != 0) continue;
    SchemaTable table;
    table.name = FirstWord(std::string_view(statement).substr(kCreate.size()));
    const size_t open = statement.find('(');
    const size_t close = statement.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    for (const std::string& item :
         TopLevelItems(std::string_view(statement).substr(open + 1, close - open - 1))) {
      const std::string word = FirstWord(item);
      if (!word.empty() && kNotColumns.count(word) == 0) table.columns.push_back(word);
    }
    tables.push_back(std::move(table));
  }
  return tables;
}

// Compares names in the connected database (database()) with case ignored, and reports a missing
// table once, without its columns. Types and keys are not checked here.
std::vector<std::string> MissingTablesAndColumns(TDBControl& db) {
  std::map<std::string, std::set<std::string>> present;  // table (lower case) -> columns (lower case)
  db.SetSQL("select TABLE_NAME, COLUMN_NAME from information_schema.COLUMNS where TABLE_SCHEMA=database()");
  db.ForEachRow(
      [&present](const DbRow& row) { present[Lower(row[0].AsString())].insert(Lower(row[1].AsString())); });
  std::vector<std::string> missing;
  for (const SchemaTable& table : SchemaTables()) {
    const auto found = present.find(Lower(table.name));
    if (found == present.end()) {
      missing.push_back("table " + table.name);
      continue;
    }
    for (const std::string& column : table.columns) {
      if (found->second.count(Lower(column)) == 0) missing.push_back("column " + table.name + "." + column);
    }
  }
  return missing;
}

// Names at most five items: seven missing gives five names followed by " and 2 more".
std::string SchemaRefusal(const std::vector<std::string>& missing) {
  std::string names;
  for (size_t i = 0; i < missing.size() && i < 5; ++i) names += (i > 0 ? ", " : "") + missing[i];
  if (missing.size() > 5) names += " and " + std::to_string(missing.size() - 5) + " more";
  return "The database lacks what this version needs (" + names +
         "): run KestrAdmin schema upgrade (KestrAdmin schema check lists every difference)";
}

std::vector<std::string> CompareSchema(const DbSettings& settings) {
  const std::string scratch = QuotedScratchName(settings.database);
  const std::string scratch_name = scratch.substr(1, scratch.size() - 2);
  // With no default database, this connection can drop and create the scratch database and read
  // information_schema for both.
  DbSettings server = settings;
  server.database.clear();
  TDBControl db(server);
  db.Connect();
  Exec(db, "drop database if exists " + scratch);
  Exec(db, "create database " + scratch + " character set latin1");
  Shape want;
  Shape have;
  // On any failure the scratch database is dropped, and a failing drop is swallowed so that the
  // original exception is the one rethrown.
  try {
    DbSettings scratch_settings = settings;
    scratch_settings.database = scratch_name;
    TDBControl load(scratch_settings);
    load.Connect();
    // A second connection runs the schema inside the scratch database, so the unqualified CREATE
    // TABLE statements land there.
    for (const std::string& statement : SplitStatements(SchemaSql())) Exec(load, statement);
    load.Disconnect();
    want = ReadShape(db, scratch_name);
    have = ReadShape(db, settings.database);
  } catch (...) {
    try {
      Exec(db, "drop database if exists " + scratch);
    } catch (const std::exception&) {
      // The first failure is the one to report; the name says what is left.
    }
    throw;
  }
  Exec(db, "drop database if exists " + scratch);

  std::map<std::string, std::string> spelled;
  for (const SchemaTable& table : SchemaTables()) spelled[Lower(table.name)] = table.name;
  const auto name_of = [&spelled](const std::string& table) {
    const auto it = spelled.find(table);
    return it == spelled.end() ? table : it->second;
  };
  std::vector<std::string> differences;
  // Only tables the schema defines are compared. Extra tables and columns in the live database go
  // unreported, but extra keys are listed as an older form.
  for (const auto& [table, columns] : want.columns) {
    const std::string name = name_of(table);
    const auto have_columns = have.columns.find(table);
    if (have_columns == have.columns.end()) {
      differences.push_back("table " + name + " is missing");
      continue;
    }
    for (const auto& [column, type] : columns) {
      const auto found = have_columns->second.find(column);
      if (found == have_columns->second.end()) {
        differences.push_back(StrFormat("column %s.%s is missing", name.c_str(), column.c_str()));
      } else if (found->second.type != type.type || found->second.nullable != type.nullable) {
        differences.push_back(StrFormat("column %s.%s is %s %s; this version needs %s %s", name.c_str(),
                                        column.c_str(), found->second.type.c_str(),
                                        found->second.nullable.c_str(), type.type.c_str(),
                                        type.nullable.c_str()));
      }
    }
    // operator[] yields an empty map for a table without keys, so the key loops then do nothing.
    const std::map<std::string, Key>& want_keys = want.keys[table];
    const std::map<std::string, Key>& have_keys = have.keys[table];
    for (const auto& [key, shape] : want_keys) {
      const auto found = have_keys.find(key);
      if (found == have_keys.end()) {
        differences.push_back(
            StrFormat("key %s.%s %s is missing", name.c_str(), key.c_str(), shape.Text().c_str()));
      } else if (!(found->second == shape)) {
        differences.push_back(StrFormat("key %s.%s is %s; this version needs %s", name.c_str(), key.c_str(),
                                        found->second.Text().c_str(), shape.Text().c_str()));
      }
    }
    for (const auto& [key, shape] : have_keys) {
      if (want_keys.count(key) == 0) {
        differences.push_back(StrFormat("key %s.%s %s is an older form this version does not have",
                                        name.c_str(), key.c_str(), shape.Text().c_str()));
      }
    }
  }
  return differences;
}

std::vector<StepOutcome> UpgradeSchema(TDBControl& db, bool dry_run,
                                       const std::function<void(const StepOutcome&)>& report) {
  std::vector<StepOutcome> outcomes;
  // Steps run in SchemaStepTexts order. A guard query runs even in a dry run, and the step counts
  // as run only when the query returns above 0; no row counts as 0.
  for (const SchemaStepText& step : SchemaStepTexts()) {
    StepOutcome outcome;
    outcome.file = step.file;
    const std::string guard = Guard(step.sql);
    if (guard.empty()) {
      outcome.ran = true;
    } else {
      db.SetSQL(guard);
      outcome.ran = db.ReadInt64().value_or(0) > 0;
    }
    const std::vector<std::string> statements = SplitStatements(step.sql);
    outcome.statements = static_cast<int>(statements.size());
    // A dry run counts the statements but executes none and leaves seconds at its default.
    if (outcome.ran && !dry_run) {
      const auto start = std::chrono::steady_clock::now();
      for (const std::string& statement : statements) {
        try {
          Exec(db, statement);
        } catch (const DbError& e) {
          // The first failing statement stops the whole upgrade with the step's file and the
          // original code; later steps are neither run nor reported.
          throw DbError("Upgrade step " + outcome.file + " failed: " + e.what(), e.Code());
        }
      }
      outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    // report, when set, sees every step, skipped ones included, before it is added to the result.
    if (report) report(outcome);
    outcomes.push_back(outcome);
  }
  return outcomes;
}

}  // namespace ksl::store
