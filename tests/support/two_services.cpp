#include "support/two_services.h"

#include <filesystem>

#include "shared/log.h"
#include "support/seeds.h"

namespace ksl::test {

TwoProjectServices::TwoProjectServices(const testdb::TestDatabase& database, TDBControl& db, int main_port,
                                       int db_pool)
    : config_a_(database.MakeConfig()), config_b_(database.MakeConfig(home_b_.path())) {
  if (db_pool > 0) config_a_.db_pool = config_b_.db_pool = db_pool;
  // A's home is the suite's: what an earlier test left in its log store goes.
  std::filesystem::remove_all(config_a_.data_dir);
  InitLog(config_a_.logs_dir, "_Proj");
  a_ = std::make_unique<TSockProjSvr>(config_a_);
  b_ = std::make_unique<TSockProjSvr>(config_b_);
  a_->Start(0);
  b_->Start(0);
  testdb::SeedTwoProjectServices(db, {main_port, a_->Port(), b_->Port()});
}

TwoProjectServices::~TwoProjectServices() {
  a_.reset();
  b_.reset();
}

}  // namespace ksl::test
