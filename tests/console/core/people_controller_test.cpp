// The controllers of the people pages, without widgets: their operations
// against the private test database come back as plain values, a database
// that cannot be reached or does not answer comes back as an error value,
// and the caller's events are processed while it waits.
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <memory>

#include "console/core/console_db_runner.h"
#include "console/core/contacts_controller.h"
#include "console/core/favourites_controller.h"
#include "console/core/groups_controller.h"
#include "console/core/password.h"
#include "console/core/users_controller.h"
#include "shared/config.h"
#include "silent_server.h"
#include "support/temp_dir.h"
#include "support/testdb.h"

namespace ksl {

// The test case shares one private test database. init clears its tables before each test, and
// each test builds its own ConsoleDbRunner from main_ or from a copy of it.
class PeopleControllerTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void cleanupTestCase();

  void UsersAndDisciplines();
  void GroupsContactsAndFavourites();
  void AnUnreachableDatabaseIsAnErrorValue();
  void ASilentDatabaseTimesOutWhileEventsGoOn();

 private:
  // Owns the private test database for the whole run.
  std::unique_ptr<testdb::TestDatabase> database_;
  // A direct connection, used only to clear tables between tests.
  std::unique_ptr<TDBControl> db_;
  // Temporary folder that main_ is built on.
  std::unique_ptr<test::TempDir> home_;
  // Main service configuration aimed at the test database. Tests that change the host work on a
  // copy, so the other tests still see the right host.
  std::unique_ptr<TSvrMainConfig> main_;
};

void PeopleControllerTest::initTestCase() {
  database_ = std::make_unique<testdb::TestDatabase>("console_people_controller");
  db_ = std::make_unique<TDBControl>(database_->Settings());
  db_->Connect();
  home_ = std::make_unique<test::TempDir>();
  main_ = std::make_unique<TSvrMainConfig>(home_->path());
  // The runner connects through main_, so the database fields must match the settings of the test
  // database.
  const DbSettings settings = database_->Settings();
  main_->db_host = settings.host;
  main_->db_name = settings.database;
  main_->db_user = settings.user;
  main_->db_password = settings.password;
}

// ReadAll still finds one discipline right after this, so cleared tables keep that discipline.
void PeopleControllerTest::init() { testdb::ClearTables(*db_); }

void PeopleControllerTest::cleanupTestCase() {
  // The connection is dropped before the database it points at.
  db_.reset();
  database_.reset();
}

void PeopleControllerTest::UsersAndDisciplines() {
  ConsoleDbRunner runner(*main_);
  UsersController users(runner);
  const DbValue<UsersController::Everything> first = users.ReadAll();
  QVERIFY2(first.Ok(), first.error.c_str());
  // The one discipline left by clearing the tables.
  QCOMPARE(first.value.units.size(), size_t{1});  // "your company name"
  // The new discipline's number is returned in value; later the user is placed in it and it is
  // deleted by this number.
  const DbValue<int32_t> lab = users.AddUnit("Lab", 1);
  QVERIFY(lab.Ok());

  TUserRec ann;
  ann.ID = "ann";
  ann.Name = "Ann";
  ann.UnitNo = lab.value;
  const DbValue<std::optional<TUserRec>> added = users.AddUser(ann, OldPasswordHash("a"));
  QVERIFY(added.Ok() && added.value.has_value());
  QCOMPARE(added.value->ID, std::string("ann"));
  QCOMPARE(added.value->UnitNo, lab.value);
  // Taken: no user and no error.
  ann.ID = "ANN";
  const DbValue<std::optional<TUserRec>> taken = users.AddUser(ann, OldPasswordHash("a"));
  QVERIFY(taken.Ok());
  QVERIFY(!taken.value.has_value());

  // A discipline with a user in it stays.
  const DbValue<bool> kept = users.DeleteUnit(lab.value);
  QVERIFY(kept.Ok());
  QVERIFY(!kept.value);
  // Moving the user into discipline 1 empties Lab, so the second DeleteUnit returns true.
  QVERIFY(users.MoveIntoUnit({}, {added.value->No}, 1).Ok());
  QVERIFY(users.DeleteUnit(lab.value).value);
  const DbValue<UsersController::Everything> after = users.ReadAll();
  QCOMPARE(after.value.units.size(), size_t{1});
  QCOMPARE(after.value.users.size(), size_t{1});
  QCOMPARE(after.value.users.front().UnitNo, 1);

  // A statement the database refuses comes back as its message.
  const DbOutcome refused = users.RenameUnit(1, std::string(100000, 'x'));
  QVERIFY(!refused.Ok());
  QVERIFY(!refused.timed_out);
}

