// The statements of the people pages against the private test database:
// stored passwords against the server's own function, user numbers and the
// removal of every row of a deleted user (in one transaction), disciplines,
// permission groups and the owners of their containers, contacts, requests,
// coordinators, favourites and presets, and the CSV import.
#include <QTest>
#include <memory>

#include "console/core/contacts_store.h"
#include "console/core/favourites_store.h"
#include "console/core/groups_store.h"
#include "console/core/password.h"
#include "console/core/users_store.h"
#include "support/seeds.h"
#include "support/testdb.h"

namespace ksl {

namespace {

// Runs the console's people-store functions against a real test database through a QtTest fixture.
// initTestCase opens one database and connection that every test shares. init empties the tables
// before each test, so numbering restarts and the first AddUser of a test returns 1. The helpers
// run raw SQL; Count gives -1 when no value can be read, so a failed read never matches an
// expected count. SeedEverythingOf and SeedMentionsOf write the rows a user deletion must reach,
// and RowsOf sums counts over those same tables, so one number checks a whole deletion.
int64_t Count(TDBControl& db, const std::string& sql) {
  db.SetSQL(sql);
  return db.ReadInt64().value_or(-1);
}

// Runs a statement whose result is not needed; used for seeding and for the table renames that
// make DeleteUser fail.
void Exec(TDBControl& db, const std::string& sql) {
  db.SetSQL(sql);
  db.ExecSQL();
}

// Only ID, unit and birthday are set; AddUser fills in the rest, for example copying the ID into
// the name. Unit 1 is the default unit that ReadUnits creates.
TUserRec NewUser(const std::string& id, int32_t unit = 1) {
  TUserRec user;
  user.ID = id;
  user.UnitNo = unit;
  user.Birthday = DateTime::FromParts(1990, 1, 2);
  return user;
}

// Rows of every table that a user's deletion must reach, for users 5 and 6.
void SeedEverythingOf(TDBControl& db, int32_t user) {
  // Category numbers are the user number with one digit appended, so user 5 owns categories 50 and
  // 51.
  const std::string u = std::to_string(user);
  Exec(db, "insert into tblUserReadLog (UserNo, PrjNo, TaskNo, LogNo, ReadType) values (" + u +
               ", 1, 1, 0, 'T')");
  Exec(db, "insert into tblRoleGroupUsers (GroupNo, UserNo) values (2, " + u + ")");
  Exec(db, "insert into tblRepoUsers (UserNo, Type) values (" + u + ", 1)");
  Exec(db, "insert into tblPrjUsers (PrjNo, RefNo, RefType, UserNo, Type, Permission) values (1, 1, 0, " + u +
               ", 1, '1')");
  // A category with a container and one without any.
  Exec(db,
       "insert into tblCategory (PrjNo, No, UserNo, Kind, Name) values (1, " + u + "0, " + u + ", 1, 'c')");
  Exec(db,
       "insert into tblCategory (PrjNo, No, UserNo, Kind, Name) values (1, " + u + "1, " + u + ", 1, 'e')");
  // Only category u0 (50 for user 5) gets a container row; RowsOf finds it through CateNo, because
  // this table has no user column.
  Exec(db, "insert into tblCategoryTask (PrjNo, CateNo, TaskNo) values (1, " + u + "0, 3)");
  Exec(db, "insert into tblFavouriteGroup (No, RefNo, Name, IsPublic) values (1, " + u + ", 'g', 'F')");
  Exec(db, "insert into tblFavouriteLink (No, RefNo, GrpNo, IsPublic) values (1, " + u + ", 1, 'F')");
  Exec(db, "insert into tblUserMemo (UserNo, No) values (" + u + ", 1)");
  Exec(db, "insert into tblBuddyGroup (UserNo, GrpNo, GrpName) values (" + u + ", 1, 'b')");
  // The user's own contact entry, pointing at user 99; it counts for this user through UserNo.
  Exec(db,
       "insert into tblBuddyUser (BuddyNo, UserNo, RefNo, GrpNo, Status) values (1, " + u + ", 99, 1, 2)");
  Exec(db, "insert into tblTeamMember (TeamNo, MemberNo) values (1, " + u + ")");
  // Here the user is named by RefNo with RefType 2, not by UserNo, which RowsOf's second condition
  // on tblPrjUsers covers.
  Exec(db, "insert into tblPrjUsers (PrjNo, RefNo, RefType, UserNo, Type, Permission) values (1, " + u +
               ", 2, 77, 1, '1')");
  Exec(db, "insert into tblMyCoordinator (UserNo, CoordinatorNo) values (" + u + ", 99)");
  Exec(db, "insert into tblMyTaskQueueOrder (UserNo, PrjNo, TaskNo) values (" + u + ", 1, 3)");
}

// Rows of others that name the user: contact entries and coordinator rows.
void SeedMentionsOf(TDBControl& db, int32_t user, int32_t other) {
  // Both rows belong to the other user but name this user. RowsOf counts them for both users:
  // through RefNo or CoordinatorNo for this user, and through UserNo for the other. The fixed
  // BuddyNo 9 allows one call per test.
  const std::string u = std::to_string(user);
  const std::string o = std::to_string(other);
  Exec(db, "insert into tblBuddyUser (BuddyNo, UserNo, RefNo, GrpNo, Status) values (9, " + o + ", " + u +
               ", 1, 2)");
  Exec(db, "insert into tblMyCoordinator (UserNo, CoordinatorNo) values (" + o + ", " + u + ")");
}

// Each query matches the rows SeedEverythingOf writes. A user seeded once by it, with no mentions,
// sums to 16: two rows each in tblPrjUsers and tblCategory, and one in each other table. Only
// private favourites (IsPublic='F') are counted.
int64_t RowsOf(TDBControl& db, int32_t user) {
  const std::string u = std::to_string(user);
  int64_t total = 0;
  for (const std::string& sql :
       {"select count(*) from tblUserReadLog where UserNo=" + u,
        "select count(*) from tblRoleGroupUsers where UserNo=" + u,
        "select count(*) from tblRepoUsers where UserNo=" + u,
        "select count(*) from tblPrjUsers where (UserNo=" + u + " and Type=1) or (RefNo=" + u +
            " and RefType=2)",
        "select count(*) from tblCategory where UserNo=" + u,
        "select count(*) from tblCategoryTask where CateNo=" + u + "0",
        "select count(*) from tblFavouriteGroup where RefNo=" + u + " and IsPublic='F'",
        "select count(*) from tblFavouriteLink where RefNo=" + u + " and IsPublic='F'",
        "select count(*) from tblUserMemo where UserNo=" + u,
        "select count(*) from tblBuddyGroup where UserNo=" + u,
        "select count(*) from tblBuddyUser where UserNo=" + u + " or RefNo=" + u,
        "select count(*) from tblTeamMember where MemberNo=" + u,
        "select count(*) from tblMyCoordinator where UserNo=" + u + " or CoordinatorNo=" + u,
        "select count(*) from tblMyTaskQueueOrder where UserNo=" + u}) {
    total += Count(db, sql);
  }
  return total;
}

}  // namespace

class PeopleStoreTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void cleanupTestCase();

