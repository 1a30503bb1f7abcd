// The Users dialog apart from its widgets: the checks of login IDs, names
// and the General page, the distribution of "Users.dat", and the export and
// import of users as CSV (an import is planned first, problems listed per
// row, and only a plan without problems is applied).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/core/users_store.h"

namespace ksl {

class TMessengerTree;

// The longest text the console stores in a field that the files carry as a
// short string.
constexpr size_t kShortTextMax = 255;

// The ID as it is stored: surrounding blanks removed.
std::string TrimmedId(std::string_view id);
// Empty when the (trimmed) ID may be used; else the message. Refuses an
// empty ID, "unassigned" in any case, control characters, "/" and "\", and
// more than 255 bytes. Whether it is taken is the database's to say.
std::string LoginIdProblem(std::string_view id);
// Empty when the name may be stored; "Please Insert Name" when it is empty,
// a message when it is longer than 255 bytes.
std::string NameProblem(std::string_view name);

// The fields of the General page that a check can send the focus to.
enum class UserField { kNone, kId, kName, kPassword, kPasswordAgain, kEmail, kMobile, kTel, kAddress };
struct UserProblem {
  UserField field = UserField::kNone;
  std::string message;
  bool Ok() const { return field == UserField::kNone; }
};
// The General page's checks, in order: ID, name, the two password fields
// (equal, no spaces), then the lengths of the other texts.
UserProblem UserInfoProblem(const TUserRec& user, std::string_view password, std::string_view password_again);
// The same checks for a user read from the database as `stored`: the ID is
// checked only when it differs from the stored one, so a user kept from
// before today's ID rules can still be saved.
UserProblem UserInfoProblem(const TUserRec& user, const TUserRec& stored, std::string_view password,
                            std::string_view password_again);

// Writes "Users.dat" from the tree (temporary file, then renamed over the
// old one). False when it could not be written; the old file then stays.
bool DistributeUsers(const TMessengerTree& tree, const std::string& path);

// Fills the tree with the disciplines and the users, as the Users dialog
// shows and distributes them.
void BuildUserTree(const std::vector<UnitRow>& units, const std::vector<TUserRec>& users,
                   TMessengerTree& tree);
// BuildUserTree from the database: the users not marked deleted. Throws
// DbError.
void LoadUserTree(TDBControl& db, TMessengerTree& tree);

// --- CSV
// The columns of an export, in order; an import takes them in any order
// (names without regard to case) and also "Password".
inline constexpr std::string_view kUserCsvColumns[] = {"ID",          "Name",       "Discipline", "Admin",
                                                       "Coordinator", "CanArrange", "E-mail",     "Tel",
                                                       "Mobile",      "Gender",     "Birthday",   "Address"};

// Every user of the list, one line each (CR LF), with a header line; the
// discipline by name, flags as "T"/"F", the birthday as yyyy-mm-dd. No
// password is ever written.
std::string UsersCsv(const std::vector<TUserRec>& users, const TMessengerTree& tree);

// What an import would do with one line of the file.
struct ImportRowReport {
  int line = 0;  // in the file, the header being line 1
  std::string id;
  bool update = false;  // an existing user, else a new one
  std::vector<std::string> problems;
};
struct UserImportPlan {
  // A problem of the whole file (no header, no ID column, an unknown
  // column, a damaged quote); no row is planned then.
  std::string file_problem;
  std::vector<ImportRowReport> rows;
  // What applying it writes; complete only when Ok().
  std::vector<UserImportChange> changes;

  bool Ok() const;
  int ProblemCount() const;
};

// Plans an import against the users and disciplines the dialog shows. A
// line whose ID belongs to an existing user updates that user; any other
// adds one (and needs a password). An empty cell keeps the present value
// (for a new user: the default). Writes nothing.
UserImportPlan PlanUserImport(std::string_view csv, const std::vector<TUserRec>& existing,
                              const TMessengerTree& tree);

// The fields of one CSV record per entry; a line break inside quotes stays
// in its field. nullopt when a quote is not closed.
std::optional<std::vector<std::vector<std::string>>> ParseCsv(std::string_view text);

}  // namespace ksl
