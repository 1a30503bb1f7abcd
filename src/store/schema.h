// The database schema this version of the suite needs, and the way an older
// database reaches it.
//
// sql/schema.sql creates every table of the current schema; sql/upgrade/
// holds numbered steps ("NNN_what.sql") that bring a database made from an
// older schema.sql to it. Both are built into every program (generated from
// sql/ at build time). A step is idempotent: it may run again on a database
// that has it (the server's IF [NOT] EXISTS forms), or it names a guard in a
// line "-- only-if: SELECT ..." whose count decides whether it runs. Adding a
// table or column: change schema.sql (which the check compares with) and add
// the next numbered step that makes the same change on an older database.
//
// Plain functions over a connection the caller owns. Database failures throw
// DbError.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "db/dbcontrol.h"

namespace ksl::store {

struct SchemaStepText {
  const char* file;  // "003_cluster_keys.sql"
  const char* sql;
};
// The text of sql/schema.sql and of the steps, in their number order.
std::string_view SchemaSql();
const std::vector<SchemaStepText>& SchemaStepTexts();

// The statements of an SQL text, comments dropped, split at ";" outside
// quotes.
std::vector<std::string> SplitStatements(std::string_view sql);

// Every table of the schema with its columns, as schema.sql spells them.
struct SchemaTable {
  std::string name;
  std::vector<std::string> columns;
};
std::vector<SchemaTable> SchemaTables();

// What the services cannot work without: the tables and columns of the
// schema missing from the connection's database, one "table tblX" or
// "column tblX.Y" each. Empty when every one is there.
std::vector<std::string> MissingTablesAndColumns(TDBControl& db);

// The message a service gives when it refuses a database (the missing names
// and the command that mends them).
std::string SchemaRefusal(const std::vector<std::string>& missing);

// Every difference between the database of `settings` and the schema: tables,
// columns (missing, or of another type) and keys (missing, of other columns,
// or kept from an older form), one sentence each. The schema is loaded into a
// scratch database "<name>_schema_check" (the user needs the right to create
// it), which is dropped again.
std::vector<std::string> CompareSchema(const DbSettings& settings);

// One upgrade step as it ran (or, for a dry run, would run).
struct StepOutcome {
  std::string file;
  bool ran = false;    // false: its guard found it not needed
  int statements = 0;  // statements run (or to run)
  double seconds = 0;
};
// Runs every step in number order on the connection's database, each step's
// statements one after another; `report` hears each step once it ended.
// With dry_run only the guards are asked. A statement that fails throws
// DbError naming the step; the steps before it stay applied, and running the
// upgrade again goes on from there.
std::vector<StepOutcome> UpgradeSchema(TDBControl& db, bool dry_run,
                                       const std::function<void(const StepOutcome&)>& report = {});

}  // namespace ksl::store
