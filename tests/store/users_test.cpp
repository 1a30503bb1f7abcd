/*
 * Checks sign-in and the list of visible projects against rows seeded before each test. The seeded
 * users are a plain user, an administrator, a deleted user and a user with an empty password.
 * Projects 10 and 11 share group 10 and 12 is its own group; ann owns 10, root owns 11 and 12, and
 * ann is granted 12 through a permission row.
 */
#include "store/users.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/dbcontrol.h"
#include "support/seeds.h"
#include "support/testdb.h"

namespace ksl {
namespace {

class UsersTest : public testdb::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    if (HasFatalFailure()) return;
    testdb::SeedUser(db(), {1, "ann", "secret"});
    testdb::SeedUser(db(), {2, "root", "toor", true});
    // The fifth field marks "gone" as deleted, so its correct password must still be refused.
    testdb::SeedUser(db(), {3, "gone", "secret", false, true});
    testdb::SeedUser(db(), {4, "nopw", ""});
    testdb::SeedProject(db(), testdb::ProjectSeed(10, 10, "Alpha").Owner(1, "ann"));
    testdb::SeedProject(db(), testdb::ProjectSeed(11, 10, "Beta").Owner(2, "root"));
    testdb::SeedProject(db(), testdb::ProjectSeed(12, 12, "Gamma").Owner(2, "root"));
    // This permission row is the only reason ann sees project 12, which root owns.
    testdb::SeedProjectUser(db(), 12, 1);
  }
};

TEST_F(UsersTest, PasswordChecks) {
  struct Case {
    const char* id;
    const char* password;
    int32_t expected_no;  // 0: refused
  } cases[] = {
      {"ann", "secret", 1}, {"ann", "se cret", 1},  // blanks do not count, as in the stored form
      {"ann", "Secret", 0}, {"ann", "", 0},        {"ANN", "secret", 0},  // the exact ID only
      {"bob", "secret", 0}, {"gone", "secret", 0}, {"nopw", "", 0},      {"ann' or '1'='1", "x", 0},
  };
  for (const Case& c : cases) {
    const std::optional<SignedInUser> user = CheckUserPassword(db(), c.id, c.password);
    // A refusal maps to 0 so it compares with expected_no, and the message names the failing case.
    EXPECT_EQ(user ? user->no : 0, c.expected_no) << c.id << " / " << c.password;
  }
  const std::optional<SignedInUser> root = CheckUserPassword(db(), "root", "toor");
  ASSERT_TRUE(root);
  EXPECT_TRUE(root->admin);
  // SeedUser stores each name as "Name of " plus the ID.
  EXPECT_EQ(root->name, "Name of root");
}

TEST_F(UsersTest, VisibleProjectsAreOwnedOrPermittedOnesOrAllForAnAdministrator) {
  // Ann gets 10 as owner and 12 by permission but not 11, even though 11 is in group 10.
  EXPECT_EQ(VisibleProjects(db(), {1, "ann", "", false}), (std::vector<int32_t>{10, 12}));
  EXPECT_EQ(VisibleProjects(db(), {2, "root", "", true}), (std::vector<int32_t>{10, 11, 12}));
  // User 9 has no row, owns nothing and has no permission, so the list is empty.
  EXPECT_TRUE(VisibleProjects(db(), {9, "nobody", "", false}).empty());
}

}  // namespace
}  // namespace ksl
