/*
 * Runs the database's external client tools for backup and restore. ClientOptionFile writes the
 * login and the address of the first configured host into a client option file inside a new
 * mkdtemp folder, and deletes that folder with the object; callers pass its Path to a tool.
 * ToolProcess spawns a tool from its argument vector with its standard streams redirected to
 * files, keeps its exit status once it is reaped, and kills a child that still runs when the
 * object is destroyed. SafeDbName and QuotedDbName check database names before they are spliced
 * into statements, and ToolErrors trims a tool's error file for a message.
 */
#include "admin/db_tools.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "shared/fileutil.h"

extern char** environ;

namespace ksl::admin {
namespace {

// A value in double quotes as option files read them.
std::string OptionValue(const std::string& value) {
  // A backslash or double quote gets a backslash before it, so a password a"b is written as "a\"b"
  // and read back as it was.
  std::string out = "\"";
  for (const char c : value) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

bool SafeDbName(const std::string& name) {
  // The character set leaves out the backquote, so a name that passes can never close
  // QuotedDbName's backquotes early.
  if (name.empty() || name.size() > 64) return false;
  for (const char c : name) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
    if (!ok) return false;
  }
  return true;
}

std::string QuotedDbName(const std::string& name) {
  if (!SafeDbName(name)) {
    throw std::runtime_error("The database name \"" + name +
                             "\" is not usable here (letters, digits, \"_\" and \"$\" only, at most 64)");
  }
  return "`" + name + "`";
}

ClientOptionFile::ClientOptionFile(const DbSettings& settings) {
  // mkdtemp replaces the trailing XXXXXX in place, so the pattern must be a writable string and
  // dir_ is taken from it afterwards. mkdtemp creates the folder with mode 0700.
  std::string pattern = (std::filesystem::temp_directory_path() / "kestradmin_XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("Cannot create a private temporary folder: " +
                             std::string(std::strerror(errno)));
  }
  dir_ = pattern + "/";
  path_ = dir_ + "client.cnf";
  // Only the first of several configured hosts is written, so a tool always connects to that one
  // node.
  const DbAddress address = ParseDbHosts(settings.host).front();  // of several, the first
  std::string text = "[client]\n";
  text += "user=" + OptionValue(settings.user) + "\n";
  text += "password=" + OptionValue(settings.password) + "\n";
  if (!address.socket.empty()) {
    text += "protocol=socket\nsocket=" + OptionValue(address.socket) + "\n";
  } else if (!(address.host == "localhost" && address.port == 0)) {
    text +=
        "protocol=tcp\nhost=" + OptionValue(address.host == "localhost" ? "127.0.0.1" : address.host) + "\n";
    if (address.port != 0) text += "port=" + std::to_string(address.port) + "\n";
  }
  // The file gets mode 0600. On failure the new folder is removed here, because the destructor
  // does not run when the constructor throws.
  if (!ReplaceFileContents(path_, text, 0600)) {
    DeleteFolderTree(dir_);
    throw std::runtime_error("Cannot write the database tools' option file in " + dir_);
  }
}

ClientOptionFile::~ClientOptionFile() { DeleteFolderTree(dir_); }

ToolProcess::ToolProcess(const std::vector<std::string>& argv, const std::string& in, const std::string& out,
                         const std::string& err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input is always opened, so a tool never reads the terminal. A named out or err file
  // is created or truncated with mode 0600, and an empty name leaves that stream inherited.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, in.empty() ? "/dev/null" : in.c_str(), O_RDONLY,
                                   0);
  if (!out.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
  }
  if (!err.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
  }
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // posix_spawnp searches PATH for argv[0] and passes this process's environment. The c_str
  // pointers stay valid because argv lives until the call returns.
  const int result = ::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (result != 0) {
    pid_ = -1;
    throw std::runtime_error("Cannot start " + argv[0] + ": " + std::strerror(result) +
                             " (the MariaDB client tools must be installed)");
  }
}

ToolProcess::~ToolProcess() {
  if (Running()) Kill();
}

bool ToolProcess::Running() {
  if (pid_ < 0) return false;
  int status = 0;
  const pid_t done = ::waitpid(pid_, &status, WNOHANG);
  if (done == 0) return true;
  // The status is the exit code, or 128 plus the signal number when the tool was killed, so
  // SIGKILL gives 137; a waitpid error gives 255.
  status_ = done == pid_ ? (WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)) : 255;
  pid_ = -1;
  return false;
}

int ToolProcess::Wait() {
  if (pid_ >= 0) {
    int status = 0;
    pid_t done = -1;
    do {
      done = ::waitpid(pid_, &status, 0);
    } while (done < 0 && errno == EINTR);
    status_ = done == pid_ ? (WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)) : 255;
    pid_ = -1;
  }
  return status_;
}

void ToolProcess::Kill() {
  if (pid_ < 0) return;
  ::kill(pid_, SIGKILL);
  // Waiting after SIGKILL reaps the child so no zombie is left, and records 137 as its status.
  Wait();
}

std::string ToolErrors(const std::string& path) {
  std::string text;
  // At most 1 MiB of the file is read. Trailing line ends are removed first, so a file of only
  // blank lines gives "no message".
  ReadFileBytes(path, 1 << 20, text);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  constexpr size_t kKeep = 2000;
  // Only the last 2000 characters are kept, with "..." before them.
  if (text.size() > kKeep) text = "..." + text.substr(text.size() - kKeep);
  return text.empty() ? "no message" : text;
}

}  // namespace ksl::admin
