// How long the Users dialog takes to open for a large firm, and how long
// distributing "Users.dat" takes for it: 10,000 users in 500 disciplines on
// a database of the private test server (scripts/testdb.sh, env.sh
// sourced). Not a test: it measures, prints, and compares with the targets
// (1 s each), exiting 1 when a target is missed.
//
//   people_load [USERS [DISCIPLINES [RUNS]]]
#include <QApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTreeView>
#include <QTreeWidget>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "console/core/console_configs.h"
#include "console/core/console_log.h"
#include "console/core/users_model.h"
#include "console/ui/users_dialog.h"
#include "shared/fileutil.h"
#include "support/temp_dir.h"
#include "support/testdb.h"

namespace {

using namespace ksl;

// The median time to open the dialog and the median distribution time must both stay below this
// many milliseconds for exit code 0.
constexpr double kTargetMs = 1000.0;

// Rows many at a time: one statement per batch keeps the seeding quick.
void SeedFirm(TDBControl& db, int users, int disciplines) {
  // A root, departments under it, teams under the departments.
  const int departments = std::max(1, disciplines / 25);
  // Unit 1 is the root and names itself as its parent; every later unit is appended to this same
  // statement, so all units go in with one insert.
  std::string sql = "insert into tblUnit (No, Name, PUnitNo) values (1, 'Northwind Engineering', 1)";
  for (int no = 2; no <= disciplines; ++no) {
    // Units 2..departments+1 hang under the root; each later unit goes under 2 + no % departments,
    // which is always a department. With 20 departments, unit 22 goes under 4 and unit 40 under 2.
    const int parent = no <= departments + 1 ? 1 : 2 + (no % departments);
    sql += ", (" + std::to_string(no) + ", 'Discipline " + std::to_string(no) + "', " +
           std::to_string(parent) + ")";
  }
  db.SetSQL(sql);
  db.ExecSQL();
  // Users go in batches of 1000 rows per insert; 10,000 users take ten statements, and the inner
  // bound cuts the last batch at users.
  for (int first = 1; first <= users; first += 1000) {
    sql = "insert into tblUser (No, ID, PW, Name, Email, State, UnitNo, Birthday) values ";
    for (int no = first; no < first + 1000 && no <= users; ++no) {
      if (no != first) sql += ", ";
      const std::string n = std::to_string(no);
      // State cycles through 1..5 and the unit through 1..disciplines by user number; user 501 of
      // 500 disciplines lands in unit 2.
      sql += "(" + n + ", 'user" + n + "', '', 'Person " + n + "', 'user" + n + "@example.com', " +
             std::to_string(1 + no % 5) + ", " + std::to_string(1 + no % disciplines) + ", '1990-01-01')";
    }
    db.SetSQL(sql);
    db.ExecSQL();
  }
}

// Takes the vector by value so the caller's order is kept; for an even count it returns the upper
// middle value, index 2 of 4.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  // With no platform set, Qt uses offscreen so the dialog can be shown without a display; a value
  // already in the environment is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const int users = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int disciplines = argc > 2 ? std::atoi(argv[2]) : 500;
  // Runs is forced to at least 1, so Median and min_element always have values to work on.
  const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;

  std::unique_ptr<testdb::TestDatabase> database;
  try {
    // The test database constructor throws when it cannot set up; this and the later setup
    // failures exit with 2, keeping 1 for a missed target.
    database = std::make_unique<testdb::TestDatabase>("people_load");
  } catch (const std::exception& error) {
    std::fprintf(stderr, "people_load: %s\n", error.what());
    return 2;
  }
  // A scratch home holds the log and the configuration; the main config is pointed at the test
  // database so the dialog reads the seeded firm.
  test::TempDir home;
  OpenConsoleLog(home.path() + "Logs/");
  ConsoleConfigs configs(home.path());
  TSvrMainConfig& main = configs.Main();
  const DbSettings settings = database->Settings();
  main.db_host = settings.host;
  main.db_name = settings.database;
  main.db_user = settings.user;
  main.db_password = settings.password;
  {
    // This connection only seeds the firm and ends with this scope, before any timed run.
    TDBControl db(settings);
    db.Connect();
    SeedFirm(db, users, disciplines);
  }

  std::vector<double> open_ms;
  std::vector<double> distribute_ms;
  for (int run = 0; run < runs; ++run) {
    QElapsedTimer clock;
    clock.start();
    // The clock starts before the dialog is built, so the opening time covers construction,
    // loading until Loaded fires, and one event pass for the paint.
    TfrmUsers dialog(main);
    QSignalSpy loaded(&dialog, &TfrmUsers::Loaded);
    dialog.show();
    // Loaded may already have fired during show, so the spy is checked first and only then waited
    // on, for up to 30 s.
    if (loaded.isEmpty() && !loaded.wait(30000)) {
      std::fprintf(stderr, "people_load: the dialog did not load\n");
      return 2;
    }
    QApplication::processEvents();  // the first paint
    open_ms.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
    const int listed = dialog.findChild<QTreeView*>("lvUser")->model()->rowCount();
    const int shown = dialog.findChild<QTreeWidget*>("tvAll")->topLevelItemCount();
    // A list count that differs from the seeded users, or an empty tree, means the firm was not
    // loaded and the time would mean nothing.
    if (listed != users || shown < 1) {
      std::fprintf(stderr, "people_load: %d users listed, %d top items\n", listed, shown);
      return 2;
    }

    clock.restart();
    // The distribution is timed on its own with the restarted clock; a failed distribution exits
    // with 2.
    if (!dialog.DistributeUsers()) return 2;
    distribute_ms.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
    dialog.hide();
  }
  const double open = Median(open_ms);
  const double distribute = Median(distribute_ms);
  std::printf("users %d, disciplines %d, runs %d\n", users, disciplines, runs);
  std::printf("open Users dialog:     median %8.1f ms, best %8.1f ms (target < %.0f ms)\n", open,
              *std::min_element(open_ms.begin(), open_ms.end()), kTargetMs);
  std::printf("distribute Users.dat:  median %8.1f ms, best %8.1f ms (target < %.0f ms), %u bytes\n",
              distribute, *std::min_element(distribute_ms.begin(), distribute_ms.end()), kTargetMs,
              FileSize32(main.UsersFile()));
  const bool met = open < kTargetMs && distribute < kTargetMs;
  std::printf("%s\n", met ? "targets met" : "TARGET MISSED");
  return met ? 0 : 1;
}
