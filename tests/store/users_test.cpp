#include "store/users.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/dbcontrol.h"
#include "shared/password_hash.h"
#include "support/seeds.h"
#include "support/testdb.h"

namespace ksl {
namespace {

class UsersTest : public testdb::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    if (HasFatalFailure()) return;
    User(1, "ann", "secret", false, false);
    User(2, "root", "toor", true, false);
    User(3, "gone", "secret", false, true);
    User(4, "nopw", "", false, false);
    testdb::SeedProject(db(), testdb::ProjectSeed(10, 10, "Alpha").Owner(1, "ann"));
    testdb::SeedProject(db(), testdb::ProjectSeed(11, 10, "Beta").Owner(2, "root"));
    testdb::SeedProject(db(), testdb::ProjectSeed(12, 12, "Gamma").Owner(2, "root"));
    db().SetSQL("insert into tblPrjUsers (PrjNo, RefNo, RefType, UserNo, Type) values (12, 1, 1, 1, 1)");
    db().ExecSQL();
  }

  void User(int32_t no, const std::string& id, const std::string& password, bool admin, bool deleted) {
    db().SetSQL("insert into tblUser (No, ID, PW, Name, Admin, IsDeleted) values (:NO, :ID, :PW, :NAME, :A, :D)");
    db().SetParam("NO", no);
    db().SetParam("ID", id);
    db().SetParam("PW", OldPasswordHash(password));
    db().SetParam("NAME", "Name of " + id);
    db().SetParam("A", std::string(admin ? "T" : "F"));
    db().SetParam("D", std::string(deleted ? "T" : "F"));
    db().ExecSQL();
  }
};

TEST_F(UsersTest, PasswordChecks) {
  struct Case {
    const char* id;
    const char* password;
    int32_t expected_no;  // 0: refused
  } cases[] = {
      {"ann", "secret", 1},   {"ann", "se cret", 1},  // blanks do not count, as in the stored form
      {"ann", "Secret", 0},   {"ann", "", 0},        {"ANN", "secret", 0},  // the exact ID only
      {"bob", "secret", 0},   {"gone", "secret", 0}, {"nopw", "", 0},
      {"ann' or '1'='1", "x", 0},
  };
  for (const Case& c : cases) {
    const std::optional<SignedInUser> user = CheckUserPassword(db(), c.id, c.password);
    EXPECT_EQ(user ? user->no : 0, c.expected_no) << c.id << " / " << c.password;
  }
  const std::optional<SignedInUser> root = CheckUserPassword(db(), "root", "toor");
  ASSERT_TRUE(root);
  EXPECT_TRUE(root->admin);
  EXPECT_EQ(root->name, "Name of root");
}

TEST_F(UsersTest, VisibleProjectsAreOwnedOrPermittedOnesOrAllForAnAdministrator) {
  EXPECT_EQ(VisibleProjects(db(), {1, "ann", "", false}), (std::vector<int32_t>{10, 12}));
  EXPECT_EQ(VisibleProjects(db(), {2, "root", "", true}), (std::vector<int32_t>{10, 11, 12}));
  EXPECT_TRUE(VisibleProjects(db(), {9, "nobody", "", false}).empty());
}

}  // namespace
}  // namespace ksl
