// What the pages of the Users dialog (permission groups, contacts,
// coordinators, favourites) need from the dialog that holds them: the main
// service's settings and database runner, the discipline tree with its view mode, file choices,
// and the flags that say which distribution files must be written again.
// The dialog implements it; pages borrow it for their whole life.
#pragma once

#include <QString>
#include <set>

#include "console/core/console_db_runner.h"
#include "console/core/messenger_tree.h"
#include "console/ui/people_common.h"

namespace ksl {

class TSvrMainConfig;

class PeopleHost {
 public:
  virtual ~PeopleHost() = default;
  virtual const TSvrMainConfig& Main() const = 0;
  // The database work of the dialog and its pages.
  virtual ConsoleDbRunner& Db() = 0;
  virtual const TMessengerTree& Users() const = 0;
  virtual UserCaptionMode CaptionMode() const = 0;
  virtual std::set<int32_t> ExpandedDisciplines() const = 0;
  // An empty text when the administrator cancelled.
  virtual QString PickFile(const FileChoice& choice) = 0;
  virtual void MarkUsersChanged() = 0;
  virtual void MarkGroupsChanged() = 0;

 protected:
  PeopleHost() = default;
  PeopleHost(const PeopleHost&) = default;
  PeopleHost& operator=(const PeopleHost&) = default;
};

}  // namespace ksl
