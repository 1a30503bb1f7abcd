/*
 * Snapshots the main service's database settings, owns the worker runner, and opens a fresh
 * connection for each piece of work.
 */
#include "console/core/console_db_work.h"

#include "db/dbcontrol.h"

namespace ksl {

ConsoleDbWork::ConsoleDbWork(const TServerConfig& main)
    : settings_(std::make_shared<const DbSettings>(DbSettings::FromConfig(main))),
      runner_(std::make_unique<BackgroundRunner>()) {}

ConsoleDbWork::~ConsoleDbWork() {
  // Outcomes still on their way find no owner.
  wait_handler_ = nullptr;
  // Expired before the runner goes, so a Wait() whose loop ends on the runner's destruction finds
  // it gone.
  alive_.reset();
  runner_.reset();
}

void ConsoleDbWork::WithConnection(const DbSettings& settings, const std::function<void(TDBControl&)>& work) {
  TDBControl db(settings);
  db.Connect();
  work(db);
}

}  // namespace ksl
