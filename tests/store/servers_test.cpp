/*
 * Tests for reading project placement from server rows. ReadProjectPlaces joins the requested
 * projects to their server's address and port. ReadServerProjects lists the projects a given
 * server keeps. The fixture seeds two project servers and four projects, one of which names a
 * server that has no row.
 */
#include "store/servers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "db/dbcontrol.h"
#include "shared/services.h"
#include "support/seeds.h"
#include "support/testdb.h"

namespace ksl {
namespace {

class ServersTest : public testdb::StoreTest {
 protected:
  // Projects 10, 11 and 12 share group 10 on servers 1, 2 and 99. Project 13 is its own group on
  // server 1.
  void SetUp() override {
    StoreTest::SetUp();
    if (HasFatalFailure()) return;
    testdb::SeedServer(db(), 1, kSvrProject, "10.0.0.1", 10102);
    testdb::SeedServer(db(), 2, kSvrProject, "10.0.0.2", 10112);
    Project(10, 10, "Alpha", 1);
    Project(11, 10, "Beta", 2);
    Project(12, 10, "Gamma", 99);  // no such server
    Project(13, 13, "Delta", 1);
  }

  void Project(int32_t no, int32_t group, const std::string& name, int32_t server) {
    testdb::ProjectSeed seed(no, group, name);
    seed.server_no = server;
    testdb::SeedProject(db(), seed);
  }
};

TEST_F(ServersTest, ProjectPlacesJoinTheirServer) {
  // Project 12 is dropped because server 99 has no row; project 13 is not asked for.
  std::vector<ProjectPlace> places = ReadProjectPlaces(db(), {10, 11, 12});
  std::sort(places.begin(), places.end(), [](const auto& a, const auto& b) { return a.project < b.project; });
  ASSERT_EQ(places.size(), 2u) << "a project without a server row is left out";
  EXPECT_EQ(places[0].name, "Alpha");
  EXPECT_EQ(places[0].group, 10);
  EXPECT_TRUE(places[0].enabled);
  EXPECT_EQ(places[0].address, "10.0.0.1");
  // Beta (11) is on server 2, so its port is 10112.
  EXPECT_EQ(places[1].port, 10112);
  EXPECT_TRUE(ReadProjectPlaces(db(), {}).empty()) << "an empty list matches nothing";
}

TEST_F(ServersTest, ServerProjectsAreTheProjectsItKeeps) {
  std::vector<ServerProject> projects = ReadServerProjects(db(), 1);
  std::sort(projects.begin(), projects.end(),
            [](const auto& a, const auto& b) { return a.project < b.project; });
  // Server 1 keeps Alpha (10) and Delta (13) but not Beta, which is on server 2.
  EXPECT_EQ(projects, (std::vector<ServerProject>{{10, 10}, {13, 13}}));
  // Server 3 was never seeded, so it keeps nothing.
  EXPECT_TRUE(ReadServerProjects(db(), 3).empty());
}

}  // namespace
}  // namespace ksl
