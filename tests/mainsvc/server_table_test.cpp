// The stand-in's key peers follow the server table of the private test
// database.
#include "db/server_table.h"

#include <gtest/gtest.h>

#include "db/dbcontrol.h"
#include "mainsvc/main_server.h"
#include "support/testdb.h"

namespace ksl {
namespace {

class ServerTableTest : public testdb::DatabaseTest {};

TEST_F(ServerTableTest, PeersFollowTheTable) {
  TDBControl db(Db().Settings());
  db.Connect();
  db.SetSQL("delete from tblSvrConf");
  db.ExecSQL();
  const DbSettings settings = Db().Settings();
  TKeyPeers peers([settings] { return ReadServerAddresses(settings); });
  EXPECT_FALSE(peers.Allowed("10.0.0.6"));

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
  ASSERT_TRUE(peers.Refresh());
  EXPECT_TRUE(peers.Allowed("10.0.0.6"));
  EXPECT_TRUE(peers.Allowed("::ffff:10.0.0.7"));
  EXPECT_FALSE(peers.Allowed("10.0.0.8"));
}

}  // namespace
}  // namespace ksl
