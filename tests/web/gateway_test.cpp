// The gateway's API against the real services and the private database: the
// main service stand-in for session keys, two project services (Alpha on
// A, Gamma on B), and the gateway in-process, asked over HTTP on loopback.
#include "web/gateway.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "client/link.h"
#include "client/project_client.h"
#include "db/dbpool.h"
#include "json_value.h"
#include "net/monitor_replies.h"
#include "net/sock_client.h"
#include "shared/datetime.h"
#include "support/seeds.h"
#include "support/suite_services.h"
#include "support/testdb.h"

namespace ksl::web {
namespace {

using test::Json;
using test::ParseJson;

// User numbers for the two seeded accounts. Ann is a member of projects 3 and 7; Bo is a member of
// none unless a test adds him, which is why he sees no projects.
constexpr int32_t kAnn = 21;
constexpr int32_t kBo = 22;

// Each test gets a freshly seeded store, a running gateway that talks to the main service and
// project service A, and one HTTP client aimed at the gateway's loopback port.
class GatewayTest : public testdb::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // If the base setup failed, for example because the database could not be reached, stop here
    // so nothing seeds into or starts on a half-ready store.
    if (HasFatalFailure()) return;
    services_ = std::make_unique<test::SuiteServices>(Db(), db());
    // Project 3 gets Plans (30) at the top with Draft (31) under it; project 7 gets Inbox (70).
    // The tests read these back as the top list, the children of parent=30, and Gamma's first
    // container.
    testdb::SeedContainer(db(), testdb::ContainerSeed(3, 30, 0, "Plans"));
    testdb::SeedContainer(db(), testdb::ContainerSeed(3, 31, 30, "Draft"));
    testdb::SeedContainer(db(), testdb::ContainerSeed(7, 70, 0, "Inbox"));
    // Log 1 in Plans: Ann is not its author, so it starts unread for her and is the one the read
    // test marks.
    testdb::LogSeed kickoff(3, 30, 1);
    kickoff.title = "Kick-off";
    testdb::SeedLog(db(), kickoff);
    // Every change of logs keeps the container's count; so does this seed.
    db().SetSQL("update tblTask set LogCount=1 where PrjNo=3 and No=30");
    db().ExecSQL();
    testdb::SeedUser(db(), {kAnn, "ann", "secret"});
    testdb::SeedUser(db(), {kBo, "bo", "bo-pass"});
    // Ann is a member of Alpha (3) and Gamma (7), so her project list has two entries; Bo has no
    // membership here.
    testdb::SeedProjectUser(db(), 3, kAnn);
    testdb::SeedProjectUser(db(), 7, kAnn);

    // The pool is built from the same test database's config, so the gateway reads exactly the
    // rows seeded above.
    db_config_ = std::make_unique<TSvrPrjConfig>(Db().MakeConfig());
    pool_ = std::make_unique<TDBPool>(*db_config_);
    GatewayOptions options;
    options.main = {"127.0.0.1", services_->MainPort()};
    options.project = {"127.0.0.1", services_->A().Port()};
    // No delay after a wrong password, so the lockout test's three failures run at once.
    options.failed_signin_delay = std::chrono::milliseconds(0);
    // Three wrong tries lock the account. The lockout test fails three times and then expects 429
    // even with the right password.
    options.signin_tries = 3;
    // 4096 bytes: the 8192-byte sign-in body in the refusal cases is over it and gets 413.
    options.max_request_bytes = 4096;
    // 1 MiB for uploads: the 300 KiB random attachment fits under it.
    options.max_upload_bytes = 1 << 20;
    options.timeout_ms = 10000;
    gateway_ = std::make_unique<WebGateway>(options, *pool_);
    std::string error;
    ASSERT_TRUE(gateway_->Start(&error)) << error;
    client_ = std::make_unique<httplib::Client>("127.0.0.1", gateway_->Port());
  }
  // Teardown runs in reverse order of creation. The gateway was given *pool_, so it is destroyed
  // before the pool, and the services go last because the gateway and pool talk to them.
  void TearDown() override {
    client_.reset();
    gateway_.reset();
    pool_.reset();
    services_.reset();
  }

