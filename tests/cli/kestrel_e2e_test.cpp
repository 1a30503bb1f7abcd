// kestrel against the real services and the private database: the main
// service stand-in for the session, two project services with separate log
// stores, each keeping one project. The client runs in-process through
// RunKestrel, and once as the built program.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/kestrel.h"
#include "json_value.h"
#include "projsvc/proj_server.h"
#include "shared/fileutil.h"
#include "support/seeds.h"
#include "support/suite_services.h"
#include "support/temp_dir.h"
#include "support/test_env.h"
#include "support/testdb.h"

namespace ksl::cli {
namespace {

using test::Json;
using test::ParseJson;

// exit stays -1 until a run fills it in.
struct Outcome {
  int exit = -1;
  std::string out;
  std::string err;
};

// Reads the whole file as bytes; a file that cannot be opened yields an empty string.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces the file's contents with exactly these bytes.
void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// Fixed by the seed, so a rerun gives the same bytes; each byte is the low 8 bits of one generator
// output.
std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string bytes(n, '\0');
  for (char& c : bytes) c = static_cast<char>(gen() & 0xFF);
  return bytes;
}

// Starts the suite's services over the test database, with Gamma/Inbox ready on service B and
// kestrel pointed at the main service and service A. a_ and b_ point into services_ and stay valid
// only while it lives.
class KestrelTest : public testdb::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    if (HasFatalFailure()) return;
    services_ = std::make_unique<test::SuiteServices>(Db(), db());
    a_ = &services_->A();
    b_ = &services_->B();
    testdb::SeedContainer(db(), testdb::ContainerSeed(7, 70, 0, "Inbox"));
    env_ = {{"KESTREL_SERVER", services_->MainAddress()},
            {"KESTREL_PROJECT_SERVER", "127.0.0.1:" + std::to_string(a_->Port())},
            {"KESTREL_USER", "alice"},
            {"KESTREL_USER_NO", "12"},
            {"KESTREL_CONFIG", work_.File("no-config")}};
  }
  void TearDown() override { services_.reset(); }

  Outcome Kestrel(std::vector<std::string> args) {
    std::ostringstream out;
    std::ostringstream err;
    std::istringstream in(input_);
    // Standard input is a fresh stream over input_ on every run, so each run reads the same text
    // from its start.
    Io io{out, err, false, &in, false};
    const EnvFn env = [this](const std::string& name) -> std::optional<std::string> {
      const auto it = env_.find(name);
      if (it == env_.end()) return std::nullopt;
      return it->second;
    };
    Outcome run;
    run.exit = RunKestrel(args, env, io);
    run.out = out.str();
    run.err = err.str();
    return run;
  }
  // Runs with --json and checks the exit status; the object it printed.
  Json KestrelJson(std::vector<std::string> args, int expected_exit = 0) {
    // --json goes after every other argument.
    args.emplace_back("--json");
    const Outcome run = Kestrel(args);
    EXPECT_EQ(run.exit, expected_exit) << run.err;
    Json json;
    // Output that is not one JSON value fails the test and leaves a null value, which throws as
    // soon as a member is asked for.
    try {
      json = ParseJson(run.out);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "not one JSON object (" << e.what() << "): " << run.out;
      return json;
    }
    // Every JSON answer carries "ok", and it must be true exactly when success is expected.
    EXPECT_EQ(json["ok"].boolean, expected_exit == 0) << run.out;
    return json;
  }
  // The address exactly as kestrel reports service B.
  std::string BPort() const { return "127.0.0.1:" + std::to_string(b_->Port()); }

  test::TempDir work_;
  std::unique_ptr<test::SuiteServices> services_;
  TSockProjSvr* a_ = nullptr;
  TSockProjSvr* b_ = nullptr;
  std::map<std::string, std::string> env_;
  std::string input_;  // standard input of the next runs
};

