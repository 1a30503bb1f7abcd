// user add | list | passwd | delete, discipline add, distribute: the Users
// dialog's work from a terminal, on the console's own core.
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iostream>
#include <memory>
#include <stdexcept>

#include "admin/command_util.h"
#include "admin/commands.h"
#include "admin/manage.h"
#include "console/core/groups_model.h"
#include "console/core/groups_store.h"
#include "console/core/messenger_tree.h"
#include "console/core/password.h"
#include "console/core/users_model.h"
#include "console/core/users_store.h"
#include "db/dbcontrol.h"
#include "shared/fileutil.h"
#include "shared/json.h"
#include "store/projects.h"

namespace ksl::admin {
namespace {

// Printed as the user command's help; the exit statuses named here are the ones the handlers below
// return or throw toward.
constexpr const char* kUserHelp =
    "KestrAdmin [--home DIR] user add ID --name NAME [--discipline NO] [--admin]\n"
    "  Adds a user. The password is asked twice on a terminal, else read from the first\n"
    "  line of standard input; it is never taken from the command line. Without\n"
    "  --discipline the user joins the first discipline (made when there is none).\n"
    "KestrAdmin [--home DIR] user list [--json]\n"
    "  --json prints an array of objects with \"no\", \"id\", \"name\", \"discipline\", \"admin\".\n"
    "KestrAdmin [--home DIR] user passwd ID\n"
    "KestrAdmin [--home DIR] user delete ID\n"
    "  Removes the user with everything that belongs to them.\n"
    "  Run distribute afterwards so the main service learns the change.\n"
    "  Exit status: 0 done, 2 bad arguments, 3 failed, 4 refused (a taken ID, no such user).\n";

constexpr const char* kDisciplineHelp =
    "KestrAdmin [--home DIR] discipline add NAME [--parent NO]\n"
    "  Adds a discipline at the top, or under the discipline NO; prints its number.\n";

constexpr const char* kDistributeHelp =
    "KestrAdmin [--home DIR] distribute\n"
    "  Writes Users.dat and Groups.dat into the main service's data folder, as the\n"
    "  console does, so the main service learns the users and permission groups.\n";

// Echo off on the terminal while a password is typed; back on when it goes.
class NoEcho {
 public:
  // tcgetattr fails when standard input is not a terminal; ok_ then stays false, and neither the
  // constructor nor the destructor touches the settings. TCSAFLUSH also discards input typed
  // before the switch.
  NoEcho() : ok_(::tcgetattr(STDIN_FILENO, &saved_) == 0) {
    if (!ok_) return;
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  // Restores the saved settings even when ReadLine throws, so echo comes back on every path out of
  // Prompt.
  ~NoEcho() {
    if (ok_) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
  }
  // Not copyable, since a copy would restore the terminal a second time.
  NoEcho(const NoEcho&) = delete;
  NoEcho& operator=(const NoEcho&) = delete;

 private:
  termios saved_{};
  bool ok_;
};

// Throws at end of input. A trailing '\r' from CRLF input is dropped; an empty line comes back as
// "" for PasswordProblem to judge.
std::string ReadLine() {
  std::string line;
  if (!std::getline(std::cin, line)) throw std::runtime_error("No password was given on standard input");
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// The prompt goes to stderr and is flushed before echo is turned off, so stdout holds only
// results. The newline afterwards stands in for the Enter key that was not echoed.
std::string Prompt(const char* text) {
  std::fprintf(stderr, "%s", text);
  std::fflush(stderr);
  const NoEcho quiet;
  std::string line = ReadLine();
  std::fprintf(stderr, "\n");
  return line;
}

// A new password: asked twice on a terminal, else the first line of
// standard input. Refused as the console refuses it.
std::string ReadNewPassword() {
  std::string password;
  // Only a terminal gets the second, confirming prompt; piped input is taken from a single line.
  if (::isatty(STDIN_FILENO) != 0) {
    password = Prompt("Password: ");
    if (Prompt("Password again: ") != password) throw ProjectRefused("The two passwords differ");
  } else {
    password = ReadLine();
  }
  if (const std::string problem = PasswordProblem(password, true); !problem.empty()) {
    throw ProjectRefused(problem);
  }
  return password;
}

// The size test comes first, so std::equal never reads past b. Bytes are cast to unsigned char
// because tolower on a negative char is undefined; "Anna" and "ANNA" match.
bool SameId(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The user with that login ID (letter case ignored, as the database does).
TUserRec FindUser(TDBControl& db, const std::string& id) {
  // Scans every user and returns the first case-insensitive match on the trimmed ID; the error
  // quotes the trimmed form.
  const std::string wanted = TrimmedId(id);
  for (TUserRec& user : ReadAllUsers(db)) {
    if (SameId(user.ID, wanted)) return user;
  }
  throw ProjectRefused("No user has the login ID \"" + wanted + "\" (see user list)");
}

int AddUserCommand(TDBControl& db, const std::vector<std::string>& args) {
  TUserRec user;
  std::optional<std::string> id;
  std::optional<std::string> name;
  std::optional<int32_t> discipline;
  // Options may come in any order; the single argument without a leading dash is the login ID.
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--name") {
      name = NextValue(args, i);
      if (!name) return Usage("--name needs a name");
    } else if (a == "--discipline") {
      const std::optional<std::string> text = NextValue(args, i);
      discipline = text ? ParseNo(*text) : std::nullopt;
      if (!discipline) return Usage("--discipline needs a discipline number");
    } else if (a == "--admin") {
      user.Admin = true;
    } else if (a == "--password" || a.rfind("--password=", 0) == 0) {
      return Usage("a password is never taken from the command line: type it, or give it on standard input");
    } else if (!a.empty() && a.front() == '-') {
      return Usage("user add does not know " + a);
    } else if (id) {
      return Usage("user add takes one login ID");
    } else {
      id = a;
    }
  }
  if (!id) return Usage("user add needs a login ID");
  if (!name) return Usage("user add needs --name NAME");
  // ID, name and ID availability are all checked before the password is asked, so a doomed command
  // never prompts.
  user.ID = TrimmedId(*id);
  user.Name = *name;
  if (const std::string problem = LoginIdProblem(user.ID); !problem.empty()) throw ProjectRefused(problem);
  if (const std::string problem = NameProblem(user.Name); !problem.empty()) throw ProjectRefused(problem);
  if (UserIdTaken(db, user.ID)) throw ProjectRefused("The login ID \"" + user.ID + "\" is taken");

  // ReadUnits makes the console's first discipline when there is none.
  const std::vector<UnitRow> units = ReadUnits(db);
  // An explicit discipline must be among the units read; otherwise the first discipline of a tree
  // built from the units with no users is taken.
  if (discipline) {
    const bool known =
        std::any_of(units.begin(), units.end(), [&](const UnitRow& u) { return u.No == *discipline; });
    if (!known) throw ProjectRefused("There is no discipline #" + std::to_string(*discipline));
    user.UnitNo = *discipline;
  } else {
    TMessengerTree tree;
    tree.Build(units, {});
    user.UnitNo = tree.FirstDiscipline();
  }
  // The password is read last, after every other refusal.
  const std::string password = ReadNewPassword();
  const std::optional<int32_t> no = AddUser(db, user, OldPasswordHash(password));
  // An empty result from AddUser is reported as a taken ID, covering a refusal at insert time as
  // well as the earlier UserIdTaken check.
  if (!no) throw ProjectRefused("The login ID \"" + user.ID + "\" is taken");
  std::printf(
      "Added user #%d \"%s\" (%s)%s in discipline #%d. Run KestrAdmin distribute to tell the main service.\n",
      *no, user.ID.c_str(), user.Name.c_str(), user.Admin ? ", an administrator," : "", user.UnitNo);
  return kExitOk;
}

int ListUsers(TDBControl& db, const std::vector<std::string>& args) {
  bool json = false;
  for (const std::string& a : args) {
    // Only "--json" is known; giving it more than once changes nothing.
    if (a != "--json") return Usage("user list does not know " + a);
    json = true;
  }
  const std::vector<TUserRec> users = ReadAllUsers(db);
  if (json) {
    JsonWriter out;
    out.BeginArray();
    for (const TUserRec& u : users) {
      out.BeginObject()
          .Member("no", u.No)
          .Member("id", u.ID)
          .Member("name", u.Name)
          .Member("discipline", u.UnitNo)
          .Member("admin", u.Admin)
          .EndObject();
    }
    out.EndArray();
    std::printf("%s\n", out.Text().c_str());
    return kExitOk;
  }
  // Tab-separated columns with NAME last.
  std::printf("NO\tID\tDISCIPLINE\tADMIN\tNAME\n");
  for (const TUserRec& u : users) {
    std::printf("%d\t%s\t%d\t%s\t%s\n", u.No, u.ID.c_str(), u.UnitNo, u.Admin ? "yes" : "no", u.Name.c_str());
  }
  return kExitOk;
}

int UserCommand(const CommandLine& line, const std::vector<std::string>& args) {
  if (args.empty()) return Usage("user needs add, list, passwd or delete");
  const std::string& verb = args.front();
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  // Verb and argument count are checked before connecting, so bad usage never opens the database.
  if (verb != "add" && verb != "list" && verb != "passwd" && verb != "delete") {
    return Usage("user does not know \"" + verb + "\"");
  }
  if ((verb == "passwd" || verb == "delete") && rest.size() != 1)
    return Usage("user " + verb + " takes one login ID");
  const std::unique_ptr<TDBControl> db = ConnectInstallation(TSvrPrjConfig(line.program_dir));
  if (verb == "add") return AddUserCommand(*db, rest);
  if (verb == "list") return ListUsers(*db, rest);
  // passwd and delete both look the user up first; an unknown ID is refused there.
  const TUserRec user = FindUser(*db, rest[0]);
  if (verb == "passwd") {
    ModifyUser(*db, user, OldPasswordHash(ReadNewPassword()));
    std::printf("The password of \"%s\" is changed.\n", user.ID.c_str());
  } else {
    // A false result from DeleteUser is reported as no such user.
    if (!DeleteUser(*db, user.No)) throw ProjectRefused("No user has the login ID \"" + user.ID + "\"");
    std::printf("Deleted user #%d \"%s\". Run KestrAdmin distribute to tell the main service.\n", user.No,
                user.ID.c_str());
  }
  return kExitOk;
}

int DisciplineCommand(const CommandLine& line, const std::vector<std::string>& args) {
  if (args.empty() || args.front() != "add") return Usage("discipline needs add");
  std::optional<std::string> name;
  // Zero means the top level; it is not looked up among the units.
  int32_t parent = 0;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--parent") {
      const std::optional<std::string> text = NextValue(args, i);
      const std::optional<int32_t> no = text ? ParseNo(*text) : std::nullopt;
      if (!no) return Usage("--parent needs a discipline number");
      parent = *no;
    } else if (!args[i].empty() && args[i].front() == '-') {
      return Usage("discipline add does not know " + args[i]);
    } else if (name) {
      return Usage("discipline add takes one name (quote a name with spaces)");
    } else {
      name = args[i];
    }
  }
  if (!name) return Usage("discipline add needs a name");
  // The name is checked before connecting to the database.
  if (const std::string problem = NameProblem(*name); !problem.empty()) throw ProjectRefused(problem);
  const std::unique_ptr<TDBControl> db = ConnectInstallation(TSvrPrjConfig(line.program_dir));
  if (parent != 0) {
    const std::vector<UnitRow> units = ReadUnits(*db);
    if (std::none_of(units.begin(), units.end(), [&](const UnitRow& u) { return u.No == parent; })) {
      throw ProjectRefused("There is no discipline #" + std::to_string(parent));
    }
  }
  const int32_t no = AddUnit(*db, *name, parent);
  std::printf("Added discipline #%d \"%s\".\n", no, name->c_str());
  return kExitOk;
}

int DistributeCommand(const CommandLine& line, const std::vector<std::string>& args) {
  if (!args.empty()) return Usage("distribute takes no arguments");
  // Everything is read from the database before the first file is written. The writes go in order,
  // Users.dat then Groups.dat, so a failed Groups write leaves the new Users.dat in place.
  const std::unique_ptr<TDBControl> db = ConnectInstallation(TSvrPrjConfig(line.program_dir));
  const TSvrMainConfig main(line.program_dir);
  TMessengerTree users;
  LoadUserTree(*db, users);
  TRoleGroupTree groups;
  groups.Build(ReadRoleGroups(*db));
  const std::vector<std::pair<int32_t, int32_t>> memberships = ReadAllMemberships(*db);
  if (!ForceFolder(main.data_dir)) throw std::runtime_error("Cannot make the folder " + main.data_dir);
  if (!DistributeUsers(users, main.UsersFile())) throw std::runtime_error("Cannot write " + main.UsersFile());
  if (!DistributeGroups(groups, memberships, main.GroupsFile())) {
    throw std::runtime_error("Cannot write " + main.GroupsFile());
  }
  std::printf("Wrote %s (%d users) and %s.\n", main.UsersFile().c_str(), users.UserCount(),
              main.GroupsFile().c_str());
  return kExitOk;
}

}  // namespace

// Any command other than "user" or "discipline" runs distribute, so the caller must route only
// these three names here.
int PeopleCommand(const CommandLine& line, const std::string& command, const std::vector<std::string>& args) {
  if (command == "user") return UserCommand(line, args);
  if (command == "discipline") return DisciplineCommand(line, args);
  return DistributeCommand(line, args);
}

// Returns "" for any command outside these three.
const char* PeopleHelp(const std::string& command) {
  if (command == "user") return kUserHelp;
  if (command == "discipline") return kDisciplineHelp;
  if (command == "distribute") return kDistributeHelp;
  return "";
}

}  // namespace ksl::admin
