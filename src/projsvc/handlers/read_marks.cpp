// Marking containers and logs as read.
#include "store/read_marks.h"

#include <vector>

#include "projsvc/handlers/common.h"
#include "projsvc/handlers/handlers.h"
#include "store/store.h"

namespace ksl {
namespace {

// An unkeyed date-time takes at least its tag and an empty string's length byte.
constexpr size_t kUnkeyedDateBytes = 2;

// One container's mark as parsed: the container reference and the date stored as the reader's
// mark.
struct ContainerMark {
  ContainerRef ref;
  DateTime date;
};

struct LogMark {
  LogRef ref;
  DateTime date;
};

}  // namespace

// Reads CNT unkeyed entries of project, container and date, then, in one change, sets the
// requesting user's mark for each container to its date when READ is true, or deletes the mark
// when it is false. The date is read in both cases, so each entry keeps the same layout.
void SubPrjMarkTaskAsRead(ProjRequest& r) {
  TStreamData& in = r.Params();
  const bool read = in.ReadBoolean("READ");
  // The last argument is the least bytes one entry takes: two unkeyed integers plus a date of at
  // least kUnkeyedDateBytes.
  const int32_t count = ReadCount(in, "CNT", 2 * kUnkeyedIntegerBytes + kUnkeyedDateBytes);
  std::vector<ContainerMark> marks;
  // The loop also stops at the stream's end, so a count larger than the data sent yields only the
  // entries that are present.
  for (int32_t i = 0; i < count && !in.AtEnd(); ++i) {
    ContainerMark mark;
    mark.ref.project = CheckContainerNo(in.ReadInteger(), "project");
    mark.ref.container = CheckContainerNo(in.ReadInteger(), "container");
    mark.date = in.ReadDateTime();
    marks.push_back(mark);
  }
  // Parsing and number checks finish before the change begins, so the store is touched only after
  // every entry has been read.
  r.store.Change([&](StoreTx& tx) {
    for (const ContainerMark& mark : marks) {
      if (read) {
        SetReadMark(tx.Db(), r.UserNo(), mark.ref, mark.date);
      } else {
        DeleteReadMark(tx.Db(), r.UserNo(), mark.ref);
      }
    }
  });
  r.reply.Reply();
}

// Marks logs of one container (PRJNO, TASKNO) as read: CNT unkeyed pairs of log number and date.
// There is no READ flag here, so marks are only ever set.
void SubPrjMarkLogAsRead(ProjRequest& r) {
  TStreamData& in = r.Params();
  ContainerRef at;
  at.project = CheckContainerNo(in.ReadInteger("PRJNO", -1), "PRJNO");
  at.container = CheckContainerNo(in.ReadInteger("TASKNO", -1), "TASKNO");
  // Each entry takes at least one unkeyed integer and a date.
  const int32_t count = ReadCount(in, "CNT", kUnkeyedIntegerBytes + kUnkeyedDateBytes);
  std::vector<LogMark> marks;
  for (int32_t i = 0; i < count && !in.AtEnd(); ++i) {
    LogMark mark;
    // Every log reference shares the one container read above.
    mark.ref = {at, CheckItemNo(in.ReadInteger(), "log")};
    mark.date = in.ReadDateTime();
    marks.push_back(mark);
  }
  r.store.Change([&](StoreTx& tx) {
    for (const LogMark& mark : marks) SetReadMark(tx.Db(), r.UserNo(), mark.ref, mark.date);
  });
  r.reply.Reply();
}

}  // namespace ksl
