/*
 * Writes and reads project records as fixed sequences of unkeyed fields, and each read must
 * consume them in the order its write produces them. TPrjListItem extends the TPrjData form by
 * running the base method first and then appending its dates. TCategory alone clears its target
 * before writing.
 */
#include "records/project.h"

namespace ksl {

void TPrjUser::WriteToStream(TStreamData& s) const {
  s.WriteInteger(RefNo);
  s.WriteByte(RefType);
  s.WriteInteger(UserNo);
  // Type goes out as an unsigned byte; the int8_t cast on read turns 255 back into -1.
  s.WriteByte(static_cast<uint8_t>(Type));
  s.WriteLongString(Permission);
}

void TPrjUser::ReadFromStream(TStreamData& s) {
  RefNo = s.ReadInteger();
  RefType = s.ReadByte();
  UserNo = s.ReadInteger();
  Type = static_cast<int8_t>(s.ReadByte());
  Permission = s.ReadLongString();
}

void TCategory::WriteToStream(TStreamData& s) const {
  // Anything already in the stream is lost, so a category cannot share a stream with other data.
  s.Clear();
  s.WriteInteger(No);
  s.WriteWord(Kind);
  s.WriteLongString(Name);
}

void TCategory::ReadFromStream(TStreamData& s) {
  No = s.ReadInteger();
  Kind = s.ReadWord();
  Name = s.ReadLongString();
}

void TPrjData::WriteToStream(TStreamData& s) const {
  s.WriteInteger(PrjNo);
  s.WriteInteger(ParentPrjNo);
  s.WriteLongString(SvrAddr);
  s.WriteInteger(SvrPort);
  s.WriteInteger(OrdNo);
  s.WriteInteger(ChildOrdNo);
  s.WriteLongString(Name);
  s.WriteBoolean(UseClassID);
  s.WriteByte(StatusIcon);
  s.WriteByte(SupportIcon);
  s.WriteBoolean(ProjEnabled);
}

void TPrjData::ReadFromStream(TStreamData& s) {
  PrjNo = s.ReadInteger();
  ParentPrjNo = s.ReadInteger();
  SvrAddr = s.ReadLongString();
  SvrPort = s.ReadInteger();
  OrdNo = s.ReadInteger();
  ChildOrdNo = s.ReadInteger();
  Name = s.ReadLongString();
  UseClassID = s.ReadBoolean();
  StatusIcon = s.ReadByte();
  SupportIcon = s.ReadByte();
  ProjEnabled = s.ReadBoolean();
}

void TPrjListItem::WriteToStream(TStreamData& s) const {
  // Base fields come first, so the start of a list item's stream reads as a plain TPrjData.
  TPrjData::WriteToStream(s);
  s.WriteDateTime(StartDate);
  s.WriteDateTime(EndDate);
}

void TPrjListItem::ReadFromStream(TStreamData& s) {
  // The base read must run first to match the write order; the dates follow it.
  TPrjData::ReadFromStream(s);
  StartDate = s.ReadDateTime();
  EndDate = s.ReadDateTime();
}

}  // namespace ksl