  void PasswordFormMatchesTheServer_data();
  void PasswordFormMatchesTheServer();
  void UserNumbersAreNeverGivenTwice();
  void IdsAreTakenWithoutRegardToCase();
  void ModifyKeepsOrChangesThePassword();
  void DeleteUserRemovesEveryRowOfTheUser();
  void DeleteUserIsAllOrNothing();
  void Disciplines();
  void GroupNumbersOwnersAndMembers();
  void GroupMoveRewritesDepths();
  void ContactsAndRequests();
  void Coordinators();
  void FavouritesAndPresets();
  void ResolvingContainerAddresses();
  void ImportIsOneTransaction();

 private:
  // Owns the per-suite test database; db_ is connected with its settings, and cleanupTestCase
  // releases the connection before the database.
  std::unique_ptr<testdb::TestDatabase> database_;
  std::unique_ptr<TDBControl> db_;
};

void PeopleStoreTest::initTestCase() {
  database_ = std::make_unique<testdb::TestDatabase>("console_people_store");
  db_ = std::make_unique<TDBControl>(database_->Settings());
  db_->Connect();
}

// QtTest calls init before every test function, so no test sees another's rows.
void PeopleStoreTest::init() { testdb::ClearTables(*db_); }

void PeopleStoreTest::cleanupTestCase() {
  db_.reset();
  database_.reset();
}

// The rows cover a one-byte password, a twenty-character one, inner blank and tab, non-ASCII
// bytes, and ASCII punctuation including quote and backslash, which would break naive quoting.
void PeopleStoreTest::PasswordFormMatchesTheServer_data() {
  QTest::addColumn<QByteArray>("password");
  QTest::newRow("word") << QByteArray("secret");
  QTest::newRow("one letter") << QByteArray("a");
  QTest::newRow("twenty") << QByteArray("Abcdefghij0123456789");
  QTest::newRow("inner blank and tab") << QByteArray("pass word\tx");
  QTest::newRow("high bytes") << QByteArray("\xC3\xA4\xC3\xB6\xE2\x82\xAC");
  QTest::newRow("punctuation") << QByteArray("!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~");
}

