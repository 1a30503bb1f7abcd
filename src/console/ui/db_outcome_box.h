// The "Error" box of database work that failed: the database's message.
//
// UI thread only.
#pragma once

#include <QWidget>

#include "console/core/console_db_work.h"

namespace ksl {

// Shows the message when the outcome failed; returns whether it succeeded.
bool ShowDbError(QWidget* parent, const std::string& error);
template <typename T>
bool Succeeded(QWidget* parent, const DbResult<T>& outcome) {
  return outcome.Ok() || ShowDbError(parent, outcome.error);
}

}  // namespace ksl
