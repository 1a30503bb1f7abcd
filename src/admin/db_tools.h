// Running the database server's own client tools (the dump tool and the
// command-line client) for a backup and a restore.
//
// Tools run as argument vectors, never through a shell. The login goes to
// them in an option file of mode 0600 inside a private folder, never on a
// command line (where any user could read it) nor in a message.
//
// Not thread safe; one object per run.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "db/dbcontrol.h"

namespace ksl::admin {

// Database names are spliced into statements that cannot bind them (CREATE
// DATABASE, RENAME TABLE): only letters, digits, "_" and "$", 1 to 64 bytes.
bool SafeDbName(const std::string& name);
// `name` in backquotes; throws std::runtime_error unless SafeDbName.
std::string QuotedDbName(const std::string& name);

// A "[client]" option file for the settings, in a fresh private folder that
// goes with the object.
class ClientOptionFile {
 public:
  // Throws std::runtime_error when the file cannot be written, DbError for
  // a bad host setting.
  explicit ClientOptionFile(const DbSettings& settings);
  ~ClientOptionFile();
  ClientOptionFile(const ClientOptionFile&) = delete;
  ClientOptionFile& operator=(const ClientOptionFile&) = delete;

  const std::string& Path() const { return path_; }
  // A private scratch path in the same folder.
  std::string Scratch(const std::string& name) const { return dir_ + name; }

 private:
  std::string dir_;
  std::string path_;
};

// A tool started with its standard streams on files ("" keeps the
// stream: for stdin it is /dev/null). Killed and reaped when the object goes
// while it still runs.
class ToolProcess {
 public:
  // Throws std::runtime_error when it cannot be started.
  ToolProcess(const std::vector<std::string>& argv, const std::string& in, const std::string& out,
              const std::string& err);
  ~ToolProcess();
  ToolProcess(const ToolProcess&) = delete;
  ToolProcess& operator=(const ToolProcess&) = delete;

  // True while it runs; reaps it when it has ended.
  bool Running();
  // Waits for the end; its exit status (128 + signal when killed).
  int Wait();
  void Kill();

 private:
  pid_t pid_ = -1;
  int status_ = -1;
};

// The last lines a tool wrote to its error file, for a message.
std::string ToolErrors(const std::string& path);

}  // namespace ksl::admin
