/*
 * Builds and runs the SQL for users and disciplines on a TDBControl the caller passes in, binding
 * every value as a named parameter. Reads share one select prefix (SelectUsers) that callers
 * extend with a join, where or order by clause, and UserOfRow maps its fourteen columns back by
 * position, so the two must change together. A new user number is Max(No)+1, read under a row
 * lock. Rows marked deleted keep the largest number taken, and PurgeDeletedUsers drops the older
 * marked rows each time a new largest number is written. Changes of several statements run inside
 * RunTransaction or a DbTransaction that commits only after the last step.
 */
#include "console/core/users_store.h"

#include <stdexcept>

#include "db/dbcontrol.h"

namespace ksl {

namespace {

// ReadUnits gives this name to the single discipline it creates when tblUnit is empty.
constexpr const char* kDefaultUnitName = "your company name";
// tblRepoUsers and tblPrjUsers rows of Type 1 name a user.
constexpr int32_t kUserRowType = 1;
// tblPrjUsers rows of RefType 2 are about a team member.
constexpr int32_t kTeamMemberRef = 2;

// Selects the fourteen columns UserOfRow reads, in that order, and stops after the from clause so
// callers can append to it; tblUser is aliased U, so callers write U.x wherever a join makes a
// column name ambiguous.
void SelectUsers(TDBControl& db) {
  db.SetSQL("select U.No, U.ID, U.Name, U.Gender,");
  db.AddSQL("U.Email,U.State,U.Mobile,U.Tel,U.Birthday,U.Address,");
  db.AddSQL("U.UnitNo,U.Admin,U.Coordinator,U.CanArrange");
  db.AddSQL("from tblUser as U");
}

// Reads each column by its position in the SelectUsers list, not by its name.
TUserRec UserOfRow(const DbRow& row) {
  TUserRec user;
  user.No = row[0].AsInteger();
  user.ID = row[1].AsString();
  user.Name = row[2].AsString();
  const std::string gender = row[3].AsString();
  // Any stored gender other than exactly "F", including empty text, becomes 'M'.
  user.Gender = gender == "F" ? 'F' : 'M';
  user.Email = row[4].AsString();
  user.State = row[5].AsInteger();
  user.Mobile = row[6].AsString();
  user.Tel = row[7].AsString();
  user.Birthday = row[8].AsDateTime();
  user.Address = row[9].AsString();
  user.UnitNo = row[10].AsInteger();
  // The three flags are stored as text, and only "T" counts as true; "t" or "1" reads as false.
  user.Admin = row[11].AsString() == "T";
  user.Coordinator = row[12].AsString() == "T";
  user.CanArrange = row[13].AsString() == "T";
  return user;
}

// The largest user number, with the index locked against other adders
// until the transaction ends.
int32_t LockedMaxUserNo(TDBControl& db) {
  // On an empty table ReadInt64 gives no value and this returns 0, so the first number callers
  // hand out is 0 + 1 = 1.
  db.SetSQL("select Max(No) from tblUser for update");
  return static_cast<int32_t>(db.ReadInt64().value_or(0));
}

bool LockedIdTaken(TDBControl& db, const std::string& id) {
  // The same test as UserIdTaken, but with for update, so a matching row stays locked until the
  // transaction ends; rows marked deleted do not count, so a deleted user's ID can be given out
  // again.
  db.SetSQL("select No from tblUser where ID=:ID and IsDeleted=:NO_FLAG for update");
  db.SetParam("ID", id);
  db.SetParam("NO_FLAG", false);
  return db.ReadInt64().has_value();
}

void InsertUser(TDBControl& db, int32_t no, const TUserRec& user, const std::string& password_hash) {
  db.SetSQL("insert into tblUser");
  db.AddSQL("(No, ID, PW, Name, Gender,");
  db.AddSQL("Email, State, State_time, Reg_chk, Reg_day,");
  db.AddSQL("Mobile, Tel, Birthday,Address,");
  db.AddSQL("UnitNo, Admin, Coordinator, CanArrange");
  db.AddSQL(")");
  db.AddSQL("values");
  db.AddSQL("(:NO, :ID, :PW, :NAME, :GENDER,");
  db.AddSQL(":EMAIL, :STATE, now(), :REG_CHK, now(),");
  db.AddSQL(":MOBILE,:TEL,:BIRTH,:ADDRESS,");
  db.AddSQL(":UNIT_NO, :ADMIN, :COORDINATOR, :CANARRANGE");
  db.AddSQL(")");
  db.SetParam("NO", no);
  db.SetParam("ID", user.ID);
  db.SetParam("PW", password_hash);
  // An empty name is stored as the ID: for example, ID "abc" with no name is saved with Name
  // "abc".
  db.SetParam("NAME", user.Name.empty() ? user.ID : user.Name);
  db.SetParam("GENDER", std::string(1, user.Gender));
  db.SetParam("EMAIL", user.Email);
  db.SetParam("STATE", user.State);
  // Reg_chk is always written as true, and both State_time and Reg_day take the server's now().
  db.SetParam("REG_CHK", true);
  db.SetParam("MOBILE", user.Mobile);
  db.SetParam("TEL", user.Tel);
  db.SetParam("BIRTH", user.Birthday);
  db.SetParam("ADDRESS", user.Address);
  db.SetParam("UNIT_NO", user.UnitNo);
  db.SetParam("ADMIN", user.Admin);
  db.SetParam("COORDINATOR", user.Coordinator);
  db.SetParam("CANARRANGE", user.CanArrange);
  db.ExecSQL();
}

// Rows marked deleted are kept only while theirs is the largest number.
void PurgeDeletedUsers(TDBControl& db, int32_t max_no) {
  // max_no is the number just inserted, so every marked row goes, including the one that held the
  // old maximum; for example, with marked rows 5 and 9, inserting 10 removes both 5 and 9.
  db.SetSQL("delete from tblUser where (IsDeleted=:YES_FLAG) and (No <> :MAXNO)");
  db.SetParam("YES_FLAG", true);
  db.SetParam("MAXNO", max_no);
  db.ExecSQL();
}

void UpdateUser(TDBControl& db, const TUserRec& user, const std::optional<std::string>& password_hash) {
  db.SetSQL("update tblUser set");
  // The PW assignment carries its own trailing comma and is added only with a hash, so the set
  // list stays valid either way; ID, UnitNo and State are never written here.
  if (password_hash) db.AddSQL("PW = :PW,");
  db.AddSQL("Name = :NAME, Gender = :GENDER,");
  db.AddSQL("Email = :EMAIL, Mobile = :MOBILE, Tel = :TEL,");
  db.AddSQL("Birthday = :BIRTH,");
  db.AddSQL("Address = :ADDRESS, Admin = :ADMIN, Coordinator = :COORDINATOR");
  db.AddSQL(",CanArrange=:CANARRANGE where No=:USERNO");
  if (password_hash) db.SetParam("PW", *password_hash);
  db.SetParam("NAME", user.Name);
  db.SetParam("GENDER", std::string(1, user.Gender));
  db.SetParam("EMAIL", user.Email);
  db.SetParam("MOBILE", user.Mobile);
  db.SetParam("TEL", user.Tel);
  db.SetParam("BIRTH", user.Birthday);
  db.SetParam("ADDRESS", user.Address);
  db.SetParam("ADMIN", user.Admin);
  db.SetParam("COORDINATOR", user.Coordinator);
  db.SetParam("CANARRANGE", user.CanArrange);
  db.SetParam("USERNO", user.No);
  db.ExecSQL();
}

// sql may use :USERNO more than once, as the tblBuddyUser delete does, and every use takes this
// one value.
void ExecForUser(TDBControl& db, const char* sql, int32_t user_no) {
  db.SetSQL(sql);
  db.SetParam("USERNO", user_no);
  db.ExecSQL();
}

}  // namespace

std::vector<TUserRec> ReadAllUsers(TDBControl& db) {
  SelectUsers(db);
  // The where clause follows directly after "from tblUser as U"; rows are ordered by discipline,
  // then by ID.
  db.AddSQL("where IsDeleted=:NO_FLAG order by U.UnitNo, U.ID");
  db.SetParam("NO_FLAG", false);
  std::vector<TUserRec> users;
  db.ForEachRow([&users](const DbRow& row) { users.push_back(UserOfRow(row)); });
  return users;
}

std::optional<TUserRec> ReadUser(TDBControl& db, int32_t user_no) {
  SelectUsers(db);
  // There is no IsDeleted filter, so a row kept only to hold the largest number is still returned.
  db.AddSQL("where U.No=:USERNO");
  db.SetParam("USERNO", user_no);
  std::optional<TUserRec> user;
  db.ReadFirstRow([&user](const DbRow& row) { user = UserOfRow(row); });
  return user;
}

std::vector<TUserRec> ReadUsersOfGroup(TDBControl& db, int32_t grp_no) {
  SelectUsers(db);
  // The comma adds tblRoleGroupUsers to the from list; the U.No=GU.UserNo condition below makes it
  // an inner join.
  db.AddSQL(", tblRoleGroupUsers as GU");
  db.AddSQL("where GU.GroupNo=:GROUP_NO and U.No=GU.UserNo and U.IsDeleted=:NO_FLAG");
  db.AddSQL("order by U.UnitNo, U.ID");
  db.SetParam("GROUP_NO", grp_no);
  db.SetParam("NO_FLAG", false);
  std::vector<TUserRec> users;
  db.ForEachRow([&users](const DbRow& row) { users.push_back(UserOfRow(row)); });
  return users;
}

bool UserIdTaken(TDBControl& db, const std::string& id) {
  // No lock is taken here, so the answer can change before a later write; AddUser and ImportUsers
  // test again under a lock.
  db.SetSQL("select No from tblUser where ID=:ID and IsDeleted=:NO_FLAG");
  db.SetParam("ID", id);
  db.SetParam("NO_FLAG", false);
  return db.ReadInt64().has_value();
}

std::optional<int32_t> AddUser(TDBControl& db, const TUserRec& user, const std::string& password_hash) {
  return RunTransaction(db, [&]() -> std::optional<int32_t> {
    // The ID test comes first, so a taken ID returns nullopt before any number is read or any row
    // is written.
    if (LockedIdTaken(db, user.ID)) return std::nullopt;
    // For example, if the largest number is 41 (even on a row marked deleted), the new user gets
    // 42.
    const int32_t no = LockedMaxUserNo(db) + 1;
    InsertUser(db, no, user, password_hash);
    PurgeDeletedUsers(db, no);
    return no;
  });
}

void ModifyUser(TDBControl& db, const TUserRec& user, const std::optional<std::string>& password_hash) {
  UpdateUser(db, user, password_hash);
}

void MoveUser(TDBControl& db, int32_t user_no, int32_t unit_no) {
  db.SetSQL("update tblUser set UnitNo = :PUNIT_NO where No = :NO");
  db.SetParam("PUNIT_NO", unit_no);
  db.SetParam("NO", user_no);
  db.ExecSQL();
}

// All units move before any user; MoveUnit treats target 0 as top level, while MoveUser stores 0
// as the UnitNo.
void MoveIntoUnit(TDBControl& db, const std::vector<int32_t>& units, const std::vector<int32_t>& users,
                  int32_t target) {
  DbTransaction tx(db);
  for (const int32_t unit : units) MoveUnit(db, unit, target);
  for (const int32_t user : users) MoveUser(db, user, target);
  tx.Commit();
}

bool DeleteUser(TDBControl& db, int32_t user_no) {
  DbTransaction tx(db);
  // Read first, with its lock, so the last step knows whether this user holds the largest number
  // and no adder can take a new number in the meantime.
  const int32_t max_no = LockedMaxUserNo(db);
  db.SetSQL("select No from tblUser where No=:USERNO and IsDeleted=:NO_FLAG for update");
  db.SetParam("USERNO", user_no);
  db.SetParam("NO_FLAG", false);
  // A missing user or an already marked row returns false before anything is deleted, and the
  // transaction is never committed.
  if (!db.ReadInt64()) return false;

  ExecForUser(db, "delete from tblUserReadLog where UserNo=:USERNO", user_no);
  ExecForUser(db, "delete from tblRoleGroupUsers where UserNo = :USERNO", user_no);
  // Only Type 1 rows name a user; rows of other types with the same UserNo stay.
  db.SetSQL("delete from tblRepoUsers where UserNo=:USERNO and (Type=:TYPE)");
  db.SetParam("USERNO", user_no);
  db.SetParam("TYPE", kUserRowType);
  db.ExecSQL();
  db.SetSQL("delete from tblPrjUsers where (UserNo=:USERNO and (Type=:TYPE))");
  db.SetParam("USERNO", user_no);
  db.SetParam("TYPE", kUserRowType);
  db.ExecSQL();
  // The user's categories go whether or not a container is in them.
  ExecForUser(db,
              "delete ct from tblCategoryTask as ct join tblCategory as c"
              " on (c.PrjNo = ct.PrjNo and c.No = ct.CateNo) where c.UserNo=:USERNO",
              user_no);
  // The category members are deleted above first, because that join needs these tblCategory rows
  // to find them.
  ExecForUser(db, "delete from tblCategory where UserNo=:USERNO", user_no);
  // Only the user's private favourites (IsPublic false) are removed; public ones stay.
  for (const char* table : {"tblFavouriteGroup", "tblFavouriteLink"}) {
    db.SetSQL(std::string("delete from ") + table + " where RefNo=:REFNO and IsPublic=:ISPUB");
    db.SetParam("REFNO", user_no);
    db.SetParam("ISPUB", false);
    db.ExecSQL();
  }
  ExecForUser(db, "delete from tblUserMemo where UserNo=:USERNO", user_no);
  ExecForUser(db, "delete from tblBuddyGroup where UserNo=:USERNO", user_no);
  ExecForUser(db, "delete from tblBuddyUser where (UserNo=:USERNO) or (RefNo=:USERNO)", user_no);
  db.SetSQL("delete from tblTeamMember where MemberNo=:MEMBERNO");
  db.SetParam("MEMBERNO", user_no);
  db.ExecSQL();
  // Removes permission rows of RefType 2 that point at the user as a team member.
  db.SetSQL("delete from tblprjusers where (RefNo=:MEMBERNO) and (RefType=:REF_TYPE)");
  db.SetParam("MEMBERNO", user_no);
  db.SetParam("REF_TYPE", kTeamMemberRef);
  db.ExecSQL();
  ExecForUser(db, "delete from tblMyCoordinator where (UserNo=:USERNO) or (CoordinatorNo=:USERNO)", user_no);
  ExecForUser(db, "delete from tblMyTaskQueueOrder where UserNo=:USERNO", user_no);
  // The row with the largest number is only marked, so LockedMaxUserNo still sees it; for example,
  // deleting user 42 when 42 is the maximum keeps a marked row 42, and the next user gets 43.
  if (user_no == max_no) {
    db.SetSQL("update tblUser set IsDeleted=:YES_FLAG where No=:USERNO");
    db.SetParam("YES_FLAG", true);
    db.SetParam("USERNO", user_no);
    db.ExecSQL();
  } else {
    ExecForUser(db, "delete from tblUser where No=:USERNO", user_no);
  }
  tx.Commit();
  return true;
}

std::vector<UnitRow> ReadUnits(TDBControl& db) {
  // Reads all disciplines in number order; it is called again after the insert below.
  const auto read = [&db] {
    std::vector<UnitRow> units;
    db.SetSQL("select No, Name, PUnitNo from tblUnit order by No");
    db.ForEachRow([&units](const DbRow& row) {
      units.push_back({row[0].AsInteger(), row[1].AsString(), row[2].AsInteger()});
    });
    return units;
  };
  std::vector<UnitRow> units = read();
  if (!units.empty()) return units;
  // Another console may fill the empty table at the same moment: the key
  // on No keeps it to one row, and the loser reads the winner's.
  db.SetSQL("insert ignore into tblUnit (No, Name, PUnitNo) values (1, :UNAME, 1)");
  db.SetParam("UNAME", kDefaultUnitName);
  db.ExecSQL();
  // Read again so that both consoles return what the table now holds, whichever insert won.
  return read();
}

int32_t AddUnit(TDBControl& db, const std::string& name, int32_t parent) {
  return RunTransaction(db, [&]() -> int32_t {
    db.SetSQL("select Max(No) from tblUnit for update");
    // An empty table gives 0 + 1 = 1; the lock keeps a second adder from reading the same maximum.
    const auto no = static_cast<int32_t>(db.ReadInt64().value_or(0) + 1);
    db.SetSQL("insert into tblUnit (No,Name, PUnitNo) values (:NO,:UNAME,:PUNIT_NO)");
    db.SetParam("NO", no);
    db.SetParam("UNAME", name);
    // Parent 0 means top level, so the unit becomes its own parent: for example, new unit 7 with
    // parent 0 gets PUnitNo 7.
    db.SetParam("PUNIT_NO", parent == 0 ? no : parent);
    db.ExecSQL();
    return no;
  });
}

void RenameUnit(TDBControl& db, int32_t unit, const std::string& name) {
  db.SetSQL("update tblUnit set Name = :NAME where No=:NO");
  db.SetParam("NAME", name);
  db.SetParam("NO", unit);
  db.ExecSQL();
}

void MoveUnit(TDBControl& db, int32_t unit, int32_t parent) {
  db.SetSQL("update tblUnit set PUnitNo = :PUNIT_NO where No = :NO");
  db.SetParam("PUNIT_NO", parent == 0 ? unit : parent);
  db.SetParam("NO", unit);
  db.ExecSQL();
}

bool DeleteUnit(TDBControl& db, int32_t unit) {
  DbTransaction tx(db);
  // No<>:NO leaves out the unit itself, because a top-level unit is its own parent and would
  // otherwise count as its own child.
  db.SetSQL("select count(*) from tblUnit where PUnitNo=:NO and No<>:NO for update");
  db.SetParam("NO", unit);
  const int64_t children = db.ReadInt64().value_or(0);
  db.SetSQL("select count(*) from tblUser where UnitNo=:NO and IsDeleted=:NO_FLAG for update");
  db.SetParam("NO", unit);
  db.SetParam("NO_FLAG", false);
  const int64_t users = db.ReadInt64().value_or(0);
  // Returning here leaves the transaction uncommitted, and no delete has run yet.
  if (children > 0 || users > 0) return false;
  db.SetSQL("delete from tblUnit where No=:NO");
  db.SetParam("NO", unit);
  db.ExecSQL();
  tx.Commit();
  return true;
}

std::vector<int32_t> ImportUsers(TDBControl& db, const std::vector<UserImportChange>& changes) {
  return RunTransaction(db, [&]() -> std::vector<int32_t> {
    std::vector<int32_t> added;
    // One number is read and locked for the whole batch, and new users take consecutive numbers
    // from it: a maximum of 41 and three new rows give 42, 43 and 44.
    int32_t next_no = LockedMaxUserNo(db) + 1;
    for (const UserImportChange& change : changes) {
      // A nonzero No marks an existing user; MoveUser follows UpdateUser because UpdateUser leaves
      // UnitNo alone.
      if (change.user.No != 0) {
        UpdateUser(db, change.user, change.password_hash);
        MoveUser(db, change.user.No, change.user.UnitNo);
        continue;
      }
      // Tested per new row under the lock, so an ID that appears twice in one batch is also
      // caught, because the earlier row is already inserted.
      if (LockedIdTaken(db, change.user.ID)) {
        throw std::runtime_error("The ID \"" + change.user.ID +
                                 "\" was taken meanwhile; nothing was imported");
      }
      InsertUser(db, next_no, change.user, change.password_hash.value_or(std::string()));
      added.push_back(next_no++);
    }
    // The purge runs once, with the last number, which is the largest in the batch; when no user
    // was added, nothing is purged.
    if (!added.empty()) PurgeDeletedUsers(db, added.back());
    return added;
  });
}

}  // namespace ksl