  // Returns the raw result so tests can check failing statuses and headers, not only success.
  httplib::Result SignInAs(const std::string& user, const std::string& password) {
    return client_->Post("/api/v1/session", httplib::Params{{"user", user}, {"password", password}});
  }
  // Signs in; the cookie and CSRF token go with every later request.
  void SignIn(const std::string& user, const std::string& password) {
    // Each call replaces cookie_ and csrf_, so signing in as another user switches every later
    // request to that user.
    const auto res = SignInAs(user, password);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    const std::string cookie = res->get_header_value("Set-Cookie");
    // Keeps only the name=value pair before the first ';' and drops the attributes. For example
    // "sid=x; HttpOnly; SameSite=Strict" becomes "sid=x", which is what a Cookie header carries
    // back.
    cookie_ = cookie.substr(0, cookie.find(';'));
    csrf_ = ParseJson(res->body)["csrf"].text;
  }
  // Reads are sent without the token; changes send it by default. Passing false lets a test check
  // that a change without it is refused with 403.
  httplib::Headers Headers(bool with_csrf = true) const {
    httplib::Headers headers{{"Cookie", cookie_}};
    if (with_csrf) headers.emplace("X-CSRF-Token", csrf_);
    return headers;
  }
  httplib::Result Get(const std::string& path) { return client_->Get(path, Headers(false)); }
  // On a missing result it returns an empty Json, so the caller's lookups find nothing, and the
  // failed expectation is already recorded.
  Json GetJson(const std::string& path, int status = 200) {
    const auto res = Get(path);
    EXPECT_TRUE(res);
    if (!res) return {};
    EXPECT_EQ(res->status, status) << path << ": " << res->body;
    return ParseJson(res->body);
  }
  // Posts a log with attachments (name, bytes) into Alpha's container.
  httplib::Result PostLog(int32_t container, const std::string& title,
                          const std::vector<std::pair<std::string, std::string>>& files,
                          bool with_csrf = true, const std::string& reply_to = "") {
    // The body is derived from the title, so the detail check can expect "Body of Weekly report".
    httplib::MultipartFormDataItems items{{"title", title, "", ""}, {"body", "Body of " + title, "", ""}};
    if (!reply_to.empty()) items.push_back({"reply_to", reply_to, "", ""});
    // Every name and size field goes in first, then the file parts in the same order, so the i-th
    // file part lines up with the i-th declared name and size.
    for (const auto& [name, bytes] : files) {
      items.push_back({"name", name, "", ""});
      items.push_back({"size", std::to_string(bytes.size()), "", ""});
    }
    for (const auto& [name, bytes] : files)
      items.push_back({"file", bytes, name, "application/octet-stream"});
    // Always project 3 (Alpha, on service A); only the container number varies.
    return client_->Post("/api/v1/projects/3/containers/" + std::to_string(container) + "/logs",
                         Headers(with_csrf), items);
  }

  // Project service A's sessions: the connections it serves and whose they are.
  std::vector<SessionRow> SessionsOfA() {
    // Asks service A directly over its own port, bypassing the gateway, so the rows show the
    // connections the gateway really holds there.
    TSockClient monitor("127.0.0.1", services_->A().Port());
    EXPECT_TRUE(monitor.Connect(5000));
    monitor.SetReadTimeout(10000);
    const MonitorReply<SessionRow> reply = AskSessions(monitor);
    EXPECT_EQ(reply.status, MonitorStatus::kOk);
    return reply.rows;
  }

  std::unique_ptr<test::SuiteServices> services_;
  std::unique_ptr<TSvrPrjConfig> db_config_;
  std::unique_ptr<TDBPool> pool_;
  std::unique_ptr<WebGateway> gateway_;
  std::unique_ptr<httplib::Client> client_;
  std::string cookie_;
  std::string csrf_;
};