void PeopleStoreTest::PasswordFormMatchesTheServer() {
  QFETCH(QByteArray, password);
  TDBControl& db = *db_;
  // The password goes in as a bound parameter, so the server hashes exactly the same bytes that
  // OldPasswordHash gets below.
  db.SetSQL("select OLD_PASSWORD(:PW)");
  db.SetParam("PW", password.toStdString());
  std::string server;
  db.ReadFirstRow([&server](const DbRow& row) { server = row[0].AsString(); });
  QCOMPARE(QString::fromStdString(OldPasswordHash(password.toStdString())), QString::fromStdString(server));

  // What AddUser stores is that form.
  const auto no = AddUser(db, NewUser("pw"), OldPasswordHash(password.toStdString()));
  QVERIFY(no.has_value());
  // Matching on PW=OLD_PASSWORD of the raw password proves that the stored column holds the
  // server's form, not merely some hash.
  db.SetSQL("select count(*) from tblUser where No=:NO and PW=OLD_PASSWORD(:PW)");
  db.SetParam("NO", *no);
  db.SetParam("PW", password.toStdString());
  QCOMPARE(db.ReadInt64().value_or(0), int64_t{1});
}

void PeopleStoreTest::UserNumbersAreNeverGivenTwice() {
  TDBControl& db = *db_;
  // Numbers come out in order from 1 because init emptied tblUser.
  QCOMPARE(*AddUser(db, NewUser("a"), "h"), 1);
  QCOMPARE(*AddUser(db, NewUser("b"), "h"), 2);
  QCOMPARE(*AddUser(db, NewUser("c"), "h"), 3);
  // The highest is kept, marked deleted; the one below goes.
  QVERIFY(DeleteUser(db, 3));
  QVERIFY(DeleteUser(db, 2));
  QVERIFY(!DeleteUser(db, 3));
  QVERIFY(!DeleteUser(db, 42));
  QCOMPARE(Count(db, "select count(*) from tblUser where No=3 and IsDeleted='T'"), int64_t{1});
  QCOMPARE(Count(db, "select count(*) from tblUser where No=2"), int64_t{0});
  // ReadAllUsers leaves out the flagged row and lists only user 1, yet ReadUser still finds user
  // 3.
  QCOMPARE(ReadAllUsers(db).size(), size_t{1});
  QVERIFY(ReadUser(db, 3).has_value());
  // A deleted user's ID is free again; the next number follows the kept
  // row, which is then purged.
  QCOMPARE(*AddUser(db, NewUser("c"), "h"), 4);
  QCOMPARE(Count(db, "select count(*) from tblUser where No=3"), int64_t{0});
  const std::vector<TUserRec> users = ReadAllUsers(db);
  QCOMPARE(users.size(), size_t{2});
  QCOMPARE(users[1].ID, std::string("c"));
  QCOMPARE(users[1].Name, std::string("c"));  // the ID also as the name
  QCOMPARE(users[1].State, 1);
  // AddUser also marks the user registered and stamps Reg_day.
  QCOMPARE(Count(db, "select count(*) from tblUser where No=4 and Reg_chk='T' and Reg_day is not null"),
           int64_t{1});
}

void PeopleStoreTest::IdsAreTakenWithoutRegardToCase() {
  TDBControl& db = *db_;
  // IDs are compared without regard to case: the lower-case check finds "Ann.Lee", and the
  // upper-case add returns no number and writes no row.
  QVERIFY(AddUser(db, NewUser("Ann.Lee"), "h").has_value());
  QVERIFY(UserIdTaken(db, "ann.lee"));
  QVERIFY(!AddUser(db, NewUser("ANN.LEE"), "h").has_value());
  QCOMPARE(Count(db, "select count(*) from tblUser"), int64_t{1});
  // A prefix of a taken ID does not count as taken.
  QVERIFY(!UserIdTaken(db, "ann"));
}

void PeopleStoreTest::ModifyKeepsOrChangesThePassword() {
  TDBControl& db = *db_;
  const int32_t no = *AddUser(db, NewUser("ann"), OldPasswordHash("first"));
  TUserRec user = *ReadUser(db, no);
  user.Name = "Ann Lee";
  user.Email = "ann@example.com";
  user.Admin = true;
  user.Gender = 'F';
  user.Birthday = DateTime::FromParts(1985, 12, 31);
  // Passing std::nullopt keeps the stored password hash; all the other changed fields must still
  // read back equal to the record.
  ModifyUser(db, user, std::nullopt);
  QVERIFY(*ReadUser(db, no) == user);
  QCOMPARE(Count(db, "select count(*) from tblUser where PW=OLD_PASSWORD('first')"), int64_t{1});
  // With a hash given, ModifyUser replaces the password; the count shows the row now matches only
  // "second".
  ModifyUser(db, user, OldPasswordHash("second"));
  QCOMPARE(Count(db, "select count(*) from tblUser where PW=OLD_PASSWORD('second')"), int64_t{1});
  // MoveUser changes only the unit number.
  MoveUser(db, no, 7);
  QCOMPARE(ReadUser(db, no)->UnitNo, 7);
}

