#include "support/suite_services.h"

namespace ksl::test {
namespace {

int Started(MainStandInServer& server) {
  server.Start(0);
  return server.Port();
}

}  // namespace

SuiteServices::SuiteServices(const testdb::TestDatabase& database, TDBControl& db, int db_pool)
    : keys_(keys_dir_.File("SessionID.dat"), std::chrono::seconds(0)),
      peers_(nullptr),
      main_(keys_, peers_),
      main_port_(Started(main_)),
      projects_(database, db, main_port_, db_pool) {}

}  // namespace ksl::test