// A wrong password must get 401 and set no cookie. A right one must get a cookie that scripts
// cannot read, that is not sent cross-site, and that expires, and the reply must never echo the
// password.
TEST_F(GatewayTest, SignInGivesAStrictCookieAndSignOutEndsIt) {
  const auto wrong = SignInAs("ann", "nope");
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 401);
  EXPECT_FALSE(wrong->has_header("Set-Cookie"));

  const auto res = SignInAs("ann", "secret");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200);
  const std::string cookie = res->get_header_value("Set-Cookie");
  EXPECT_NE(cookie.find("HttpOnly"), std::string::npos) << cookie;
  EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos) << cookie;
  EXPECT_NE(cookie.find("Max-Age="), std::string::npos) << cookie;
  EXPECT_EQ(res->body.find("secret"), std::string::npos);
  SignIn("ann", "secret");
  EXPECT_EQ(GetJson("/api/v1/session")["user"].text, "ann");

  // Signing out is a change: it needs the CSRF token.
  auto out = client_->Delete("/api/v1/session", Headers(false));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->status, 403);
  out = client_->Delete("/api/v1/session", Headers());
  ASSERT_TRUE(out);
  EXPECT_EQ(out->status, 200);
  // After signing out, the same cookie gets 401 for both the session and the project list.
  EXPECT_EQ(GetJson("/api/v1/session", 401)["error"].text, "Sign in first");
  EXPECT_EQ(GetJson("/api/v1/projects", 401)["error"].text, "Sign in first");
}

TEST_F(GatewayTest, RepeatedFailedSignInsAreRefusedEvenWithTheRightPassword) {
  // Three failures reach signin_tries (3). The fourth attempt is refused with 429 and a
  // Retry-After header, although its password is right.
  for (int i = 0; i < 3; ++i) {
    const auto res = SignInAs("ann", "guess");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 401);
  }
  const auto res = SignInAs("ann", "secret");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 429);
  EXPECT_TRUE(res->has_header("Retry-After"));
}