void PeopleStoreTest::DeleteUserRemovesEveryRowOfTheUser() {
  TDBControl& db = *db_;
  // Seven users are added so that numbers 5 and 6 exist as real users.
  for (const char* id : {"a", "b", "c", "d", "e", "f", "g"}) AddUser(db, NewUser(id), "h");
  SeedEverythingOf(db, 5);
  SeedEverythingOf(db, 6);
  SeedMentionsOf(db, 5, 6);
  // Taken after SeedMentionsOf, so the two rows of user 6 that name user 5 are included.
  const int64_t before6 = RowsOf(db, 6);
  QVERIFY(DeleteUser(db, 5));
  QCOMPARE(RowsOf(db, 5), int64_t{0});
  // User 6 keeps everything but the entries that named user 5.
  QCOMPARE(RowsOf(db, 6), before6 - 2);
  // The user row itself goes too. User 5 is not the highest number, so it is removed, not flagged.
  QCOMPARE(Count(db, "select count(*) from tblUser where No=5"), int64_t{0});
}

void PeopleStoreTest::DeleteUserIsAllOrNothing() {
  TDBControl& db = *db_;
  // User 1 is not the highest number, so a successful delete would remove its row; the final count
  // shows it stayed.
  for (const char* id : {"a", "b"}) AddUser(db, NewUser(id), "h");
  SeedEverythingOf(db, 1);
  const int64_t before = RowsOf(db, 1);
  // The last statement before the user row fails: nothing may be gone.
  Exec(db, "rename table tblMyTaskQueueOrder to tblQueueAside");
  bool failed = false;
  try {
    DeleteUser(db, 1);
  } catch (const DbError&) {
    failed = true;
  }
  // The table is renamed back before any check, because a failing QVERIFY returns at once and
  // would leave the table renamed for the later tests.
  Exec(db, "rename table tblQueueAside to tblMyTaskQueueOrder");
  QVERIFY(failed);
  // Every seeded row is still there, so the earlier deletes in DeleteUser were rolled back with
  // the failing one.
  QCOMPARE(RowsOf(db, 1), before);
  QCOMPARE(Count(db, "select count(*) from tblUser where No=1"), int64_t{1});
}

void PeopleStoreTest::Disciplines() {
  TDBControl& db = *db_;
  // The first read creates the default unit 1, whose parent number is itself; the second read
  // shows it is not created again.
  std::vector<UnitRow> units = ReadUnits(db);
  QCOMPARE(units.size(), size_t{1});
  QCOMPARE(units[0].Name, std::string("your company name"));
  QCOMPARE(units[0].PUnitNo, 1);
  QCOMPARE(ReadUnits(db).size(), size_t{1});  // made once
  QCOMPARE(AddUnit(db, "Lab", 1), 2);
  // A unit added at parent 0 becomes top level and its parent number is its own (3 for unit 3).
  // Rows come back in number order, which the indexes below rely on.
  QCOMPARE(AddUnit(db, "Top", 0), 3);
  units = ReadUnits(db);
  QCOMPARE(units[1].PUnitNo, 1);
  QCOMPARE(units[2].PUnitNo, 3);
  RenameUnit(db, 2, "Lab North");
  MoveUnit(db, 2, 3);
  QCOMPARE(ReadUnits(db)[1].Name, std::string("Lab North"));
  QCOMPARE(ReadUnits(db)[1].PUnitNo, 3);
  QVERIFY(!DeleteUnit(db, 3));  // Lab North is in it
  AddUser(db, NewUser("ann", 2), "h");
  QVERIFY(!DeleteUnit(db, 2));  // ann is in it
  // Moving to 0 makes unit 2 its own parent, which empties unit 3 so it can now be deleted.
  MoveUnit(db, 2, 0);
  QCOMPARE(ReadUnits(db)[1].PUnitNo, 2);
  QVERIFY(DeleteUnit(db, 3));
  QCOMPARE(ReadUnits(db).size(), size_t{2});
}

