/*
 * Builds the index of what the log store must hold from the database, writes it as text and reads
 * it back. ReadLogIndex reads the projects first and uses them to filter the containers, and, when
 * a server is given, the log rows too. FormatLogIndex writes one letter-tagged line per entry, and
 * ParseLogIndex reads those lines back into the same maps and sets, so a backup's index can be
 * loaded without a database.
 */
#include "admin/log_index.h"

#include <charconv>
#include <stdexcept>
#include <vector>

#include "db/dbcontrol.h"

namespace ksl::admin {
namespace {

// The numbers of one index line after its letter; false when the line has
// another count of numbers or anything else in it.
bool ParseNumbers(std::string_view line, std::vector<int32_t>& out, size_t count) {
  out.clear();
  // Parsing starts after the letter, and each number must follow exactly one space. "P 1 2"
  // passes, while "P1 2", "P  1 2" and a trailing space fail.
  size_t at = 1;
  while (at < line.size()) {
    if (line[at] != ' ') return false;
    ++at;
    int32_t value = 0;
    const auto [next, error] = std::from_chars(line.data() + at, line.data() + line.size(), value);
    // from_chars accepts a leading minus, so negative numbers pass; a value outside int32_t fails.
    if (error != std::errc() || next == line.data() + at) return false;
    at = static_cast<size_t>(next - line.data());
    out.push_back(value);
  }
  return out.size() == count;
}

}  // namespace

std::optional<ContainerRef> LogIndex::Container(int32_t project, int32_t container) const {
  const auto found = groups.find(project);
  if (found == groups.end()) return std::nullopt;
  // The container number is not checked against containers, so a ref is returned for any container
  // of a project that has a row.
  return ContainerRef{found->second, project, container};
}

bool LogIndex::HasLog(const LogRef& ref) const {
  return logs.count({ref.at.project, ref.at.container, ref.log}) > 0;
}

LogIndex ReadLogIndex(TDBControl& db, std::optional<int32_t> server) {
  LogIndex index;
  db.SetSQL("select No, PNo, LogCount from tblProject");
  // Only the project query is filtered by server. The container and log queries read every row and
  // are filtered by the projects found here.
  if (server) {
    db.AddSQL("where ProjSvrNo=:SVRNO");
    db.SetParam("SVRNO", *server);
  }
  db.ForEachRow([&index](const DbRow& row) {
    index.groups[row[0].AsInteger()] = row[1].AsInteger();
    // A project's own log count is stored under container 0.
    index.log_counts[{row[0].AsInteger(), 0}] = row[2].AsInt64();
  });
  db.SetSQL("select PrjNo, No, LogCount from tblTask");
  db.StreamRows([&index](const DbRow& row) {
    const int32_t project = row[0].AsInteger();
    // A container of a project not read above is skipped, with its log count, both with and
    // without a server.
    if (index.groups.count(project) == 0) return;
    index.containers.emplace(project, row[1].AsInteger());
    index.log_counts[{project, row[1].AsInteger()}] = row[2].AsInt64();
  });
  db.SetSQL("select PrjNo, TaskNo, No, Size from tblTaskLog");
  db.StreamRows([&index, &server](const DbRow& row) {
    const int32_t project = row[0].AsInteger();
    // Rows of a project without a row stay in when every project is asked
    // for: they are rows whose files cannot be found.
    if (server && index.groups.count(project) == 0) return;
    const std::tuple<int32_t, int32_t, int32_t> key{project, row[1].AsInteger(), row[2].AsInteger()};
    index.logs.insert(key);
    index.sizes[key] = row[3].AsInt64();
  });
  return index;
}

std::string FormatLogIndex(const LogIndex& index) {
  std::string text;
  for (const auto& [project, group] : index.groups) {
    text += "P " + std::to_string(project) + " " + std::to_string(group) + "\n";
  }
  for (const auto& [project, container] : index.containers) {
    text += "C " + std::to_string(project) + " " + std::to_string(container) + "\n";
  }
  // Sets and maps iterate in key order, so the same index always gives the same text.
  for (const auto& [project, container, log] : index.logs) {
    text +=
        "L " + std::to_string(project) + " " + std::to_string(container) + " " + std::to_string(log) + "\n";
  }
  for (const auto& [key, size] : index.sizes) {
    const auto& [project, container, log] = key;
    text += "S " + std::to_string(project) + " " + std::to_string(container) + " " + std::to_string(log) +
            " " + std::to_string(size) + "\n";
  }
  for (const auto& [key, count] : index.log_counts) {
    text += "K " + std::to_string(key.first) + " " + std::to_string(key.second) + " " +
            std::to_string(count) + "\n";
  }
  return text;
}

LogIndex ParseLogIndex(const std::string& text) {
  LogIndex index;
  std::vector<int32_t> n;
  size_t start = 0;
  int line_no = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    // The last line must end with a newline, so a truncated file is refused rather than read
    // short.
    if (end == std::string::npos) throw std::runtime_error("The log index ends inside a line");
    const std::string_view line(text.data() + start, end - start);
    ++line_no;
    start = end + 1;
    // An empty line gets kind '\0', matches no letter and is reported as damaged.
    const char kind = line.empty() ? '\0' : line.front();
    bool ok = false;
    // ok is assigned inside each condition, so it stays false for an unknown letter or a wrong
    // count of numbers. Since kind matches at most one letter, only one ParseNumbers runs per
    // line.
    if (kind == 'P' && (ok = ParseNumbers(line, n, 2))) index.groups[n[0]] = n[1];
    if (kind == 'C' && (ok = ParseNumbers(line, n, 2))) index.containers.emplace(n[0], n[1]);
    if (kind == 'L' && (ok = ParseNumbers(line, n, 3))) index.logs.emplace(n[0], n[1], n[2]);
    if (kind == 'S' && (ok = ParseNumbers(line, n, 4))) index.sizes[{n[0], n[1], n[2]}] = n[3];
    if (kind == 'K' && (ok = ParseNumbers(line, n, 3))) index.log_counts[{n[0], n[1]}] = n[2];
    // line_no counts from 1, so the message names the line as a text editor numbers it.
    if (!ok) throw std::runtime_error("The log index is damaged at line " + std::to_string(line_no));
  }
  return index;
}

}  // namespace ksl::admin
