/*
 * Finds the program's home folder and loads, checks and saves each service's settings file, a
 * keyed stream. ReadConfigStream vets the file before any key is read. LoadConfig then reads keys
 * over the current values, so a missing key keeps its default. SaveConfig refuses to write while
 * FieldProblem reports a value the file could not hold. The numeric limits sit in one table that
 * WriteFields, ReadFields and FieldProblem all walk. Each subclass appends its keys after the base
 * ones and calls LoadIfPresent from its constructor, and MakeServerConfig picks the subclass by
 * service.
 */
#include "shared/config.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string_view>

#include "shared/fileutil.h"
#include "shared/streamdata.h"

namespace ksl {

namespace fs = std::filesystem;

namespace {

// The home can be given either as "--home dir" or as "--home=dir".
constexpr std::string_view kHomeSwitch = "--home";
constexpr std::string_view kHomePrefix = "--home=";

// The file keeps folders and the version as short strings (at most 255
// bytes, cut at a NUL) and the database settings in the coder's text form,
// which must fit a short string as well and decode back to the same text.
// Saving a value the file would cut short would lose it silently.
std::string ShortProblem(const std::string& what, const std::string& value) {
  // The NUL check comes first because a short string is cut at a NUL and would come back shorter.
  if (value.find('\0') != std::string::npos) return what + " holds a NUL byte";
  if (value.size() > 255) return what + " is longer than 255 bytes";
  return {};
}

std::string CodedProblem(const std::string& what, const std::string& value) {
  if (value.find('\0') != std::string::npos) return what + " holds a NUL byte";
  const std::string coded = EncodeText(value);
  // The coded text has to fit a short string and decode back unchanged, or the saved value would
  // differ from what was set.
  if (coded.size() > 255 || DecodeText(coded) != value) {
    return what + " cannot be stored: shorten it (63 bytes fit) and do not start it with \"#\"";
  }
  return {};
}

}  // namespace

std::string ExecutableFolder() {
  std::error_code ec;
  // On Linux this link names the running executable. If it cannot be read, the folder is empty.
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return AddBackslash(exe.parent_path().string());
}

CommandLine ReadCommandLine(int argc, const char* const* argv) {
  CommandLine line;
  std::string home;
  // Index 0 is the program itself. Example: "--home /srv/k run" sets home to "/srv/k" and args to
  // ["run"]. A later home switch replaces an earlier one, and a trailing "--home" with no value is
  // ignored.
  for (int i = 1; i < argc; ++i) {
    // A null entry counts as an empty argument and is kept in args.
    const std::string_view arg = argv[i] != nullptr ? argv[i] : "";
    if (arg == kHomeSwitch) {
      if (i + 1 < argc && argv[i + 1] != nullptr) home = argv[++i];
    } else if (arg.starts_with(kHomePrefix)) {
      home = arg.substr(kHomePrefix.size());
    } else {
      line.args.emplace_back(arg);
    }
  }
  line.home_given = !home.empty();
  if (line.home_given) {
    // Absolute, so that a service started from another folder (or by the
    // console passing the same switch on) finds the same home.
    std::error_code ec;
    const fs::path absolute = fs::absolute(home, ec);
    // If making the path absolute fails, the text as given is used.
    line.program_dir = AddBackslash(ec ? home : absolute.lexically_normal().string());
  } else {
    // Without a home switch the executable's folder is used, which is empty if the lookup failed.
    line.program_dir = ExecutableFolder();
  }
  return line;
}

std::string ProgramFolder(int argc, const char* const* argv) {
  return ReadCommandLine(argc, argv).program_dir;
}

// ---------------------------------------------------------------- limits

std::span<const LimitSetting> LimitSettings() {
  // Each entry holds the key, the message text, the unit and a member pointer. Because the array
  // is static, the returned span stays valid for the whole run.
  static constexpr LimitSetting kLimits[] = {
      {"MAX_PACKET_MB", "The packet limit", "MiB", &TServerConfig::max_packet_mb},
      {"MAX_FILE_MB", "The file limit", "MiB", &TServerConfig::max_file_mb},
      {"MAX_REQUEST_MB", "The request limit", "MiB", &TServerConfig::max_request_mb},
      {"PACKET_BUDGET_MB", "The packet memory budget", "MiB", &TServerConfig::packet_budget_mb},
      {"FIRST_FRAME_SEC", "The first-frame time-out", "seconds", &TServerConfig::first_frame_sec},
      {"STALL_SEC", "The stalled-frame time-out", "seconds", &TServerConfig::stall_sec},
      {"MAX_CONNECTIONS", "The connection cap", "connections", &TServerConfig::max_connections},
      {"DB_CONNECT_SEC", "The database connect time-out", "seconds", &TServerConfig::db_connect_sec},
      {"DB_READ_SEC", "The database read time-out", "seconds", &TServerConfig::db_read_sec},
      {"DB_WRITE_SEC", "The database write time-out", "seconds", &TServerConfig::db_write_sec},
      {"LOG_DAY_MB", "The daily log cap", "MiB", &TServerConfig::log_day_mb},
      {"LOG_KEEP_DAYS", "The log retention", "days", &TServerConfig::log_keep_days},
  };
  return kLimits;
}

// ---------------------------------------------------------------- TDueDateOptBase

void TDueDateOptBase::WriteFields(TStreamData& data) const {
  data.WriteBoolean("PER_ACT", period_active);
  data.WriteInteger("PER_DAY", period_days);
  data.WriteBoolean("PNT_ACT", point_active);
  data.WriteInteger("PNT_DAY", point_days);
  data.WriteBoolean("BLK_ACT", block_active);
  data.WriteInteger("BLK_DAY", block_days);
  data.WriteLongString("MSG", message);
}

void TDueDateOptBase::ReadFields(TStreamData& data) {
  // The defaults come from a freshly built object, so a missing key resets that field rather than
  // keeping its current value.
  const TDueDateOptBase defaults;
  period_active = data.ReadBoolean("PER_ACT", defaults.period_active);
  period_days = data.ReadInteger("PER_DAY", defaults.period_days);
  point_active = data.ReadBoolean("PNT_ACT", defaults.point_active);
  point_days = data.ReadInteger("PNT_DAY", defaults.point_days);
  block_active = data.ReadBoolean("BLK_ACT", defaults.block_active);
  block_days = data.ReadInteger("BLK_DAY", defaults.block_days);
  message = data.ReadLongString("MSG", defaults.message);
}

// ---------------------------------------------------------------- TServerConfig

TServerConfig::TServerConfig(const std::string& program_dir, SvrType service)
    : port(TextsOf(service).default_port), program_dir_(AddBackslash(program_dir)), service_(service) {
  // These folders follow the program folder until a loaded file replaces them.
  logs_dir = program_dir_ + "Logs/";
  data_dir = program_dir_ + "Data/";
  temp_dir = program_dir_ + "Temp/";
}

void TServerConfig::WriteFields(TStreamData& data) const {
  data.WriteBoolean("ENABLED", enabled);
  data.WriteInteger("PORT", port);
  data.WriteShortString("LOGS", logs_dir);
  data.WriteShortString("DATA", data_dir);
  data.WriteShortString("TEMP", temp_dir);
  data.WriteCodedString("DBD", db_name);
  data.WriteCodedString("DBH", db_host);
  data.WriteCodedString("DBU", db_user);
  data.WriteCodedString("DBP", db_password);
  data.WriteInteger("DBPOOL", db_pool);
  // Each limit is written under its table key through its member pointer.
  for (const LimitSetting& limit : LimitSettings()) data.WriteInteger(limit.key, this->*limit.field);
}

void TServerConfig::ReadFields(TStreamData& data) {
  enabled = data.ReadBoolean("ENABLED", enabled);
  port = data.ReadInteger("PORT", port);
  // The separator is added again on read, so a folder stored without one still joins paths
  // correctly.
  logs_dir = AddBackslash(data.ReadShortString("LOGS", logs_dir));
  data_dir = AddBackslash(data.ReadShortString("DATA", data_dir));
  temp_dir = AddBackslash(data.ReadShortString("TEMP", temp_dir));
  db_name = data.ReadCodedString("DBD", db_name);
  db_host = data.ReadCodedString("DBH", db_host);
  db_user = data.ReadCodedString("DBU", db_user);
  db_password = data.ReadCodedString("DBP", db_password);
  db_pool = data.ReadInteger("DBPOOL", db_pool);
  for (const LimitSetting& limit : LimitSettings()) {
    const int value = data.ReadInteger(limit.key, this->*limit.field);
    // A zero or negative value in the file is ignored. For example, MAX_PACKET_MB=0 leaves the
    // current packet limit in place.
    if (value > 0) this->*limit.field = value;
  }
}

std::string TServerConfig::FieldProblem() const {
  // Every problem text is built first, and the first non-empty one is returned. Folders come
  // before database fields, and both come before limits.
  for (std::string problem :
       {ShortProblem("The logs folder (LOGS)", logs_dir), ShortProblem("The data folder (DATA)", data_dir),
        ShortProblem("The temp folder (TEMP)", temp_dir), CodedProblem("The database name (DBD)", db_name),
        CodedProblem("The database host (DBH)", db_host), CodedProblem("The database user (DBU)", db_user),
        CodedProblem("The database password (DBP)", db_password)}) {
    if (!problem.empty()) return problem;
  }
  for (const LimitSetting& limit : LimitSettings()) {
    if (this->*limit.field <= 0) {
      return std::string(limit.what) + " (" + std::string(limit.key) + ") must be a positive number of " +
             std::string(limit.unit);
    }
  }
  // An empty result means every field can be stored.
  return {};
}

FrameLimits TServerConfig::Limits() const {
  // Shifting left by 20 multiplies by 1,048,576. Widening to int64_t before the shift means 4096
  // MiB gives 4,294,967,296 without overflowing 32 bits.
  constexpr int kMiB = 20;
  FrameLimits limits;
  limits.max_packet_body = int64_t{max_packet_mb} << kMiB;
  limits.max_file_body = int64_t{max_file_mb} << kMiB;
  limits.max_request_body = int64_t{max_request_mb} << kMiB;
  return limits;
}

bool ReadConfigStream(const std::string& path, TStreamData& data, std::string& problem) {
  problem.clear();
  struct stat st {};
  // A missing file returns false with an empty problem, which callers can tell apart from a
  // refused file. When stat fails for another reason, st stays zeroed and the file is refused as
  // not regular.
  if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) return false;
  const auto refuse = [&](const std::string& why) {
    problem = "Configuration file " + path + " " + why + ": the default settings stand";
    return false;
  };
  // A program reads its file at every start: a huge or endless one (a
  // device, a runaway editor) must not fill its memory.
  if (!S_ISREG(st.st_mode)) return refuse("is not a regular file");
  if (st.st_size > TServerConfig::kMaxConfigBytes) return refuse("is larger than 1 MiB");
  std::string bytes;
  // The same byte cap goes to the read, in case the file changed after stat.
  if (!ReadFileBytes(path, TServerConfig::kMaxConfigBytes, bytes)) return refuse("cannot be read");
  data.Stream().Bytes() = std::move(bytes);
  // A damaged stream is refused before any field is read, so every setting keeps its earlier
  // value.
  if (!data.WellFormed()) return refuse("is damaged");
  return true;
}