void PeopleStoreTest::GroupNumbersOwnersAndMembers() {
  TDBControl& db = *db_;
  // The first group gets number 2 with its GrpNo equal to its No. The last argument is the number
  // mark: with mark 9 the next group gets 10, not 3.
  const RoleGroupRow sales = AddRoleGroup(db, {0, 0, 0, 1, "Sales"}, 0);
  QCOMPARE(sales.No, 2);
  QCOMPARE(sales.GrpNo, 2);
  // The number mark keeps a deleted group's number from coming back.
  const RoleGroupRow audit = AddRoleGroup(db, {0, 0, 0, 1, "Audit"}, 9);
  QCOMPARE(audit.No, 10);
  // A link row gets its own No (11) but keeps the linked group's GrpNo (10); the third value is
  // the parent group, here Sales.
  const RoleGroupRow link = AddRoleGroup(db, {0, audit.GrpNo, sales.No, 2, "Audit"}, 10);
  QCOMPARE(link.No, 11);
  QCOMPARE(link.GrpNo, 10);

  testdb::SeedProject(db, testdb::ProjectSeed(3, 0, "Beta"));
  // Container 12 is owned by group 10, while container 13 has owner number 10 with the group flag
  // off, so renames and deletes must leave 13 alone.
  testdb::SeedContainer(db, testdb::ContainerSeed(3, 12, 0, "Plan").Owner(10, true));
  testdb::SeedContainer(db, testdb::ContainerSeed(3, 13, 0, "Other").Owner(10, false));
  Exec(db, "update tblProject set OwnerNo=10, OwnerID='Audit', IsGroupOwner='T' where No=3");
  // Renaming group 10 renames its main row and its link, and rewrites OwnerID only where a group
  // owns it: one container and the project.
  RenameRoleGroup(db, 10, "Review");
  QCOMPARE(Count(db, "select count(*) from tblRoleGroup where Name='Review'"), int64_t{2});
  QCOMPARE(Count(db, "select count(*) from tblTask where OwnerID='Review'"), int64_t{1});
  QCOMPARE(Count(db, "select count(*) from tblProject where OwnerID='Review'"), int64_t{1});

  // The count returned is of new memberships only; user 5 is already in the group, so {5, 7} adds
  // just 1.
  QCOMPARE(AddGroupMembers(db, 10, {5, 6}), 2);
  QCOMPARE(AddGroupMembers(db, 10, {5, 7}), 1);
  RemoveGroupMembers(db, 10, {6});
  QCOMPARE(ReadAllMemberships(db), (std::vector<std::pair<int32_t, int32_t>>{{10, 5}, {10, 7}}));
  AddUser(db, NewUser("u1"), "h");
  // Users 1 to 7 are created so that the group's members 5 and 7 resolve to user records; they
  // come back in number order.
  for (int i = 2; i <= 7; ++i) AddUser(db, NewUser("u" + std::to_string(i)), "h");
  const std::vector<TUserRec> members = ReadUsersOfGroup(db, 10);
  QCOMPARE(members.size(), size_t{2});
  QCOMPARE(members[0].No, 5);

  DeleteRoleGroupLink(db, 10);  // a main row is not a link: nothing happens
  QCOMPARE(Count(db, "select count(*) from tblRoleGroup"), int64_t{3});
  // Deleting group 10 takes its main row and its link (three rows down to one), and all of its
  // memberships. The group-owned container and the project revert to owner 0 'unassigned', while
  // container 13 keeps owner 10.
  DeleteRoleGroup(db, 10);
  QCOMPARE(Count(db, "select count(*) from tblRoleGroup"), int64_t{1});
  QCOMPARE(Count(db, "select count(*) from tblRoleGroupUsers"), int64_t{0});
  QCOMPARE(
      Count(db, "select count(*) from tblTask where OwnerNo=0 and OwnerID='unassigned' and IsGroupOwner='F'"),
      int64_t{1});
  QCOMPARE(Count(db, "select count(*) from tblTask where No=13 and OwnerNo=10"), int64_t{1});
  QCOMPARE(Count(db, "select count(*) from tblProject where OwnerNo=0 and OwnerID='unassigned'"), int64_t{1});
}

void PeopleStoreTest::GroupMoveRewritesDepths() {
  TDBControl& db = *db_;
  const RoleGroupRow a = AddRoleGroup(db, {0, 0, 0, 1, "A"}, 0);
  const RoleGroupRow b = AddRoleGroup(db, {0, 0, a.No, 2, "B"}, 0);
  const RoleGroupRow c = AddRoleGroup(db, {0, 0, b.No, 3, "C"}, 0);
  // The caller supplies the new depth of the moved group and each descendant; the rows come back
  // with B at top level with depth 1, and C still under B with depth 2.
  MoveRoleGroup(db, b.No, 0, {{b.No, 1}, {c.No, 2}});
  const std::vector<RoleGroupRow> rows = ReadRoleGroups(db);
  QCOMPARE(rows.size(), size_t{3});
  QVERIFY((rows[1] == RoleGroupRow{b.No, b.No, 0, 1, "B"}));
  QVERIFY((rows[2] == RoleGroupRow{c.No, c.No, b.No, 2, "C"}));
}

