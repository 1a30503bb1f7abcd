// Per-service configuration: one file of named fields per service in the
// program folder's "Conf/". Every service reads its own at start; the console
// reads and writes all five. A field missing from a file keeps its default,
// unknown fields are ignored.
//
// A configuration object belongs to one thread at a time (the service object
// or the console's main window owns it); it holds no lock.
#pragma once

#include <string>
#include <vector>

namespace ksl {

class TStreamData;

// The program folder, with a trailing "/": DIR when the arguments hold
// "--home DIR" (or "--home=DIR"), made absolute; else the folder of the
// running executable.
std::string ProgramFolder(int argc, const char* const* argv);
// The folder of the running executable, with a trailing "/" (empty when the
// system does not tell).
std::string ExecutableFolder();
// The arguments without the "--home DIR" / "--home=DIR" switch, so callers
// can read the remaining switches as before.
std::vector<std::string> StripHomeArgument(const std::vector<std::string>& args);

// Due-date notification options: the "TASK_NOTI" block of the main service.
struct TDueDateOptBase {
  bool period_active = false;  // "PER_ACT": containers of Gantt type period
  int period_days = 1;         // "PER_DAY": days before the due date
  bool point_active = false;   // "PNT_ACT": Gantt type point
  int point_days = 1;          // "PNT_DAY"
  bool block_active = false;   // "BLK_ACT": Gantt type period block
  int block_days = 1;          // "BLK_DAY"
  std::string message;         // "MSG"; "${count}" stands for the number of containers

  void WriteFields(TStreamData& data) const;
  // Every field is read by name; a missing one takes its default above.
  void ReadFields(TStreamData& data);

  bool operator==(const TDueDateOptBase&) const = default;
};

// What every service's configuration holds. The settings are plain members
// the console's options dialog edits directly; folder settings keep a
// trailing "/".
class TServerConfig {
 public:
  virtual ~TServerConfig() = default;

  // Writes every setting as a named field: the common ones first, then the
  // service's own.
  virtual void WriteFields(TStreamData& data) const;
  // Reads the settings back by name; a missing field keeps the current value,
  // and folder values get a trailing "/" when it is missing.
  virtual void ReadFields(TStreamData& data);
  // Empty when every setting fits its field in the file; otherwise says
  // which one does not (a folder or version over 255 bytes, a database
  // setting over 63 bytes, a NUL byte anywhere), since the file format would
  // cut it short.
  virtual std::string FieldProblem() const;

  // Reads the file at `path` over the current settings. False when the file
  // does not exist; an unreadable file counts as empty.
  bool LoadConfig(const std::string& path);
  // Writes every setting to ConfigFile(), creating "Conf/" when needed, as
  // one replacing step (a failed save leaves the old file whole). False when
  // FieldProblem() is not empty (nothing is written) or the write fails.
  bool SaveConfig() const;

  const std::string& ProgramDir() const { return program_dir_; }
  const std::string& FileName() const { return file_name_; }
  // Program folder + "Conf/".
  std::string ConfigDir() const;
  // ConfigDir() + FileName().
  std::string ConfigFile() const;

  bool enabled = true;                      // "ENABLED"
  int port = 0;                             // "PORT"
  std::string logs_dir;                     // "LOGS", default program folder + "Logs/"
  std::string data_dir;                     // "DATA", default program folder + "Data/"
  std::string temp_dir;                     // "TEMP", default program folder + "Temp/"
  std::string db_name = "kestrelune_demo";  // "DBD", stored coded
  std::string db_host = "localhost";        // "DBH", stored coded
  std::string db_user = "kestrel";          // "DBU", stored coded
  std::string db_password = "kofu";         // "DBP", stored coded; never log it
  int db_pool = 10;                         // "DBPOOL"; the pool enforces its own minimum

 protected:
  // Applies the common defaults for a program folder ("/" added when
  // missing). Subclasses set their own defaults and then call
  // LoadIfPresent(), so the file is read with their ReadFields.
  TServerConfig(const std::string& program_dir, std::string file_name, int default_port);
  // Copies are made of whole subclass objects (a dialog edits a copy), never
  // of the base alone.
  TServerConfig(const TServerConfig&) = default;
  TServerConfig& operator=(const TServerConfig&) = default;
  void LoadIfPresent() { LoadConfig(ConfigFile()); }

 private:
  std::string program_dir_;
  std::string file_name_;
};

// "MainSvc.cfg", port 10101. The console also writes the main service's data
// files "Users.dat", "Groups.dat" and "Classid.dat" into its data folder.
class TSvrMainConfig final : public TServerConfig {
 public:
  explicit TSvrMainConfig(const std::string& program_dir);

  void WriteFields(TStreamData& data) const override;
  void ReadFields(TStreamData& data) override;

  std::string UsersFile() const { return data_dir + "Users.dat"; }
  std::string GroupsFile() const { return data_dir + "Groups.dat"; }
  std::string ClassIdFile() const { return data_dir + "Classid.dat"; }

  bool auth_buddy = false;    // "AUTHBUDDY"
  bool alert_buddy = false;   // "ALERTBUDDY"
  TDueDateOptBase task_noti;  // "TASK_NOTI", an embedded field stream
};

// "ProjSvc.cfg", port 10102.
class TSvrPrjConfig final : public TServerConfig {
 public:
  explicit TSvrPrjConfig(const std::string& program_dir);
};

// "RepoSvc.cfg", port 10103.
class TSvrRepoConfig final : public TServerConfig {
 public:
  explicit TSvrRepoConfig(const std::string& program_dir);
};

// "ChatSvc.cfg", port 10104.
class TSvrMesgConfig final : public TServerConfig {
 public:
  explicit TSvrMesgConfig(const std::string& program_dir);

  void WriteFields(TStreamData& data) const override;
  void ReadFields(TStreamData& data) override;
  std::string FieldProblem() const override;

  bool store_chat = false;    // "STORECHAT"
  std::string chat_logs_dir;  // "CHATLOGS", default program folder + "ChatLogs/"
};

// "UpgdSvc.cfg", port 10105.
class TSvrUpgradeConfig final : public TServerConfig {
 public:
  explicit TSvrUpgradeConfig(const std::string& program_dir);

  void WriteFields(TStreamData& data) const override;
  void ReadFields(TStreamData& data) override;
  std::string FieldProblem() const override;

  // Program folder + "Update/" + version + "/".
  std::string UpgradeDir(const std::string& version) const;
  // UpgradeDir(version) + "Update_Desc.txt".
  std::string UpgradeDescFile(const std::string& version) const;
  // UpgradeDir(version) + "Update_Files.zip".
  std::string UpgradeZipFile(const std::string& version) const;
  // The same for the offered version, client_version.
  std::string UpgradeDir() const { return UpgradeDir(client_version); }
  std::string UpgradeDescFile() const { return UpgradeDescFile(client_version); }
  std::string UpgradeZipFile() const { return UpgradeZipFile(client_version); }

  std::string client_version = "v0.9.49e";  // "CLI_VER"
};

}  // namespace ksl
