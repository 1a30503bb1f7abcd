// The "Error" box of database work that failed: the reason (no database, a
// statement refused, no answer in time).
//
// UI thread only.
#pragma once

#include <QWidget>

#include "console/core/console_db_runner.h"

namespace ksl {

// Whether the work was done; when it failed, after an "Error" box with the
// reason.
bool DbDone(QWidget* parent, const DbOutcome& outcome);

}  // namespace ksl