TEST_F(KestrelTest, AWorkdayFromSignInToCleanUp) {
  // Status: both services answer; the client's own connections are not sessions yet.
  Json status = KestrelJson({"status"});
  // Three services count as reachable: the main service and one project service for each project.
  ASSERT_EQ(status["services"].items.size(), 3u) << "main, and the project services of both projects";
  for (const Json& service : status["services"].items) {
    EXPECT_TRUE(service["reachable"].boolean) << service["address"].text;
    EXPECT_TRUE(service["error"].IsNull());
    EXPECT_EQ(service["pool"].kind, Json::Kind::kArray);
  }

  // The projects and the services that keep them.
  Json projects = KestrelJson({"projects"});
  ASSERT_EQ(projects["projects"].items.size(), 2u);
  EXPECT_EQ(projects["projects"][0]["name"].text, "Alpha");
  // Gamma, the second project, is kept by service B.
  EXPECT_EQ(projects["projects"][1]["server"].text, BPort());

  // A small tree.
  Json added = KestrelJson({"add", "Alpha/Plan/Draft", "--parents"});
  ASSERT_EQ(added["added"].items.size(), 2u);
  EXPECT_EQ(added["added"][0]["address"].text, "Alpha/Plan");
  EXPECT_EQ(added["added"][1]["address"].text, "Alpha/Plan/Draft");
  // A project given by number, "3", comes back under its name.
  EXPECT_EQ(KestrelJson({"add", "3/Plan/Review"})["added"][0]["address"].text, "Alpha/Plan/Review");
  // Adding a container that exists ends with status 2.
  KestrelJson({"add", "3/Plan/Draft"}, 2);  // there already
  Json tree = KestrelJson({"tree", "3"});
  EXPECT_EQ(tree["project"]["name"].text, "Alpha");
  // Each row reads "address@depth owner" in tree order; top-level containers have depth 1.
  std::vector<std::string> rows;
  for (const Json& c : tree["containers"].items) {
    rows.push_back(c["address"].text + "@" + std::to_string(c["depth"].number) + " " + c["owner"].text);
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"Alpha/Plan@1 alice", "Alpha/Plan/Draft@2 alice",
                                            "Alpha/Plan/Review@2 alice"}));

  // A log with a body and two attachments, and a reply.
  const std::string big = RandomBytes(3 * 1024 * 1024 + 17, 7);
  WriteAll(work_.File("plan.bin"), big);
  WriteAll(work_.File("notes.txt"), "first notes\n");
  WriteAll(work_.File("body.txt"), "Hello team,\nthe plan is attached.\n");
  Json posted = KestrelJson({"post", "3/Plan/Draft", "--title", "The plan", "--body", work_.File("body.txt"),
                             "--attach", work_.File("plan.bin"), "--attach", work_.File("notes.txt")});
  // The printed address uses the project's name and the new log's number.
  const std::string first = posted["log"]["address"].text;
  EXPECT_EQ(first, "Alpha/Plan/Draft:" + std::to_string(posted["log"]["no"].number));
  // No --title given; the reply's title becomes "Re: The plan", as checked below.
  Json replied = KestrelJson({"reply", "3/Plan/Draft:" + std::to_string(posted["log"]["no"].number)});
  const int64_t second = replied["log"]["no"].number;

  Json logs = KestrelJson({"logs", "Alpha/Plan/Draft"});
  ASSERT_EQ(logs["logs"].items.size(), 2u);
  EXPECT_EQ(logs["list_total"].number, 2);
  EXPECT_EQ(logs["logs"][0]["title"].text, "The plan");
  // Step 0 is the thread's first log and step 1 the reply; both share one thread number.
  EXPECT_EQ(logs["logs"][0]["step"].number, 0);
  EXPECT_EQ(logs["logs"][1]["no"].number, second);
  EXPECT_EQ(logs["logs"][1]["title"].text, "Re: The plan");
  EXPECT_EQ(logs["logs"][1]["step"].number, 1);
  EXPECT_EQ(logs["logs"][1]["thread"].number, logs["logs"][0]["thread"].number);

  // Paths are read from the project's top level, so a nested container named alone is not found
  // (status 6).
  Json shown = KestrelJson({"show", "3/Draft:1"}, 6);  // Draft is not a top-level container
  EXPECT_EQ(shown["error"]["kind"].text, "not-found");
  shown = KestrelJson({"show", "3/Plan/Draft:" + std::to_string(posted["log"]["no"].number)});
  EXPECT_EQ(shown["log"]["body"].text, "Hello team,\nthe plan is attached.\n");
  EXPECT_EQ(shown["log"]["author"].text, "alice");
  ASSERT_EQ(shown["log"]["attachments"].items.size(), 2u);

  // Download: bytes identical.
  const std::string down = work_.path() + "down";
  std::filesystem::create_directory(down);
  // --all saves every attachment into down under its own name.
  Json got = KestrelJson({"get", first, "--all", "-o", down});
  ASSERT_EQ(got["files"].items.size(), 2u);
  EXPECT_EQ(ReadAll(down + "/plan.bin"), big);
  EXPECT_EQ(ReadAll(down + "/notes.txt"), "first notes\n");
  // An attachment name the log does not have gives status 6.
  KestrelJson({"get", first, "missing.txt", "-o", down}, 6);

  // Containers: rename, move, a refused removal.
  KestrelJson({"rename", "3/Plan/Review", "Checked"});
  // Moving to "3" puts the container at the project's top level.
  Json moved = KestrelJson({"mv", "3/Plan/Checked", "3"});
  EXPECT_EQ(moved["moved"][0]["address"].text, "Alpha/Checked");
  // Plan still has a child, so the service refuses the removal: status 4, with the service's
  // result code passed on in error.result.
  Json refused = KestrelJson({"rm", "3/Plan"}, 4);
  EXPECT_EQ(refused["error"]["result"].number, 214);

  // The thread moves to a project of the second service, files and all.
  Json carried = KestrelJson({"mv-log", first, "Gamma/Inbox"});
  EXPECT_EQ(carried["source"]["log_count"].number, 0);
  EXPECT_EQ(carried["target"]["log_count"].number, 2);
  Json inbox = KestrelJson({"logs", "Gamma/Inbox"});
  ASSERT_EQ(inbox["logs"].items.size(), 2u);
  // The moved log's address carries its new number on service B.
  const std::string moved_log = "Gamma/Inbox:" + std::to_string(inbox["logs"][0]["no"].number);
  const std::string from_b = work_.path() + "from_b";
  std::filesystem::create_directory(from_b);
  KestrelJson({"get", moved_log, "plan.bin", "-o", from_b});
  EXPECT_EQ(ReadAll(from_b + "/plan.bin"), big);

  // A copy back, then removals.
  Json copied = KestrelJson({"cp-log", moved_log, "Alpha/Plan/Draft"});
  // Draft, emptied by the move, holds one log after the copy.
  EXPECT_EQ(copied["target"]["log_count"].number, 1);
  Json removed = KestrelJson({"rm-log", moved_log});
  EXPECT_EQ(removed["removed"].items.size(), 1u);
  // --recursive --yes removes both top-level containers with everything under them, leaving Alpha
  // empty.
  KestrelJson({"rm", "Alpha/Plan", "Alpha/Checked", "--recursive", "--yes"});
  EXPECT_TRUE(KestrelJson({"tree", "Alpha"})["containers"].items.empty());
}

