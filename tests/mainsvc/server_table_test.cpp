// The stand-in's key peers follow the server table of the private test
// database.
#include "db/server_table.h"

#include <gtest/gtest.h>

#include "db/dbcontrol.h"
#include "mainsvc/main_server.h"
#include "support/seeds.h"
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

  testdb::SeedServer(db, 1, kSvrMain, "10.0.0.5", 10101);
  testdb::SeedServer(db, 2, kSvrProject, "10.0.0.6", 10102);
  testdb::SeedServer(db, 3, kSvrProject, "10.0.0.7", 10112);
  ASSERT_TRUE(peers.Refresh());
  EXPECT_TRUE(peers.Allowed("10.0.0.6"));
  EXPECT_TRUE(peers.Allowed("::ffff:10.0.0.7"));
  EXPECT_FALSE(peers.Allowed("10.0.0.8"));

  // A deleted row gets no key from the next request on.
  db.SetSQL("delete from tblSvrConf where No = 2");
  db.ExecSQL();
  EXPECT_FALSE(peers.Allowed("10.0.0.6"));
}

}  // namespace
}  // namespace ksl
