// Read marks (tblUserReadLog): for one user, the change time of a container
// (ReadType "T", LogNo 0) or of a log (ReadType "L") when the user last saw
// it. A user has at most one mark per item: a unique key keeps it so, and a
// mark is written as an upsert.
//
// Functions take the connection a ProjStore lends (see store.h); statement
// failures throw DbError.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "shared/datetime.h"
#include "store/refs.h"

namespace ksl {

class TDBControl;
struct MoveSet;

// Items whose last change lies more than this many whole days back read as
// read without a mark.
inline constexpr int64_t kReadWithoutMarkDays = 30;

// The user's mark of the container / of the log, if any.
std::optional<DateTime> ReadReadMark(TDBControl& db, int32_t user, const ContainerRef& ref);
std::optional<DateTime> ReadReadMark(TDBControl& db, int32_t user, const LogRef& ref);

// Makes the user's mark of the item equal `date` (the item's change time),
// whether or not there was one. The database keeps whole seconds.
void SetReadMark(TDBControl& db, int32_t user, const ContainerRef& ref, DateTime date);
void SetReadMark(TDBControl& db, int32_t user, const LogRef& ref, DateTime date);

// Deletes the user's mark of the container (its logs' marks stay).
void DeleteReadMark(TDBControl& db, int32_t user, const ContainerRef& ref);

// Deletes every user's marks of the container and of its logs.
void DeleteContainerReadMarks(TDBControl& db, const ContainerRef& ref);

// Every user's marks of the containers of a move, and of their logs, follow
// them.
void MoveReadMarks(TDBControl& db, const MoveSet& move);

// The whole days between two times: the difference in days with the
// fraction dropped, whichever comes first.
int64_t WholeDaysBetween(DateTime a, DateTime b);

// Whether an item last changed at `change`, with the user's mark `mark` (if
// any), reads as read at `now`: more than 30 whole days old, or marked at or
// after its change.
bool IsReadAt(const std::optional<DateTime>& mark, DateTime now, DateTime change);

// The marks of one user of one kind, loaded once for a list request: the
// container marks of one project, or the log marks of one container, as
// (number, ReadDate) pairs in ascending order of number. Lives for one
// request; not thread safe.
class TUserReadDates {
 public:
  // The user's container marks of the project (ref.container unused).
  void LoadContainerMarks(TDBControl& db, const ContainerRef& project, int32_t user);
  // The user's log marks of the container.
  void LoadLogMarks(TDBControl& db, const ContainerRef& container, int32_t user);
  // Only those of the listed logs (a page of a large container).
  void LoadLogMarks(TDBControl& db, const ContainerRef& container, int32_t user,
                    const std::vector<int32_t>& logs);

  // Whether the item `number`, last changed at `change`, reads as read at
  // `now`: more than 30 whole days old, or marked at or after its change.
  bool IsRead(int32_t number, DateTime now, DateTime change) const;
  size_t Count() const { return marks_.size(); }

 private:
  std::vector<std::pair<int32_t, DateTime>> marks_;
};

}  // namespace ksl