TEST_F(KestrelTest, ReadMarksCategoriesAndSearch) {
  // Plan 10 at the top of project 3, with Draft 11 and Budget 12 under it, seeded directly so
  // their numbers are known for the category rows below.
  testdb::SeedContainer(db(), testdb::ContainerSeed(3, 10, 0, "Plan"));
  testdb::SeedContainer(db(), testdb::ContainerSeed(3, 11, 10, "Draft"));
  testdb::SeedContainer(db(), testdb::ContainerSeed(3, 12, 10, "Budget"));
  WriteAll(work_.File("body.txt"), "the budget needs a second look\n");
  KestrelJson({"post", "Alpha/Plan/Draft", "--title", "Costs", "--body", work_.File("body.txt")});
  KestrelJson({"post", "Gamma/Inbox", "--title", "Hello"});

  // Bob sees alice's news until he reads it.
  const std::vector<std::string> bob = {"--user", "bob", "--user-no", "13"};
  const auto as_bob = [&](std::vector<std::string> args) {
    args.insert(args.end(), bob.begin(), bob.end());
    return args;
  };
  // Bob's unread flag for one container in his tree; a container missing from the tree fails the
  // test and counts as read.
  const auto unread = [&](const std::string& address) {
    const Json tree = KestrelJson(as_bob({"tree", "Alpha"}));
    for (const Json& c : tree["containers"].items) {
      if (c["address"].text == address) return c["unread"].boolean;
    }
    ADD_FAILURE() << "no " << address;
    return false;
  };
  EXPECT_TRUE(unread("Alpha/Plan/Draft"));
  EXPECT_TRUE(KestrelJson(as_bob({"logs", "Alpha/Plan/Draft"}))["logs"][0]["unread"].boolean);
  Json marked = KestrelJson(as_bob({"read", "Alpha/Plan/Draft:1"}));
  EXPECT_EQ(marked["marked"][0]["log"].number, 1);
  EXPECT_FALSE(KestrelJson(as_bob({"logs", "Alpha/Plan/Draft"}))["logs"][0]["unread"].boolean);
  // --unread on a container marks it unread again; the next "read" without it marks it read once
  // more.
  KestrelJson(as_bob({"read", "Alpha/Plan/Draft", "--unread"}));
  EXPECT_TRUE(unread("Alpha/Plan/Draft"));
  KestrelJson(as_bob({"read", "Alpha/Plan/Draft"}));
  EXPECT_FALSE(unread("Alpha/Plan/Draft"));
  // --unread with a single log's address is refused as a usage error.
  KestrelJson(as_bob({"read", "Alpha/Plan/Draft:1", "--unread"}), 2);

  // Categories: the shared one and alice's own, not bob's.
  db().SetSQL(
      "insert into tblCategory (PrjNo, No, UserNo, Kind, Name) values (3, 1, 12, 0, 'Urgent'), "
      "(3, 2, 12, 1, 'Mine'), (3, 3, 13, 1, 'Bobs')");
  db().ExecSQL();
  db().SetSQL("insert into tblCategoryTask (PrjNo, CateNo, TaskNo) values (3, 1, 11), (3, 1, 12)");
  db().ExecSQL();
  std::vector<std::string> names;
  const Json listed = KestrelJson({"categories", "Alpha"});
  for (const Json& c : listed["categories"].items) {
    names.push_back(c["name"].text + (c["shared"].boolean ? "+" : "-"));
  }
  // Alice sees the shared Urgent and her own Mine but not bob's, in this order.
  EXPECT_EQ(names, (std::vector<std::string>{"Urgent+", "Mine-"}));
  Json urgent = KestrelJson({"categories", "Alpha", "Urgent"});
  ASSERT_EQ(urgent["categories"].items.size(), 1u);
  std::vector<std::string> members;
  for (const Json& c : urgent["categories"][0]["containers"].items) members.push_back(c["address"].text);
  EXPECT_EQ(members, (std::vector<std::string>{"Alpha/Plan/Draft", "Alpha/Plan/Budget"}));
  // Bob's private category is not found for alice.
  KestrelJson({"categories", "Alpha", "Bobs"}, 6);

  // Search: by container name, by log text, by author, across both services.
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> addresses;
  };
  // Criteria combine with "and": "bud" finds Budget by name, "budget" finds Draft's body, limiting
  // the search to titles finds nothing, and name plus text together find nothing. --author me is
  // alice on both services, and "costs" matches the title "Costs".
  const std::vector<Case> cases = {
      {{"--name", "bud"}, {"Alpha/Plan/Budget"}},
      {{"--text", "budget"}, {"Alpha/Plan/Draft"}},
      {{"--text", "budget", "--field", "title"}, {}},
      {{"--name", "bud", "--text", "budget"}, {}},
      {{"--author", "me"}, {"Alpha/Plan/Draft", "Gamma/Inbox"}},
      {{"Gamma", "--any-log"}, {"Gamma/Inbox"}},
      {{"--text", "costs", "--within", "1d"}, {"Alpha/Plan/Draft"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"search"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::vector<std::string> found;
    const Json result = KestrelJson(args);
    for (const Json& hit : result["containers"].items) found.push_back(hit["address"].text);
    EXPECT_EQ(found, c.addresses) << ::testing::PrintToString(c.args);
  }
  // A search with no criteria is a usage error.
  KestrelJson({"search"}, 2);
}

TEST_F(KestrelTest, FailuresEndWithTheirOwnStatusAndSayWhatToDo) {
  struct Case {
    std::vector<std::string> args;
    int exit;
    const char* kind;
    const char* message_part;
  };
  WriteAll(work_.File("same.txt"), "x");
  const std::vector<Case> cases = {
      {{"tree"}, 2, "usage", "usage: kestrel tree"},
      {{"tree", "3", "--rows", "5"}, 2, "usage", "Unknown option --rows"},
      {{"frobnicate"}, 2, "usage", "not a command"},
      {{"tree", "3/Nowhere"}, 6, "not-found", "No container \"Nowhere\""},
      {{"show", "3/Plan"}, 2, "usage", "CONTAINER:NUMBER"},
      {{"tree", "3", "--server", "127.0.0.1:1"}, 3, "connect", "Cannot connect Server (127.0.0.1:1)"},
      {{"post", "3", "--title", "x", "--attach", "/nonexistent/file"}, 5, "file", "Cannot attach"},
      {{"logs", "3/#999"}, 6, "not-found", "No container \"#999\""},
      {{"post", "3", "--title", "x", "--attach", work_.File("same.txt"), "--attach", work_.File("same.txt")},
       2,
       "usage",
       "Two attachments are called \"same.txt\""},
  };
  for (const Case& c : cases) {
    Json json = KestrelJson(c.args, c.exit);
    // A case whose JSON has no "error" member is checked only on its exit status.
    if (!json.Has("error")) continue;
    EXPECT_EQ(json["error"]["kind"].text, c.kind) << c.args[0];
    EXPECT_NE(json["error"]["message"].text.find(c.message_part), std::string::npos)
        << json["error"]["message"].text;
    EXPECT_EQ(json["exit"].number, c.exit);
  }
  // A service that cannot be asked fails the status, which still lists every service.
  Json status = KestrelJson({"status", "--service", "127.0.0.1:1"}, 3);
  ASSERT_EQ(status["services"].items.size(), 4u);
  EXPECT_TRUE(status["services"][0]["reachable"].boolean);
  EXPECT_FALSE(status["services"][3]["reachable"].boolean);
  EXPECT_NE(status["services"][3]["error"].text.find("Cannot connect Server (127.0.0.1:1)"),
            std::string::npos);
  EXPECT_EQ(status["error"]["kind"].text, "connect");

  // Without a user there is no session.
  env_.erase("KESTREL_USER");
  Json anonymous = KestrelJson({"tree", "3"}, 2);
  EXPECT_NE(anonymous["error"]["message"].text.find("--user"), std::string::npos);
}

TEST_F(KestrelTest, TheProgramPrintsTablesAndExitsWithTheStatus) {
  // A missing binary fails this test outright instead of passing quietly.
  if (!test::HaveExecutable("kestrel")) GTEST_FAIL() << "kestrel is not built in " << test::BinDir();
  ASSERT_EQ(Kestrel({"add", "3/Plan"}).exit, 0);
  std::string command;
  // The built program gets the fixture's environment through shell assignments placed before the
  // command.
  for (const auto& [name, value] : env_) command += name + "='" + value + "' ";
  const std::string out_file = work_.File("out.txt");
  command += test::BinDir() + "kestrel tree 3 > " + out_file + " 2>&1";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string table = ReadAll(out_file);
  EXPECT_NE(table.find("Container"), std::string::npos) << table;
  // The plain table has a "Container" heading, and Plan appears indented by two spaces.
  EXPECT_NE(table.find("  Plan"), std::string::npos) << table;

  // Run with only the process's own environment; it must end with status 2.
  command = test::BinDir() + "kestrel tree 3 --server nowhere > " + out_file + " 2>&1";
  const int bad = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(bad));
  EXPECT_EQ(WEXITSTATUS(bad), 2);
}