void PeopleStoreTest::ContactsAndRequests() {
  TDBControl& db = *db_;
  const ContactOwner ann{4, "ann"};
  // Contact groups are numbered per owner from 1; contacts get BuddyNo 1 and 2 in the order given.
  QCOMPARE(AddContactGroup(db, 4, "Friends"), 1);
  QCOMPARE(AddContactGroup(db, 4, "Work"), 2);
  const std::vector<ContactRow> added =
      AddContacts(db, ann, {{0, 7, "bo", 1, kContactApproved}, {0, 8, "cy", 2, kContactApproved}});
  QCOMPARE(added[0].BuddyNo, 1);
  QCOMPARE(added[1].BuddyNo, 2);
  // The result is the number of groups kept because they still hold contacts. Once cy is moved to
  // group 1, group 2 is empty and is deleted.
  QCOMPARE(DeleteContacts(db, 4, {}, {2}), 1);  // cy is in it
  MoveContacts(db, 4, {2}, 1);
  QCOMPARE(DeleteContacts(db, 4, {}, {2}), 0);
  QCOMPARE(ReadContactGroups(db, 4).size(), size_t{1});
  SetContactStatus(db, 4, {1, 2}, kContactBlocked);
  std::vector<ContactRow> contacts = ReadContacts(db, 4);
  QCOMPARE(contacts.size(), size_t{2});
  QCOMPARE(contacts[1].GrpNo, 1);
  QCOMPARE(contacts[1].Status, kContactBlocked);
  RenameContactGroup(db, 4, {1, "Pals"});
  QCOMPARE(ReadContactGroups(db, 4), (std::vector<ContactGroupRow>{{1, "Pals"}}));
  // A group goes with its last contacts when both are deleted together.
  const int32_t spare = AddContactGroup(db, 4, "Spare");
  const ContactRow moved = AddContacts(db, ann, {{0, 9, "dan", spare, kContactApproved}}).front();
  // Contacts 1 and dan are deleted in the same call as group Spare, so Spare counts as empty and
  // goes. Cy remains with group Pals.
  QCOMPARE(DeleteContacts(db, 4, {1, moved.BuddyNo}, {spare}), 0);
  QCOMPARE(ReadContacts(db, 4).size(), size_t{1});
  QCOMPARE(ReadContactGroups(db, 4).size(), size_t{1});

  // Replacing the list keeps the file's numbers and touches no one else.
  AddContacts(db, {5, "eve"}, {{0, 4, "ann", 0, kContactApproved}});
  // The replacement stores group 3 and contact 6 under the numbers given. Eve's own list, which
  // names ann, keeps its one entry.
  ReplaceContactList(db, ann, {{3, "Club"}}, {{6, 9, "dan", 3, kContactNotApproved}});
  QCOMPARE(ReadContactGroups(db, 4), (std::vector<ContactGroupRow>{{3, "Club"}}));
  QCOMPARE(ReadContacts(db, 4), (std::vector<ContactRow>{{6, 9, "dan", 3, kContactNotApproved}}));
  QCOMPARE(ReadContacts(db, 5).size(), size_t{1});

  // Requests: only the waiting ones are listed and changed.
  AddContacts(db, {7, "bo"}, {{0, 4, "ann", 0, kContactRequested}, {0, 5, "eve", 0, kContactRequested}});
  AddContacts(db, {8, "cy"}, {{0, 4, "ann", 0, kContactRequested}, {0, 5, "eve", 0, kContactApproved}});
  // Three requests wait: bo to ann, bo to eve and cy to ann. Entries with other statuses, such as
  // dan's not-approved row or cy's approved entry for eve, are not listed.
  const std::vector<ContactRequest> pending = ReadPendingRequests(db);
  QCOMPARE(pending.size(), size_t{3});
  std::vector<ContactRequest> approve;
  std::vector<ContactRequest> refuse;
  for (const ContactRequest& request : pending) (request.RefNo == 4 ? approve : refuse).push_back(request);
  // A copy of a waiting request is pointed at cy's second entry (eve), which was added approved,
  // and is put on the refuse list.
  ContactRequest stale = approve.front();
  stale.UserNo = 8;
  stale.BuddyNo = 2;  // cy -> eve, approved long ago
  refuse.push_back(stale);
  DecideRequests(db, approve, refuse);
  QVERIFY(ReadPendingRequests(db).empty());
  // The two requests to ann end with status 0 and bo's refused request to eve with 4. Cy's stale
  // entry keeps status 2, so only waiting rows change.
  QCOMPARE(Count(db, "select count(*) from tblBuddyUser where RefNo=4 and Status=0"), int64_t{2});
  QCOMPARE(Count(db, "select count(*) from tblBuddyUser where UserNo=7 and RefNo=5 and Status=4"),
           int64_t{1});
  QCOMPARE(Count(db, "select count(*) from tblBuddyUser where UserNo=8 and RefNo=5 and Status=2"),
           int64_t{1});
}

