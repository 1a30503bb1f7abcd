/*
 * Tests PrepareProjectAddresses and PrepareServerProjects. Both only set a statement on the given
 * TDBControl; the test then opens it and reads the rows. The fixture empties tblSvrConf and
 * tblProject and fills them through AddServer and AddProject, so each test controls every row the
 * statements can see. The project list is text of comma-separated numbers. Any other text throws
 * std::invalid_argument before the connection's statement is touched.
 */
#include "projsvc/store/svc_list.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/dbcontrol.h"
#include "shared/services.h"
#include "support/testdb.h"

namespace ksl {
namespace {

class SvcListTest : public testdb::DatabaseTest {
 protected:
  void SetUp() override {
    testdb::DatabaseTest::SetUp();
    db_ = std::make_unique<TDBControl>(Db().Settings());
    db_->Connect();
    // Servers and projects are cleared together so a join never meets rows left by an earlier
    // test.
    Exec("delete from tblSvrConf");
    Exec("delete from tblProject");
  }

  void Exec(const std::string& sql) {
    db_->SetSQL(sql);
    db_->ExecSQL();
  }

  void AddServer(int32_t no, int32_t type, const std::string& address, int32_t port) {
    db_->SetSQL("insert into tblSvrConf (No, SvrType, Address, Port) values (:NO,:T,:A,:P)");
    db_->SetParam("NO", no);
    db_->SetParam("T", type);
    db_->SetParam("A", address);
    db_->SetParam("P", port);
    db_->ExecSQL();
  }

  void AddProject(int32_t no, int32_t parent, const std::string& name, int32_t server) {
    // Every project is inserted enabled, so ProjEnabled reads back as 'T' in the fourth column of
    // the address rows.
    db_->SetSQL("insert into tblProject (No, PNo, Name, ProjSvrNo, ProjEnabled) values (:NO,:PNO,:N,:S,'T')");
    db_->SetParam("NO", no);
    db_->SetParam("PNO", parent);
    db_->SetParam("N", name);
    db_->SetParam("S", server);
    db_->ExecSQL();
  }

  // The first column of every row of the prepared statement.
  std::vector<int32_t> FirstColumn() {
    std::vector<int32_t> values;
    db_->Open();
    // Works on whatever statement was last set on db_, so callers must set or prepare it first.
    for (; !db_->Eof(); db_->Next()) values.push_back(db_->Field(0).AsInteger());
    db_->Close();
    return values;
  }

  std::unique_ptr<TDBControl> db_;
};

TEST_F(SvcListTest, ProjectAddressesJoinTheirServer) {
  AddServer(1, kSvrProject, "10.0.0.1", 10102);
  AddServer(2, kSvrProject, "10.0.0.2", 10112);
  AddProject(10, 10, "Alpha", 1);
  AddProject(11, 10, "Beta", 2);
  // Project 12 refers to a server number that does not exist. It is absent from the expected rows,
  // so projects without a matching server are dropped rather than returned with empty address
  // fields.
  AddProject(12, 10, "Gamma", 99);  // no such server
  // Project 13 exists and has a valid server but is not in the requested list, so it must not
  // appear.
  AddProject(13, 13, "Delta", 1);

  // The list has a space after a comma and a trailing comma. It is still read as 10, 11 and 12.
  PrepareProjectAddresses(*db_, "10, 11,12,");
  db_->Open();
  std::set<std::string> rows;
  for (; !db_->Eof(); db_->Next()) {
    rows.insert(db_->Field(0).AsString() + "|" + db_->Field(1).AsString() + "|" + db_->Field(2).AsString() +
                "|" + db_->Field(3).AsString() + "|" + db_->Field(4).AsString() + "|" +
                db_->Field(5).AsString());
  }
  db_->Close();
  // Each row reads No|PNo|Name|ProjEnabled|Address|Port. Only 10 and 11 remain after the join.
  EXPECT_EQ(rows, (std::set<std::string>{"10|10|Alpha|T|10.0.0.1|10102", "11|10|Beta|T|10.0.0.2|10112"}));

  PrepareProjectAddresses(*db_, "");
  // An empty list must still yield a runnable statement, one that returns no rows.
  EXPECT_TRUE(FirstColumn().empty()) << "an empty list matches nothing";
}

TEST_F(SvcListTest, ProjectListThatIsNotNumbersIsRefused) {
  AddServer(1, kSvrProject, "10.0.0.1", 10102);
  AddProject(10, 10, "Alpha", 1);
  // Each string mixes the numbers with text that is neither a digit nor a comma.
  for (const std::string list : {"10) or (1=1", "10,x", "10; delete from tblProject"}) {
    // A known statement is set first so the check below can prove the throw left it unchanged.
    db_->SetSQL("select 1");
    EXPECT_THROW(PrepareProjectAddresses(*db_, list), std::invalid_argument) << list;
    EXPECT_EQ(db_->SQL(), "select 1") << "nothing was set for " << list;
  }
  // Running another prepared statement afterwards shows project 10 is still in the table, so none
  // of the refused text was executed.
  PrepareServerProjects(*db_, 1);
  EXPECT_EQ(FirstColumn(), std::vector<int32_t>{10}) << "the table is untouched";
}

TEST_F(SvcListTest, ServerProjectsAreTheProjectsItKeeps) {
  AddServer(1, kSvrProject, "10.0.0.1", 10102);
  AddServer(2, kSvrProject, "10.0.0.2", 10102);
  AddProject(10, 10, "Alpha", 1);
  AddProject(11, 10, "Beta", 2);
  AddProject(12, 10, "Gamma", 1);
  PrepareServerProjects(*db_, 1);
  db_->Open();
  std::set<std::pair<int32_t, int32_t>> rows;
  for (; !db_->Eof(); db_->Next()) rows.insert({db_->Field(0).AsInteger(), db_->Field(1).AsInteger()});
  db_->Close();
  // Pairs are (No, PNo) of the projects whose ProjSvrNo is 1. Project 11 belongs to server 2 and
  // is left out.
  EXPECT_EQ(rows, (std::set<std::pair<int32_t, int32_t>>{{10, 10}, {12, 10}}));
  // Server 3 was never added, so its list is empty.
  PrepareServerProjects(*db_, 3);
  EXPECT_TRUE(FirstColumn().empty());
}

}  // namespace
}  // namespace ksl
