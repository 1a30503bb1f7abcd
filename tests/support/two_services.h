// Two project services on loopback ports over one test database, each with
// a home and log store of its own, and the server table seeded for them by
// testdb::SeedTwoProjectServices: A keeps group 3 (project 3 "Alpha"), B
// keeps group 7 (project 7 "Gamma"). Stopped, B after A, when destroyed.
#pragma once

#include <memory>

#include "db/dbcontrol.h"
#include "projsvc/proj_server.h"
#include "shared/config.h"
#include "support/temp_dir.h"
#include "support/testdb.h"

namespace ksl::test {

class TwoProjectServices {
 public:
  // `main_port` is the main service the project services ask for sessions;
  // `db_pool` sizes each service's database pool (0: the configuration's).
  TwoProjectServices(const testdb::TestDatabase& database, TDBControl& db, int main_port, int db_pool = 0);
  ~TwoProjectServices();
  TwoProjectServices(const TwoProjectServices&) = delete;
  TwoProjectServices& operator=(const TwoProjectServices&) = delete;

  TSockProjSvr& A() { return *a_; }
  TSockProjSvr& B() { return *b_; }
  // Stops B ahead of A: a peer that has gone away. B() is gone with it.
  void StopB() { b_.reset(); }

 private:
  TempDir home_b_;
  TSvrPrjConfig config_a_;
  TSvrPrjConfig config_b_;
  std::unique_ptr<TSockProjSvr> a_;
  std::unique_ptr<TSockProjSvr> b_;
};

}  // namespace ksl::test
