// The client's parts that need no service: arguments, settings and the
// configuration file, addresses and their resolution in a tree, JSON text,
// tables and the progress line.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <sstream>

#include "cli/args.h"
#include "cli/errors.h"
#include "cli/json.h"
#include "cli/kestrel.h"
#include "cli/output.h"
#include "cli/settings.h"
#include "cli/tree.h"
#include "json_value.h"
#include "support/temp_dir.h"

namespace ksl::cli {
namespace {

// Runs `body` and returns the exit code of the CliError it throws (kOk when none).
template <typename Fn>
ExitCode CodeOf(Fn body) {
  try {
    body();
  } catch (const CliError& e) {
    // Only CliError is caught here, so any other exception leaves CodeOf and fails the test that
    // called it.
    return e.Code();
  }
  return ExitCode::kOk;
}

TEST(Endpoint, ParsesHostAndPortOnly) {
  // An empty expected text means parsing must fail. A bare IPv6 address needs brackets, the host
  // must not be empty, and the port must be all digits within 1..65535.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"127.0.0.1:10102", "127.0.0.1:10102"},
      {"server.local:1", "server.local:1"},
      {"[::1]:10101", "[::1]:10101"},
      {"::1:10101", ""},
      {"host", ""},
      {"host:", ""},
      {":80", ""},
      {"host:0", ""},
      {"host:65536", ""},
      {"host:12a", ""},
  };
  for (const auto& [text, expected] : cases) {
    const std::optional<Endpoint> parsed = ParseEndpoint(text);
    // On success Text() gives back the input unchanged, so one comparison checks both the accepted
    // and the refused cases.
    EXPECT_EQ(parsed ? parsed->Text() : "", expected) << text;
  }
}

TEST(Args, OptionsInEveryFormAndTheirMistakes) {
  // Judging by the uses below, "attach" may repeat and collects every value, "all" takes no value,
  // and "output" can also be given as -o.
  const std::vector<OptionDef> defs = {
      {"title", true}, {"attach", true, true}, {"all", false}, {"output", true, false, 'o'}};
  // The "--" ends option parsing, so "--odd" that follows it lands among the positional words.
  const ParsedArgs parsed = ParseArgs(
      {"A/B:1", "--title=T", "--attach", "x", "--attach", "y", "-o", "dir", "--all", "--", "--odd"}, defs);
  EXPECT_EQ(parsed.positional, (std::vector<std::string>{"A/B:1", "--odd"}));
  EXPECT_EQ(parsed.Value("title"), "T");
  EXPECT_EQ(parsed.Values("attach"), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(parsed.Value("output"), "dir");
  EXPECT_TRUE(parsed.Has("all"));

  // These are, in order: an unknown option, a missing value, a value given to a flag, a
  // single-value option given twice, and an unknown short letter.
  const std::vector<std::vector<std::string>> wrong = {
      {"--nope"}, {"--title"}, {"--all=yes"}, {"--title", "a", "--title", "b"}, {"-x"},
  };
  for (const auto& args : wrong) {
    EXPECT_EQ(CodeOf([&] { ParseArgs(args, defs); }), ExitCode::kUsage) << args[0];
  }
  // FindCommand skips global options and their values. Here "--server" consumes "h:1" and "--json"
  // stands alone, so the command word "tree" sits at index 3.
  EXPECT_EQ(FindCommand({"--server", "h:1", "--json", "tree", "A"}, {{"server", true}, {"json", false}}), 3);
  EXPECT_EQ(CodeOf([&] {
              // The value 0 falls outside the bounds passed to Number, which is reported as a
              // usage error rather than clamped.
              ParseArgs({"--page", "0"}, {{"page", true}}).Number("page", 1, 1, 9);
            }),
            ExitCode::kUsage);
}

class SettingsTest : public ::testing::Test {
 protected:
  // The lambda captures this and reads env_ at call time, so entries added after Env() is called
  // are still seen.
  EnvFn Env() {
    return [this](const std::string& name) -> std::optional<std::string> {
      const auto it = env_.find(name);
      return it == env_.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
  }
  // Every call rewrites the same "config" file. chmod runs after the write so the test sets the
  // exact mode, whatever the umask gave the new file.
  std::string WriteConfig(const std::string& text, mode_t mode) {
    const std::string path = dir_.File("config");
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
    env_["KESTREL_CONFIG"] = path;
    return path;
  }

  test::TempDir dir_;
  std::map<std::string, std::string> env_;
};

TEST_F(SettingsTest, FlagsWinOverTheEnvironmentWhichWinsOverTheFile) {
  WriteConfig(
      "# mine\nserver = file:1\nproject-server = file:2\nuser = fileuser\nuser-no = 5\n"
      "services = up:10105, [::1]:10103\n",
      0600);
  env_["KESTREL_PROJECT_SERVER"] = "env:2";
  env_["KESTREL_USER"] = "envuser";
  SettingFlags flags;
  flags.user = "flaguser";
  // The main server comes from the file because nothing overrides it. The project server comes
  // from the environment over the file, and the user from the flag over both. The timeout falls
  // back to 60.
  const Settings s = ResolveSettings(flags, Env());
  EXPECT_TRUE(s.config_found);
  EXPECT_EQ(s.main.Text(), "file:1");
  EXPECT_EQ(s.project.Text(), "env:2");
  EXPECT_EQ(s.user_id, "flaguser");
  EXPECT_EQ(s.user_no, 5);
  EXPECT_EQ(s.timeout_s, 60);
  ASSERT_EQ(s.services.size(), 2u);
  EXPECT_EQ(s.services[1].Text(), "[::1]:10103");
}

TEST_F(SettingsTest, AFileOthersCanChangeOrThatIsDamagedIsRefused) {
  struct Case {
    const char* text;
    mode_t mode;
    ExitCode code;
  };
  // A group- or world-writable file is refused with kLocalFile, while world-readable 0644 is
  // accepted. An unknown key, a line without "=", a negative user number, a server without a port,
  // a zero timeout or a service without a port is a usage error.
  const std::vector<Case> cases = {
      {"user = a\n", 0600, ExitCode::kOk},        {"user = a\n", 0644, ExitCode::kOk},
      {"user = a\n", 0620, ExitCode::kLocalFile}, {"user = a\n", 0602, ExitCode::kLocalFile},
      {"password = x\n", 0600, ExitCode::kUsage}, {"just words\n", 0600, ExitCode::kUsage},
      {"user-no = -3\n", 0600, ExitCode::kUsage}, {"server = nohost\n", 0600, ExitCode::kUsage},
      {"timeout = 0\n", 0600, ExitCode::kUsage},  {"services = a:1, b\n", 0600, ExitCode::kUsage},
  };
  for (const Case& c : cases) {
    WriteConfig(c.text, c.mode);
    EXPECT_EQ(CodeOf([&] { ResolveSettings({}, Env()); }), c.code) << c.text << " mode " << c.mode;
  }
  // A configuration path that does not exist is not an error; config_found is simply false.
  env_["KESTREL_CONFIG"] = dir_.File("absent");
  EXPECT_FALSE(ResolveSettings({}, Env()).config_found);
  env_.erase("KESTREL_CONFIG");
  env_["HOME"] = "/home/someone";
  // With KESTREL_CONFIG gone and an empty first argument, the path is built from XDG_CONFIG_HOME
  // when set, otherwise from HOME plus ".config".
  EXPECT_EQ(ConfigPath("", Env()), "/home/someone/.config/kestrel/config");
  env_["XDG_CONFIG_HOME"] = "/xdg";
  EXPECT_EQ(ConfigPath("", Env()), "/xdg/kestrel/config");
}

TEST(Addresses, ContainersAndLogsSplit) {
  // The first segment is the project and the rest is the container path; the trailing slash adds
  // no empty step.
  const ContainerAddress a = SplitContainerAddress("Alpha/Plan/Draft/");
  EXPECT_EQ(a.project, "Alpha");
  EXPECT_EQ(a.path, (std::vector<std::string>{"Plan", "Draft"}));
  EXPECT_TRUE(SplitContainerAddress("7").path.empty());
  // Refused: an empty address, a lone slash, an empty step between slashes, and a leading slash
  // with no project.
  for (const char* bad : {"", "/", "Alpha//Draft", "/Alpha"}) {
    EXPECT_EQ(CodeOf([&] { SplitContainerAddress(bad); }), ExitCode::kUsage) << bad;
  }
  // The split happens at the last colon, so the container part may itself hold a colon followed by
  // a space.
  const LogAddress log = SplitLogAddress("Alpha/Plan: x:12");
  EXPECT_EQ(log.container, "Alpha/Plan: x");
  EXPECT_EQ(log.log, 12);
  // The log part must be present and be a positive integer with nothing after it, and the
  // container part must not be empty.
  for (const char* bad : {"Alpha/Plan", "Alpha/Plan:", "Alpha:0", ":3", "Alpha:-1", "Alpha:1x"}) {
    EXPECT_EQ(CodeOf([&] { SplitLogAddress(bad); }), ExitCode::kUsage) << bad;
  }
}

// A SUB_PRJ_GET_INFO reply holding the given containers (number, parent, order, name).
TStreamData TreeReply(const std::vector<std::tuple<int32_t, int32_t, int32_t, std::string>>& rows) {
  TTaskInfoData project;
  project.Name = "Alpha";
  TStreamData info;
  project.WriteToStream(info);
  TStreamData list;
  // The count is written ahead of the task records it counts, inside the same stream.
  list.WriteInteger("CNT", static_cast<int32_t>(rows.size()));
  for (const auto& [no, parent, order, name] : rows) {
    TTaskInfoData task;
    task.No = no;
    task.TreeParent = parent;
    task.TreeOrder = order;
    task.Name = name;
    task.WriteToStream(list);
  }
  TStreamData users;
  users.WriteInteger(0);
  TStreamData block;
  block.WriteStream("PrjInfo", info);
  block.WriteStream("USERS", users);
  block.WriteStream("TASKS", list);
  TStreamData params;
  params.WriteDateTime("NOW", DateTime::Now());
  params.WriteStream("TASKS", block);
  return params;
}

TEST(ProjectTreeTest, PathsFollowParentsAndOrders) {
  // The rows are deliberately out of order, and container 30 names a parent, 99, that no row
  // defines.
  TStreamData reply = TreeReply({{11, 10, 2, "Draft"},
                                 {10, 0, 1, "Plan"},
                                 {12, 10, 1, "Brief"},
                                 {20, 0, 0, "2024"},
                                 {30, 99, 0, "Orphan"}});
  const ProjectTree tree = ProjectTree::Decode(reply);
  std::vector<std::string> shown;
  for (const auto& [no, depth] : tree.InDisplayOrder())
    shown.push_back(std::to_string(depth) + tree.Address(no));
  // Top-level containers come out at depth 1, sorted by order, and the orphan is shown at the top
  // level. Children follow their parent by their own order, so Brief (order 1) precedes Draft
  // (order 2).
  EXPECT_EQ(shown, (std::vector<std::string>{"1Alpha/2024", "1Alpha/Orphan", "1Alpha/Plan",
                                             "2Alpha/Plan/Brief", "2Alpha/Plan/Draft"}));
  // Number 0 is the project root. Each path starts there, and each step is followed by its
  // separator, including the last.
  EXPECT_EQ(tree.NumbersPath(11), "0|10|11|");
  EXPECT_EQ(tree.NamesPath(11), "Alpha\\Plan\\Draft\\");
  EXPECT_EQ(tree.NumbersPath(0), "0|");
  EXPECT_EQ(tree.NamesPath(0), "Alpha\\");
}

TEST(ProjectTreeTest, NamesAndNumbersResolveOrSayWhy) {
  // Plan holds two containers named Draft and one named "11", and Notes holds a container named
  // "10".
  TStreamData reply = TreeReply({{10, 0, 1, "Plan"},
                                 {11, 10, 1, "Draft"},
                                 {12, 10, 2, "Draft"},
                                 {13, 10, 3, "11"},
                                 {14, 0, 2, "Notes"},
                                 {15, 14, 1, "10"}});
  const ProjectTree tree = ProjectTree::Decode(reply);
  struct Case {
    std::vector<std::string> path;
    int32_t no;  // -1: kNotFound
  };
  const std::vector<Case> cases = {
      {{}, 0},
      {{"Plan"}, 10},
      {{"#11"}, 11},            // a number anywhere below
      {{"Plan", "#12"}, 12},    // a number below the step before
      {{"Notes", "#11"}, -1},   // not below Notes
      {{"Plan", "Draft"}, -1},  // two of that name
      {{"Plan", "11"}, -1},     // number 11 and a container named "11"
      {{"Notes", "10"}, 15},    // "10" is not below Notes as a number, so the name
      {{"14", "#15"}, 15},
      {{"plan"}, -1},  // names are exact
      {{"Plan", "Nope"}, -1},
  };
  for (const Case& c : cases) {
    if (c.no < 0) {
      // Absence and ambiguity both surface as a CliError with kNotFound.
      EXPECT_EQ(CodeOf([&] { tree.Resolve(c.path, "x"); }), ExitCode::kNotFound)
          << ::testing::PrintToString(c.path);
    } else {
      EXPECT_EQ(tree.Resolve(c.path, "x"), c.no) << ::testing::PrintToString(c.path);
    }
  }
}

TEST(ProjectTreeTest, AReplyWithoutATreeIsRefused) {
  // A stream without the TASKS data makes Decode throw kFailed instead of returning an empty tree.
  TStreamData empty;
  EXPECT_EQ(CodeOf([&] { ProjectTree::Decode(empty); }), ExitCode::kFailed);
}

TEST(ProjectList, ProjectsByNumberOrName) {
  std::vector<ProjectEntry> list(4);
  list[0] = {3, 3, "Alpha", std::nullopt, true};
  list[1] = {4, 3, "alpha", std::nullopt, true};
  list[2] = {5, 5, "Beta", std::nullopt, true};
  list[3] = {6, 6, "beta", std::nullopt, true};
  // An exact name wins over a case-insensitive one: "beta" picks 6 even though "Beta" would also
  // match loosely. A numeric text picks by number, as "4" does.
  EXPECT_EQ(FindProject(list, "Alpha").no, 3);
  EXPECT_EQ(FindProject(list, "4").no, 4);
  EXPECT_EQ(FindProject(list, "beta").no, 6);
  EXPECT_EQ(CodeOf([&] { FindProject(list, "ALPHA"); }), ExitCode::kNotFound);  // two match loosely
  EXPECT_EQ(CodeOf([&] { FindProject(list, "Gamma"); }), ExitCode::kNotFound);
}

TEST(JsonText, EscapesAndAlwaysUtf8) {
  JsonWriter out;
  out.BeginObject()
      .Member("quote", "a\"b\\c\n\t\x01")
      .Member("utf8", "K\xC3\xA4se")
      .Member("latin1", "K\xE4se")
      .Key("list")
      .BeginArray()
      .Int(-5)
      .Bool(true)
      .Null()
      .BeginObject()
      .EndObject()
      .EndArray()
      .EndObject();
  EXPECT_EQ(out.Text(),
            "{\"quote\":\"a\\\"b\\\\c\\n\\t\\u0001\",\"utf8\":\"K\xC3\xA4se\",\"latin1\":\"K\xC3\xA4se\","
            "\"list\":[-5,true,null,{}]}");
  EXPECT_EQ(ToUtf8("\xF0\x9F\x98\x80"), "\xF0\x9F\x98\x80");
  // Each byte of an invalid sequence is re-encoded as a Latin-1 character: C0 becomes C3 80, and
  // 80 becomes C2 80.
  EXPECT_EQ(ToUtf8("\xC0\x80"), "\xC3\x80\xC2\x80");  // an overlong form is not UTF-8
  EXPECT_EQ(ToUtf8("\xE2\x82"), "\xC3\xA2\xC2\x82");  // cut short
}

TEST(Output, TablesAlignByCharactersAndProgressTellsTheRest) {
  Table table({"Name", "No"});
  table.AddRow({"K\xC3\xA4se", "1"});
  table.AddRow({"Bread", "22"});
  std::ostringstream out;
  table.Print(out);
  // Widths count characters, not bytes: "Käse" is five bytes but four characters, so it gets three
  // spaces, like "Name", to reach the five of "Bread" plus a two-space gap. The last column is
  // left-aligned and not padded.
  EXPECT_EQ(out.str(), "Name   No\nK\xC3\xA4se   1\nBread  22\n");

  // Stored text cannot drive the terminal: escape sequences, C1 controls and
  // carriage returns do not reach it.
  Table evil({"Title"});
  evil.AddRow({"x\x1b]0;owned\x07\ry"});
  std::ostringstream shown;
  evil.Print(shown);
  // In a table cell, ESC, BEL and the carriage return each become "?".
  EXPECT_EQ(shown.str(), "Title\nx?]0;owned??y\n");
  // StripControls turns CR LF into LF, replaces ESC and the two-byte C1 character C2 9B with a
  // single "?" each, and keeps tab and valid UTF-8.
  EXPECT_EQ(StripControls("a\r\nb\x1b[2Jc\xC2\x9B"
                          "d\xC3\xA4\te"),
            "a\nb?[2Jc?d\xC3\xA4\te");
  EXPECT_EQ(Printable("K\xE4se\x1b\n", true), "K\xC3\xA4se?\n");

  EXPECT_EQ(FormatBytes(1023), "1023 B");
  // Below 1024 the size is a whole number of bytes; above that, one decimal in binary units: 1536
  // / 1024 = 1.5 KiB.
  EXPECT_EQ(FormatBytes(1536), "1.5 KiB");
  EXPECT_EQ(FormatBytes(10LL * 1024 * 1024), "10.0 MiB");
  // 5 MiB of 10 MiB after 2 s fills 12 of 24 cells and shows 2.5 MiB/s. The remaining 5 MiB at
  // that rate gives 0:02 left.
  EXPECT_EQ(ProgressLine("a.bin", 5 * 1024 * 1024, 10 * 1024 * 1024, 2.0),
            "a.bin [############------------]  50%  5.0 MiB/10.0 MiB  2.5 MiB/s  0:02 left");
  // A finished transfer shows the elapsed time as "total", 61 s as 1:01. The rate 100 / 61 ≈ 1.64
  // is shown as 1 B/s, its fraction dropped.
  EXPECT_EQ(ProgressLine("a.bin", 100, 100, 61.0),
            "a.bin [########################] 100%  100 B/100 B  1 B/s  1:01 total");

  // Not a terminal: nothing is drawn, and no callback is made.
  std::ostringstream err;
  Progress quiet(err, false, "x");
  // An empty ProgressFn tells the caller there is nothing to report to.
  EXPECT_FALSE(static_cast<bool>(quiet.Callback()));
}

TEST(Output, TheBarAppearsOnlyAfterAMomentAndEndsItsLine) {
  auto now = std::chrono::steady_clock::time_point{};
  std::ostringstream err;
  {
    // The last argument replaces the clock, so the test moves time by hand from the zero time
    // point.
    Progress progress(err, true, "f", [&] { return now; });
    ProgressFn callback = progress.Callback();
    bool cancel = false;
    now += std::chrono::milliseconds(400);
    callback(cancel, 10, 100);
    EXPECT_EQ(err.str(), "") << "a short transfer prints nothing";
    now += std::chrono::milliseconds(200);
    callback(cancel, 20, 100);
    // At 600 ms: 20 of 100 fills 4.8 cells, shown as 4. The rate 20 B / 0.6 s is 33 B/s, and the
    // remaining 80 B at that rate is 2.4 s, shown as 0:02. The line starts with CR and ends with
    // ESC[K to clear the rest of the old line.
    EXPECT_EQ(err.str(), "\rf [####--------------------]  20%  20 B/100 B  33 B/s  0:02 left\x1b[K");
    now += std::chrono::milliseconds(50);
    callback(cancel, 30, 100);  // too soon to redraw
    now += std::chrono::milliseconds(50);
    callback(cancel, 100, 100);  // the end is always drawn
    EXPECT_FALSE(cancel);
  }
  // Leaving the scope destroys the Progress, which is what ends the bar's line with the newline
  // checked below.
  const std::string drawn = err.str();
  EXPECT_EQ(drawn.back(), '\n');
  // The two draws are the one at 600 ms and the final one; the redraw only 50 ms after the 600 ms
  // draw was skipped.
  EXPECT_EQ(std::count(drawn.begin(), drawn.end(), '\r'), 2) << "drawn twice";
}

TEST(Help, EveryCommandHasHelpAndBadUsageIsStatusTwo) {
  // This environment answers every lookup with nothing, so no configuration file or variable takes
  // part.
  const EnvFn no_env = [](const std::string&) { return std::optional<std::string>(); };
  for (const char* command :
       {"status", "projects", "tree", "add", "mv", "rename", "rm", "logs", "show", "post", "reply", "get",
        "rm-log", "mv-log", "cp-log", "read", "categories", "search"}) {
    std::ostringstream out;
    std::ostringstream err;
    Io io{out, err, false};
    // Help for any command goes to out and exits 0, even though no server is configured.
    EXPECT_EQ(RunKestrel({command, "--help"}, no_env, io), 0) << command;
    EXPECT_NE(out.str().find(std::string("usage: kestrel ") + command), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("Exit status:"), std::string::npos);
  }
  std::ostringstream out;
  std::ostringstream err;
  Io io{out, err, false};
  // rename with a single argument is a usage error and exits 2. With --json the error is reported
  // on out as an object naming the command and the kind "usage", with a null result.
  EXPECT_EQ(RunKestrel({"--json", "rename", "A/B"}, no_env, io), 2);
  const test::Json json = test::ParseJson(out.str());
  EXPECT_FALSE(json["ok"].boolean);
  EXPECT_EQ(json["command"].text, "rename");
  EXPECT_EQ(json["error"]["kind"].text, "usage");
  EXPECT_TRUE(json["error"]["result"].IsNull());
}

}  // namespace
}  // namespace ksl::cli
