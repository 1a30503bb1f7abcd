// Container records: the container as clients see it (`TTaskInfoData`), a
// container listed for coordination (`TTeamTaskData`), a container's place in
// its project (`TTaskAddrInfo`) and the change-log entry (`TTaskChangeLogData`).
//
// Each serialised record writes a fixed sequence of unkeyed fields and reads
// the same sequence back; that sequence is a wire format shared with clients,
// so fields are never reordered. A read takes the defaults of the stream's
// read calls (0, false, empty) for fields missing from a short stream, not the
// constructor defaults. Records are plain values; not thread safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "shared/datetime.h"
#include "shared/streamdata.h"

namespace ksl {

// `GantType`: the kind of Gantt bar.
inline constexpr uint8_t kGantNone = 0;
inline constexpr uint8_t kGantPeriod = 1;
inline constexpr uint8_t kGantPoint = 2;
inline constexpr uint8_t kGantPeriodBlock = 3;

// `ShowDate`: which date a container shows in its name.
inline constexpr uint8_t kShowDateNone = 0;
inline constexpr uint8_t kShowDateDay = 1;
inline constexpr uint8_t kShowDateMonth = 2;
inline constexpr uint8_t kShowDateQuarter = 3;

// `DefaultNodeStatus`: how a client opens the container's tree node.
inline constexpr int8_t kNodeUserDefined = 0;
inline constexpr int8_t kNodeCollapsed = 1;
inline constexpr int8_t kNodeExpanded = 2;

// Owner and coordinator ID of a container that has none.
inline constexpr std::string_view kUnassigned = "unassigned";
// Default background colour (white).
inline constexpr int32_t kWhite = 16777215;
// The permission text of a record that carries none: 24 flags, all off.
inline constexpr std::string_view kNoPermission = "000000000000000000000000";

// Base of the records shown in Gantt views. Holds nothing serialised.
class TGantData {
 public:
  virtual ~TGantData() = default;

  // The record's permission flags; the base has none set.
  virtual std::string PermissionText() const { return std::string(kNoPermission); }
  // Project the record belongs to; -1 when the record does not carry one.
  virtual int32_t ProjectNo() const { return -1; }
  // Number shown before `No` in a display name; -1 when there is none.
  virtual int32_t PrefixNo() const { return -1; }
};

// A container. Field order of the stream form is the order of the members.
class TTaskBase : public TGantData {
 public:
  // "[start > end]" style name of the container, see the .cpp for the rules.
  virtual std::string DisplayName() const;
  virtual void WriteToStream(TStreamData& stream) const;
  virtual void ReadFromStream(TStreamData& stream);

  int32_t No = 0;
  std::string Name;
  int32_t OwnerNo = 0;
  std::string OwnerID{kUnassigned};
  bool IsGroupOwner = false;  // the owner is a group, not a user
  int32_t CoordinatorNo = 0;
  std::string CoordinatorID{kUnassigned};
  bool CopyOwner = false;  // copy the owner to child containers
  DateTime StartDate;
  DateTime EndDate;
  bool UseWorkingDays = true;
  uint16_t WorkingDays = 1;
  bool UseActual = false;
  DateTime ActualDate;
  uint16_t ActualDays = 0;
  int32_t Color = 0;  // font colour
  int32_t BgColor = kWhite;
  DateTime LogDate;  // last change of the container or its logs
  int32_t LogCount = 0;
  // Computed for the requesting user when the record is sent; never stored.
  bool IsRead = false;
  uint8_t GantType = kGantPeriod;
  std::string ClassID;  // container type
  std::string FormulaFields;
  uint8_t StatusIcon = 0;  // index into StatusIconNames
  int32_t TreeOrder = 0;   // position among siblings
  bool ShowNo = false;
  uint8_t ShowDate = kShowDateNone;
  int32_t LogExpire = 0;  // days after which ordinary logs expire; <= 0 never
  bool VirtualIcon = false;
  int8_t DefaultNodeStatus = kNodeUserDefined;
};

// A container as listed in a project tree. A project itself travels as one
// with `No` 0.
class TTaskInfoData : public TTaskBase {
 public:
  void WriteToStream(TStreamData& stream) const override;
  void ReadFromStream(TStreamData& stream) override;

  int32_t TreeParent = 0;  // parent container; 0 = top level
  // The container uses a class: status icon and type are shown, not the
  // supportive icon.
  bool UseClassID = false;
  uint8_t SupportIcon = 0;  // index into SupportIconNames
  bool MiniTree = false;
};

// A container listed for coordination, with the project it lives in.
class TTeamTaskData : public TTaskBase {
 public:
  int32_t ProjectNo() const override { return PrjNo; }
  void WriteToStream(TStreamData& stream) const override;
  void ReadFromStream(TStreamData& stream) override;

  int32_t PrjNo = 0;
  std::string TreeParentNos;  // numbers path of the container's ancestors
};

// A container's place: number, name, names path and numbers path.
class TTaskAddrInfo {
 public:
  void WriteToStream(TStreamData& stream) const;
  void ReadFromStream(TStreamData& stream);

  int32_t No = 0;
  std::string Name;
  std::string Address;  // names path: project name + "\" + names, each + "\"
  std::string AddrNos;  // numbers path: "0|" + numbers, each + "|"
};

// A change-log entry; kept in the database, never sent as a record.
struct TTaskChangeLogData {
  int32_t PrjNo = 0;
  int32_t TaskNo = 0;
  std::string TaskName;
  std::string Address;
  std::string AddrNos;
  DateTime ChangeDate;
  int32_t OwnerNo = 0;
  bool IsGroupOwner = false;
};

// Date texts of container names and history lines: "dd/MMM/yy" and "MMM/yy"
// with English month abbreviations, and "Q" + quarter + "/" + "yy".
std::string DayDateText(DateTime date);
std::string MonthDateText(DateTime date);
std::string QuarterText(DateTime date);

}  // namespace ksl