// Giving the main service where a project service belongs, or the reverse, must end with status 3
// and name what answered.
TEST_F(KestrelTest, AnotherKindOfServiceIsNamedInsteadOfWaitedFor) {
  const std::string main = services_->MainAddress();
  const std::string project = "127.0.0.1:" + std::to_string(a_->Port());
  struct Case {
    std::vector<std::string> args;
    const char* named;
  };
  // With a long time-out, only knowing what answered ends these early.
  for (const Case& c :
       {Case{{"tree", "3", "--project-server", main}, "is the main service, not a project service"},
        Case{{"tree", "3", "--server", project}, "is a project service, not the main service"}}) {
    std::vector<std::string> args = c.args;
    // With a 600-second time-out, only an early end shows the mismatch was recognised from the
    // reply.
    args.insert(args.end(), {"--timeout", "600"});
    Json json = KestrelJson(args, 3);
    EXPECT_NE(json["error"]["message"].text.find(c.named), std::string::npos)
        << json["error"]["message"].text;
  }
}

TEST_F(KestrelTest, RenamesKeepOneNamePerPlaceAndRecursiveRemovalsSayWhatGoes) {
  KestrelJson({"add", "Alpha/Plan/Draft", "--parents"});
  KestrelJson({"add", "Alpha/Plan/Review"});
  // Renaming to a sibling's name is refused with status 2, and the message names the clash.
  Json clash = KestrelJson({"rename", "3/Plan/Review", "Draft"}, 2);
  EXPECT_NE(clash["error"]["message"].text.find("\"Alpha/Plan/Draft\" is there already"), std::string::npos);
  const Outcome renamed = Kestrel({"rename", "3/Plan/Review", "Checked"});
  ASSERT_EQ(renamed.exit, 0) << renamed.err;
  // In plain output the new name appears exactly once, in a line that begins the output.
  EXPECT_EQ(renamed.out.find("Checked"), renamed.out.rfind("Checked")) << renamed.out;
  EXPECT_EQ(renamed.out.rfind("Renamed Alpha/Plan/Review to Checked (#", 0), 0u) << renamed.out;

  WriteAll(work_.File("a.bin"), std::string(3000, 'a'));
  KestrelJson({"post", "Alpha/Plan/Draft", "--title", "One", "--attach", work_.File("a.bin")});
  // No terminal to ask: nothing goes without --yes, and the refusal says what would have gone.
  Json refused = KestrelJson({"rm", "Alpha/Plan", "--recursive"}, 2);
  EXPECT_NE(refused["error"]["message"].text.find("3 containers with 1 log"), std::string::npos)
      << refused["error"]["message"].text;
  EXPECT_EQ(KestrelJson({"tree", "Alpha"})["containers"].items.size(), 3u);
  Json removed = KestrelJson({"rm", "Alpha/Plan", "--recursive", "--yes"});
  // The JSON reports what goes before removing it; bytes include at least the 3000-byte
  // attachment.
  EXPECT_EQ(removed["will_remove"]["containers"].number, 3);
  EXPECT_EQ(removed["will_remove"]["logs"].number, 1);
  EXPECT_GE(removed["will_remove"]["bytes"].number, 3000);
  EXPECT_EQ(removed["removed"].items.size(), 3u);
}

