// Named parameters in SQL text. Statements are written with ":NAME"
// placeholders; the server sees "?" in their place and receives the values
// bound separately, so no value ever becomes part of the statement text.
//
// Pure functions; thread safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "shared/datetime.h"

namespace ksl {

struct ParsedSql {
  // The statement with "?" in place of every parameter.
  std::string text;
  // Parameter names in order of appearance, upper-cased (names compare
  // case-insensitively). A name used twice appears twice.
  std::vector<std::string> names;
  // Where each "?" of a parameter stands in `text`, in the same order.
  std::vector<size_t> marks;
};

// Finds the ":NAME" parameters of a statement (NAME: a letter or "_", then
// letters, digits and "_"). Text inside '...', "..." and `...` quotes and
// inside "#", "-- " and "/* */" comments is copied unchanged and never holds
// a parameter; quotes follow the server's default rules (doubled quote or
// backslash escapes). An unterminated quote or comment runs to the end.
ParsedSql ParseSqlParams(std::string_view sql);

// The statements of a script, split at ";" outside quotes and comments,
// trimmed; pieces holding nothing but blanks and comments are dropped.
std::vector<std::string> SplitSqlStatements(std::string_view script);

// The name as parameters are keyed: ASCII upper case.
std::string NormalizeParamName(std::string_view name);

// A date spliced into statement text: the 14 digits "yyyymmddhhnnss"
// enclosed in double quotes. Digits only, so it cannot carry SQL.
std::string SqlDateLiteral(DateTime value);

}  // namespace ksl
