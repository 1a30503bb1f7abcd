// A restore onto a stopped installation. Everything is first built beside
// what is in use (a new database, a new log store folder), checked, and only
// then switched in: the tables move between databases in one RENAME TABLE
// statement, the folders by two renames. What was in use is kept under an
// ".old-<time>" name; a failure before the switch removes what was built.
//
// Where the data go is the installation's to say: for a configuration file
// the installation has, its database settings and folders stay and the
// archive's other settings are taken; a file the installation lacks comes
// from the archive as it is. The archive's other files of its configuration
// folder (the gateway's) come back where the installation lacks them; the
// main service's distribution files come back into its data folder. With
// keep_config no configuration file changes.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <set>

#include "admin/admin.h"
#include "admin/db_tools.h"
#include "admin/log_index.h"
#include "admin/progress.h"
#include "admin/tree_copy.h"
#include "db/dbcontrol.h"
#include "shared/config.h"
#include "shared/datetime.h"
#include "shared/fileutil.h"
#include "shared/services.h"
#include "store/log_store.h"

namespace ksl::admin {
namespace {

constexpr int kPortProbeMs = 500;
// Room kept free beyond the log store's bytes: the database's own files.
constexpr int64_t kSpareBytes = int64_t{64} << 20;

std::string WithoutSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The settings of a configuration that say where this machine keeps things.
struct Places {
  std::string logs_dir, data_dir, temp_dir, db_name, db_host, db_user, db_password, chat_logs_dir;

