// The console's own database connections: every administration operation
// opens one with the main service's database settings, runs its statements
// and closes it again.
#pragma once

#include <memory>

#include "db/dbcontrol.h"

namespace ksl {

class TServerConfig;

// A connected control. Throws DbError (without the password in its text)
// when the database cannot be reached.
std::unique_ptr<TDBControl> OpenConsoleDb(const TServerConfig& main);

}  // namespace ksl