bool TServerConfig::LoadConfig(const std::string& path) {
  TStreamData data;
  // A false result either leaves load_problem_ empty (no file) or holds the reason for the
  // refusal.
  if (!ReadConfigStream(path, data, load_problem_)) return false;
  // Reading has to start at the beginning of the bytes ReadConfigStream put in place.
  data.Rewind();
  ReadFields(data);
  return true;
}

bool TServerConfig::SaveConfig() const {
  // A field the file cannot hold stops the save before any folder or file is touched.
  if (!FieldProblem().empty()) return false;
  TStreamData data;
  WriteFields(data);
  // The Conf folder has to exist before the file can be replaced.
  if (!ForceFolder(ConfigDir())) return false;
  // Owner-only: the file holds the database password, merely coded.
  return ReplaceFileContents(ConfigFile(), data.Bytes(), 0600);
}

std::string TServerConfig::ConfigDir() const { return program_dir_ + "Conf/"; }

std::string TServerConfig::ConfigFile() const { return ConfigDir() + FileName(); }

// ---------------------------------------------------------------- subclasses

TSvrMainConfig::TSvrMainConfig(const std::string& program_dir) : TServerConfig(program_dir, kSvrMain) {
  // Loading runs after the base constructor has set defaults, so values from the file override
  // them.
  LoadIfPresent();
}