  static Places Of(const TServerConfig& c) {
    Places p{c.logs_dir, c.data_dir, c.temp_dir, c.db_name, c.db_host, c.db_user, c.db_password, {}};
    if (const auto* mesg = dynamic_cast<const TSvrMesgConfig*>(&c)) p.chat_logs_dir = mesg->chat_logs_dir;
    return p;
  }
  void ApplyTo(TServerConfig& c) const {
    c.logs_dir = logs_dir;
    c.data_dir = data_dir;
    c.temp_dir = temp_dir;
    c.db_name = db_name;
    c.db_host = db_host;
    c.db_user = db_user;
    c.db_password = db_password;
    if (auto* mesg = dynamic_cast<TSvrMesgConfig*>(&c)) mesg->chat_logs_dir = chat_logs_dir;
  }
};

struct ServiceConfig {
  std::unique_ptr<TServerConfig> config;
  bool had_file = false;
  bool from_archive = false;
};

std::vector<std::string> ReadTables(TDBControl& db, const std::string& database) {
  db.SetSQL("select TABLE_NAME from information_schema.TABLES where TABLE_SCHEMA=:DB order by TABLE_NAME");
  db.SetParam("DB", database);
  std::vector<std::string> names;
  db.ForEachRow([&names](const DbRow& row) { names.push_back(row[0].AsString()); });
  for (const std::string& name : names) {
    if (!SafeDbName(name))
      throw std::runtime_error("The database " + database +
                               " holds an unusable table name: " + std::string(name));
  }
  return names;
}

void Exec(TDBControl& db, const std::string& sql) {
  db.SetSQL(sql);
  db.ExecSQL();
}

// The tables of one database moved into another.
struct TableMove {
  const std::string& from;
  const std::string& to;
  const std::vector<std::string>& tables;
};

// "rename table a.t to b.t, ..." for both moves: one statement, so all
// tables move or none.
std::string RenameTables(const TableMove& first, const TableMove& second) {
  std::string sql;
  for (const TableMove* move : {&first, &second}) {
    for (const std::string& table : move->tables) {
      sql += sql.empty() ? "rename table " : ", ";
      sql += QuotedDbName(move->from) + "." + QuotedDbName(table) + " to " + QuotedDbName(move->to) + "." +
             QuotedDbName(table);
    }
  }
  return sql;
}

// Database names with a suffix, cut so they stay within 64 bytes.
std::string Suffixed(const std::string& name, const std::string& suffix) {
  return name.substr(0, 64 - suffix.size()) + suffix;
}

// A finding by its kind and its path below the store's root, so the
// findings of two copies of one store compare.
std::string FindingKey(const Disagreement& d, const std::string& root) {
  const std::string path = d.path.rfind(root, 0) == 0 ? d.path.substr(root.size()) : d.path;
  return std::string(FindingText(d.kind)) + ":" + path;
}

std::set<std::string> FindingKeys(const StoreReport& report, const std::string& root) {
  std::set<std::string> keys;
  for (const Disagreement& d : report.found) keys.insert(FindingKey(d, root));
  return keys;
}

// Puts back the configuration files beyond the services' and the
// distribution files (which the database can always write anew, so the
// former ones are replaced), once the data are switched; says what became of
// each file. A file that cannot be copied is said, not thrown: the data are in
// place by now.
std::vector<std::string> RestoreFiles(const RestoreOptions& options, const std::string& dir,
                                      const std::vector<ServiceConfig>& configs, const std::string& stamp,
                                      bool& no_distribution) {
  std::vector<std::string> lines;
  std::set<std::string> service_files;
  for (const ServiceConfig& sc : configs) {
    const std::string name = sc.config->FileName();
    service_files.insert(name);
    if (sc.from_archive) {
      lines.push_back("Conf/" + name + ": restored" +
                      (sc.had_file ? ", with this installation's database settings and folders" : ""));
    } else if (sc.had_file && options.keep_config) {
      lines.push_back("Conf/" + name + ": kept as it was (--no-config)");
    }
  }
  const auto put = [&](const std::string& from, const std::string& to, const std::string& shown) {
    try {
      CopyFileKeepingDate(from, to + ".restore-" + stamp);
      if (::rename((to + ".restore-" + stamp).c_str(), to.c_str()) != 0)
        throw std::runtime_error(OsError(errno));
      lines.push_back(shown + ": restored");
    } catch (const std::exception& e) {
      lines.push_back(shown + ": NOT restored (" + std::string(e.what()) +
                      "); copy it from the backup by hand");
    }
  };
  StringList names;
  ListFileNames(AddBackslash(dir) + kArchiveConf, names);
  const std::string conf_dir = configs[kSvrProject].config->ConfigDir();
  for (const std::string& name : names) {
    if (service_files.count(name) > 0) continue;
    if (options.keep_config || FileExists(conf_dir + name)) {
      lines.push_back("Conf/" + name + ": kept as it was" + (options.keep_config ? " (--no-config)" : ""));
    } else {
      put(AddBackslash(dir) + kArchiveConf + name, conf_dir + name, "Conf/" + name);
    }
  }
  ListFileNames(AddBackslash(dir) + kArchiveDist, names);
  const std::string data_dir = configs[kSvrMain].config->data_dir;
  ForceFolder(data_dir);
  for (const std::string& name : names)
    put(AddBackslash(dir) + kArchiveDist + name, data_dir + name, data_dir + name);
  no_distribution = names.empty();
  return lines;
}

}  // namespace

bool PortAnswers(int port) {
  if (port <= 0 || port > 65535) return false;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool answers = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  if (!answers && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    int error = 0;
    socklen_t len = sizeof error;
    answers = ::poll(&p, 1, kPortProbeMs) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 &&
              error == 0;
  }
  ::close(fd);
  return answers;
}

RestoreResult Restore(const RestoreOptions& options) {
  const std::string dir = WithoutSlash(options.dir);
  // The services must be stopped: one counts as running when its port
  // answers, as the console sees it.
  std::vector<ServiceConfig> configs;
  for (int s = 0; s < kServiceCount; ++s) {
    ServiceConfig sc;
    sc.config = MakeServerConfig(static_cast<SvrType>(s), options.home);
    sc.had_file = FileExists(sc.config->ConfigFile());
    if (PortAnswers(sc.config->port)) {
      throw RestoreRefused("The service " + std::string(TextsOf(static_cast<SvrType>(s)).display_name) +
                           " of this installation is running (port " + std::to_string(sc.config->port) +
                           " answers): stop the services first");
    }
    configs.push_back(std::move(sc));
  }

  const Manifest manifest = ReadManifest(dir);
  VerifyOptions check_options;
  check_options.on_terminal = options.on_terminal;
  const VerifyResult archive_check = VerifyArchive(dir, check_options);
  const std::vector<std::string>& problems = archive_check.archive_problems;
  if (!problems.empty()) {
    throw ArchiveError("The backup in " + dir + " is damaged (" + problems.front() +
                       (problems.size() > 1 ? ", and " + std::to_string(problems.size() - 1) + " more" : "") +
                       "): nothing was restored");
  }
  const StoreReport& archived = archive_check.store;
  const std::string dump_file = AddBackslash(dir) + kDumpFile;
  if (!FileExists(dump_file)) throw ArchiveError("The backup in " + dir + " holds no " + kDumpFile);

  // The configuration that will be in effect, service by service.
  for (ServiceConfig& sc : configs) {
    if (options.keep_config) break;
    const std::string saved = AddBackslash(dir) + kArchiveConf + sc.config->FileName();
    if (!FileExists(saved)) continue;
    const Places places = Places::Of(*sc.config);
    if (!sc.config->LoadConfig(saved))
      throw ArchiveError("Cannot use " + saved + ": " + sc.config->LoadProblem());
    if (sc.had_file) places.ApplyTo(*sc.config);
    sc.from_archive = true;
  }
  const TServerConfig& project = *configs[kSvrProject].config;

  const DbSettings settings = DbSettings::FromConfig(project);
  const std::string target_db = settings.database;
  QuotedDbName(target_db);
  const std::string root = WithoutSlash(LogStoreRoot(project));
  if (!ForceFolder(project.data_dir))
    throw std::runtime_error("Cannot create the data folder " + project.data_dir);
  const int64_t free_bytes = FreeBytes(project.data_dir);
  if (free_bytes >= 0 && free_bytes < manifest.store_bytes + kSpareBytes) {
    throw std::runtime_error("Not enough free space in " + project.data_dir + " for the log store: " +
                             Progress::Bytes(static_cast<double>(manifest.store_bytes)) + " needed, " +
                             Progress::Bytes(static_cast<double>(free_bytes)) + " free");
  }

  const std::string stamp = DateTime::Now().Format("yyyymmddhhnnss");
  const std::string restore_db = Suffixed(target_db, "_restore" + stamp);
  const std::string old_db = Suffixed(target_db, "_old" + stamp);
  const std::string new_root = root + ".restore-" + stamp;
  const std::string old_root = root + ".old-" + stamp;

  DbSettings server = settings;
  server.database.clear();
  server.read_timeout_s = 3600;  // loading and renaming big tables
  TDBControl db(server);
  db.Connect();
  bool db_made = false;
  bool switched = false;
  auto cleanup = [&]() noexcept {
    if (switched) return;
    if (db_made) {
      try {
        Exec(db, "drop database if exists " + QuotedDbName(restore_db));
      } catch (const std::exception&) {
        // Reported by the failure that brought us here; the name says what it is.
      }
    }
    if (FolderExists(new_root)) DeleteFolderTree(new_root);
  };
  RestoreResult result;
  try {
    Exec(db, "create database " + QuotedDbName(restore_db) + " character set latin1");
    db_made = true;
    {
      ClientOptionFile option_file(settings);
      const std::string err = option_file.Scratch("load.err");
      ToolProcess load({"mariadb", "--defaults-extra-file=" + option_file.Path(),
                        "--default-character-set=latin1", "--batch", restore_db},
                       dump_file, "", err);
      const int loaded = load.Wait();
      if (loaded != 0) {
        throw DbError("The database refused the backup's dump (" + std::to_string(loaded) +
                      "): " + ToolErrors(err));
      }
    }
    {
      Progress progress("Restoring the log store", manifest.store_bytes, options.on_terminal);
      CopyTree(AddBackslash(dir) + kArchiveStore, new_root, &progress);
    }
    SyncFileSystem(new_root);

    DbSettings restored = settings;
    restored.database = restore_db;
    TDBControl restored_db(restored);
    restored_db.Connect();
    // What the installation carried into the backup comes back as it was;
    // anything more means the restore went wrong.
    StoreReport check = CheckStore(ReadLogIndex(restored_db), new_root);
    const std::set<std::string> carried = FindingKeys(archived, AddBackslash(dir) + kArchiveStore);
    std::erase_if(check.found, [&](const Disagreement& d) {
      return carried.count(FindingKey(d, AddBackslash(new_root))) > 0;
    });
    if (!check.Clean()) {
      VerifyResult shown;
      shown.store = check;
      throw std::runtime_error("The restored data disagree, nothing was switched:\n" + DescribeVerify(shown));
    }
    restored_db.Disconnect();

    // The switch: configuration files, tables, folders.
    std::vector<std::pair<std::string, std::string>> kept_configs;  // (copy of the former file, file)
    std::vector<std::string> new_configs;                           // files the installation lacked
    auto put_configs_back = [&kept_configs, &new_configs]() {
      for (const auto& [kept, file] : kept_configs) ::rename(kept.c_str(), file.c_str());
      for (const std::string& file : new_configs) ::unlink(file.c_str());
    };
    try {
      for (ServiceConfig& sc : configs) {
        if (!sc.from_archive) continue;
        const std::string file = sc.config->ConfigFile();
        if (sc.had_file) {
          std::string kept = file;
          kept += ".old-" + stamp;
          CopyFileKeepingDate(file, kept);
          kept_configs.emplace_back(kept, file);
        } else {
          new_configs.push_back(file);
        }
        if (!sc.config->SaveConfig()) throw std::runtime_error("Cannot write " + file);
      }
    } catch (...) {
      put_configs_back();
      throw;
    }

    db.SetSQL("select count(*) from information_schema.SCHEMATA where SCHEMA_NAME=:DB");
    db.SetParam("DB", target_db);
    const bool target_exists = db.ReadInt64().value_or(0) > 0;
    const std::vector<std::string> old_tables =
        target_exists ? ReadTables(db, target_db) : std::vector<std::string>{};
    const std::vector<std::string> new_tables = ReadTables(db, restore_db);
    bool old_made = false;
    auto drop_old_db = [&]() noexcept {
      if (!old_made) return;
      try {
        Exec(db, "drop database if exists " + QuotedDbName(old_db));
      } catch (const std::exception&) {
        // An empty database with a telling name; the failure itself is reported.
      }
    };
    try {
      if (!old_tables.empty()) {
        Exec(db, "create database " + QuotedDbName(old_db) + " character set latin1");
        old_made = true;
      }
      if (!target_exists) Exec(db, "create database " + QuotedDbName(target_db) + " character set latin1");
      Exec(db, RenameTables({target_db, old_db, old_tables}, {restore_db, target_db, new_tables}));
    } catch (...) {
      drop_old_db();
      put_configs_back();
      throw;
    }
    const bool had_root = FolderExists(root);
    if ((had_root && ::rename(root.c_str(), old_root.c_str()) != 0) ||
        ::rename(new_root.c_str(), root.c_str()) != 0) {
      const int error = errno;
      if (had_root && !FolderExists(root)) ::rename(old_root.c_str(), root.c_str());
      Exec(db, RenameTables({target_db, restore_db, new_tables}, {old_db, target_db, old_tables}));
      drop_old_db();
      put_configs_back();
      throw std::runtime_error("Cannot put the restored log store in place at " + root + ": " +
                               OsError(error));
    }
    switched = true;
    Exec(db, "drop database " + QuotedDbName(restore_db));
    result.files = RestoreFiles(options, dir, configs, stamp, result.no_distribution);
    result.database = target_db;
    result.old_database = old_tables.empty() ? "" : old_db;
    result.store = root + "/";
    result.old_store = had_root ? old_root + "/" : "";
  } catch (...) {
    cleanup();
    throw;
  }
  db.Disconnect();
  result.verify = VerifyInstallation(dynamic_cast<const TSvrPrjConfig&>(project), {});
  return result;
}

}  // namespace ksl::admin
