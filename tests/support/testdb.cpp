/*
 * TestDatabase uses an admin connection with no database selected to create a uniquely named
 * database. It then loads the schema file into it one statement at a time and makes a temporary
 * home folder, dropping the database again if either step throws. The destructor drops the
 * database and removes the folder. DatabaseTest keeps one TestDatabase per suite in static members
 * and turns a setup exception into a failure of each test. StoreTest adds a fresh connection per
 * test with the tables emptied, and the free functions support tests of locking and cleanup.
 */
#include "support/testdb.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "db/sqltext.h"

namespace ksl::testdb {
namespace {

// Appended to every error about missing settings.
constexpr const char* kHowToRun =
    "The database tests need the private MariaDB server: run them with scripts/test.sh, "
    "or start one with `bash scripts/testdb.sh start DIR` and `source DIR/env.sh` first.";

// Unset and empty both give "", so EnvSet is what tests presence.
std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

bool EnvSet(const char* name) { return std::getenv(name) != nullptr; }

// The tag "Store.Test-1" becomes "storetest1": capitals are lowered and "." and "-" dropped. With
// pid 4242, counter 0 and salt 0x0a3f1 the name is "ksl_t_storetest1_4242_0_0a3f1". The counter
// keeps names unique within one process, and the pid across processes.
std::string MakeDatabaseName(std::string_view tag) {
  static std::atomic<int> counter{0};
  std::string clean;
  for (char c : tag) {
    // The 24-character cap counts kept characters, not input characters.
    if (clean.size() >= 24) break;
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') {
      clean += c;
    } else if (c >= 'A' && c <= 'Z') {
      clean += static_cast<char>(c - 'A' + 'a');
    }
  }
  std::random_device random;
  // Masked to 20 bits, so %05x always prints exactly five hex digits.
  const unsigned salt = random() & 0xFFFFF;
  char suffix[48];
  std::snprintf(suffix, sizeof suffix, "_%ld_%d_%05x", static_cast<long>(getpid()), counter++, salt);
  return "ksl_t_" + clean + suffix;
}

std::string MakeTempDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/ksl_testdb_XXXXXX";
  // mkdtemp rewrites the XXXXXX in place, so it needs a writable copy ending in NUL.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) {
    throw std::runtime_error("Cannot create a temporary folder from " + pattern);
  }
  return std::string(buffer.data()) + "/";
}

// Called with an empty database for the admin connection that creates and drops the database.
DbSettings ServerSettings(const ServerEnv& env, const std::string& database) {
  DbSettings settings;
  settings.host = env.DbHost();
  settings.database = database;
  settings.user = env.user;
  settings.password = env.password;
  return settings;
}

}  // namespace

std::string ServerEnv::DbHost() const {
  if (!host.empty()) return port.empty() ? host : host + ":" + port;
  return socket;
}

ServerEnv ReadServerEnv() {
  std::string missing;
  // Collects every missing name before throwing, so one message lists them all.
  auto require = [&missing](const char* name) {
    if (!EnvSet(name)) missing += std::string(missing.empty() ? "" : ", ") + name;
  };
  // Host and port are required only when no socket is set.
  if (!EnvSet("KSL_TEST_DB_SOCKET")) {
    require("KSL_TEST_DB_HOST");
    require("KSL_TEST_DB_PORT");
  }
  require("KSL_TEST_DB_USER");
  require("KSL_TEST_DB_PASSWORD");
  if (!missing.empty()) {
    throw std::runtime_error("Not set: " + missing + ". " + kHowToRun);
  }
  ServerEnv env;
  env.host = Env("KSL_TEST_DB_HOST");
  env.port = Env("KSL_TEST_DB_PORT");
  env.socket = Env("KSL_TEST_DB_SOCKET");
  env.user = Env("KSL_TEST_DB_USER");
  env.password = Env("KSL_TEST_DB_PASSWORD");
  env.schema_path = Env("KSL_SCHEMA");
  // An empty KSL_SCHEMA falls back to the source folder as well.
  if (env.schema_path.empty() && EnvSet("KSL_SOURCE_DIR")) {
    env.schema_path = Env("KSL_SOURCE_DIR") + "/sql/schema.sql";
  }
  if (env.schema_path.empty()) throw std::runtime_error(std::string("Not set: KSL_SCHEMA. ") + kHowToRun);
  return env;
}

// env_ is declared before name_, so ReadServerEnv runs, and can throw, before a name is made.
TestDatabase::TestDatabase(std::string_view tag) : env_(ReadServerEnv()), name_(MakeDatabaseName(tag)) {
  TDBControl admin(ServerSettings(env_, ""));
  admin.Connect();
  // The name is made here from letters, digits and "_", never from input.
  admin.SetSQL("CREATE DATABASE `" + name_ + "` CHARACTER SET latin1 COLLATE latin1_swedish_ci");
  admin.ExecSQL();
  // A constructor that throws gets no destructor run, so the database created above must be
  // dropped here.
  try {
    LoadSchema();
    home_dir_ = MakeTempDir();
  } catch (...) {
    Drop();
    throw;
  }
}

