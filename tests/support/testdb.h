// A fresh database on the private test server for each test suite.
//
// The server is the one scripts/testdb.sh starts (scripts/test.sh does it
// for the whole test run); its settings come from the environment:
// KSL_TEST_DB_HOST, KSL_TEST_DB_PORT, KSL_TEST_DB_SOCKET, KSL_TEST_DB_USER,
// KSL_TEST_DB_PASSWORD and KSL_SCHEMA (the schema file; KSL_SOURCE_DIR +
// "/sql/schema.sql" when unset). Without them the tests fail, saying so:
// a database test never passes by skipping.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "db/dbcontrol.h"
#include "shared/config.h"

namespace ksl::testdb {

struct ServerEnv {
  std::string host;  // TCP address, may be empty when only the socket is known
  std::string port;
  std::string socket;
  std::string user;
  std::string password;
  std::string schema_path;

  // "host:port", or the socket path when no TCP address is set.
  std::string DbHost() const;
};

// Throws std::runtime_error naming what is missing and how to get it.
ServerEnv ReadServerEnv();

// Creates a database with a unique name, loads the schema into it, and
// drops it on destruction. Not thread safe; one per test suite.
class TestDatabase {
 public:
  // `tag` becomes part of the database name (cut to letters, digits and
  // "_"). Throws std::runtime_error (missing settings, schema that does not
  // load) or DbError (server refuses).
  explicit TestDatabase(std::string_view tag);
  ~TestDatabase();
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  const std::string& Name() const { return name_; }
  const ServerEnv& Env() const { return env_; }
  // A temporary folder owned by this object (removed with it), used as the
  // program folder of MakeConfig's configuration.
  const std::string& HomeDir() const { return home_dir_; }

  // Connection settings for this database ("DBH" as host:port).
  DbSettings Settings() const;
  // A project-service configuration whose database settings point at this
  // database and whose program folder is `home` (HomeDir() when empty): a
  // second service on the same database gets a home, and log store, of its own.
  TSvrPrjConfig MakeConfig(const std::string& home = {}) const;

 private:
  void LoadSchema();
  void Drop() noexcept;

  ServerEnv env_;
  std::string name_;
  std::string home_dir_;
};

// Fixture base: one TestDatabase per test suite, made in SetUpTestSuite and
// dropped in TearDownTestSuite. When it cannot be made, every test of the
// suite fails with the reason.
class DatabaseTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;

  static TestDatabase& Db() { return *db_; }

 private:
  static std::unique_ptr<TestDatabase> db_;
  static std::string setup_error_;
};

// The server's id of the control's connection (to kill it in tests).
int64_t ConnectionId(TDBControl& db);

// Whether a statement of another connection on this database has run for
// half a second or more: how a test that holds a row locked knows that a
// change reached it and waits.
bool SomeoneWaitsForALock(TDBControl& db);

// Empties the tables (every table of the schema when the list is empty).
void ClearTables(TDBControl& db, std::initializer_list<std::string_view> tables = {});

// Fixture for tests of the store: the suite's database (DatabaseTest) and a
// connection to it made fresh for each test, the tables emptied first.
class StoreTest : public DatabaseTest {
 protected:
  void SetUp() override;
  TDBControl& db() { return *db_; }

 private:
  std::unique_ptr<TDBControl> db_;
};

}  // namespace ksl::testdb