void PeopleStoreTest::Coordinators() {
  TDBControl& db = *db_;
  for (const char* id : {"a", "b", "c", "d"}) AddUser(db, NewUser(id), "h");
  Exec(db, "update tblUser set Admin='T' where No in (1, 2)");
  Exec(db, "update tblUser set Coordinator='T' where No=3");
  // Candidates for user 1 are the admins and coordinators other than user 1 itself, so 2 and 3
  // qualify and user 4 does not.
  QCOMPARE(ReadCoordinatorCandidates(db, 1), (std::vector<int32_t>{2, 3}));
  SaveCoordinators(db, 1, {2, 3});
  SaveCoordinators(db, 2, {1});
  // Each save replaces that user's whole list: user 1 drops 2 and keeps only 3, and user 2's list
  // is untouched.
  SaveCoordinators(db, 1, {3});
  QCOMPARE(ReadCoordinators(db, 1), (std::vector<int32_t>{3}));
  QCOMPARE(ReadCoordinators(db, 2), (std::vector<int32_t>{1}));
}

void PeopleStoreTest::FavouritesAndPresets() {
  TDBControl& db = *db_;
  const FavouriteOwner own{4, false};
  const FavouriteOwner preset{4, true};
  // A user's own groups and a preset's groups are numbered separately, so both start at 1.
  QCOMPARE(AddFavouriteGroup(db, own, "Work"), 1);
  QCOMPARE(AddFavouriteGroup(db, preset, "Shared"), 1);
  TFavouriteLink link;
  link.GrpNo = 1;
  link.LinkType = kLinkContainer;
  link.Name = "Plan";
  link.Filter = {"+play", "-master"};
  link.CheckNew = true;
  QCOMPARE(AddFavouriteLink(db, own, link), 1);
  // Adding the same link twice gives two rows, 1 and 2; nothing checks for duplicates.
  QCOMPARE(AddFavouriteLink(db, own, link), 2);
  // Deletion is refused while the group still holds links; it succeeds once both links are gone.
  QVERIFY(!DeleteFavouriteGroup(db, own, 1));
  std::vector<TFavouriteLink> links = ReadFavouriteLinks(db, own);
  QCOMPARE(links.size(), size_t{2});
  // The filter list and the CheckNew flag read back as stored.
  QCOMPARE(links[0].Filter, link.Filter);
  QVERIFY(links[0].CheckNew);
  links[1].Name = "Renamed";
  links[1].Hierarchy = "Beta\\Plan\\";
  ChangeFavouriteLink(db, own, links[1]);
  QCOMPARE(ReadFavouriteLinks(db, own)[1], links[1]);
  DeleteFavouriteLinks(db, own, {1, 2});
  QVERIFY(DeleteFavouriteGroup(db, own, 1));
  RenameFavouriteGroup(db, preset, {1, "Common"});
  QCOMPARE(ReadFavouriteGroups(db, preset), (std::vector<TFavouriteGroup>{{1, "Common"}}));
  QVERIFY(ReadFavouriteGroups(db, own).empty());

  // Replacing the user's favourites keeps the numbers given (5 and 6) and leaves the preset's
  // groups alone.
  ReplaceFavourites(db, own, {{5, "A"}, {6, "B"}}, {link});
  QCOMPARE(ReadFavouriteGroups(db, own).size(), size_t{2});
  QCOMPARE(ReadFavouriteGroups(db, preset).size(), size_t{1});

  QCOMPARE(AddPreset(db, "Starter"), 1);
  QCOMPARE(AddPreset(db, "Other"), 2);
  RenamePreset(db, {1, "Newcomers"});
  QCOMPARE(ReadPresets(db), (std::vector<FavouritePreset>{{1, "Newcomers"}, {2, "Other"}}));
  const int32_t ann = *AddUser(db, NewUser("ann"), "h");
  const int32_t bo = *AddUser(db, NewUser("bo"), "h");
  SetUserPreset(db, ann, 1);
  SetUserPreset(db, bo, 2);
  AddFavouriteGroup(db, {1, true}, "Shared");
  // Deleting preset 1 resets its users to preset 0 and removes its favourite groups. Bo, on preset
  // 2, is unaffected.
  DeletePreset(db, 1);
  QCOMPARE(ReadUserPreset(db, ann), 0);
  QCOMPARE(ReadUserPreset(db, bo), 2);
  QVERIFY(ReadFavouriteGroups(db, {1, true}).empty());
  QCOMPARE(ReadPresets(db).size(), size_t{1});
}