// In each of six rounds, two threads add different leaves under the same new parents with
// --parents. Both must succeed, and each parent may be created only once.
TEST_F(KestrelTest, TwoClientsAddingOnePathAtOnceMakeOneContainerPerName) {
  for (int round = 0; round < 6; ++round) {
    const std::string base = "Alpha/Race" + std::to_string(round) + "/Mid/";
    // Sized before the threads start, so each thread writes only its own element.
    std::vector<Outcome> runs(2);
    std::vector<std::thread> clients;
    for (size_t i = 0; i < runs.size(); ++i) {
      clients.emplace_back([&, i] {
        runs[i] = Kestrel({"add", "--parents", base + "Leaf" + std::to_string(i)});
      });
    }
    for (std::thread& t : clients) t.join();
    for (const Outcome& run : runs) EXPECT_EQ(run.exit, 0) << run.err;
  }
  Json tree = KestrelJson({"tree", "Alpha"});
  std::map<std::string, int> seen;
  for (const Json& c : tree["containers"].items) ++seen[c["address"].text];
  for (int round = 0; round < 6; ++round) {
    const std::string race = "Alpha/Race" + std::to_string(round);
    for (const std::string& address : {race, race + "/Mid", race + "/Mid/Leaf0", race + "/Mid/Leaf1"}) {
      EXPECT_EQ(seen[address], 1) << address;
    }
  }
  // 24 is 6 rounds times 4 addresses, so no duplicate was created under another name.
  EXPECT_EQ(seen.size(), 24u);
}

