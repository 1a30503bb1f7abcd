/*
 * Checks user input, writes users out as CSV, plans CSV imports and builds the messenger tree from
 * database rows. An import runs ParseCsv into records, maps the header to column positions, then
 * turns each later record into a UserImportChange and an ImportRowReport at the same index,
 * starting from the stored user when the ID is known. Nothing here writes to the database. The
 * single checks stop at the first problem and return an empty string or UserField::kNone on
 * success, while the import collects every problem of a row.
 */
#include "console/core/users_model.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "console/core/messenger_tree.h"
#include "console/core/password.h"
#include "console/core/text_codec.h"
#include "shared/fileutil.h"

namespace ksl {

namespace {

// Applies std::tolower to each byte taken as unsigned, so high bytes are valid input.
std::string AsciiLower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  return lower;
}

std::string Trimmed(std::string_view text) {
  // Only space, tab, CR and LF count as blanks; any other whitespace is kept.
  const auto blank = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; };
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && blank(text[begin])) ++begin;
  while (end > begin && blank(text[end - 1])) --end;
  return std::string(text.substr(begin, end - begin));
}

std::string TooLong(std::string_view what) { return std::string(what) + " is too long (at most 255 bytes)"; }

// The column as the export spells it, for messages.
std::string ColumnCaption(std::string_view lower) {
  // Maps a lower-case key back to its export spelling, e.g. "e-mail" gives "\"E-mail\"". A key not
  // in the list, such as "password", is quoted as given.
  for (const std::string_view column : kUserCsvColumns) {
    if (AsciiLower(column) == lower) return "\"" + std::string(column) + "\"";
  }
  return "\"" + std::string(lower) + "\"";
}

std::string CsvField(std::string_view value) {
  // A field is quoted only when it holds a comma, quote or line break, and inner quotes are
  // doubled, so a"b becomes "a""b".
  if (value.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(value);
  std::string quoted = "\"";
  for (const char ch : value) {
    if (ch == '"') quoted += '"';
    quoted += ch;
  }
  return quoted + "\"";
}

// A zero date exports as an empty cell, which an import reads as keeping the present value.
std::string CsvDate(DateTime date) { return date.IsZero() ? std::string() : date.Format("yyyy-mm-dd"); }

std::optional<DateTime> ParseCsvDate(std::string_view text) {
  // Needs exactly ten bytes, with dashes at positions 4 and 7.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  const auto number = [text](size_t at, size_t length) -> int {
    int value = 0;
    for (size_t i = at; i < at + length; ++i) {
      // A non-digit makes the part -1, which then fails the range checks below.
      if (!std::isdigit(static_cast<unsigned char>(text[i]))) return -1;
      value = value * 10 + (text[i] - '0');
    }
    return value;
  };
  const int year = number(0, 4);
  const int month = number(5, 2);
  const int day = number(8, 2);
  if (year < 1900 || month < 1 || month > 12 || day < 1) return std::nullopt;
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // The table allows 29 days in February, and the leap rule then refuses the 29th in other years,
  // e.g. 1900, which is divisible by 100 but not by 400.
  if (day > kDays[month - 1] || (month == 2 && day == 29 && !leap)) return std::nullopt;
  return DateTime::FromParts(year, month, day);
}

std::optional<bool> ParseCsvFlag(std::string_view text) {
  const std::string lower = AsciiLower(text);
  // Case-insensitive, so "Yes", "t" and "1" all give true; an unlisted word gives nullopt for the
  // import to report.
  if (lower == "t" || lower == "true" || lower == "y" || lower == "yes" || lower == "1") return true;
  if (lower == "f" || lower == "false" || lower == "n" || lower == "no" || lower == "0") return false;
  return std::nullopt;
}

}  // namespace

std::string TrimmedId(std::string_view id) { return Trimmed(id); }

std::string LoginIdProblem(std::string_view id) {
  if (id.empty()) return "Please Insert ID";
  if (AsciiLower(id) == "unassigned") return "Cannot use this ID. please use other ID";
  for (const char ch : id) {
    const auto byte = static_cast<unsigned char>(ch);
    // Bytes below 0x20 and 0x7F count as control characters, while bytes above 0x7F pass, so
    // multi-byte UTF-8 IDs are allowed.
    if (byte < 0x20 || byte == 0x7F || ch == '/' || ch == '\\') {
      return "Cannot use control characters, \"/\" or \"\\\" in an ID";
    }
  }
  // Length is checked last, so a long ID that also holds a slash reports the slash.
  if (id.size() > kShortTextMax) return TooLong("The ID");
  return {};
}

