// Named-parameter parsing, script splitting and "DBH" parsing: no server needed.
#include "db/sqltext.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "db/dbcontrol.h"

namespace ksl {
namespace {

// One case: a label that names the test, the input SQL, the expected text with placeholders, and
// the parameter names in order of appearance.
struct ParamCase {
  const char* label;
  const char* sql;
  const char* text;
  std::vector<std::string> names;
};

// Makes gtest print a failing case as its SQL instead of as raw bytes.
void PrintTo(const ParamCase& c, std::ostream* os) { *os << c.sql; }

class ParseSqlParamsTest : public ::testing::TestWithParam<ParamCase> {};

TEST_P(ParseSqlParamsTest, ReplacesOnlyParametersOutsideQuotesAndComments) {
  const ParamCase& c = GetParam();
  // Each :NAME outside quotes and comments becomes ?, and its name is recorded upper-cased, once
  // for every occurrence.
  const ParsedSql parsed = ParseSqlParams(c.sql);
  EXPECT_EQ(parsed.text, c.text);
  EXPECT_EQ(parsed.names, c.names);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseSqlParamsTest,
    ::testing::Values(
        ParamCase{"Plain",
                  "select Max(No) from tbltask where PrjNo=:PRJNO",
                  "select Max(No) from tbltask where PrjNo=?",
                  {"PRJNO"}},
        // Names compare case-insensitively and may repeat.
        ParamCase{"CaseAndRepeats",
                  "update t set a=:ClASSID, b=:classid where c=(:INC)",
                  "update t set a=?, b=? where c=(?)",
                  {"CLASSID", "CLASSID", "INC"}},
        ParamCase{"MixedCaseName", "and :OrdNo <= TreeOrder", "and ? <= TreeOrder", {"ORDNO"}},
        ParamCase{"NameCharacters", "values (:NO,:NAME_2,:_X)", "values (?,?,?)", {"NO", "NAME_2", "_X"}},
        // Quoted text is left alone, with doubled and backslash-escaped quotes.
        ParamCase{"QuotedKinds",
                  "where a=':X' and b=\":Y\" and `c:Z`=:W",
                  "where a=':X' and b=\":Y\" and `c:Z`=?",
                  {"W"}},
        ParamCase{"DoubledQuote", "where a='it''s :X' and b=:B", "where a='it''s :X' and b=?", {"B"}},
        ParamCase{"BackslashQuote", "where a='x\\' :X' and b=:B", "where a='x\\' :X' and b=?", {"B"}},
        ParamCase{"DoubledDoubleQuote",
                  "where a=\"say \"\":X\"\"\" and b=:B",
                  "where a=\"say \"\":X\"\"\" and b=?",
                  {"B"}},
        // Comments of the three kinds.
        ParamCase{"DashComment", "select 1 -- :X\n, :B", "select 1 -- :X\n, ?", {"B"}},
        ParamCase{"HashComment", "select 1 # :X\n, :B", "select 1 # :X\n, ?", {"B"}},
        ParamCase{"BlockComment", "select /* :X */ :B", "select /* :X */ ?", {"B"}},
        // "--" without a blank after it is arithmetic, not a comment.
        ParamCase{"DoubleMinus", "select 5--:B", "select 5--?", {"B"}},
        // Not parameters: assignment, time literals, a colon before a digit.
        ParamCase{
            "NotParameters", "set @a := 1, @b = '10:30:00' + :1", "set @a := 1, @b = '10:30:00' + :1", {}},
        // Unterminated quotes and comments run to the end.
        ParamCase{"OpenQuote", "select ':X", "select ':X", {}},
        ParamCase{"OpenComment", "select /* :X", "select /* :X", {}}),
    [](const ::testing::TestParamInfo<ParamCase>& param_info) {
      // The label becomes the test name's suffix, so labels must be unique and hold only letters,
      // digits and underscores.
      return std::string(param_info.param.label);
    });

TEST(SplitSqlStatementsTest, SplitsAtSemicolonsOutsideQuotesAndComments) {
  // Semicolons inside the three comments, in the quoted default and in the double-quoted value
  // must not split the script.
  const std::string script =
      "-- header; with a semicolon\n"
      "SET NAMES latin1;\n\n"
      "CREATE TABLE t (\n  a INT, -- note; here\n  b VARCHAR(5) DEFAULT ';'\n) ENGINE=InnoDB;\n"
      "/* block; comment */\n"
      "insert into t values (1, \"x;y\");\n"
      "-- trailing comment only\n";
  // Statements come back without their semicolon and the whitespace around it, each keeping the
  // comments that come before it; a tail that holds only a comment is dropped.
  const std::vector<std::string> expected = {
      "-- header; with a semicolon\nSET NAMES latin1",
      "CREATE TABLE t (\n  a INT, -- note; here\n  b VARCHAR(5) DEFAULT ';'\n) ENGINE=InnoDB",
      "/* block; comment */\ninsert into t values (1, \"x;y\")",
  };
  EXPECT_EQ(SplitSqlStatements(script), expected);
  // Pieces that are blank or hold only a comment give no statements.
  EXPECT_TRUE(SplitSqlStatements(" ;\n-- nothing\n;").empty());
  // A last statement with no semicolon is still returned.
  EXPECT_EQ(SplitSqlStatements("select 1"), std::vector<std::string>{"select 1"});
}

TEST(SqlDateLiteralTest, IsFourteenDigitsInDoubleQuotes) {
  // The milliseconds are dropped: the literal runs from year to second, 2011 12 01 09 15 02.
  EXPECT_EQ(SqlDateLiteral(DateTime::FromParts(2011, 12, 1, 9, 15, 2, 999)), "\"20111201091502\"");
  // A default DateTime still yields a full fourteen-digit literal.
  EXPECT_EQ(SqlDateLiteral(DateTime{}), "\"18991230000000\"");
}

struct HostCase {
  const char* label;
  const char* dbh;
  // Expected host, port and socket path, with port 0 where the string gives none.
  DbAddress address;
};

void PrintTo(const HostCase& c, std::ostream* os) { *os << c.dbh; }

class ParseDbHostTest : public ::testing::TestWithParam<HostCase> {};

TEST_P(ParseDbHostTest, SplitsHostPortAndSocket) {
  // ParseDbHost splits a host string into host, port and socket path.
  EXPECT_EQ(ParseDbHost(GetParam().dbh), GetParam().address);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, ParseDbHostTest,
    ::testing::Values(HostCase{"Localhost", "localhost", {"localhost", 0, ""}},
                      HostCase{"Name", "db.example.org", {"db.example.org", 0, ""}},
                      HostCase{"HostPort", "127.0.0.1:3307", {"127.0.0.1", 3307, ""}},
                      HostCase{"Socket", "/run/mysqld/mysqld.sock", {"", 0, "/run/mysqld/mysqld.sock"}},
                      HostCase{"BracketedV6", "[::1]:3306", {"::1", 3306, ""}},
                      HostCase{"BareV6", "::1", {"::1", 0, ""}}),
    [](const ::testing::TestParamInfo<HostCase>& param_info) { return std::string(param_info.param.label); });

TEST(ParseDbHostTest, RefusesBadPorts) {
  // An empty string, a missing, zero, too large or non-numeric port, and bad brackets must all
  // throw DbError.
  for (const char* dbh : {"", "host:", "host:0", "host:65536", "host:12x", "[::1]x", "[::1"}) {
    EXPECT_THROW(ParseDbHost(dbh), DbError) << dbh;
  }
}

TEST(ParseDbHostsTest, SplitsAListOfHostsAndRefusesEmptyOrBadEntries) {
  // Each comma-separated entry is parsed like a single host, and the list keeps the order of the
  // entries.
  EXPECT_EQ(ParseDbHosts("10.0.0.5:3307,db2:3308,[::1]:3309"),
            (std::vector<DbAddress>{{"10.0.0.5", 3307, ""}, {"db2", 3308, ""}, {"::1", 3309, ""}}));
  EXPECT_EQ(ParseDbHosts("localhost"), (std::vector<DbAddress>{{"localhost", 0, ""}}));
  // An empty entry anywhere, or any one bad entry, rejects the whole list.
  for (const char* dbh : {"", "a:1,", ",a:1", "a:1,,b:2", "a:1,b:0", "a:1,b:"}) {
    EXPECT_THROW(ParseDbHosts(dbh), DbError) << dbh;
  }
}

}  // namespace
}  // namespace ksl