void TSvrMainConfig::WriteFields(TStreamData& data) const {
  TServerConfig::WriteFields(data);
  data.WriteBoolean("AUTHBUDDY", auth_buddy);
  data.WriteBoolean("ALERTBUDDY", alert_buddy);
  // The due-date options go into a nested stream stored under one key.
  TStreamData block;
  task_noti.WriteFields(block);
  data.WriteStream("TASK_NOTI", block);
}

void TSvrMainConfig::ReadFields(TStreamData& data) {
  TServerConfig::ReadFields(data);
  auth_buddy = data.ReadBoolean("AUTHBUDDY", auth_buddy);
  alert_buddy = data.ReadBoolean("ALERTBUDDY", alert_buddy);
  TStreamData block;
  // Without the block, task_noti keeps its current values.
  if (data.ReadStream("TASK_NOTI", block)) {
    // The block has to be rewound before its fields can be read.
    block.Rewind();
    task_noti.ReadFields(block);
  }
}

TSvrPrjConfig::TSvrPrjConfig(const std::string& program_dir) : TServerConfig(program_dir, kSvrProject) {
  LoadIfPresent();
}

TSvrRepoConfig::TSvrRepoConfig(const std::string& program_dir) : TServerConfig(program_dir, kSvrRepository) {
  LoadIfPresent();
}