std::string NameProblem(std::string_view name) {
  // A name of only blanks counts as empty, but the length check counts the untrimmed bytes.
  if (Trimmed(name).empty()) return "Please Insert Name";
  if (name.size() > kShortTextMax) return TooLong("The name");
  return {};
}

UserProblem UserInfoProblem(const TUserRec& user, std::string_view password,
                            std::string_view password_again) {
  // For a new user the ID is always checked here. Passing the user as its own stored record then
  // skips the second ID check.
  if (std::string problem = LoginIdProblem(TrimmedId(user.ID)); !problem.empty()) {
    return {UserField::kId, problem};
  }
  return UserInfoProblem(user, user, password, password_again);
}

UserProblem UserInfoProblem(const TUserRec& user, const TUserRec& stored, std::string_view password,
                            std::string_view password_again) {
  // Compared untrimmed, so a change only in the surrounding blanks still counts as a change and is
  // checked.
  if (user.ID != stored.ID) {
    if (std::string problem = LoginIdProblem(TrimmedId(user.ID)); !problem.empty()) {
      return {UserField::kId, problem};
    }
  }
  if (std::string problem = NameProblem(user.Name); !problem.empty()) return {UserField::kName, problem};
  // Equality is tested before content, so a mismatch sends the focus to the second password field.
  if (password != password_again) return {UserField::kPasswordAgain, "Check Password, There are not same"};
  if (std::string problem = PasswordProblem(password, false); !problem.empty()) {
    return {UserField::kPassword, problem};
  }
  const std::pair<UserField, const std::string*> texts[] = {
      {UserField::kEmail, &user.Email}, {UserField::kMobile, &user.Mobile}, {UserField::kTel, &user.Tel}};
  for (const auto& [field, text] : texts) {
    // The first field over the limit, in the order e-mail, mobile, tel, gets the focus.
    if (text->size() > kShortTextMax) return {field, TooLong("The text")};
  }
  // The address column holds more than the other texts.
  if (user.Address.size() > 2048)
    return {UserField::kAddress, "The address is too long (at most 2048 bytes)"};
  return {};
}

bool DistributeUsers(const TMessengerTree& tree, const std::string& path) {
  return ReplaceFileContents(path, tree.UsersFileBytes());
}

std::string UsersCsv(const std::vector<TUserRec>& users, const TMessengerTree& tree) {
  std::string csv;
  // The header comes from kUserCsvColumns, and the fields array below must keep the same order.
  for (const std::string_view column : kUserCsvColumns) {
    if (!csv.empty()) csv += ',';
    csv += column;
  }
  csv += "\r\n";
  for (const TUserRec& user : users) {
    // A user whose discipline is not in the tree gets an empty Discipline cell.
    const TMessengerGroup* unit = tree.Group(user.UnitNo);
    const std::string fields[] = {user.ID,
                                  user.Name,
                                  unit != nullptr ? unit->Name : std::string(),
                                  user.Admin ? "T" : "F",
                                  user.Coordinator ? "T" : "F",
                                  user.CanArrange ? "T" : "F",
                                  user.Email,
                                  user.Tel,
                                  user.Mobile,
                                  std::string(1, user.Gender),
                                  CsvDate(user.Birthday),
                                  user.Address};
    bool first = true;
    for (const std::string& field : fields) {
      if (!first) csv += ',';
      first = false;
      csv += CsvField(field);
    }
    csv += "\r\n";
  }
  return csv;
}

