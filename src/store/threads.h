// The procedures that rewrite the thread structure of a container's logs:
// moving one log with its replies to another place (ReorderLogThread), and
// renumbering the ordinary threads in a chosen order (TReorderTaskLogProc).
// Both run inside the caller's change (one transaction under the server
// lock); statement failures throw DbError.
#pragma once

#include <cstdint>

#include "store/refs.h"

namespace ksl {

class StoreTx;

// Where ReorderLogThread puts the moved log and its replies, as the
// character codes clients send.
enum class ReorderType : uint8_t {
  kUp = 'U',     // a thread of its own directly before the target's thread
  kDown = 'D',   // a thread of its own directly after the target's thread
  kReply = 'R',  // replies right after the target, one step below it
};

enum class ReorderOutcome {
  kMoved,
  kMissing,         // the moved or the target log has no row (215)
  kIntoOwnSubtree,  // the target is the moved log or one of its replies; nothing changed
  kOtherList,       // a log is not in the list named (manifest or ordinary); nothing changed
};

struct LogReorder {
  ContainerRef at;
  bool manifest = false;  // the list both logs belong to
  int32_t moved = 0;
  int32_t target = 0;
  ReorderType type = ReorderType::kReply;
};

// Moves the log and its replies (the logs after it in its thread down to
// the next one whose step is not greater than its own) to the new place:
// their thread, consecutive ans_num from the new place, steps shifted alike,
// the priority of the thread they join (of the moved log for a thread of its
// own). Gaps left in the old thread are not closed. Does not stamp the
// container.
ReorderOutcome ReorderLogThread(StoreTx& tx, const LogReorder& reorder);

// The renumbering of a container's ordinary threads in an order (the
// ordering of SUB_PRJ_REORDER_LOGS_BY_DATE). Threads end up numbered 1..n in
// the order chosen, so that the last comes first in the lists. A thread
// without a first log (ans_num 0) is left out and sinks below the others.
// Stamps the container's LogDate.
class TReorderTaskLogProc {
 public:
  static constexpr uint16_t kByCreation = 3;  // oldest first log first (shown last)
  static constexpr uint16_t kByPriority = 4;  // highest priority weight first (shown last)

  // Other order types keep the order the threads have.
  TReorderTaskLogProc(const ContainerRef& at, uint16_t order_type) : at_(at), order_type_(order_type) {}
  // Returns the number of threads renumbered; -1 when the container has no
  // row.
  int32_t Run(StoreTx& tx);

 private:
  ContainerRef at_;
  uint16_t order_type_;
};

}  // namespace ksl
