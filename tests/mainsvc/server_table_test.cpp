// The stand-in's server-table read against the private test database.
#include <gtest/gtest.h>

#include "mainsvc/main_service.h"
#include "support/testdb.h"

namespace ksl {
namespace {

class ServerTableTest : public testdb::DatabaseTest {};

TEST_F(ServerTableTest, ReadsEveryAddressAndPeersFollowIt) {
  TDBControl db(Db().Settings());
  db.Connect();
  db.SetSQL("delete from tblSvrConf");
  db.ExecSQL();
  EXPECT_TRUE(ReadServerAddresses(Db().Settings()).empty());

  struct Row {
    int no;
    int type;
    const char* address;
  };
  for (const Row& row : {Row{1, 0, "10.0.0.5"}, Row{2, 1, "10.0.0.6"}, Row{3, 1, "10.0.0.7"}}) {
    db.SetSQL("insert into tblSvrConf (No, SvrType, Address, Port) values (:NO, :TYPE, :ADDR, :PORT)");
    db.SetParam("NO", row.no);
    db.SetParam("TYPE", row.type);
    db.SetParam("ADDR", row.address);
    db.SetParam("PORT", 10100 + row.no);
    db.ExecSQL();
  }
  EXPECT_EQ(ReadServerAddresses(Db().Settings()),
            (std::set<std::string>{"10.0.0.5", "10.0.0.6", "10.0.0.7"}));

  const DbSettings settings = Db().Settings();
  TKeyPeers peers([settings] { return ReadServerAddresses(settings); });
  EXPECT_TRUE(peers.Allowed("10.0.0.6"));
  EXPECT_FALSE(peers.Allowed("10.0.0.8"));
}

TEST(ServerTableNoDbTest, UnreachableDatabaseThrows) {
  DbSettings settings;
  settings.host = "127.0.0.1:1";
  settings.database = "none";
  settings.user = "nobody";
  EXPECT_THROW(ReadServerAddresses(settings), DbError);
}

}  // namespace
}  // namespace ksl
