// Coordination teams and their members. Stream forms are unkeyed fields in a
// fixed order; plain values, not thread safe.
#pragma once

#include <cstdint>
#include <string>

#include "records/task.h"
#include "shared/streamdata.h"

namespace ksl {

// Team 0 is the built-in team every installation lists first.
inline constexpr std::string_view kCoordinateTeamName = "Coordinate";

// A team. Stream form: integer team number, long string team name.
class TTeamData : public TGantData {
 public:
  void WriteToStream(TStreamData& stream) const;
  void ReadFromStream(TStreamData& stream);

  int32_t TeamNo = 0;
  std::string TeamName;
};

// A team membership. Stream form: integer team number, integer user number.
// Both are -1 for a membership not yet stored.
class TTeamMemberData : public TGantData {
 public:
  void WriteToStream(TStreamData& stream) const;
  void ReadFromStream(TStreamData& stream);

  int32_t TeamNo = -1;
  int32_t MemberNo = -1;  // user number
};

}  // namespace ksl