std::optional<std::vector<std::vector<std::string>>> ParseCsv(std::string_view text) {
  std::vector<std::vector<std::string>> records;
  std::vector<std::string> record;
  std::string field;
  // field_started marks a field that already has content or opened with a quote, so a later quote
  // in it is kept as a plain byte.
  bool quoted = false;
  bool field_started = false;
  // A byte order mark from a spreadsheet program is not part of the header.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  const auto end_record = [&] {
    record.push_back(std::move(field));
    field.clear();
    field_started = false;
    // A line of nothing at all is skipped.
    if (!(record.size() == 1 && record[0].empty())) records.push_back(std::move(record));
    record.clear();
  };
  // A single pass over the bytes; CR LF, a lone CR and a lone LF each end one record.
  for (size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    if (quoted) {
      if (ch != '"') {
        field += ch;
      } else if (i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else {
        quoted = false;
      }
    } else if (ch == '"' && !field_started) {
      quoted = true;
      field_started = true;
    } else if (ch == ',') {
      record.push_back(std::move(field));
      field.clear();
      field_started = false;
    } else if (ch == '\r' || ch == '\n') {
      // CR LF is consumed as one break, so it ends one record rather than two.
      if (ch == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      end_record();
    } else {
      field += ch;
      field_started = true;
    }
  }
  // Reaching the end inside quotes rejects the whole text, and no partial records are returned.
  if (quoted) return std::nullopt;
  // The last line may lack a line break. A trailing comma still adds an empty last field, e.g. a,
  // gives two fields, "a" and "".
  if (field_started || !record.empty()) end_record();
  return records;
}

bool UserImportPlan::Ok() const { return file_problem.empty() && ProblemCount() == 0; }

int UserImportPlan::ProblemCount() const {
  int count = 0;
  for (const ImportRowReport& row : rows) count += static_cast<int>(row.problems.size());
  return count;
}

UserImportPlan PlanUserImport(std::string_view csv, const std::vector<TUserRec>& existing,
                              const TMessengerTree& tree) {
  UserImportPlan plan;
  const auto records = ParseCsv(csv);
  // File-level problems return at once with no rows, so ProblemCount() is 0 and only file_problem
  // makes Ok() false.
  if (!records) {
    plan.file_problem = "A quoted field is not closed";
    return plan;
  }
  if (records->empty()) {
    plan.file_problem = "The file is empty";
    return plan;
  }
  // Column positions by lower-case name.
  std::map<std::string, size_t> columns;
  for (size_t i = 0; i < records->front().size(); ++i) {
    // Header names are trimmed and lower-cased, so " e-mail " matches "E-mail".
    const std::string name = AsciiLower(Trimmed(records->front()[i]));
    const bool known =
        name == "password" || std::any_of(std::begin(kUserCsvColumns), std::end(kUserCsvColumns),
                                          [&name](std::string_view c) { return AsciiLower(c) == name; });
    if (!known) {
      plan.file_problem = "Unknown column \"" + records->front()[i] + "\" in the first line";
      return plan;
    }
    // emplace fails on a repeated key, which also catches the same column spelled in different
    // letter case.
    if (!columns.emplace(name, i).second) {
      plan.file_problem = "The column \"" + records->front()[i] + "\" appears twice";
      return plan;
    }
  }
  // ID is the only required column; every other one may be missing.
  if (columns.count("id") == 0) {
    plan.file_problem = "The first line must name the columns, with an \"ID\" column";
    return plan;
  }

  std::map<std::string, const TUserRec*> by_id;
  // Stored users are keyed by lower-cased ID, so a line matches regardless of case. If two stored
  // IDs differ only in case, the later one in the list wins.
  for (const TUserRec& user : existing) by_id[AsciiLower(user.ID)] = &user;
  std::map<std::string, std::vector<int32_t>> units_by_name;
  // Walks every discipline depth-first from the top ones and gathers all unit numbers under each
  // name, so that names used more than once can be reported.
  std::vector<int32_t> pending = tree.TopDisciplines();
  while (!pending.empty()) {
    const int32_t unit = pending.back();
    pending.pop_back();
    units_by_name[tree.Group(unit)->Name].push_back(unit);
    for (int32_t child : tree.ChildDisciplines(unit)) pending.push_back(child);
  }
  std::map<std::string, int> seen_ids;

  for (size_t r = 1; r < records->size(); ++r) {
    const std::vector<std::string>& fields = (*records)[r];
    ImportRowReport report;
    report.line = static_cast<int>(r) + 1;
    const auto cell = [&](const char* column) -> std::string {
      const auto found = columns.find(column);
      // A missing column or a short row gives an empty cell, which keeps the present value.
      if (found == columns.end() || found->second >= fields.size()) return {};
      return Trimmed(fields[found->second]);
    };
    if (fields.size() > records->front().size()) report.problems.push_back("More fields than columns");

    report.id = cell("id");
    const std::string key = AsciiLower(report.id);
    const auto current = by_id.find(key);
    report.update = current != by_id.end();
    if (std::string problem = LoginIdProblem(report.id); !problem.empty()) report.problems.push_back(problem);
    // The first line that uses a lower-cased ID is remembered and named by any later one. An empty
    // ID is not reported a second time, because LoginIdProblem already refuses it.
    if (auto [at, fresh] = seen_ids.emplace(key, report.line); !fresh && !report.id.empty()) {
      report.problems.push_back("The ID is also on line " + std::to_string(at->second));
    }

    UserImportChange change;
    TUserRec& user = change.user;
    // An update starts from the stored record, so empty cells keep the stored values. A new user
    // starts with today's date as birthday and the tree's first discipline.
    if (report.update) {
      user = *current->second;
    } else {
      user.ID = report.id;
      user.Birthday = DateTime::Now().DateOnly();
      user.UnitNo = tree.FirstDiscipline();
    }
    const auto text = [&](const char* column, std::string& target) {
      std::string value = cell(column);
      if (value.empty()) return;
      // The address is exempt from the 255-byte limit and has its own 2048-byte check below.
      if (value.size() > kShortTextMax && std::string_view(column) != "address") {
        report.problems.push_back(TooLong(ColumnCaption(column)));
      }
      target = std::move(value);
    };
    text("name", user.Name);
    if (user.Name.empty()) user.Name = user.ID;
    text("e-mail", user.Email);
    text("tel", user.Tel);
    text("mobile", user.Mobile);
    text("address", user.Address);
    // Checked on the final value, so on an update a stored address that is too long is reported as
    // well.
    if (user.Address.size() > 2048) report.problems.push_back("The address is too long (at most 2048 bytes)");

    const auto flag = [&](const char* column, bool& target) {
      const std::string value = cell(column);
      if (value.empty()) return;
      if (const auto parsed = ParseCsvFlag(value)) {
        target = *parsed;
      } else {
        report.problems.push_back(ColumnCaption(column) + " must be T or F, not \"" + value + "\"");
      }
    };
    flag("admin", user.Admin);
    flag("coordinator", user.Coordinator);
    flag("canarrange", user.CanArrange);

    if (const std::string gender = cell("gender"); !gender.empty()) {
      // Only M or F in either case is accepted, and it is stored upper-case.
      if (gender == "M" || gender == "m" || gender == "F" || gender == "f") {
        user.Gender = static_cast<char>(std::toupper(static_cast<unsigned char>(gender[0])));
      } else {
        report.problems.push_back("\"Gender\" must be M or F, not \"" + gender + "\"");
      }
    }
    if (const std::string birthday = cell("birthday"); !birthday.empty()) {
      if (const auto date = ParseCsvDate(birthday)) {
        user.Birthday = *date;
      } else {
        report.problems.push_back("\"Birthday\" must be a date as yyyy-mm-dd, not \"" + birthday + "\"");
      }
    }
    if (const std::string unit = cell("discipline"); !unit.empty()) {
      // The name must match a discipline name exactly, letter case included.
      const auto found = units_by_name.find(unit);
      if (found == units_by_name.end()) {
        report.problems.push_back("No discipline is named \"" + unit + "\"");
      } else if (found->second.size() > 1) {
        report.problems.push_back("Several disciplines are named \"" + unit + "\"");
      } else {
        user.UnitNo = found->second.front();
      }
    }
    // A unit number of 0 is reported as no discipline, e.g. a new user when no cell named one and
    // the tree gave none.
    if (user.UnitNo == 0) report.problems.push_back("There is no discipline to put the user in");

    // Unlike the other cells, the password is taken untrimmed, so blanks around it count.
    const std::string password = columns.count("password") != 0 && columns["password"] < fields.size()
                                     ? fields[columns["password"]]
                                     : std::string();
    // The second argument is true only for a new user. When a new user's password is empty, the
    // report asks for the column in place of the check's own text.
    if (std::string problem = PasswordProblem(password, !report.update); !problem.empty()) {
      report.problems.push_back(report.update || !password.empty() ? problem
                                                                   : "A new user needs a \"Password\"");
    } else if (!password.empty()) {
      // Only a given password is hashed; an empty one leaves password_hash untouched.
      change.password_hash = OldPasswordHash(password);
    }
    // A row with problems still adds its change, so changes and rows stay aligned by index.
    plan.changes.push_back(std::move(change));
    plan.rows.push_back(std::move(report));
  }
  return plan;
}

void BuildUserTree(const std::vector<UnitRow>& units, const std::vector<TUserRec>& users,
                   TMessengerTree& tree) {
  std::vector<TMessengerUser> nodes;
  nodes.reserve(users.size());
  for (const TUserRec& user : users) {
    // Only the number, ID, name, discipline and state go into the tree nodes.
    TMessengerUser node(user.No);
    node.ID = user.ID;
    node.Name = user.Name;
    node.UnitNo = user.UnitNo;
    node.State = user.State;
    nodes.push_back(std::move(node));
  }
  tree.Build(units, nodes);
}

void LoadUserTree(TDBControl& db, TMessengerTree& tree) {
  // Both reads run before Build, so a DbError from either is thrown before the tree is touched.
  BuildUserTree(ReadUnits(db), ReadAllUsers(db), tree);
}

}  // namespace ksl
