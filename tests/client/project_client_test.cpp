// The typed requests against the real services and the private database: a
// session from the main service, then containers, a log posted with a body and
// an attachment streamed from memory, read back and downloaded into a sink,
// and the service's refusals as ClientError values with their result codes.
#include "client/project_client.h"

#include <gtest/gtest.h>

#include <memory>

#include "projsvc/proj_server.h"
#include "support/seeds.h"
#include "support/suite_services.h"
#include "support/testdb.h"

namespace ksl::client {
namespace {

// Generates its bytes, so nothing of the attachment is held whole.
class PatternSource final : public ByteSource {
 public:
  explicit PatternSource(size_t size) : size_(size) {}
  size_t Read(char* buffer, size_t n) override {
    const size_t take = std::min(n, size_ - at_);
    for (size_t i = 0; i < take; ++i) buffer[i] = Byte(at_ + i);
    at_ += take;
    return take;
  }
  static char Byte(size_t i) { return static_cast<char>((i * 7 + i / 4099) & 0xFF); }

 private:
  size_t size_;
  size_t at_ = 0;
};

// Checks each byte as it arrives and keeps only the count.
class CheckingSink final : public ByteSink {
 public:
  void Write(const char* data, size_t n) override {
    for (size_t i = 0; i < n; ++i) mismatches += data[i] != PatternSource::Byte(count + i) ? 1 : 0;
    count += n;
  }
  size_t count = 0;
  size_t mismatches = 0;
};

class ProjectClientTest : public testdb::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    if (HasFatalFailure()) return;
    services_ = std::make_unique<test::SuiteServices>(Db(), db());
    user_.user_no = 12;
    user_.user_id = "alice";
    user_.session = FetchSession({"127.0.0.1", services_->MainPort()}, 10000);
    link_ = std::make_unique<ServiceLink>(Endpoint{"127.0.0.1", services_->A().Port()}, 10000);
    SignLink(*link_, user_);
  }
  void TearDown() override {
    link_.reset();
    services_.reset();
  }

  std::unique_ptr<test::SuiteServices> services_;
  Identity user_;
  std::unique_ptr<ServiceLink> link_;
};

TEST_F(ProjectClientTest, ContainersAndALogWithAnAttachmentStreamedBothWays) {
  ProjectClient client(*link_, user_);
  const std::optional<std::vector<ProjectEntry>> projects = client.Projects();
  ASSERT_TRUE(projects.has_value());
  const auto alpha =
      std::find_if(projects->begin(), projects->end(), [](const ProjectEntry& p) { return p.no == 3; });
  ASSERT_NE(alpha, projects->end());
  const ProjectEntry& project = *alpha;

  const int32_t plan = client.AddContainer(project, client.Tree(project), 0, "Plan");
  client.RenameContainer(project, client.Tree(project), plan, "Roadmap");
  const ProjectTree tree = client.Tree(project);
  ASSERT_NE(tree.Find(plan), nullptr);
  EXPECT_EQ(tree.Address(plan), project.name + "/Roadmap");

  constexpr size_t kSize = 3 * 1024 * 1024 + 17;
  PatternSource source(kSize);
  int64_t sent = 0;
  TTaskLogHead head;
  head.Title = "Draft";
  head.Priority = 1;
  const Posted posted = client.Post(
      project, plan, head, std::string("first line\nsecond"), {{"draft.bin", kSize, 0, &source}},
      [&](const std::string&) -> ProgressFn { return [&](bool&, int64_t done, int64_t) { sent = done; }; });
  EXPECT_GT(posted.no, 0);
  EXPECT_EQ(sent, static_cast<int64_t>(kSize));

  const LogPage page = client.ListLogs(project, plan, {});
  ASSERT_EQ(page.logs.size(), 1u);
  EXPECT_EQ(page.logs[0].Title, "Draft");
  EXPECT_EQ(page.logs[0].UserID, "alice");
  const std::optional<LogInfo> info = client.ReadLogInfo(project, plan, posted.no);
  ASSERT_TRUE(info.has_value());
  ASSERT_EQ(info->head.Files.Count(), 1);
  EXPECT_EQ(info->head.Files.Get(0).Size, kSize);
  EXPECT_EQ(client.ReadLogContent(project, plan, posted.no, false).text, "first line\nsecond");

  CheckingSink sink;
  client.Download(project, plan, posted.no, "draft.bin", sink);
  EXPECT_EQ(sink.count, kSize);
  EXPECT_EQ(sink.mismatches, 0u);
  // The connection is in step again after the file frame.
  EXPECT_FALSE(client.ReadLogInfo(project, plan, posted.no + 100).has_value());

  client.DeleteLogs(project, plan, {posted.no});
  EXPECT_TRUE(client.ListLogs(project, plan, {}).logs.empty());
  EXPECT_TRUE(client.DeleteContainer(project, plan));
}