TEST_F(GatewayTest, ATeamMemberBrowsesPostsDownloadsSearchesAndMarksRead) {
  SignIn("ann", "secret");
  const Json projects = GetJson("/api/v1/projects");
  // Two projects: Ann's memberships in 3 and 7, with Alpha listed first.
  ASSERT_EQ(projects["projects"].items.size(), 2u);
  EXPECT_EQ(projects["projects"][0]["name"].text, "Alpha");

  // Children on demand.
  const Json top = GetJson("/api/v1/projects/3/containers");
  ASSERT_EQ(top["containers"].items.size(), 1u);
  EXPECT_EQ(top["containers"][0]["name"].text, "Plans");
  // has_children is true because Draft sits under Plans; it is false for Draft, which has no
  // child.
  EXPECT_TRUE(top["containers"][0]["has_children"].boolean);
  const Json below = GetJson("/api/v1/projects/3/containers?parent=30");
  ASSERT_EQ(below["containers"].items.size(), 1u);
  EXPECT_EQ(below["containers"][0]["name"].text, "Draft");
  EXPECT_FALSE(below["containers"][0]["has_children"].boolean);

  // A post with two attachments, and a reply.
  std::mt19937 gen(7);
  std::string big(300 * 1024, '\0');
  for (char& c : big) c = static_cast<char>(gen() & 0xFF);
  // The second name has a space and a non-ASCII letter, which later test the encoded download path
  // and the Content-Disposition header.
  auto posted = PostLog(31, "Weekly report", {{"report.bin", big}, {"notes ü.txt", "a few notes"}});
  ASSERT_TRUE(posted);
  ASSERT_EQ(posted->status, 201) << posted->body;
  const int64_t no = ParseJson(posted->body)["no"].number;
  // The reply names the first log's number in reply_to; in the list it follows that log one step
  // deeper.
  posted = PostLog(31, "Re: Weekly report", {}, true, std::to_string(no));
  ASSERT_TRUE(posted);
  ASSERT_EQ(posted->status, 201) << posted->body;

  const Json logs = GetJson("/api/v1/projects/3/containers/31/logs?page=1&rows=10");
  ASSERT_EQ(logs["logs"].items.size(), 2u);
  // list_total counts both the post and its reply.
  EXPECT_EQ(logs["list_total"].number, 2);
  const Json& first = logs["logs"][0];
  EXPECT_EQ(first["title"].text, "Weekly report");
  EXPECT_EQ(first["author"].text, "ann");
  EXPECT_EQ(logs["logs"][1]["step"].number, 1) << "the reply sits below it in the thread";

  const std::string log_path = "/api/v1/projects/3/containers/31/logs/" + std::to_string(no);
  const Json log = GetJson(log_path);
  EXPECT_EQ(log["body"].text, "Body of Weekly report");
  ASSERT_EQ(log["attachments"].items.size(), 2u);
  // report.bin was sent first but is expected at index 1, so the attachment list is not in upload
  // order.
  EXPECT_EQ(log["attachments"][1]["name"].text, "report.bin");
  EXPECT_EQ(log["attachments"][1]["size"].number, static_cast<int64_t>(big.size()));
  // Ann is the author of her own post, so it is expected to be read without any mark.
  EXPECT_FALSE(first["unread"].boolean) << "one's own post is read";

  const auto file = Get(log_path + "/files/report.bin");
  ASSERT_TRUE(file);
  ASSERT_EQ(file->status, 200);
  EXPECT_TRUE(file->body == big) << "the bytes arrive unchanged";
  EXPECT_EQ(file->get_header_value("Content-Disposition"),
            "attachment; filename=\"report.bin\"; filename*=UTF-8''report.bin");
  // The space and the ü are percent-encoded in UTF-8. The reply's quoted filename has each
  // non-ASCII byte as '_', while filename* carries the real UTF-8 name.
  const auto notes = Get(log_path + "/files/notes%20%C3%BC.txt");
  ASSERT_TRUE(notes);
  ASSERT_EQ(notes->status, 200);
  EXPECT_EQ(notes->body, "a few notes");
  // The client decodes percent escapes of header values: it shows the name as sent.
  EXPECT_EQ(notes->get_header_value("Content-Disposition"),
            "attachment; filename=\"notes __.txt\"; filename*=UTF-8''notes \xC3\xBC.txt");

  // Search finds the container; the author filter too.
  const Json found = GetJson("/api/v1/search?text=Weekly");
  ASSERT_EQ(found["containers"].items.size(), 1u);
  EXPECT_EQ(found["containers"][0]["container"].number, 31);
  // No container has a log by Bo, so the author filter leaves nothing.
  EXPECT_EQ(GetJson("/api/v1/search?author=bo")["containers"].items.size(), 0u);
  const std::string today = DateTime::Now().Format("yyyy-mm-dd");
  // from=today includes the post made just now; to=2001-01-31 excludes it; a day-first date such
  // as 31.01.2001 is refused with 400.
  EXPECT_EQ(GetJson("/api/v1/search?text=Weekly&from=" + today)["containers"].items.size(), 1u);
  EXPECT_EQ(GetJson("/api/v1/search?text=Weekly&to=2001-01-31")["containers"].items.size(), 0u);
  EXPECT_EQ(GetJson("/api/v1/search?from=31.01.2001", 400)["error"].text, "Dates are written yyyy-mm-dd");

  // Mark another's log read.
  const std::string plans = "/api/v1/projects/3/containers/30/logs";
  EXPECT_TRUE(GetJson(plans)["logs"][0]["unread"].boolean);
  // Marking read is a change, so it carries the CSRF token; the form body is empty.
  auto read = client_->Post(plans + "/1/read", Headers(), "", "application/x-www-form-urlencoded");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->status, 200) << read->body;
  EXPECT_FALSE(GetJson(plans)["logs"][0]["unread"].boolean);

  // A category and the containers put into it.
  client::Identity ann{kAnn, "ann", client::FetchSession({"127.0.0.1", services_->MainPort()}, 10000)};
  client::ServiceLink link({"127.0.0.1", services_->A().Port()}, 10000);
  client::SignLink(link, ann);
  const client::ProjectEntry alpha{3, 3, "Alpha", std::nullopt, true};
  const int32_t urgent = client::ProjectClient(link, ann).AddCategory(alpha, "Urgent", false);
  // Puts container 31 (Draft) into the new category.
  client::ProjectClient(link, ann).LinkCategory(alpha, urgent, {31}, true);
  const Json categories = GetJson("/api/v1/projects/3/categories");
  ASSERT_EQ(categories["categories"].items.size(), 1u);
  EXPECT_EQ(categories["categories"][0]["name"].text, "Urgent");
  const Json in_urgent = GetJson("/api/v1/projects/3/categories/" + std::to_string(urgent) + "/containers");
  ASSERT_EQ(in_urgent["containers"].items.size(), 1u);
  EXPECT_EQ(in_urgent["containers"][0]["no"].number, 31);
  // The address runs from the project down: Alpha, then Plans, then Draft.
  EXPECT_EQ(in_urgent["containers"][0]["address"].text, "Alpha/Plans/Draft");
  // The project on the other service.
  EXPECT_EQ(GetJson("/api/v1/projects/7/containers")["containers"][0]["name"].text, "Inbox");
}