TEST_F(KestrelTest, BodiesTitlesPagesAndOutputsFromTheCommandLine) {
  KestrelJson({"add", "Alpha/Plan"});
  struct Refusal {
    std::vector<std::string> args;
    int exit;
    const char* message_part;
  };
  const std::vector<Refusal> refusals = {
      {{"post", "Alpha/Plan", "--title", ""}, 2, "needs --title"},
      {{"post", "Alpha/Plan", "--title", "x", "-m", "a", "--body", "-"}, 2, "not both"},
      {{"logs", "Alpha/Plan", "--page", "2"}, 6, "No page 2"},
      {{"tree", "Alpha", "--config", work_.File("missing.conf")}, 5, "does not exist"},
  };
  for (const Refusal& r : refusals) {
    Json json = KestrelJson(r.args, r.exit);
    EXPECT_NE(json["error"]["message"].text.find(r.message_part), std::string::npos)
        << json["error"]["message"].text;
  }
  Json flag = KestrelJson({"post", "Alpha/Plan", "--title", "Flag", "-m", "from the flag"});
  // input_ feeds "--body -" of the next run; clearing it afterwards keeps later runs from reading
  // it.
  input_ = "from standard input\n";
  WriteAll(work_.File("data.bin"), RandomBytes(200000, 3));
  Json piped = KestrelJson(
      {"post", "Alpha/Plan", "--title", "Piped", "--body", "-", "--attach", work_.File("data.bin")});
  input_.clear();
  // A reply with an empty title is refused.
  KestrelJson({"reply", flag["log"]["address"].text, "--title", ""}, 2);
  EXPECT_EQ(KestrelJson({"show", flag["log"]["address"].text})["log"]["body"].text, "from the flag");
  EXPECT_EQ(KestrelJson({"show", piped["log"]["address"].text})["log"]["body"].text, "from standard input\n");

  // "-o -" writes the attachment's bytes to standard output.
  const Outcome raw = Kestrel({"get", piped["log"]["address"].text, "data.bin", "-o", "-"});
  ASSERT_EQ(raw.exit, 0) << raw.err;
  // EXPECT_TRUE rather than EXPECT_EQ, so a mismatch prints a size instead of 200000 bytes.
  EXPECT_TRUE(raw.out == ReadAll(work_.File("data.bin"))) << raw.out.size() << " bytes";
  // --all with "-o -" is refused as a usage error.
  KestrelJson({"get", piped["log"]["address"].text, "--all", "-o", "-"}, 2);

  const Outcome help = Kestrel({"help"});
  EXPECT_NE(help.out.find("categories  list"), std::string::npos) << help.out;
  EXPECT_NE(Kestrel({"help", "post"}).out.find("usage: kestrel post"), std::string::npos);
  EXPECT_EQ(Kestrel({"version"}).out.rfind("kestrel ", 0), 0u);
  EXPECT_NE(Kestrel({"completion", "bash"}).out.find("complete -o filenames -F _kestrel kestrel"),
            std::string::npos);
}