void PeopleControllerTest::GroupsContactsAndFavourites() {
  ConsoleDbRunner runner(*main_);
  UsersController users(runner);
  users.ReadAll();
  TUserRec user;
  user.ID = "bo";
  user.UnitNo = 1;
  // The optional is dereferenced without a check; this relies on "bo" and "cy" being free, which
  // the cleared tables ensure.
  const int32_t bo = users.AddUser(user, OldPasswordHash("b")).value->No;
  user.ID = "cy";
  const int32_t cy = users.AddUser(user, OldPasswordHash("c")).value->No;

  GroupsController groups(runner);
  const DbValue<RoleGroupRow> group = groups.AddGroup({0, 0, 1, 1, "Team"}, 0);
  QVERIFY(group.Ok());
  // Both users are added, then cy is removed. ReadAllMemberships lists (group number, user number)
  // pairs, so only bo's pair is left.
  QVERIFY(groups.AddMembers(group.value.GrpNo, {bo, cy}).Ok());
  QCOMPARE(groups.ReadMembers(group.value.GrpNo).value.size(), size_t{2});
  QVERIFY(groups.RemoveMembers(group.value.GrpNo, {cy}).Ok());
  const auto memberships = groups.ReadAllMemberships();
  QCOMPARE(memberships.value, (std::vector<std::pair<int32_t, int32_t>>{{group.value.GrpNo, bo}}));

  ContactsController contacts(runner);
  QVERIFY(contacts.AddGroup(bo, "Friends").Ok());
  // One approved contact for cy is stored in bo's list, and ReadList finds it by its RefNo.
  QVERIFY(contacts.Add({bo, "bo"}, {{0, cy, "cy", 1, kContactApproved}}).Ok());
  const DbValue<ContactsController::StoredList> list = contacts.ReadList(bo);
  QCOMPARE(list.value.groups.size(), size_t{1});
  QCOMPARE(list.value.contacts.size(), size_t{1});
  QCOMPARE(list.value.contacts.front().RefNo, cy);

  FavouritesController favourites(runner);
  const DbValue<int32_t> preset = favourites.AddPreset("Everyone");
  QVERIFY(preset.Ok());
  // The preset chosen for bo is read back by number.
  QVERIFY(favourites.SetUserPreset(bo, preset.value).Ok());
  QCOMPARE(favourites.ReadUserPreset(bo).value, preset.value);
  QVERIFY(favourites.AddGroup({bo, false}, "Mine").Ok());
  QCOMPARE(favourites.Read({bo, false}).value.groups.size(), size_t{1});
}

void PeopleControllerTest::AnUnreachableDatabaseIsAnErrorValue() {
  // A copy, so main_ keeps the reachable host for the other tests.
  TSvrMainConfig main(*main_);
  // Nothing is expected to listen on port 1 of the loopback address, so the connection fails at
  // once. That is an error value, not a timeout, and users stays empty.
  main.db_host = "127.0.0.1:1";
  ConsoleDbRunner runner(main);
  const DbValue<UsersController::Everything> read = UsersController(runner).ReadAll();
  QVERIFY(!read.Ok());
  QVERIFY(!read.timed_out);
  QVERIFY(read.value.users.empty());
}

void PeopleControllerTest::ASilentDatabaseTimesOutWhileEventsGoOn() {
  // The test relies on this server not answering, so only the runner's time limit ends the read.
  test::SilentServer silent;
  TSvrMainConfig main(*main_);
  main.db_host = silent.Host();
  ConsoleDbRunner runner(main);
  runner.SetTimeLimit(std::chrono::milliseconds(1000));
  std::vector<bool> busy;
  // Records every busy change, so the test can check that it was switched on once and off once.
  runner.SetBusyHandler([&busy](bool now) { busy.push_back(now); });
  int ticks = 0;
  // Ticks every 50 ms. During a wait of at least 1000 ms, five ticks or more show that the event
  // loop kept running.
  QTimer ticker;
  connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
  ticker.start(50);
  QElapsedTimer clock;
  clock.start();
  const DbValue<std::vector<RoleGroupRow>> read = GroupsController(runner).ReadGroups();
  QVERIFY(read.timed_out);
  // DbTimeOutText writes the 1000 ms limit as "1 s", as the next line spells out.
  QCOMPARE(read.error, DbTimeOutText(std::chrono::milliseconds(1000)));
  QCOMPARE(read.error, std::string("The database did not answer in time (1 s); please try again later"));
  QVERIFY(clock.elapsed() >= 1000);
  QVERIFY(ticks >= 5);  // the caller's events went on meanwhile
  QCOMPARE(busy, (std::vector<bool>{true, false}));
}

}  // namespace ksl

QTEST_GUILESS_MAIN(ksl::PeopleControllerTest)
#include "people_controller_test.moc"