TestDatabase::~TestDatabase() {
  Drop();
  if (!home_dir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(home_dir_, ignored);
  }
}

// The statements from SplitSqlStatements run in file order on a connection to the new database. A
// DbError is rethrown with the statement's 1-based number and its first 200 characters, while
// other exceptions pass through unchanged.
void TestDatabase::LoadSchema() {
  std::ifstream file(env_.schema_path, std::ios::binary);
  if (!file) throw std::runtime_error("Cannot read the schema file " + env_.schema_path);
  std::stringstream text;
  text << file.rdbuf();
  const std::vector<std::string> statements = SplitSqlStatements(text.str());
  if (statements.empty()) throw std::runtime_error("The schema file " + env_.schema_path + " is empty");
  TDBControl db(Settings());
  db.Connect();
  for (size_t i = 0; i < statements.size(); ++i) {
    try {
      db.SetSQL(statements[i]);
      db.ExecSQL();
    } catch (const DbError& e) {
      throw std::runtime_error("Schema statement " + std::to_string(i + 1) + " of " + env_.schema_path +
                               " failed: " + e.what() + "\n" + statements[i].substr(0, 200));
    }
  }
}

// Catches everything so the destructor and the constructor's cleanup never throw. IF EXISTS makes
// a second drop harmless.
void TestDatabase::Drop() noexcept {
  try {
    TDBControl admin(ServerSettings(env_, ""));
    admin.Connect();
    admin.SetSQL("DROP DATABASE IF EXISTS `" + name_ + "`");
    admin.ExecSQL();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "testdb: cannot drop database %s: %s\n", name_.c_str(), e.what());
  }
}

DbSettings TestDatabase::Settings() const { return ServerSettings(env_, name_); }

TSvrPrjConfig TestDatabase::MakeConfig(const std::string& home) const {
  // The database fields overwrite the ones read for that home. db_host may be a socket path when
  // no TCP host is set.
  TSvrPrjConfig config(home.empty() ? home_dir_ : home);
  const DbSettings settings = Settings();
  config.db_name = settings.database;
  config.db_host = settings.host;
  config.db_user = settings.user;
  config.db_password = settings.password;
  return config;
}

// Both statics are shared by every suite derived from DatabaseTest, and each suite's setup
// replaces them.
std::unique_ptr<TestDatabase> DatabaseTest::db_;
std::string DatabaseTest::setup_error_;

void DatabaseTest::SetUpTestSuite() {
  setup_error_.clear();
  try {
    const ::testing::TestSuite* suite = ::testing::UnitTest::GetInstance()->current_test_suite();
    // The suite's name becomes the tag. Without a current suite the tag is "suite".
    db_ = std::make_unique<TestDatabase>(suite != nullptr ? suite->name() : "suite");
  } catch (const std::exception& e) {
    db_.reset();
    // The error is kept, not thrown, so each test can report it in SetUp.
    setup_error_ = e.what();
  }
}

void DatabaseTest::TearDownTestSuite() { db_.reset(); }

// A fatal failure in SetUp stops the test before its body runs.
void DatabaseTest::SetUp() { ASSERT_NE(db_, nullptr) << "No test database: " << setup_error_; }

int64_t ConnectionId(TDBControl& db) {
  db.SetSQL("select CONNECTION_ID()");
  // Gives -1 when no value comes back.
  return db.ReadInt64().value_or(-1);
}

bool SomeoneWaitsForALock(TDBControl& db) {
  // A waiting locking read may not show as a waiting transaction yet (the
  // optimizer reads a row by its key while it plans), so the statement's age
  // tells.
  db.SetSQL(
      "select count(*) from information_schema.processlist where id<>connection_id() and db=database()");
  // AddSQL extends the statement above. Only statements on this database that have run for 500 ms
  // or more are counted, and the caller's own connection is left out.
  db.AddSQL("and command in ('Query','Execute') and time_ms >= 500");
  return db.ReadInt64().value_or(0) > 0;
}

void ClearTables(TDBControl& db, std::initializer_list<std::string_view> tables) {
  std::vector<std::string> names(tables.begin(), tables.end());
  // An empty list means every table the server reports for the current database.
  if (names.empty()) {
    db.SetSQL("show tables");
    db.ForEachRow([&names](const DbRow& row) { names.push_back(row[0].AsString()); });
  }
  for (const std::string& name : names) {
    // Table names come from the schema or the test's own text, never from input.
    db.SetSQL("delete from " + name);
    db.ExecSQL();
  }
}

// db_ here is StoreTest's own connection, separate from DatabaseTest's static db_.
void StoreTest::SetUp() {
  DatabaseTest::SetUp();
  // Without a suite database, Db() would dereference a null pointer.
  if (HasFatalFailure()) return;
  db_ = std::make_unique<TDBControl>(Db().Settings());
  db_->Connect();
  ClearTables(*db_);
}

}  // namespace ksl::testdb
