// Per-service configuration: one file of named fields per service in the
// program folder's "Conf/". Every service reads its own at start; the console
// reads and writes all five. A field missing from a file keeps its default,
// unknown fields are ignored.
//
// A configuration object belongs to one thread at a time (the service object
// or the console's main window owns it); it holds no lock.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shared/frame_format.h"
#include "shared/services.h"

namespace ksl {

class TStreamData;
class TServerConfig;

// The command line of every program of the suite: "--home DIR" (or
// "--home=DIR") may stand anywhere among the arguments and names the
// program folder; the other arguments keep their order.
struct CommandLine {
  // With a trailing "/": DIR made absolute, else the folder of the running
  // executable.
  std::string program_dir;
  bool home_given = false;
  // The arguments after the program's name, without the home switch.
  std::vector<std::string> args;
};
// argv[0] is the program's name. A "--home" without a value is dropped.
CommandLine ReadCommandLine(int argc, const char* const* argv);
// ReadCommandLine(argc, argv).program_dir.
std::string ProgramFolder(int argc, const char* const* argv);
// The folder of the running executable, with a trailing "/" (empty when the
// system does not tell).
std::string ExecutableFolder();

// A limit setting of every service's configuration: a whole number that must
// be positive. The configuration file, FieldProblem() and the KestrConfig
// tool all go through LimitSettings(), so a new limit is a member of
// TServerConfig and a row of that table.
struct LimitSetting {
  std::string_view key;   // field name in the file, e.g. "MAX_PACKET_MB"
  std::string_view what;  // for messages: "The packet limit"
  std::string_view unit;  // "MiB"
  int TServerConfig::*field;
};
// The rows, in the order they are written to the file (after the common
// fields). A value read from a file that is not positive is refused: the
// setting keeps its current value.
std::span<const LimitSetting> LimitSettings();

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

// Reads a settings file in the suite's field format into `data`, refusing
// what a program must not read at start-up (not a regular file, over 1 MiB,
// unreadable, damaged). False when the file does not exist (`problem` stays
// empty) or was refused (`problem` says why, ending "the default settings
// stand").
bool ReadConfigStream(const std::string& path, TStreamData& data, std::string& problem);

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
  // does not exist or was not used: a file over kMaxConfigBytes, one that
  // cannot be read or one whose fields do not parse leaves every setting as
  // it was and says why in LoadProblem().
  bool LoadConfig(const std::string& path);
  static constexpr int64_t kMaxConfigBytes = int64_t{1} << 20;
  // Writes every setting to ConfigFile(), creating "Conf/" when needed, as
  // one replacing step (a failed save leaves the old file whole). False when
  // FieldProblem() is not empty (nothing is written) or the write fails.
  bool SaveConfig() const;

  const std::string& ProgramDir() const { return program_dir_; }
  SvrType Service() const { return service_; }
  std::string FileName() const { return std::string(TextsOf(service_).config_file); }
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
  // Limits a service applies to what peers send (see LimitSettings()).
  int max_packet_mb = 64;      // "MAX_PACKET_MB": a packet body, also once inflated
  int max_file_mb = 4096;      // "MAX_FILE_MB": a file frame
  int max_request_mb = 16;     // "MAX_REQUEST_MB": a request packet, also once inflated
  int packet_budget_mb = 256;  // "PACKET_BUDGET_MB": request bodies held at once, service-wide
  int first_frame_sec = 60;    // "FIRST_FRAME_SEC": a new connection's first frame must be in by then
  int stall_sec = 60;          // "STALL_SEC": longest pause inside a frame
  int max_connections = 4096;  // "MAX_CONNECTIONS": connections served at once
  int db_connect_sec = 30;     // "DB_CONNECT_SEC": connecting to the database
  int db_read_sec = 30;        // "DB_READ_SEC": waiting for the database's answer
  int db_write_sec = 30;       // "DB_WRITE_SEC": sending to the database
  int log_day_mb = 1024;       // "LOG_DAY_MB": a day's log file stops growing there
  int log_keep_days = 90;      // "LOG_KEEP_DAYS": daily log files older than this are deleted

  // The frame limits of the settings above, for TSockServer::SetFrameLimits.
  FrameLimits Limits() const;

  // Empty when the last LoadConfig read its file or found none; otherwise
  // why the file was not used (too large, unreadable, damaged), naming it.
  // The settings then keep the values they had. The services write it to
  // their log once the log is open.
  const std::string& LoadProblem() const { return load_problem_; }

 protected:
  // Applies the common defaults for a program folder ("/" added when
  // missing) and the service's file name and default port. Subclasses set
  // their own defaults and then call LoadIfPresent(), so the file is read
  // with their ReadFields.
  TServerConfig(const std::string& program_dir, SvrType service);
  // Copies are made of whole subclass objects (a dialog edits a copy), never
  // of the base alone.
  TServerConfig(const TServerConfig&) = default;
  TServerConfig& operator=(const TServerConfig&) = default;
  void LoadIfPresent() { LoadConfig(ConfigFile()); }

 private:
  std::string program_dir_;
  SvrType service_;
  std::string load_problem_;
};

// The configuration of the main service. The console also writes the main service's data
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

// The project service's configuration.
class TSvrPrjConfig final : public TServerConfig {
 public:
  explicit TSvrPrjConfig(const std::string& program_dir);
};

// The repository service's configuration.
class TSvrRepoConfig final : public TServerConfig {
 public:
  explicit TSvrRepoConfig(const std::string& program_dir);
};

// The messenger service's configuration.
class TSvrMesgConfig final : public TServerConfig {
 public:
  explicit TSvrMesgConfig(const std::string& program_dir);

  void WriteFields(TStreamData& data) const override;
  void ReadFields(TStreamData& data) override;
  std::string FieldProblem() const override;

  bool store_chat = false;    // "STORECHAT"
  std::string chat_logs_dir;  // "CHATLOGS", default program folder + "ChatLogs/"
};

// The upgrade service's configuration.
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

// The configuration of a service, with its file loaded when present.
std::unique_ptr<TServerConfig> MakeServerConfig(SvrType service, const std::string& program_dir);

}  // namespace ksl
