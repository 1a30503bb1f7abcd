// What many handlers share: refusing a request, checking the numbers a
// client sends before they reach a statement, and reply pieces that several
// requests write alike.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "projsvc/request.h"
#include "projsvc/store/refs.h"

namespace ksl {

struct DeletedList;

// A request the service will not carry out: the runner answers 255 and
// writes the message in its level-3 line. Nothing has changed when it is
// thrown before the request's change began.
class RequestRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
[[noreturn]] void Refuse(const std::string& why);

// A container number as a request names it: 0 (the project itself) or
// above. A negative number never reaches a statement where it could mean
// "every row": refused.
int32_t CheckContainerNo(int32_t no, const char* key);
// A log, category or team number: 1 or above.
int32_t CheckItemNo(int32_t no, const char* key);

// The container a request names, with the group ("PARENT") checked against
// the project's row: the group decides the number scope and the folder in
// the log store, so it never comes from the client alone. Refuses numbers
// out of range, a project without a row and a group that is not the
// project's.
ContainerRef ResolveContainer(ProjRequest& r, int32_t project, int32_t group, int32_t container);

// "DEL_DATE", "CNT" and the numbers, as the list requests send a deleted-since
// list.
void WriteDeletedList(TStreamData& out, const DeletedList& list);

}  // namespace ksl