// Expanding node after node reads the tree from the service once; what the
// user changes through the gateway shows at once all the same.
TEST_F(GatewayTest, TheTreeIsKeptBetweenExpandsButTheUsersOwnChangesShowAtOnce) {
  SignIn("ann", "secret");
  // Reads the one child of Plans (Draft) fresh each time it is called.
  const auto draft = [&] { return GetJson("/api/v1/projects/3/containers?parent=30")["containers"][0]; };
  EXPECT_EQ(draft()["log_count"].number, 0);

  // Another client's change waits for the kept tree to age.
  testdb::SeedContainer(db(), testdb::ContainerSeed(3, 32, 30, "Later"));
  // Later was written straight to the database, so the gateway still answers from the tree it
  // keeps and lists one child.
  EXPECT_EQ(GetJson("/api/v1/projects/3/containers?parent=30")["containers"].items.size(), 1u);

  const auto posted = PostLog(31, "Report", {});
  ASSERT_TRUE(posted);
  ASSERT_EQ(posted->status, 201) << posted->body;
  // The gateway's own post shows at once: Draft's log count rises from 0 to 1, and the re-read
  // tree now includes Later as well.
  EXPECT_EQ(draft()["log_count"].number, 1);
  EXPECT_EQ(GetJson("/api/v1/projects/3/containers?parent=30")["containers"].items.size(), 2u);
}

TEST_F(GatewayTest, RefusalsAreJsonWithTheReason) {
  SignIn("ann", "secret");
  // The one stored log, with attachment a.txt. Its path serves the download cases and Bo's check
  // at the end.
  auto posted = PostLog(31, "First", {{"a.txt", "x"}});
  ASSERT_TRUE(posted);
  ASSERT_EQ(posted->status, 201) << posted->body;
  const std::string log_path =
      "/api/v1/projects/3/containers/31/logs/" + std::to_string(ParseJson(posted->body)["no"].number);

  // Each request runs when its case is built, in push order. All statuses are checked afterwards.
  struct Case {
    const char* what;
    httplib::Result res;
    int status;
  };
  std::vector<Case> cases;
  cases.push_back({"post without CSRF", PostLog(31, "x", {{"b.txt", "y"}}, false), 403});
  // An attachment name with a path part is refused before storing. The later count shows that none
  // of these posts left a log.
  cases.push_back({"path as a file name", PostLog(31, "x", {{"../evil.txt", "y"}}), 400});
  cases.push_back({"empty title", PostLog(31, "", {}), 400});
  cases.push_back({"no such container", PostLog(99, "x", {}), 404});
  cases.push_back({"unlisted attachment", Get(log_path + "/files/other.txt"), 404});
  // An encoded slash in the name finds no listed attachment and gets 404, while the bare ".." name
  // gets 400.
  cases.push_back({"a path as the name", Get(log_path + "/files/..%2Fa.txt"), 404});
  cases.push_back({"a dot name", Get(log_path + "/files/.."), 400});
  cases.push_back({"no such log", Get("/api/v1/projects/3/containers/31/logs/999"), 404});
  cases.push_back({"a bad page", Get("/api/v1/projects/3/containers/31/logs?page=x"), 400});
  cases.push_back(
      {"read without CSRF", client_->Post(log_path + "/read", Headers(false), "", "text/plain"), 403});
  // 8192 bytes is twice max_request_bytes (4096): the body is refused with 413 before any sign-in
  // check.
  cases.push_back(
      {"a too large body",
       client_->Post("/api/v1/session", std::string(8192, 'a'), "application/x-www-form-urlencoded"), 413});
  for (const Case& c : cases) {
    ASSERT_TRUE(c.res) << c.what;
    EXPECT_EQ(c.res->status, c.status) << c.what << ": " << c.res->body;
    // Every refusal must carry a non-empty error text in its JSON body.
    if (c.res->status >= 400) {
      EXPECT_FALSE(ParseJson(c.res->body)["error"].text.empty()) << c.what;
    }
  }
  // Only "First" is in Draft, so none of the refused posts stored anything.
  EXPECT_EQ(GetJson("/api/v1/projects/3/containers/31/logs")["logs"].items.size(), 1u)
      << "nothing of the refused posts was stored";

  // Bo may not see Alpha: it answers as if it did not exist.
  SignIn("bo", "bo-pass");
  // Bo is a member of no project, so he sees an empty list. Alpha answers 404 "No project 3"
  // rather than a refusal, and the file under it answers 404 too.
  EXPECT_EQ(GetJson("/api/v1/projects")["projects"].items.size(), 0u);
  EXPECT_EQ(GetJson("/api/v1/projects/3/containers", 404)["error"].text, "No project 3");
  const auto file = Get(log_path + "/files/a.txt");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->status, 404);
}

