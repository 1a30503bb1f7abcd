/*
 * Scans SQL text once, skipping quoted runs and comments through SkipLiteralOrComment so that ':'
 * and ';' inside them are ignored. ParseSqlParams copies the text, replacing each :NAME with '?'
 * and recording the upper-cased name and the offset of the '?'. SplitSqlStatements cuts a script
 * at bare semicolons and keeps only pieces with code. Both share the same skipping rules, so
 * changing a quoting or comment rule changes both.
 */
#include "db/sqltext.h"

namespace ksl {
namespace {

bool IsNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }

bool IsNameChar(char c) { return IsNameStart(c) || (c >= '0' && c <= '9'); }

// "--" opens a comment only when followed by a blank or control character
// (or the end), as the server reads it; "a--1" is arithmetic.
bool IsDashCommentAt(std::string_view sql, size_t i) {
  if (i + 1 >= sql.size() || sql[i] != '-' || sql[i + 1] != '-') return false;
  if (i + 2 == sql.size()) return true;
  const auto next = static_cast<unsigned char>(sql[i + 2]);
  // Any byte up to space counts, so a tab or newline after the dashes opens a comment, but a
  // letter does not.
  return next <= ' ';
}

// Index just past the quoted run that starts at `i` (sql[i] is the quote).
size_t SkipQuoted(std::string_view sql, size_t i) {
  const char quote = sql[i];
  ++i;
  while (i < sql.size()) {
    const char c = sql[i];
    // Backslash skips the next character inside single and double quotes; backticks have no
    // backslash escape.
    if (c == '\\' && quote != '`') {
      i += 2;
      continue;
    }
    if (c == quote) {
      // A doubled quote is an escaped quote, so 'it''s' stays one run.
      if (i + 1 < sql.size() && sql[i + 1] == quote) {
        i += 2;
        continue;
      }
      return i + 1;
    }
    ++i;
  }
  // An unterminated quote takes the rest of the text.
  return sql.size();
}

size_t SkipToLineEnd(std::string_view sql, size_t i) {
  const size_t end = sql.find('\n', i);
  // The newline itself is not skipped and is handled as ordinary text.
  return end == std::string_view::npos ? sql.size() : end;
}

size_t SkipBlockComment(std::string_view sql, size_t i) {
  const size_t end = sql.find("*/", i + 2);
  return end == std::string_view::npos ? sql.size() : end + 2;
}

// Index just past the quoted text or comment starting at `i`, or `i` when
// none starts there.
size_t SkipLiteralOrComment(std::string_view sql, size_t i) {
  const char c = sql[i];
  if (c == '\'' || c == '"' || c == '`') return SkipQuoted(sql, i);
  if (c == '#' || IsDashCommentAt(sql, i)) return SkipToLineEnd(sql, i);
  if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') return SkipBlockComment(sql, i);
  return i;
}

bool IsComment(std::string_view sql, size_t i) {
  return sql[i] == '#' || IsDashCommentAt(sql, i) ||
         (sql[i] == '/' && i + 1 < sql.size() && sql[i + 1] == '*');
}

}  // namespace

std::string NormalizeParamName(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

ParsedSql ParseSqlParams(std::string_view sql) {
  ParsedSql parsed;
  parsed.text.reserve(sql.size());
  size_t i = 0;
  while (i < sql.size()) {
    const size_t skip_to = SkipLiteralOrComment(sql, i);
    if (skip_to > i) {
      parsed.text.append(sql.substr(i, skip_to - i));
      i = skip_to;
      continue;
    }
    // A colon not followed by a letter or underscore, as in ":1", is copied unchanged.
    if (sql[i] == ':' && i + 1 < sql.size() && IsNameStart(sql[i + 1])) {
      size_t end = i + 1;
      while (end < sql.size() && IsNameChar(sql[end])) ++end;
      parsed.names.push_back(NormalizeParamName(sql.substr(i + 1, end - i - 1)));
      // For "a=:X and b=:Y" the text becomes "a=? and b=?", with names X, Y and marks 2, 10.
      parsed.marks.push_back(parsed.text.size());
      parsed.text += '?';
      i = end;
      continue;
    }
    parsed.text += sql[i];
    ++i;
  }
  return parsed;
}

std::vector<std::string> SplitSqlStatements(std::string_view script) {
  std::vector<std::string> statements;
  size_t start = 0;
  bool has_code = false;  // anything but blanks and comments since start
  auto finish = [&](size_t end) {
    if (has_code) {
      std::string_view text = script.substr(start, end - start);
      // has_code guarantees a non-blank character, so first and last are never npos here.
      const size_t first = text.find_first_not_of(" \t\r\n");
      const size_t last = text.find_last_not_of(" \t\r\n");
      statements.emplace_back(text.substr(first, last - first + 1));
    }
    has_code = false;
  };
  size_t i = 0;
  while (i < script.size()) {
    const size_t skip_to = SkipLiteralOrComment(script, i);
    if (skip_to > i) {
      if (!IsComment(script, i)) has_code = true;
      i = skip_to;
      continue;
    }
    const char c = script[i];
    if (c == ';') {
      finish(i);
      start = i + 1;
    } else if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
      has_code = true;
    }
    ++i;
  }
  // Text after the last ';' becomes a statement too when it holds code, so a script need not end
  // with ';'.
  finish(script.size());
  return statements;
}

std::string SqlDateLiteral(DateTime value) { return "\"" + value.ToStamp14() + "\""; }

}  // namespace ksl
