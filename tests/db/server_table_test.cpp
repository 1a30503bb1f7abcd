// The one reading of the server table, against the private test database.
#include "db/server_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/dbcontrol.h"
#include "support/seeds.h"
#include "support/testdb.h"

namespace ksl {
namespace {

// One row to seed into the server table: number, type, address and port.
struct Row {
  int32_t no;
  SvrType type;
  std::string address;
  int32_t port;
};

// A fresh connection per test, every table emptied.
class ServerTableTest : public testdb::StoreTest {
 protected:
  void Insert(const std::vector<Row>& rows) {
    // Rows go in in the order given, so the listing test shows that the number order comes from
    // the read, not from the inserts.
    for (const Row& row : rows) testdb::SeedServer(db(), row.no, row.type, row.address, row.port);
  }
};

TEST_F(ServerTableTest, ListsTheServersOfOneTypeByNumber) {
  Insert({{7, kSvrProject, "10.0.0.7", 10102},
          {2, kSvrProject, "10.0.0.2", 10112},
          {3, kSvrMain, "10.0.0.3", 10101},
          {5, kSvrProject, "host5", 10122}});

  // Constructing the list reads the rows of the project type at once, which leaves out the
  // main-type row No 3.
  TSvcList list(kSvrProject, db());
  ASSERT_EQ(list.Items().size(), 3u);
  EXPECT_EQ(list.Items()[0].No, 2);
  EXPECT_EQ(list.Items()[1].No, 5);
  EXPECT_EQ(list.Items()[2].No, 7);
  const TSvcListItem* found = list.FindServer(5);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->Address, "host5");
  EXPECT_EQ(found->Port, 10122);
  // FindServer looks only within the list's own type, so No 3 is not found.
  EXPECT_EQ(list.FindServer(3), nullptr) << "a server of another type";
  EXPECT_EQ(list.FindServer(4), nullptr);
  EXPECT_FALSE(db().Active()) << "nothing is left open for the caller";

  Insert({{1, kSvrProject, "10.0.0.1", 1}});
  // A row inserted after construction stays unseen until LoadServers reads the table again.
  EXPECT_EQ(list.FindServer(1), nullptr) << "the list is read once";
  list.LoadServers(db());
  EXPECT_NE(list.FindServer(1), nullptr);
}

TEST_F(ServerTableTest, UnconnectedControlGivesAnEmptyList) {
  Insert({{1, kSvrProject, "10.0.0.1", 10102}});
  TDBControl unconnected(Db().Settings());
  // With a control that was never connected, construction gives an empty list instead of throwing.
  TSvcList list(kSvrProject, unconnected);
  EXPECT_TRUE(list.Items().empty());
  EXPECT_EQ(list.FindServer(1), nullptr);
}

TEST_F(ServerTableTest, MainServiceAddressIsTheFirstMainRow) {
  // An empty table gives no main address.
  EXPECT_EQ(ReadServerAddress(db()), std::nullopt);

  Insert(
      {{4, kSvrProject, "10.0.0.4", 10102}, {9, kSvrMain, "main-a", 10101}, {8, kSvrMain, "main-b", 10201}});
  const std::optional<ServerAddress> main = ReadServerAddress(db());
  ASSERT_TRUE(main.has_value());
  // With no order the server picks; it must be one of the main rows.
  EXPECT_TRUE(*main == (ServerAddress{"main-a", 10101}) || *main == (ServerAddress{"main-b", 10201}))
      << main->host << ":" << main->port;
  EXPECT_FALSE(db().Active());
}

TEST_F(ServerTableTest, ServerAddressesListsEveryType) {
  EXPECT_TRUE(ReadServerAddresses(db()).empty());
  Insert({{2, kSvrProject, "10.0.0.2", 10102},
          {1, kSvrMain, "10.0.0.1", 10101},
          {3, kSvrUpgrade, "upgrade-host", 10105}});
  // Addresses of all three types; the overload that takes settings must return the same list.
  const std::vector<std::string> expected = {"10.0.0.1", "10.0.0.2", "upgrade-host"};
  EXPECT_EQ(ReadServerAddresses(db()), expected);
  // This overload opens its own connection from the settings.
  EXPECT_EQ(ReadServerAddresses(Db().Settings()), expected) << "on a connection of its own";
}

TEST(ServerTableNoDbTest, UnreachableDatabaseThrows) {
  DbSettings settings;
  // An address with no database behind it, so the read must throw DbError instead of returning an
  // empty list.
  settings.host = "127.0.0.1:1";
  settings.database = "none";
  settings.user = "nobody";
  EXPECT_THROW(ReadServerAddresses(settings), DbError);
}

}  // namespace
}  // namespace ksl