// The main service changed its key and project service B has learnt the
// new one while the gateway still holds the former: B refuses it (222), and
// the post and the download renew the key and go through.
TEST_F(GatewayTest, PostsAndDownloadsRenewARefusedSessionKey) {
  SignIn("ann", "secret");
  // Rotates the main service's key, fetches Ann's new session, and makes one tree call on B with
  // it, so B knows the new key while the gateway still sends the old one.
  const auto b_learns_a_new_key = [&] {
    services_->Keys().Rotate();
    client::Identity ann{kAnn, "ann", client::FetchSession({"127.0.0.1", services_->MainPort()}, 10000)};
    client::ServiceLink link({"127.0.0.1", services_->B().Port()}, 10000);
    client::SignLink(link, ann);
    client::ProjectClient(link, ann).Tree(client::ProjectEntry{7, 7, "Gamma", std::nullopt, true});
  };
  // Listing projects makes the gateway fetch and keep a key, so there is an old key for B to
  // refuse.
  ASSERT_EQ(GetJson("/api/v1/projects")["projects"].items.size(), 2u);  // the gateway holds a key now

  // Right before the post: the post must succeed with 201 even though its first attempt meets a
  // refused key.
  b_learns_a_new_key();
  const httplib::MultipartFormDataItems items{{"title", "Minutes", "", ""},
                                              {"name", "minutes.txt", "", ""},
                                              {"size", "7", "", ""},
                                              {"file", "minutes", "minutes.txt", "text/plain"}};
  const auto posted = client_->Post("/api/v1/projects/7/containers/70/logs", Headers(), items);
  ASSERT_TRUE(posted);
  ASSERT_EQ(posted->status, 201) << posted->body;

  // The key changes again, so the download meets a refused key of its own.
  b_learns_a_new_key();
  const auto file = Get("/api/v1/projects/7/containers/70/logs/" +
                        std::to_string(ParseJson(posted->body)["no"].number) + "/files/minutes.txt");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->status, 200) << file->body;
  EXPECT_EQ(file->body, "minutes");
}

// The gateway keeps its connections to a project service between requests,
// one set per user: the service records a connection's first user as its
// user, so a connection must never pass from one user to another.
TEST_F(GatewayTest, RequestsReuseTheUsersOwnConnectionsOnly) {
  // Bo becomes a member of Alpha for this test only, so his requests also reach service A.
  testdb::SeedProjectUser(db(), 3, kBo);
  SignIn("ann", "secret");
  // Lists, reads logs and reads the tree: three requests that all reach service A.
  const auto read_as_signed_in = [&] {
    EXPECT_EQ(GetJson("/api/v1/projects")["projects"].items.size(), 2u);
    EXPECT_EQ(GetJson("/api/v1/projects/3/containers/30/logs")["logs"].items.size(), 1u);
    EXPECT_EQ(GetJson("/api/v1/projects/3/containers?parent=30")["containers"].items.size(), 1u);
  };
  read_as_signed_in();
  const std::vector<SessionRow> ann = SessionsOfA();
  ASSERT_EQ(ann.size(), 1u);
  EXPECT_EQ(ann[0].user_id, "ann");
  read_as_signed_in();
  // The rows are unchanged after three more requests, so no new connection was opened.
  EXPECT_EQ(SessionsOfA(), ann) << "the same connection served the later requests";

  SignIn("bo", "bo-pass");
  EXPECT_EQ(GetJson("/api/v1/projects/3/containers/30/logs")["logs"].items.size(), 1u);
  // Ann's connection stays as it was, and Bo gets a second connection recorded under his own ID.
  std::vector<SessionRow> both = SessionsOfA();
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0], ann[0]);
  EXPECT_EQ(both[1].user_id, "bo");

  // A kept connection the service has closed is not used again.
  const uint32_t bo_first = both[1].session;
  // The session number is used as the service's handle for that connection, and service A closes
  // it from its side.
  ASSERT_TRUE(services_->A().DisconnectHandle(static_cast<int>(bo_first)));
  EXPECT_EQ(GetJson("/api/v1/projects/3/containers/30/logs")["logs"].items.size(), 1u);
  both = SessionsOfA();
  ASSERT_FALSE(both.empty());
  EXPECT_EQ(both.back().user_id, "bo");
  // The request still succeeds, and Bo's newest session has a larger number than the closed one,
  // so it is a new connection.
  EXPECT_GT(both.back().session, bo_first) << "a new connection";
}

