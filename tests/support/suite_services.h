// What a client of the suite meets on one machine: the main service
// stand-in issuing session keys (its key file in a folder of its own) and
// the two project services of TwoProjectServices asking it, all on loopback
// ports over one test database. Stopped in reverse order when destroyed.
#pragma once

#include <string>

#include "mainsvc/main_server.h"
#include "mainsvc/session_keys.h"
#include "support/temp_dir.h"
#include "support/two_services.h"

namespace ksl::test {

class SuiteServices {
 public:
  // `db_pool` sizes each project service's database pool (0: the configuration's).
  SuiteServices(const testdb::TestDatabase& database, TDBControl& db, int db_pool = 0);
  SuiteServices(const SuiteServices&) = delete;
  SuiteServices& operator=(const SuiteServices&) = delete;

  int MainPort() const { return main_port_; }
  SessionKeys& Keys() { return keys_; }
  // "127.0.0.1:port" of the main service and of project service A.
  std::string MainAddress() const { return "127.0.0.1:" + std::to_string(main_port_); }
  std::string AAddress() { return "127.0.0.1:" + std::to_string(projects_.A().Port()); }
  TSockProjSvr& A() { return projects_.A(); }
  TSockProjSvr& B() { return projects_.B(); }
  void StopB() { projects_.StopB(); }

 private:
  TempDir keys_dir_;
  SessionKeys keys_;
  KeyPeers peers_;
  MainStandInServer main_;
  int main_port_;
  TwoProjectServices projects_;
};

}  // namespace ksl::test