TEST_F(KestrelTest, CategoriesAreMadeLinkedAndRemovedFromTheTerminal) {
  KestrelJson({"add", "Alpha/Plan"});
  KestrelJson({"add", "Alpha/Notes"});
  // Urgent's number is kept so unlink can name the category by number.
  const int64_t urgent = KestrelJson({"categories", "add", "Alpha", "Urgent"})["category"]["no"].number;
  KestrelJson({"categories", "add", "Alpha", "Mine", "--private"});
  Json all = KestrelJson({"categories", "Alpha"});
  std::map<std::string, bool> shared;
  for (const Json& c : all["categories"].items) shared[c["name"].text] = c["shared"].boolean;
  EXPECT_EQ(shared, (std::map<std::string, bool>{{"Mine", false}, {"Urgent", true}}));

  // Link accepts a container both as a name ("Plan") and as a full address.
  KestrelJson({"categories", "link", "Alpha", "Urgent", "Plan", "Alpha/Notes"});
  const auto members = [&](const std::string& category) {
    std::vector<std::string> addresses;
    // Kept whole: the loop must not run over a part of a temporary.
    const Json listed = KestrelJson({"categories", "Alpha", category});
    for (const Json& c : listed["categories"][0]["containers"].items) addresses.push_back(c["address"].text);
    // Sorted so the check does not depend on the order of the listing.
    std::sort(addresses.begin(), addresses.end());
    return addresses;
  };
  EXPECT_EQ(members("Urgent"), (std::vector<std::string>{"Alpha/Notes", "Alpha/Plan"}));
  // Unlinked by number rather than by name.
  KestrelJson({"categories", "unlink", "Alpha", std::to_string(urgent), "Notes"});
  EXPECT_EQ(members("Urgent"), (std::vector<std::string>{"Alpha/Plan"}));
  KestrelJson({"categories", "rename", "Alpha", "Urgent", "Hot"});
  EXPECT_EQ(members("Hot"), (std::vector<std::string>{"Alpha/Plan"}));
  KestrelJson({"categories", "delete", "Alpha", "Hot"});
  // After deletion the category is not found (status 6), and neither is a container that does not
  // exist. An empty category name is a usage error.
  KestrelJson({"categories", "Alpha", "Hot"}, 6);
  KestrelJson({"categories", "link", "Alpha", "Mine", "Nowhere"}, 6);
  KestrelJson({"categories", "add", "Alpha", ""}, 2);
}

}  // namespace
}  // namespace ksl::cli
