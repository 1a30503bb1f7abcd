/*
 * Checks the per-service server configurations: where each puts its files, the defaults it starts
 * from, and how it reads, checks and writes its configuration file. Each test gets its own
 * temporary folder as the program home. A config built on that home reads Conf/<its file name>
 * when the file exists. It keeps the current value for any key that is absent, of the wrong kind
 * or refused, and keeps every default when the whole file can't be used. SaveConfig checks the
 * fields through FieldProblem before it writes. The last tests cover how the home folder is taken
 * from the command line.
 */
#include "shared/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <typeinfo>
#include <vector>

#include "shared/fileutil.h"
#include "shared/stream_format.h"
#include "shared/streamdata.h"
#include "support/temp_dir.h"

namespace ksl {
namespace {

namespace fs = std::filesystem;
using std::string_view_literals::operator""sv;

class ConfigTest : public ::testing::Test {
 protected:
  // The temporary folder path ends in "/", and the paths in every expectation below are built by
  // plain concatenation on it.
  void SetUp() override { home_ = dir_.path(); }

  // Writes a configuration file by hand, as another program might have.
  void WriteConfFile(const std::string& name, const TStreamData& data) const {
    // A fresh home has no Conf folder, so it is made before the file is saved.
    fs::create_directories(home_ + "Conf");
    ASSERT_TRUE(data.SaveToFile(home_ + "Conf/" + name));
  }

  test::TempDir dir_;
  std::string home_;  // with trailing "/"
};

void ExpectCommonDefaults(const TServerConfig& config, const std::string& home) {
  EXPECT_TRUE(config.enabled);
  EXPECT_EQ(config.logs_dir, home + "Logs/");
  EXPECT_EQ(config.data_dir, home + "Data/");
  EXPECT_EQ(config.temp_dir, home + "Temp/");
  EXPECT_EQ(config.db_name, "kestrelune_demo");
  EXPECT_EQ(config.db_host, "localhost");
  EXPECT_EQ(config.db_user, "kestrel");
  EXPECT_EQ(config.db_password, "kofu");
  EXPECT_EQ(config.db_pool, 10);
  EXPECT_EQ(config.max_packet_mb, 64);
  EXPECT_EQ(config.max_file_mb, 4096);
  // With the default 64 and 4096 MiB settings, Limits() must agree with a default FrameLimits,
  // tying the megabyte fields to the byte limits.
  EXPECT_EQ(config.Limits().max_packet_body, FrameLimits{}.max_packet_body);
  EXPECT_EQ(config.Limits().max_file_body, FrameLimits{}.max_file_body);
}

TEST_F(ConfigTest, EveryServiceHasItsFileNamePortAndDefaults) {
  struct Case {
    std::unique_ptr<TServerConfig> config;
    std::string file_name;
    int port;
  };
  // The five services use consecutive ports 10101 to 10105, and each has its own file name under
  // Conf/.
  Case cases[] = {
      {std::make_unique<TSvrMainConfig>(home_), "MainSvc.cfg", 10101},
      {std::make_unique<TSvrPrjConfig>(home_), "ProjSvc.cfg", 10102},
      {std::make_unique<TSvrRepoConfig>(home_), "RepoSvc.cfg", 10103},
      {std::make_unique<TSvrMesgConfig>(home_), "ChatSvc.cfg", 10104},
      {std::make_unique<TSvrUpgradeConfig>(home_), "UpgdSvc.cfg", 10105},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file_name);
    EXPECT_EQ(c.config->FileName(), c.file_name);
    EXPECT_EQ(c.config->port, c.port);
    EXPECT_EQ(c.config->ProgramDir(), home_);
    EXPECT_EQ(c.config->ConfigDir(), home_ + "Conf/");
    EXPECT_EQ(c.config->ConfigFile(), home_ + "Conf/" + c.file_name);
    ExpectCommonDefaults(*c.config, home_);
    // The same class, made by the service's number.
    const auto by_number = MakeServerConfig(c.config->Service(), home_);
    EXPECT_EQ(typeid(*by_number), typeid(*c.config));
    EXPECT_EQ(ServiceByName(ServiceTexts(c.config->Service()).service_name), c.config->Service());
  }