// Many browsers connecting at the same moment are all served, not turned
// away by a short listen queue.
TEST_F(GatewayTest, ManyConnectionsAtOnceAreAllServed) {
  // All 500 threads build their clients, then spin until every one is ready, so their requests
  // arrive together.
  constexpr int kClients = 500;
  std::atomic<int> ready{0};
  std::atomic<int> served{0};
  std::vector<std::thread> clients;
  clients.reserve(kClients);
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&] {
      httplib::Client http("127.0.0.1", gateway_->Port());
      http.set_read_timeout(30, 0);
      ++ready;
      while (ready < kClients) std::this_thread::yield();
      // The OpenAPI document needs no sign-in, so each thread can ask for it without a cookie.
      const auto res = http.Get("/api/v1/openapi.json");
      if (res && res->status == 200) ++served;
    });
  }
  for (std::thread& t : clients) t.join();
  // Every client must get 200; any refused or timed-out connection lowers the count.
  EXPECT_EQ(served, kClients);
}

TEST_F(GatewayTest, PagesCarryAPolicyWithoutInlineScriptAndMetricsCount) {
  const auto page = client_->Get("/");
  ASSERT_TRUE(page);
  ASSERT_EQ(page->status, 200);
  const std::string policy = page->get_header_value("Content-Security-Policy");
  // Scripts may come only from the gateway's own origin, and the policy must not allow inline
  // script.
  EXPECT_NE(policy.find("script-src 'self'"), std::string::npos);
  EXPECT_EQ(policy.find("unsafe-inline"), std::string::npos);
  EXPECT_EQ(page->get_header_value("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(client_->Get("/static/nothing.js")->status, 404);
  const auto api = client_->Get("/api/v1/openapi.json");
  ASSERT_TRUE(api);
  EXPECT_EQ(ParseJson(api->body)["openapi"].kind, Json::Kind::kString);

  const auto metrics = client_->Get("/metrics");
  ASSERT_TRUE(metrics);
  // Each test has a fresh gateway, so the page and openapi requests made above count exactly 1,
  // and no one is signed in.
  EXPECT_NE(metrics->body.find("kestrweb_requests_total{route=\"page\",status=\"200\"} 1"), std::string::npos)
      << metrics->body;
  EXPECT_NE(metrics->body.find("kestrweb_request_seconds_count{route=\"openapi\"} 1"), std::string::npos);
  EXPECT_NE(metrics->body.find("kestrweb_sessions 0"), std::string::npos);
  // The server table: the main service and both project services answer, each with its pool.
  const std::string a = std::to_string(services_->A().Port());
  // The metrics list the main service as number 1, A as project service 2 and B as project service
  // 3, each with an up gauge and a free-pool gauge.
  EXPECT_NE(metrics->body.find("kestrel_service_up{service=\"project\",no=\"2\",address=\"127.0.0.1:" + a +
                               "\"} 1"),
            std::string::npos)
      << metrics->body;
  EXPECT_NE(metrics->body.find("kestrel_service_up{service=\"main\",no=\"1\""), std::string::npos);
  EXPECT_NE(metrics->body.find("kestrel_service_pool_free{service=\"project\",no=\"3\""), std::string::npos);
  const std::string b_up = "kestrel_service_up{service=\"project\",no=\"3\",address=\"127.0.0.1:" +
                           std::to_string(services_->B().Port());
  // b_up stops before the closing quote; adding "\"} 1\n" matches B's whole line, not a line with
  // a longer port.
  EXPECT_NE(metrics->body.find(b_up + "\"} 1\n"), std::string::npos);
  // After B stops, the next scrape reports it down with 0.
  services_->StopB();
  const auto later = client_->Get("/metrics");
  ASSERT_TRUE(later);
  EXPECT_NE(later->body.find(b_up + "\"} 0\n"), std::string::npos)
      << "a stopped service is down: " << later->body;
}

}  // namespace
}  // namespace ksl::web
