// Project records: permission rows (`TPrjUser`), categories (`TCategory`),
// projects with the service that keeps them (`TPrjSvc`, `TPrjData`) and the
// console's project list entry (`TPrjListItem`).
//
// Stream forms are fixed sequences of unkeyed fields shared with clients;
// reads take the defaults of the stream's read calls for missing fields.
// Plain values; not thread safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "shared/datetime.h"
#include "shared/streamdata.h"

namespace ksl {

// Permission text of a new row: 24 flags "0"/"1", whose meaning the clients
// fix; the service stores and returns the text unchanged.
inline constexpr std::string_view kDefaultPermission = "000101010000001011101100";
// `TPrjUser::Type` of a row for one user; other values apply to everyone.
inline constexpr int8_t kPrjUserSingle = 1;

// One permission row of a project. Stream form: integer `RefNo`, byte
// `RefType`, integer `UserNo`, signed byte `Type`, long string `Permission`.
class TPrjUser {
 public:
  void WriteToStream(TStreamData& stream) const;
  void ReadFromStream(TStreamData& stream);

  int32_t RefNo = 0;    // the container, team or user the row refers to
  uint8_t RefType = 0;  // what RefNo refers to
  int32_t UserNo = 0;
  int8_t Type = 0;
  std::string Permission{kDefaultPermission};
};

// A category. Each category travels as a stream of its own, so writing
// first empties the target: integer `No`, word `Kind`, long string `Name`.
class TCategory {
 public:
  // Clears `stream`, then writes the fields.
  void WriteToStream(TStreamData& stream) const;
  // Reads from the stream's position.
  void ReadFromStream(TStreamData& stream);

  int32_t No = 0;
  uint16_t Kind = 0;  // 0: shared by the project; else private to its maker
  std::string Name;
};

// A project and the project service that keeps it.
class TPrjSvc {
 public:
  virtual ~TPrjSvc() = default;

  int32_t PrjNo = 0;
  int32_t ParentPrjNo = 0;
  std::string SvrAddr;  // address of the project service
  int32_t SvrPort = 0;
};

// A project as listed for search. Stream form: project number, parent
// project number, service address, service port, `OrdNo`, `ChildOrdNo`,
// `Name`, `UseClassID`, `StatusIcon`, `SupportIcon`, `ProjEnabled`.
class TPrjData : public TPrjSvc {
 public:
  virtual void WriteToStream(TStreamData& stream) const;
  virtual void ReadFromStream(TStreamData& stream);

  int32_t OrdNo = 0;
  int32_t ChildOrdNo = 0;
  std::string Name;
  bool UseClassID = false;
  uint8_t StatusIcon = 0;
  uint8_t SupportIcon = 0;
  bool ProjEnabled = false;
};

// The console's project list entry: a `TPrjData` followed by the dates.
class TPrjListItem : public TPrjData {
 public:
  void WriteToStream(TStreamData& stream) const override;
  void ReadFromStream(TStreamData& stream) override;

  DateTime StartDate;
  DateTime EndDate;
};

}  // namespace ksl