void PeopleStoreTest::ResolvingContainerAddresses() {
  TDBControl& db = *db_;
  testdb::SeedProject(db, testdb::ProjectSeed(3, 0, "Beta"));
  // Project 5 sits under project 3; containers 10 and 12 form Design then Plan inside it.
  // Container 15 belongs to project 0.
  testdb::SeedProject(db, testdb::ProjectSeed(5, 3, "Beta Sub"));
  testdb::SeedContainer(db, testdb::ContainerSeed(5, 10, 0, "Design"));
  testdb::SeedContainer(db, testdb::ContainerSeed(5, 12, 10, "Plan"));
  testdb::SeedContainer(db, testdb::ContainerSeed(0, 15, 0, "Queue"));

  // With project -1 the search runs through the projects under 3 and finds container 12 in project
  // 5. Names are joined with backslashes, and numbers start with 0 for the project level:
  // 0|10|12|.
  const auto found = ResolveContainerLink(db, 3, -1, 12);
  QVERIFY(found.has_value());
  QCOMPARE(found->PrjNo, 5);
  QCOMPARE(found->Hierarchy, std::string("Beta Sub\\Design\\Plan\\"));
  QCOMPARE(found->Hierarchy_Nos, std::string("0|10|12|"));
  // Container 0 resolves to the project alone: only its name and the leading 0.
  const auto project = ResolveContainerLink(db, 3, 5, 0);
  QVERIFY(project.has_value());
  QCOMPARE(project->Hierarchy, std::string("Beta Sub\\"));
  QCOMPARE(project->Hierarchy_Nos, std::string("0|"));
  // The coordination project 0 needs no look-up.
  const auto coordination = ResolveContainerLink(db, 0, 0, 15);
  QVERIFY(coordination.has_value());
  QCOMPARE(coordination->Hierarchy_Nos, std::string("0|15|"));
  // Unknown containers, a project outside the given group, and all -1 give an empty result, not an
  // error.
  QVERIFY(!ResolveContainerLink(db, 3, -1, 99).has_value());
  QVERIFY(!ResolveContainerLink(db, 7, 5, 12).has_value());  // 5 is not in group 7
  QVERIFY(!ResolveContainerLink(db, 3, 5, 99).has_value());
  QVERIFY(!ResolveContainerLink(db, -1, -1, -1).has_value());
}

void PeopleStoreTest::ImportIsOneTransaction() {
  TDBControl& db = *db_;
  const int32_t ann = *AddUser(db, NewUser("ann"), "h");
  TUserRec updated = *ReadUser(db, ann);
  updated.Name = "Ann Lee";
  updated.UnitNo = 2;
  std::vector<UserImportChange> changes{{updated, OldPasswordHash("new")},
                                        {NewUser("bo"), OldPasswordHash("b")}};
  // The result lists only the numbers of added users: bo gets 2, and the update of ann (1) does
  // not appear.
  QCOMPARE(ImportUsers(db, changes), (std::vector<int32_t>{2}));
  QCOMPARE(ReadUser(db, ann)->Name, std::string("Ann Lee"));
  QCOMPARE(ReadUser(db, ann)->UnitNo, 2);
  QCOMPARE(Count(db, "select count(*) from tblUser where ID='bo' and PW=OLD_PASSWORD('b')"), int64_t{1});

  // "cy" is taken by someone else before the import runs: nothing changes.
  AddUser(db, NewUser("cy"), "h");
  updated.Name = "Changed";
  changes = {
      {updated, std::nullopt}, {NewUser("dan"), OldPasswordHash("d")}, {NewUser("CY"), OldPasswordHash("c")}};
  // The clash with "cy" is found case-insensitively, and the whole import throws: ann's name
  // change and dan's addition are both undone.
  QVERIFY_THROWS_EXCEPTION(std::runtime_error, ImportUsers(db, changes));
  QCOMPARE(ReadUser(db, ann)->Name, std::string("Ann Lee"));
  QVERIFY(!UserIdTaken(db, "dan"));
}

}  // namespace ksl

// Runs the suite without a GUI application object. The moc include that follows is needed because
// the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(ksl::PeopleStoreTest)
#include "people_store_test.moc"
