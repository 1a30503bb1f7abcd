/*
 * Serialises teams and team memberships as unkeyed fields. Each read takes the fields in the same
 * order its write puts them.
 */
#include "records/team.h"

namespace ksl {

void TTeamData::WriteToStream(TStreamData& s) const {
  s.WriteInteger(TeamNo);
  s.WriteLongString(TeamName);
}

void TTeamData::ReadFromStream(TStreamData& s) {
  TeamNo = s.ReadInteger();
  TeamName = s.ReadLongString();
}

void TTeamMemberData::WriteToStream(TStreamData& s) const {
  s.WriteInteger(TeamNo);
  s.WriteInteger(MemberNo);
}

void TTeamMemberData::ReadFromStream(TStreamData& s) {
  TeamNo = s.ReadInteger();
  MemberNo = s.ReadInteger();
}

}  // namespace ksl