// chat_logs_dir is set before LoadIfPresent, so a CHATLOGS key in the file can replace it.
TSvrMesgConfig::TSvrMesgConfig(const std::string& program_dir)
    : TServerConfig(program_dir, kSvrMessenger), chat_logs_dir(ProgramDir() + "ChatLogs/") {
  LoadIfPresent();
}

void TSvrMesgConfig::WriteFields(TStreamData& data) const {
  TServerConfig::WriteFields(data);
  data.WriteBoolean("STORECHAT", store_chat);
  data.WriteShortString("CHATLOGS", chat_logs_dir);
}

void TSvrMesgConfig::ReadFields(TStreamData& data) {
  TServerConfig::ReadFields(data);
  store_chat = data.ReadBoolean("STORECHAT", store_chat);
  chat_logs_dir = AddBackslash(data.ReadShortString("CHATLOGS", chat_logs_dir));
}

std::string TSvrMesgConfig::FieldProblem() const {
  std::string problem = TServerConfig::FieldProblem();
  // The chat logs folder is checked only when the base fields are all fine, so the base problem is
  // reported first.
  return problem.empty() ? ShortProblem("The chat logs folder (CHATLOGS)", chat_logs_dir) : problem;
}

TSvrUpgradeConfig::TSvrUpgradeConfig(const std::string& program_dir)
    : TServerConfig(program_dir, kSvrUpgrade) {
  LoadIfPresent();
}

void TSvrUpgradeConfig::WriteFields(TStreamData& data) const {
  TServerConfig::WriteFields(data);
  data.WriteShortString("CLI_VER", client_version);
}

void TSvrUpgradeConfig::ReadFields(TStreamData& data) {
  TServerConfig::ReadFields(data);
  client_version = data.ReadShortString("CLI_VER", client_version);
}

std::string TSvrUpgradeConfig::FieldProblem() const {
  std::string problem = TServerConfig::FieldProblem();
  return problem.empty() ? ShortProblem("The client version (CLI_VER)", client_version) : problem;
}

// Example: version "2.1" gives ProgramDir() + "Update/2.1/".
std::string TSvrUpgradeConfig::UpgradeDir(const std::string& version) const {
  return ProgramDir() + "Update/" + version + "/";
}

std::string TSvrUpgradeConfig::UpgradeDescFile(const std::string& version) const {
  return UpgradeDir(version) + "Update_Desc.txt";
}

std::string TSvrUpgradeConfig::UpgradeZipFile(const std::string& version) const {
  return UpgradeDir(version) + "Update_Files.zip";
}

// ---------------------------------------------------------------- by service

std::unique_ptr<TServerConfig> MakeServerConfig(SvrType service, const std::string& program_dir) {
  // kSvrUpgrade, and any value not listed here, falls through to the upgrade settings below.
  switch (service) {
    case kSvrMain:
      return std::make_unique<TSvrMainConfig>(program_dir);
    case kSvrProject:
      return std::make_unique<TSvrPrjConfig>(program_dir);
    case kSvrRepository:
      return std::make_unique<TSvrRepoConfig>(program_dir);
    case kSvrMessenger:
      return std::make_unique<TSvrMesgConfig>(program_dir);
    case kSvrUpgrade:
      break;
  }
  return std::make_unique<TSvrUpgradeConfig>(program_dir);
}

}  // namespace ksl