  const TSvrMainConfig main_config(home_);
  EXPECT_FALSE(main_config.auth_buddy);
  EXPECT_FALSE(main_config.alert_buddy);
  // The main service's notification options start equal to a default TDueDateOptBase, whose period
  // is one day.
  EXPECT_EQ(main_config.task_noti, TDueDateOptBase{});
  EXPECT_EQ(main_config.task_noti.period_days, 1);
  EXPECT_EQ(main_config.UsersFile(), home_ + "Data/Users.dat");
  EXPECT_EQ(main_config.GroupsFile(), home_ + "Data/Groups.dat");
  EXPECT_EQ(main_config.ClassIdFile(), home_ + "Data/Classid.dat");

  const TSvrMesgConfig mesg(home_);
  EXPECT_FALSE(mesg.store_chat);
  EXPECT_EQ(mesg.chat_logs_dir, home_ + "ChatLogs/");

  // The home here is passed without its trailing slash, yet every path matches, so the constructor
  // adds the slash. UpgradeZipFile builds from the version it is given, not from client_version.
  const TSvrUpgradeConfig upgrade(home_.substr(0, home_.size() - 1));  // "/" is added
  EXPECT_EQ(upgrade.client_version, "v0.9.49e");
  EXPECT_EQ(upgrade.UpgradeDir(), home_ + "Update/v0.9.49e/");
  EXPECT_EQ(upgrade.UpgradeDescFile(), home_ + "Update/v0.9.49e/Update_Desc.txt");
  EXPECT_EQ(upgrade.UpgradeZipFile("v1.0"), home_ + "Update/v1.0/Update_Files.zip");
}

TEST_F(ConfigTest, AFileWithOnlyAPortKeepsEveryOtherDefault) {
  TStreamData data;
  data.WriteInteger("PORT", 12000);
  // Unknown keys and a known key stored as the wrong kind are both skipped, so DBPOOL stays at its
  // default of 10.
  data.WriteInteger("UNKNOWN", 5);            // ignored
  data.WriteShortString("DBPOOL", "twenty");  // wrong kind: ignored
  WriteConfFile("ProjSvc.cfg", data);

  const TSvrPrjConfig config(home_);
  EXPECT_EQ(config.port, 12000);
  ExpectCommonDefaults(config, home_);
}

TEST_F(ConfigTest, FolderValuesGetATrailingSlash) {
  TStreamData data;
  // A folder value without a trailing slash gets one added, and one that already has it is left
  // alone; TEMP is absent and keeps its default.
  data.WriteShortString("LOGS", "/var/log/kestrel");
  data.WriteShortString("DATA", "/srv/data/");
  data.WriteShortString("CHATLOGS", "/srv/chat");
  WriteConfFile("ChatSvc.cfg", data);

  const TSvrMesgConfig config(home_);
  EXPECT_EQ(config.logs_dir, "/var/log/kestrel/");
  EXPECT_EQ(config.data_dir, "/srv/data/");
  EXPECT_EQ(config.temp_dir, home_ + "Temp/");
  EXPECT_EQ(config.chat_logs_dir, "/srv/chat/");
}

TEST_F(ConfigTest, AnUnreadableFileLeavesTheDefaults) {
  fs::create_directories(home_ + "Conf");
  // Bytes that don't follow the stream format make the whole file unusable, so the port stays at
  // the default 10103.
  std::ofstream(home_ + "Conf/RepoSvc.cfg", std::ios::binary) << std::string("\x24\xFF garbage", 10);
  const TSvrRepoConfig config(home_);
  EXPECT_EQ(config.port, 10103);
  ExpectCommonDefaults(config, home_);
}

TEST_F(ConfigTest, SaveThenLoadGivesBackEveryField) {
  TSvrMainConfig main_config(home_);
  main_config.enabled = false;
  main_config.port = 20101;
  main_config.logs_dir = "/l/";
  main_config.data_dir = "/d/";
  main_config.temp_dir = "/t/";
  main_config.db_name = "suite";
  main_config.db_host = "/run/mysqld/mysqld.sock";
  main_config.db_user = "svc_user";
  // The password holds a space, a non-ASCII byte and a control byte, so the coded form must carry
  // arbitrary bytes both ways.
  main_config.db_password = std::string("p@ss word \xE9\x01");
  main_config.db_pool = 42;
  main_config.max_packet_mb = 3;
  main_config.max_file_mb = 100000;
  main_config.auth_buddy = true;
  main_config.alert_buddy = true;
  main_config.task_noti = {true, 3, true, 7, true, 366, "Your ${count} container(s)\r\nare due."};
  ASSERT_TRUE(main_config.SaveConfig());

  const TSvrMainConfig loaded(home_);
  EXPECT_FALSE(loaded.enabled);
  EXPECT_EQ(loaded.port, 20101);
  EXPECT_EQ(loaded.logs_dir, "/l/");
  EXPECT_EQ(loaded.data_dir, "/d/");
  EXPECT_EQ(loaded.temp_dir, "/t/");
  EXPECT_EQ(loaded.db_name, "suite");
  EXPECT_EQ(loaded.db_host, "/run/mysqld/mysqld.sock");
  EXPECT_EQ(loaded.db_user, "svc_user");
  EXPECT_EQ(loaded.db_password, main_config.db_password);
  EXPECT_EQ(loaded.db_pool, 42);
  EXPECT_EQ(loaded.max_packet_mb, 3);
  EXPECT_EQ(loaded.max_file_mb, 100000);
  EXPECT_EQ(loaded.Limits().max_packet_body, int64_t{3} << 20);
  // 100000 MiB is 100000 << 20, about 1.05e11 bytes, so Limits must compute in 64 bits.
  EXPECT_EQ(loaded.Limits().max_file_body, int64_t{100000} << 20) << "past 32 bits";
  EXPECT_TRUE(loaded.auth_buddy);
  EXPECT_TRUE(loaded.alert_buddy);
  EXPECT_EQ(loaded.task_noti, main_config.task_noti);

  // The database settings are not in the file as plain text; the file is
  // the owner's alone.
  const std::string bytes = test::ReadFileText(main_config.ConfigFile());
  // The four database fields are written coded, so neither the user name nor the password shows up
  // as plain text in the file.
  EXPECT_EQ(bytes.find("svc_user"), std::string::npos);
  EXPECT_EQ(bytes.find("p@ss"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(stat(main_config.ConfigFile().c_str(), &st), 0);
  // Only the owner may read or write the file, with mode 0600.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  TSvrMesgConfig mesg(home_);
  mesg.store_chat = true;
  mesg.chat_logs_dir = "/chat/";
  ASSERT_TRUE(mesg.SaveConfig());
  const TSvrMesgConfig mesg_loaded(home_);
  EXPECT_TRUE(mesg_loaded.store_chat);
  EXPECT_EQ(mesg_loaded.chat_logs_dir, "/chat/");
  // Saving the chat service writes its own fields, and the port it never changed still reads back
  // as 10104.
  EXPECT_EQ(mesg_loaded.port, 10104);

  TSvrUpgradeConfig upgrade(home_);
  upgrade.client_version = "v1.2.3";
  ASSERT_TRUE(upgrade.SaveConfig());
  EXPECT_EQ(TSvrUpgradeConfig(home_).client_version, "v1.2.3");
}

TEST_F(ConfigTest, FieldsAreWrittenByNameWithTheirKindsInOrder) {
  const TSvrMainConfig config(home_);
  TStreamData data;
  config.WriteFields(data);
  // WriteFields gives each field a header of one tag byte (kNamed ORed with the kind), one length
  // byte and the name. The loop finds each header and requires the positions to rise.
  const std::string& bytes = data.Bytes();
  namespace sf = stream_format;
  // The folders are short strings, the database settings coded strings, the numbers integers, and
  // the notification options one nested stream.
  const std::pair<std::string_view, uint8_t> fields[] = {
      {"ENABLED", sf::kBoolean},   {"PORT", sf::kInteger},          {"LOGS", sf::kShortString},
      {"DATA", sf::kShortString},  {"TEMP", sf::kShortString},      {"DBD", sf::kCodedString},
      {"DBH", sf::kCodedString},   {"DBU", sf::kCodedString},       {"DBP", sf::kCodedString},
      {"DBPOOL", sf::kInteger},    {"MAX_PACKET_MB", sf::kInteger}, {"MAX_FILE_MB", sf::kInteger},
      {"AUTHBUDDY", sf::kBoolean}, {"ALERTBUDDY", sf::kBoolean},    {"TASK_NOTI", sf::kStream}};
  size_t previous = 0;
  for (const auto& [name, kind] : fields) {
    // Tag, name length, name.
    std::string header;
    header += static_cast<char>(sf::kNamed | kind);
    // For example, PORT's header is kNamed|kInteger, then 4, then "PORT".
    header += static_cast<char>(name.size());
    header += name;
    const size_t at = bytes.find(header);
    ASSERT_NE(at, std::string::npos) << name;
    EXPECT_GE(at, previous) << name << " out of order";
    previous = at;
  }

  TStreamData block;
  // The nested block is read back by name, and each of its seven fields carries a header of the
  // same shape.
  ASSERT_TRUE(data.ReadStream("TASK_NOTI", block));
  for (const auto& [name, kind] : {std::pair{"PER_ACT"sv, sf::kBoolean}, std::pair{"PER_DAY"sv, sf::kInteger},
                                   std::pair{"PNT_ACT"sv, sf::kBoolean}, std::pair{"PNT_DAY"sv, sf::kInteger},
                                   std::pair{"BLK_ACT"sv, sf::kBoolean}, std::pair{"BLK_DAY"sv, sf::kInteger},
                                   std::pair{"MSG"sv, sf::kLongString}}) {
    std::string header;
    header += static_cast<char>(sf::kNamed | kind);
    header += static_cast<char>(name.size());
    header += name;
    EXPECT_NE(block.Bytes().find(header), std::string::npos) << name;
  }
}

TEST_F(ConfigTest, MissingNotificationFieldsTakeTheirDefaults) {
  TStreamData block;
  // The nested block holds only two keys, so the other notification fields must keep their
  // defaults.
  block.WriteBoolean("PNT_ACT"sv, true);
  block.WriteInteger("BLK_DAY", 9);
  TStreamData data;
  data.WriteStream("TASK_NOTI", block);
  WriteConfFile("MainSvc.cfg", data);

  const TSvrMainConfig config(home_);
  TDueDateOptBase expected;
  expected.point_active = true;
  expected.block_days = 9;
  EXPECT_EQ(config.task_noti, expected);
}

TEST_F(ConfigTest, SaveRefusesValuesTheFileWouldCutShort) {
  TSvrPrjConfig config(home_);
  // 63 bytes of 0xFF fit a coded field exactly and save and load unchanged; the saved bytes become
  // the baseline for the refusals below.
  config.db_password = std::string(63, '\xFF');  // the most high bytes a coded field holds
  ASSERT_EQ(config.FieldProblem(), "");
  ASSERT_TRUE(config.SaveConfig());
  EXPECT_EQ(TSvrPrjConfig(home_).db_password, config.db_password);
  const std::string saved = test::ReadFileText(config.ConfigFile());

  struct Case {
    const char* what;
    void (*spoil)(TSvrPrjConfig&);
  };
  // Refused values include a password over 64 characters, 64 high bytes, a leading "#", a host
  // with a NUL, a folder of 257 characters, and limits of zero or below.
  const Case cases[] = {
      {"password the coder cuts", [](TSvrPrjConfig& c) { c.db_password = std::string(65, 'x'); }},
      {"password too long coded", [](TSvrPrjConfig& c) { c.db_password = std::string(64, '\xFF'); }},
      {"password starting with #", [](TSvrPrjConfig& c) { c.db_password = "#secret"; }},
      {"host with NUL", [](TSvrPrjConfig& c) { c.db_host = std::string("db\0x", 4); }},
      {"logs folder over 255", [](TSvrPrjConfig& c) { c.logs_dir = "/" + std::string(255, 'a') + "/"; }},
      {"packet limit 0", [](TSvrPrjConfig& c) { c.max_packet_mb = 0; }},
      {"file limit below 0", [](TSvrPrjConfig& c) { c.max_file_mb = -1; }},
  };
  for (const Case& c : cases) {
    TSvrPrjConfig spoiled(home_);
    c.spoil(spoiled);
    EXPECT_NE(spoiled.FieldProblem(), "") << c.what;
    EXPECT_FALSE(spoiled.SaveConfig()) << c.what;
    // After a refused save the file on disk still holds the earlier bytes byte for byte.
    EXPECT_EQ(test::ReadFileText(config.ConfigFile()), saved) << c.what;
  }
  // The subclass fields are checked too: a chat folder of 300 characters and a version of 256
  // characters both fail to save.
  TSvrMesgConfig mesg(home_);
  mesg.chat_logs_dir = std::string(300, 'c');
  EXPECT_FALSE(mesg.SaveConfig());
  TSvrUpgradeConfig upgrade(home_);
  upgrade.client_version = std::string(256, 'v');
  EXPECT_FALSE(upgrade.SaveConfig());
}

TEST_F(ConfigTest, LimitsThatAreNotPositiveAreRefusedWhenRead) {
  TStreamData data;
  data.WriteInteger("MAX_PACKET_MB", 0);
  data.WriteInteger("MAX_FILE_MB", -5);
  WriteConfFile("UpgdSvc.cfg", data);
  // Limits of zero and below read from the file are refused one by one, keeping 64 and 4096.
  const TSvrUpgradeConfig refused(home_);
  EXPECT_EQ(refused.max_packet_mb, 64);
  EXPECT_EQ(refused.max_file_mb, 4096);

  TStreamData good;
  good.WriteInteger("MAX_PACKET_MB", 1);
  WriteConfFile("UpgdSvc.cfg", good);
  // A positive value of 1 is accepted, and the absent file limit keeps its default.
  EXPECT_EQ(TSvrUpgradeConfig(home_).max_packet_mb, 1);
  EXPECT_EQ(TSvrUpgradeConfig(home_).max_file_mb, 4096);
}

TEST_F(ConfigTest, LoadConfigReadsAnyPathOverTheCurrentValues) {
  TSvrRepoConfig config(home_);
  // A missing path returns false. An existing one returns true and overwrites only the keys it
  // holds.
  EXPECT_FALSE(config.LoadConfig(home_ + "missing.cfg"));
  TStreamData data;
  data.WriteInteger("DBPOOL", 25);
  ASSERT_TRUE(data.SaveToFile(home_ + "other.cfg"));
  config.port = 1;
  EXPECT_TRUE(config.LoadConfig(home_ + "other.cfg"));
  EXPECT_EQ(config.db_pool, 25);
  EXPECT_EQ(config.port, 1);  // absent from the file: the current value stands
}

// A file the service cannot use keeps every default and says why, naming the
// file; a good file afterwards clears the problem.
TEST_F(ConfigTest, OversizedUnreadableOrDamagedFilesKeepTheDefaults) {
  // Three unusable files: one over 1 MiB through (1 << 20) + 10 bytes of padding, one with its
  // last 3 bytes cut off, and a folder in place of the file. Each keeps port 10102 and reports the
  // path and the reason.
  const std::string path = home_ + "Conf/ProjSvc.cfg";
  TStreamData port_only;
  port_only.WriteInteger("PORT", 12000);
  struct Case {
    const char* name;
    std::function<void()> make;
    const char* why;
  };
  const std::vector<Case> cases = {
      {"over 1 MiB",
       [&] {
         TStreamData big;
         big.WriteInteger("PORT", 12000);
         big.WriteLongString("PAD", std::string((1 << 20) + 10, 'x'));
         WriteConfFile("ProjSvc.cfg", big);
       },
       "is larger than 1 MiB"},
      {"cut short",
       [&] {
         TStreamData cut;
         cut.WriteInteger("PORT", 12000);
         cut.WriteLongString("DBH", "somewhere");
         std::string bytes = cut.Bytes();
         bytes.resize(bytes.size() - 3);
         ReplaceFileContents(path, bytes);
       },
       "is damaged"},
      {"a folder", [&] { fs::remove(path), fs::create_directories(path); }, "is not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Whatever the previous case left, a folder included, is removed before the next one is made.
    fs::remove_all(path);
    c.make();
    const TSvrPrjConfig config(home_);
    EXPECT_EQ(config.port, 10102);
    EXPECT_EQ(config.LoadProblem(),
              "Configuration file " + path + " " + c.why + ": the default settings stand");
  }
  fs::remove_all(path);
  // A usable file afterwards loads its port and reports no problem.
  WriteConfFile("ProjSvc.cfg", port_only);
  const TSvrPrjConfig good(home_);
  EXPECT_EQ(good.port, 12000);
  EXPECT_EQ(good.LoadProblem(), "");
}

TEST_F(ConfigTest, EveryLimitSettingTravelsThroughTheFile) {
  TSvrUpgradeConfig config(home_);
  int value = 3;
  // Each limit setting is reached through its member pointer and given 3, 4, 5 and so on in table
  // order. Reading them back proves every key is both written and read.
  for (const TLimitSetting& limit : LimitSettings()) config.*limit.field = value++;
  ASSERT_TRUE(config.SaveConfig());
  const TSvrUpgradeConfig loaded(home_);
  value = 3;
  for (const TLimitSetting& limit : LimitSettings()) EXPECT_EQ(loaded.*limit.field, value++) << limit.key;
  // max_request_body comes out as 5 MiB, from the third setting's value of 5.
  EXPECT_EQ(loaded.Limits().max_request_body, int64_t{5} << 20);
}

TEST(ProgramFolderTest, HomeSwitchOrExecutableFolder) {
  const std::string exe_folder = ExecutableFolder();
  ASSERT_FALSE(exe_folder.empty());
  EXPECT_EQ(exe_folder.back(), '/');
  // ExecutableFolder ends in "/" and is the folder that holds the running test binary.
  EXPECT_TRUE(fs::exists(exe_folder + "shared_config_test"));

  const char* plain[] = {"prog", "-DEBUG"};
  // Without --home the executable's folder is used. The value may follow as a separate word or
  // after "=".
  EXPECT_EQ(ProgramFolder(2, plain), exe_folder);
  const char* spaced[] = {"prog", "-DEBUG", "--home", "/srv/kestrel"};
  EXPECT_EQ(ProgramFolder(4, spaced), "/srv/kestrel/");
  const char* joined[] = {"prog", "--home=/srv/kestrel/./x/"};
  // "./" is dropped and a trailing slash is added.
  EXPECT_EQ(ProgramFolder(2, joined), "/srv/kestrel/x/");
  const char* relative[] = {"prog", "--home", "inst"};
  // A relative value is resolved against the current directory.
  EXPECT_EQ(ProgramFolder(3, relative), (fs::current_path() / "inst").string() + "/");
  const char* dangling[] = {"prog", "--home"};
  // A --home with no value after it falls back to the executable's folder.
  EXPECT_EQ(ProgramFolder(2, dangling), exe_folder);
}

TEST(ProgramFolderTest, HomeSwitchMayStandAnywhereAndLeavesTheOtherSwitches) {
  struct Case {
    std::vector<const char*> argv;
    bool home_given;
    std::vector<std::string> args;
  };
  // The home switch may sit anywhere. It is removed with its value from args and the other words
  // keep their order. A dangling --home is dropped too, with home_given left false.
  const Case cases[] = {
      {{"prog", "--home", "/x", "-VERSION"}, true, {"-VERSION"}},
      {{"prog", "--home=/x", "-VERSION"}, true, {"-VERSION"}},
      {{"prog", "INSTALL", "--home", "/x", "SILENT"}, true, {"INSTALL", "SILENT"}},
      {{"prog", "-DEBUG", "--home=/x"}, true, {"-DEBUG"}},
      {{"prog", "-DEBUG", "--home"}, false, {"-DEBUG"}},
      {{"prog"}, false, {}},
  };
  for (const Case& c : cases) {
    const TCommandLine line = ReadCommandLine(static_cast<int>(c.argv.size()), c.argv.data());
    EXPECT_EQ(line.home_given, c.home_given) << c.argv.size();
    EXPECT_EQ(line.args, c.args) << c.argv.size();
    EXPECT_EQ(line.program_dir, c.home_given ? "/x/" : ExecutableFolder());
  }
}

}  // namespace
}  // namespace ksl
