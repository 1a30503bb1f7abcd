#include "projsvc/handlers/common.h"

#include <optional>

#include "projsvc/handlers/handlers.h"
#include "projsvc/store/containers.h"
#include "projsvc/store/deletions.h"
#include "projsvc/store/store.h"
#include "shared/log.h"

namespace ksl {

void Unserved(ProjRequest& r) {
  r.log.level = kLogError;
  r.log.message = kUnservedMessage;
  r.reply.Fail(kResultFailed);
}

void UnservedNoReply(ProjRequest& r) {
  r.log.level = kLogError;
  r.log.message = kUnservedMessage;
}

void Refuse(const std::string& why) { throw RequestRefused(why); }

int32_t CheckContainerNo(int32_t no, const char* key) {
  if (no < 0)
    Refuse(std::string("Refused: \"") + key + "\" " + std::to_string(no) + " is not a container number");
  return no;
}

int32_t CheckItemNo(int32_t no, const char* key) {
  if (no < 1)
    Refuse(std::string("Refused: \"") + key + "\" " + std::to_string(no) + " is not a number of a row");
  return no;
}

ContainerRef ResolveContainer(ProjRequest& r, int32_t project, int32_t group, int32_t container) {
  CheckContainerNo(project, "PRJNO");
  CheckContainerNo(container, "TASKNO");
  const std::optional<int32_t> stored =
      r.store.Read([&](TDBControl& db) { return ReadProjectGroup(db, project); });
  if (!stored) Refuse("Refused: project " + std::to_string(project) + " does not exist");
  if (*stored != group) {
    Refuse("Refused: project " + std::to_string(project) + " belongs to group " + std::to_string(*stored) +
           ", the request says " + std::to_string(group));
  }
  return {group, project, container};
}

void WriteDeletedList(TStreamData& out, const DeletedList& list) {
  out.WriteDateTime("DEL_DATE", list.del_date);
  out.WriteInteger("CNT", static_cast<int32_t>(list.numbers.size()));
  for (const int32_t number : list.numbers) out.WriteInteger(number);
}

}  // namespace ksl