// A workstation's refresh: the first visit lists no deletions and hands back
// the date to send next; the next visit lists what went meanwhile.
TEST_F(ProjectClientTest, TreeSinceListsTheContainersDeletedSinceTheLastVisit) {
  ProjectClient client(*link_, user_);
  ProjectEntry project;
  project.no = 3;
  project.parent = 3;
  const int32_t kept = client.AddContainer(project, client.Tree(project), 0, "Kept");
  const int32_t gone = client.AddContainer(project, client.Tree(project), 0, "Gone");

  const TreeChanges first = client.TreeSince(project, DateTime());
  EXPECT_TRUE(first.deleted.empty());
  EXPECT_EQ(first.deleted_until, first.now);
  ASSERT_NE(first.tree.Find(gone), nullptr);

  ASSERT_TRUE(client.DeleteContainer(project, gone));
  // Deletions are dated to the second: ask from a second before the last visit.
  const TreeChanges next = client.TreeSince(project, first.deleted_until.AddMillis(-1000));
  EXPECT_EQ(next.deleted, std::vector<int32_t>{gone});
  EXPECT_EQ(next.tree.Find(gone), nullptr);
  EXPECT_NE(next.tree.Find(kept), nullptr);
  EXPECT_GE(next.deleted_until.Millis(), first.deleted_until.AddMillis(-1000).Millis());
}

TEST_F(ProjectClientTest, RefusalsAndBrokenExchangesAreErrorsWithTheirCodes) {
  ProjectClient client(*link_, user_);
  ProjectEntry project;
  project.no = 3;
  project.parent = 3;
  try {
    CheckingSink sink;
    client.Download(project, 9999, 1, "nothing.bin", sink);
    ADD_FAILURE() << "a download from a container that is not there succeeded";
  } catch (const ClientError& e) {
    EXPECT_EQ(e.Kind(), ErrorKind::kRefused) << e.what();
    EXPECT_NE(e.Result(), 0);
  }
  // A wrong session is the service's 222.
  Identity stranger = user_;
  stranger.session.key ^= 0x5555;
  ServiceLink other({"127.0.0.1", services_->A().Port()}, 10000);
  SignLink(other, stranger);
  try {
    ProjectClient(other, stranger).Tree(project);
    ADD_FAILURE() << "a wrong session was accepted";
  } catch (const ClientError& e) {
    EXPECT_EQ(e.Kind(), ErrorKind::kRefused) << e.what();
    EXPECT_EQ(e.Result(), kResultWrongSession);
  }
  // An attachment whose source ends early is the client's own failure, and
  // the link, out of step after the unfinished frame, is dropped.
  TTaskLogHead head;
  head.Title = "Short";
  PatternSource short_source(100);
  try {
    ProjectClient(*link_, user_)
        .Post(project, 0, head, std::nullopt, {{"short.bin", 1000, 0, &short_source}});
    ADD_FAILURE() << "a short attachment was posted";
  } catch (const ClientError& e) {
    EXPECT_EQ(e.Kind(), ErrorKind::kLocalData) << e.what();
  }
  EXPECT_FALSE(link_->Client().IsConnected());
  ServiceLink nowhere({"127.0.0.1", 1}, 1000);
  try {
    ProjectClient(nowhere, user_).Tree(project);
    ADD_FAILURE() << "connected to port 1";
  } catch (const ClientError& e) {
    EXPECT_EQ(e.Kind(), ErrorKind::kConnect) << e.what();
  }
}

}  // namespace
}  // namespace ksl::client
