/*
 * Drives one run of the client. RunKestrel finds the command word and handles version, help and
 * completion itself. For any other command it merges the global options with the command's own,
 * checks the number of positional arguments, resolves the settings and calls the command's
 * function on a new Context. The command table feeds the overall help, each command's help, the
 * argument limits and the generated shell completion, so one row covers all of them. Text output
 * is collected and passed through StripControls before reaching the real stream, while --json
 * output is written directly as one object closed by EndJson.
 */
#include "cli/kestrel.h"

#include <algorithm>
#include <functional>
#include <sstream>

#include "cli/commands.h"
#include "cli/errors.h"

namespace ksl::cli {
namespace {

// One command's row. The name and texts feed help and completion, options are appended to the
// global ones for parsing, min_args and max_args bound the positional argument count, and run
// receives the Context.
struct CommandDef {
  const char* name;
  const char* synopsis;
  const char* summary;
  const char* details;
  std::vector<OptionDef> options;
  size_t min_args;
  size_t max_args;  // SIZE_MAX: any number
  std::function<void(Context&)> run;
};

const std::vector<OptionDef>& GlobalOptions() {
  // The options list is built once, on the first call. "help" also answers to -h, which
  // OptionWords offers in completion.
  static const std::vector<OptionDef> kOptions = {
      {"server", true},  {"project-server", true},    {"user", true},
      {"user-no", true}, {"timeout", true},           {"config", true},
      {"json", false},   {"help", false, false, 'h'}, {"version", false},
  };
  return kOptions;
}

const std::vector<CommandDef>& Commands() {
  // The table is built once. Its order is the order of the help listing and of the completion
  // cases. A command word must equal a row's name exactly, and a SIZE_MAX maximum lets commands
  // such as mv, rm and get take any number of arguments.
  static const std::vector<CommandDef> kCommands = {
      {"status",
       "status [--service HOST:PORT ...] [--web HOST:PORT]",
       "sessions and database pools of the services",
       "Asks the main service, the project service, every project service that keeps a listed project and\n"
       "the services of KESTREL_SERVICES or \"services = HOST:PORT, ...\" in the configuration file (and "
       "each\n"
       "--service) for its sessions and database pool, and the web gateway of --web HOST:PORT (or\n"
       "KESTREL_WEB, or \"web = HOST:PORT\") for its signed-in sessions. Exit status 3 when one cannot be\n"
       "asked. The services answer these lists only to their own machine and to the servers of the server\n"
       "table.",
       {{"service", true, true}, {"web", true, false}},
       0,
       0,
       CmdStatus},
      {"projects",
       "projects",
       "list the projects",
       "Lists every project with its number, its group (top project), name and project service.",
       {},
       0,
       0,
       CmdProjects},
      {"tree",
       "tree PROJECT[/CONTAINER...]",
       "show a project's container tree",
       "Shows the containers below the address, indented, with numbers, owners, log counts, the date of the\n"
       "last change and \"*\" for containers with news for you.",
       {},
       1,
       1,
       CmdTree},
      {"add",
       "add PROJECT/.../NAME [--parents]",
       "add a container",
       "Adds NAME as the last sub-container of the address before it. --parents adds missing containers on\n"
       "the way as well.",
       {{"parents", false, false, 'p'}},
       1,
       1,
       CmdAdd},
      {"mv",
       "mv CONTAINER... TARGET",
       "move containers below another container",
       "Moves the containers (of one project) with everything below them under TARGET, after its present\n"
       "sub-containers. TARGET may be a project kept by the same project service.",
       {},
       2,
       SIZE_MAX,
       CmdMove},
      {"rename",
       "rename CONTAINER NEWNAME",
       "rename a container",
       "Gives the container a new name.",
       {},
       2,
       2,
       CmdRename},
      {"rm",
       "rm CONTAINER... [--recursive [--yes]]",
       "remove containers",
       "Removes the containers with their logs and attachments. A container with sub-containers is refused\n"
       "(exit status 4, result 214) unless --recursive removes everything below it first. --recursive\n"
       "first says how many containers, logs and bytes go and asks; without a terminal it needs --yes.",
       {{"recursive", false, false, 'r'}, {"yes", false, false, 'y'}},
       1,
       SIZE_MAX,
       CmdRemove},
      {"logs",
       "logs CONTAINER [--page N] [--rows N] [--mine]",
       "list a container's logs",
       "Lists one page of the container's logs (manifest logs first, marked M; then the threads, newest\n"
       "first, replies indented). --mine lists only your own logs. Listing marks the container as read.",
       {{"page", true}, {"rows", true}, {"mine", false}},
       1,
       1,
       CmdLogs},
      {"show",
       "show LOG [--peek]",
       "show a log: title, author, body, attachments",
       "LOG is CONTAINER:NUMBER, for example Alpha/Plan:3. Reading counts a view and marks the log as read,\n"
       "unless --peek.",
       {{"peek", false}},
       1,
       1,
       CmdShow},
      {"post",
       "post CONTAINER --title TEXT [-m TEXT | --body FILE|-] [--attach FILE ...] [--priority N] "
       "[--manifest]",
       "post a new log",
       "Posts a log that starts a new thread. The body is TEXT, or the text of FILE (\"-\": standard "
       "input);\n"
       "each --attach adds a file.\n"
       "--priority is a status number (0-27, default 1); --manifest puts the log into the manifest list.",
       {{"title", true},
        {"body", true},
        {"message", true, false, 'm'},
        {"attach", true, true},
        {"priority", true},
        {"manifest", false}},
       1,
       1,
       CmdPost},
      {"reply",
       "reply LOG [--title TEXT] [-m TEXT | --body FILE|-] [--attach FILE ...]",
       "answer a log",
       "Posts a reply directly below LOG in its thread (title \"Re: ...\" unless --title).",
       {{"title", true}, {"body", true}, {"message", true, false, 'm'}, {"attach", true, true}},
       1,
       1,
       CmdReply},
      {"get",
       "get LOG FILE... | get LOG --all [-o DIR] | get LOG FILE -o -",
       "download attachments",
       "Saves the named attachments (or all of them) into DIR (default: the current folder) with their\n"
       "dates. A file appears only once it arrived whole; an existing file of that name is replaced.\n"
       "-o - writes the one attachment named to standard output.",
       {{"all", false}, {"output", true, false, 'o'}},
       1,
       SIZE_MAX,
       CmdGet},
      {"rm-log",
       "rm-log LOG...",
       "remove logs",
       "Removes the logs with their attachments.",
       {},
       1,
       SIZE_MAX,
       CmdRemoveLog},
      {"mv-log",
       "mv-log LOG TARGET [--to-server HOST:PORT]",
       "move a log's thread to another container",
       "Moves the whole thread LOG belongs to into the container TARGET, which may lie in a project of "
       "another\n"
       "project service (found from the project list, or named with --to-server).",
       {{"to-server", true}},
       2,
       2,
       CmdMoveLog},
      {"cp-log",
       "cp-log LOG TARGET [--to-server HOST:PORT] [--no-attachments]",
       "copy a log to another container",
       "Copies LOG as a new thread into TARGET, with its attachments unless --no-attachments; TARGET may "
       "lie\n"
       "in a project of another project service.",
       {{"to-server", true}, {"no-attachments", false}},
       2,
       2,
       CmdCopyLog},
      {"read",
       "read ADDRESS... [--unread]",
       "mark containers or logs as read",
       "Marks each container (PROJECT/...) or log (CONTAINER:NUMBER) as read up to its last change, so it "
       "no\n"
       "longer shows as new. --unread marks containers as unread again.",
       {{"unread", false}},
       1,
       SIZE_MAX,
       CmdRead},
      {"categories",
       "categories PROJECT [CATEGORY] | categories add PROJECT NAME [--private]\n"
       "       | categories rename PROJECT CATEGORY NAME | categories delete PROJECT CATEGORY\n"
       "       | categories link|unlink PROJECT CATEGORY CONTAINER...",
       "list, add, rename, delete categories; link containers",
       "Lists the shared categories of the project and your own; with CATEGORY (name or number), the\n"
       "containers in it. add makes a category shared by the project (--private: yours only); rename,\n"
       "delete; link and unlink put containers of the project into the category or take them out.",
       {{"private", false}},
       1,
       SIZE_MAX,
       CmdCategories},
      {"search",
       "search [PROJECT...] [--name TEXT] [--text WORD ...] [--author ID ...] [--field title|content|both]\n"
       "       [--within 1h|12h|1d|2d|3d|7d|30d] [--priority N ...] [--log N] [--any-log]",
       "find containers by name and by their logs",
       "Searches the named projects (default: every listed project). --name matches container names (letter\n"
       "case ignored). The log conditions find containers holding a log that matches all of them: any "
       "--text\n"
       "word in the title, the body or either (--field, default both), any --author (\"me\" is you), a last\n"
       "change --within the window, any --priority, the --log number; --any-log asks only for some log.\n"
       "With both kinds, a container must match both.",
       {{"name", true},
        {"text", true, true},
        {"author", true, true},
        {"field", true},
        {"within", true},
        {"priority", true, true},
        {"log", true},
        {"any-log", false}},
       0,
       SIZE_MAX,
       CmdSearch},
  };
  return kCommands;
}

// Shared by the overall help and every command's help. It lists the same numbers as ExitCode.
constexpr const char* kExitStatuses =
    "Exit status:\n"
    "  0  success\n"
    "  1  an unexpected failure (a reply that cannot be read)\n"
    "  2  bad arguments or settings\n"
    "  3  a service cannot be reached, or the connection broke\n"
    "  4  refused by the service (its result code is in the message and in --json)\n"
    "  5  a local file or folder cannot be read or written\n"
    "  6  a project, container, log or attachment name names nothing, or more than one thing\n";

// Names are padded to a 12-character column, so "status" (6) gets 6 spaces and "categories" (10)
// gets 2. A name of 11 or more characters gets a single space.
void PrintHelp(std::ostream& out) {
  out << "usage: kestrel [global options] COMMAND [arguments]\n\n"
         "A command-line client for the Kestrelune project service.\n\nCommands:\n";
  for (const CommandDef& c : Commands()) {
    const size_t width = std::string(c.name).size();
    out << "  " << c.name << std::string(width < 11 ? 12 - width : 1, ' ') << c.summary << '\n';
  }
  // help, version and completion are handled in RunKestrel rather than the table, so they are
  // listed here by hand.
  out << "  help        this text, or \"help COMMAND\" for one command\n"
         "  version     the client's version\n"
         "  completion  a completion script: source <(kestrel completion bash) (or zsh)\n"
         "\n\"kestrel COMMAND --help\" tells more about one command.\n\n"
         "Global options (also after the command):\n"
         "  --server HOST:PORT          the main service (session keys); KESTREL_SERVER; default "
         "127.0.0.1:10101\n"
         "  --project-server HOST:PORT  the project service; KESTREL_PROJECT_SERVER; default "
         "127.0.0.1:10102\n"
         "  --user ID                   your login ID; KESTREL_USER\n"
         "  --user-no NUMBER            your user number; KESTREL_USER_NO\n"
         "  --timeout SECONDS           longest wait for a reply; KESTREL_TIMEOUT; default 60\n"
         "  --config FILE               the configuration file; KESTREL_CONFIG; default "
         "~/.config/kestrel/config\n"
         "  --json                      print one JSON object (docs/cli.md) instead of tables\n\n"
         "The configuration file holds \"key = value\" lines with the keys server, project-server, user,\n"
         "user-no, timeout and services (more services for status, HOST:PORT, ...; KESTREL_SERVICES); it\n"
         "must not be writable by others. Flags win over the environment, the environment over the file.\n"
         "No password is asked or taken: the main service issues the session.\n\n"
         "Addresses: a container is PROJECT/NAME/NAME... (a name or a number: \"#12\" or \"12\");\n"
         "a log is CONTAINER:NUMBER, for example Alpha/Plan:3.\n\n"
      << kExitStatuses;
}

// Built only from the table row. The summary gets a full stop appended, and the global options and
// exit statuses follow the command's details.
void PrintCommandHelp(std::ostream& out, const CommandDef& c) {
  out << "usage: kestrel " << c.synopsis << "\n\n"
      << c.summary << ".\n\n"
      << c.details << "\n\n"
      << "Global options: --server, --project-server, --user, --user-no, --timeout, --config, --json\n"
         "(\"kestrel --help\" explains them).\n\n"
      << kExitStatuses;
}

// Joins option names into one word list for the completion script. For example, recursive with
// short 'r' and yes with short 'y' give "--recursive -r --yes -y". An empty list gives an empty
// string.
std::string OptionWords(const std::vector<OptionDef>& options) {
  std::string words;
  for (const OptionDef& o : options) {
    words += (words.empty() ? "--" : " --") + o.name;
    if (o.short_name != 0) words += std::string(" -") + o.short_name;
  }
  return words;
}

// A completion script made from the command table, so it never falls behind.
void PrintCompletion(std::ostream& out, const std::string& shell) {
  // The caller passes an empty string when there is not exactly one word after "completion". That
  // case, like any other shell name, is a usage error.
  if (shell != "bash" && shell != "zsh") Fail(ExitCode::kUsage, "usage: kestrel completion bash|zsh");
  // zsh first loads bashcompinit, so the same bash-style function and complete line work there.
  if (shell == "zsh") out << "autoload -U +X bashcompinit && bashcompinit\n";
  std::string names = "help version completion";
  for (const CommandDef& c : Commands()) names += std::string(" ") + c.name;
  // The generated function takes the first word after the program that does not start with "-" as
  // the command. Until such a word is typed, it offers the command names plus the global options.
  out << "_kestrel() {\n"
         "  local cur=${COMP_WORDS[COMP_CWORD]} command= opts= i\n"
         "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
         "    case ${COMP_WORDS[i]} in -*) ;; *) command=${COMP_WORDS[i]}; break ;; esac\n"
         "  done\n"
         "  if [[ -z $command ]]; then\n"
         "    COMPREPLY=($(compgen -W \""
      << names << " " << OptionWords(GlobalOptions())
      << "\" -- \"$cur\"))\n"
         "    return\n"
         "  fi\n"
         "  case $command in\n";
  // Each table row becomes one case in the script, setting opts to that command's own options.
  for (const CommandDef& c : Commands()) {
    out << "    " << c.name << ") opts=\"" << OptionWords(c.options) << "\" ;;\n";
  }
  // completion offers only the two shell names. For other commands, a word starting with "-" is
  // completed from the command's options plus the global ones, and anything else from file names.
  out << "    completion) COMPREPLY=($(compgen -W \"bash zsh\" -- \"$cur\")); return ;;\n"
         "  esac\n"
         "  if [[ $cur == -* ]]; then\n"
         "    COMPREPLY=($(compgen -W \"$opts "
      << OptionWords(GlobalOptions())
      << "\" -- \"$cur\"))\n"
         "  else\n"
         "    COMPREPLY=($(compgen -f -- \"$cur\"))\n"
         "  fi\n"
         "}\n"
         "complete -o filenames -F _kestrel kestrel\n";
}

// "ok", and for a failure the "error" object, close every --json object.
void EndJson(JsonWriter& out, const CliError* e) {
  // ok is true only when no error is given. The caller has already opened the object and written
  // the command's own members before this closes it.
  out.Member("ok", e == nullptr);
  if (e != nullptr) {
    out.Key("error")
        .BeginObject()
        .Member("kind", ExitKindName(e->Code()))
        .Member("message", e->what())
        .Key("result");
    // The result key is always written: the service's code for refusals, null for every other
    // kind.
    if (e->Code() == ExitCode::kRefused) {
      out.Int(e->Result());
    } else {
      out.Null();
    }
    // exit repeats the process exit status inside the JSON.
    out.EndObject().Member("exit", static_cast<int32_t>(e->Code()));
  }
  out.EndObject();
}

// The message always goes to the error stream, stripped of control characters. It starts with
// "kestrel" plus the command name when one is known. Under --json a separate object with just
// command, ok and error is also written to standard output.
void WriteError(Io& io, bool json, const std::string& command, const CliError& e) {
  io.err << StripControls(std::string("kestrel") + (command.empty() ? "" : " " + command) + ": " + e.what())
         << '\n';
  if (!json) return;
  JsonWriter out;
  out.BeginObject().Member("command", command);
  EndJson(out, &e);
  io.out << out.Text() << '\n';
}

}  // namespace

int RunKestrel(const std::vector<std::string>& args, const EnvFn& env, Io& outer) {
  // --json is found by scanning every word before any parsing, so even an argument error can be
  // reported as JSON.
  const bool json = std::find(args.begin(), args.end(), "--json") != args.end();
  // Text for people passes through StripControls on its way out, so nothing
  // a service stores can drive the terminal; JSON escapes its own.
  std::ostringstream people;
  // Under --json the command writes straight to the real output, because JSON escapes its own
  // text. Otherwise it writes into `people`, which reaches the terminal only through flush.
  Io io{json ? outer.out : people, outer.err, outer.err_is_terminal, outer.in,
        outer.in_is_terminal,      &outer.out};
  // Every path that may have run a command calls flush, so text written before a failure still
  // appears, ahead of the error message. The early version, help and completion returns write to
  // outer.out directly and leave `people` empty.
  const auto flush = [&] { outer.out << StripControls(people.str()); };
  std::string command_name;
  try {
    const int at = FindCommand(args, GlobalOptions());
    // A negative index means no command word was found.
    if (at < 0) {
      const ParsedArgs globals = ParseArgs(args, GlobalOptions());
      // Only --version or --help can stand without a command. Any other command-less call prints
      // the help to the error stream and exits with 2.
      if (globals.Has("version")) {
        outer.out << "kestrel " << KSL_VERSION << '\n';
        return 0;
      }
      PrintHelp(globals.Has("help") ? outer.out : outer.err);
      return globals.Has("help") ? 0 : static_cast<int>(ExitCode::kUsage);
    }
    // Errors thrown before this point, such as a bad global option, are reported without a command
    // name.
    command_name = args[static_cast<size_t>(at)];
    const auto& commands = Commands();
    const std::vector<std::string> after(args.begin() + at + 1, args.end());
    if (command_name == "version") {
      outer.out << "kestrel " << KSL_VERSION << '\n';
      return 0;
    }
    if (command_name == "completion") {
      // Exactly one following word selects the shell. Anything else becomes an empty string, which
      // PrintCompletion rejects as usage.
      PrintCompletion(outer.out, after.size() == 1 ? after[0] : std::string());
      return 0;
    }
    if (command_name == "help") {
      if (after.empty()) {
        PrintHelp(outer.out);
        return 0;
      }
      const auto one = std::find_if(commands.begin(), commands.end(),
                                    [&](const CommandDef& c) { return after[0] == c.name; });
      // help takes at most one word, and it must name a table row. "help version" or "help
      // completion" is therefore refused as a usage error.
      if (after.size() > 1 || one == commands.end()) {
        Fail(ExitCode::kUsage, "usage: kestrel help [COMMAND]; \"kestrel help\" lists the commands");
      }
      PrintCommandHelp(outer.out, *one);
      return 0;
    }
    const auto def = std::find_if(commands.begin(), commands.end(),
                                  [&](const CommandDef& c) { return command_name == c.name; });
    if (def == commands.end()) {
      Fail(ExitCode::kUsage, "\"" + command_name + "\" is not a command; \"kestrel --help\" lists them");
    }
    // Global options are accepted on either side of the command word. The merged option list is
    // parsed over every word except the command itself, so `kestrel --json tree Alpha` parses
    // `--json Alpha`.
    std::vector<OptionDef> options = GlobalOptions();
    options.insert(options.end(), def->options.begin(), def->options.end());
    std::vector<std::string> rest(args.begin(), args.begin() + at);
    rest.insert(rest.end(), args.begin() + at + 1, args.end());
    ParsedArgs parsed = ParseArgs(rest, options);
    // A command's --help prints its help before the argument count or the settings are checked.
    if (parsed.Has("help")) {
      PrintCommandHelp(outer.out, *def);
      return 0;
    }
    const size_t count = parsed.positional.size();
    // Checks the positional count against the row's limits. For example, `rename Alpha/Plan` has
    // count 1, below rename's minimum of 2, so the run exits with 2 and shows the synopsis.
    if (count < def->min_args || count > def->max_args) {
      Fail(ExitCode::kUsage,
           std::string("usage: kestrel ") + def->synopsis + " (see kestrel " + def->name + " --help)");
    }
    SettingFlags flags;
    flags.server = parsed.Value("server");
    flags.project_server = parsed.Value("project-server");
    flags.user = parsed.Value("user");
    flags.user_no = parsed.Value("user-no");
    flags.timeout = parsed.Value("timeout");
    flags.config = parsed.Value("config");
    // Settings are resolved only after the arguments pass, so a bad configuration does not block
    // help. The Context constructor opens the JSON object with the command's name.
    Context ctx(io, json, command_name, ResolveSettings(flags, env), std::move(parsed));
    def->run(ctx);
    // The command may record a failure instead of throwing. Its output is then still completed:
    // the JSON object is closed with that error, and text is flushed.
    const CliError* failure = ctx.failure ? &*ctx.failure : nullptr;
    if (json) {
      EndJson(ctx.out, failure);
      outer.out << ctx.out.Text() << '\n';
    }
    flush();
    if (failure != nullptr) {
      // WriteError gets json false here, because the JSON object already carries the error. Only
      // the message goes to the error stream.
      WriteError(outer, false, command_name, *failure);
      return static_cast<int>(failure->Code());
    }
    return 0;
  } catch (const CliError& e) {
    flush();
    WriteError(outer, json, command_name, e);
    return static_cast<int>(e.Code());
  } catch (const client::ClientError& e) {
    flush();
    const CliError error = ToCliError(e);
    WriteError(outer, json, command_name, error);
    return static_cast<int>(error.Code());
  } catch (const std::exception& e) {
    flush();
    WriteError(outer, json, command_name, CliError(ExitCode::kFailed, e.what()));
    return static_cast<int>(ExitCode::kFailed);
  }
}

}  // namespace ksl::cli
