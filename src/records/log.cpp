/*
 * Serialises attachment lists and log headers as the unkeyed field sequences clients expect. A
 * header writes its scalar fields, then packs its Files into a separate stream and embeds it, so
 * the list's named "CNT" is looked up inside that stream and not in the header's. Reading mirrors
 * the write order exactly, and the header read reports only whether the attachment list was
 * complete.
 */
#include "records/log.h"

#include <utility>

namespace ksl {

void TFiles::Add(std::string file_name, uint32_t size, uint32_t file_date) {
  items_.push_back(TFileInfo{std::move(file_name), size, file_date});
}

void TFiles::WriteToStream(TStreamData& s) const {
  s.WriteInteger("CNT", static_cast<int32_t>(items_.size()));
  for (const TFileInfo& f : items_) {
    s.WriteLongString(f.FileName);
    // The wire holds signed 32-bit values; the read casts them back to unsigned, so a size or date
    // with the top bit set comes back unchanged.
    s.WriteInteger(static_cast<int32_t>(f.Size));
    s.WriteInteger(static_cast<int32_t>(f.FileDate));
  }
}

bool TFiles::ReadFromStream(TStreamData& s) {
  items_.clear();
  const int32_t count = s.ReadInteger("CNT");
  for (int32_t i = 0; i < count; ++i) {
    // A damaged count must neither spin over an exhausted stream nor size the
    // list from it: stop as soon as an entry yields nothing.
    const size_t before = s.Position();
    TFileInfo f;
    f.FileName = s.ReadLongString();
    f.Size = static_cast<uint32_t>(s.ReadInteger());
    f.FileDate = static_cast<uint32_t>(s.ReadInteger());
    // An entry that yields only some of its fields still moves the position, so it is kept with
    // defaults for the rest.
    if (s.Position() == before) return false;
    items_.push_back(std::move(f));
  }
  return true;
}

void TTaskLogHead::WriteToStream(TStreamData& s) const {
  s.WriteInteger(No);
  s.WriteLongString(Title);
  // Priority travels as one byte: -1 is written as 255 and becomes -1 again through the int8_t
  // cast on read.
  s.WriteByte(static_cast<uint8_t>(Priority));
  s.WriteLongString(UserID);
  s.WriteInteger(UserNo);
  s.WriteInteger(Size);
  s.WriteDateTime(Cdate);
  s.WriteDateTime(LastUp);
  s.WriteInteger(static_cast<int32_t>(BodyAge));
  s.WriteInteger(BodySize);
  s.WriteInteger(View);
  s.WriteInteger(ref_num);
  s.WriteInteger(ans_num);
  s.WriteInteger(step);
  s.WriteBoolean(IsRead);
  s.WriteBoolean(Manifest);
  s.WriteInteger(FontColor);
  s.WriteInteger(BgColor);
  // The list goes into its own stream so that its named count stays apart from the header's
  // unkeyed fields.
  TStreamData files;
  Files.WriteToStream(files);
  s.WriteStream(files);
}

bool TTaskLogHead::ReadFromStream(TStreamData& s) {
  No = s.ReadInteger();
  Title = s.ReadLongString();
  Priority = static_cast<int8_t>(s.ReadByte());
  UserID = s.ReadLongString();
  UserNo = s.ReadInteger();
  Size = s.ReadInteger();
  Cdate = s.ReadDateTime();
  LastUp = s.ReadDateTime();
  BodyAge = static_cast<uint32_t>(s.ReadInteger());
  BodySize = s.ReadInteger();
  View = s.ReadInteger();
  ref_num = s.ReadInteger();
  ans_num = s.ReadInteger();
  step = s.ReadInteger();
  IsRead = s.ReadBoolean();
  Manifest = s.ReadBoolean();
  FontColor = s.ReadInteger();
  BgColor = s.ReadInteger();
  TStreamData files;
  s.ReadStream(files);
  // The header's result is the list's: every scalar field has already been taken.
  return Files.ReadFromStream(files);
}

}  // namespace ksl
