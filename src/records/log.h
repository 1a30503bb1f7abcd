// Log records: the attachment list (`TFiles`), the log header (`TTaskLogHead`)
// and a log's place in its thread (`TTaskLogHeadRefNum`).
//
// The stream forms are wire formats shared with clients and other project
// services. Reads take the defaults of the stream's read calls for fields a
// short stream lacks (so an empty stream gives `Priority` 0, not 1), and never
// fail. Plain values; not thread safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "shared/datetime.h"
#include "shared/streamdata.h"

namespace ksl {

// One attachment. Sizes and dates are 32-bit on the wire; they are kept
// unsigned so that files up to 4 GiB and packed dates after 2043 (which set
// the top bit) survive the trip.
struct TFileInfo {
  std::string FileName;
  uint32_t Size = 0;
  uint32_t FileDate = 0;  // packed file-system date-time of the file

  bool operator==(const TFileInfo&) const = default;
};

// An owned list of attachments. Stream form: named integer "CNT", then per
// entry an unkeyed long string name, integer size and integer file date.
class TFiles {
 public:
  int Count() const { return static_cast<int>(items_.size()); }
  void Clear() { items_.clear(); }
  // `index` must be in [0, Count()).
  const TFileInfo& Get(int index) const { return items_.at(static_cast<size_t>(index)); }
  TFileInfo& Get(int index) { return items_.at(static_cast<size_t>(index)); }
  void Add(std::string file_name, uint32_t size, uint32_t file_date);

  // Writes the stream form at the stream's position.
  void WriteToStream(TStreamData& stream) const;
  // Replaces the list with the entries read. Reading stops early when the
  // stream holds fewer entries than "CNT" claims; the result is then false.
  bool ReadFromStream(TStreamData& stream);

  bool operator==(const TFiles&) const = default;

 private:
  std::vector<TFileInfo> items_;
};

// A log header. Field order of the stream form is the order of the members;
// the attachments travel last as an embedded stream holding a `TFiles`.
class TTaskLogHead {
 public:
  void WriteToStream(TStreamData& stream) const;
  // False when the attachment list holds fewer entries than its count says.
  bool ReadFromStream(TStreamData& stream);

  int32_t No = 0;
  std::string Title;
  int8_t Priority = 1;  // index into StatusIconNames; -1 on an orphaned reply
  std::string UserID;   // author
  int32_t UserNo = 0;   // author
  int32_t Size = 0;     // body size plus attachment sizes, bytes
  DateTime Cdate;
  DateTime LastUp;
  uint32_t BodyAge = 0;  // packed file date of the body file
  int32_t BodySize = 0;
  int32_t View = 0;     // times read
  int32_t ref_num = 0;  // thread number; threads list by descending ref_num
  int32_t ans_num = 0;  // position in the thread; 0 = the thread's first log
  int32_t step = 0;     // indent depth in the thread
  // Computed for the requesting user when the header is sent; never stored.
  bool IsRead = false;
  bool Manifest = false;  // belongs to the manifest list, listed first
  int32_t FontColor = 0;
  int32_t BgColor = 16777215;
  TFiles Files;
};

// A log's place in its thread; not serialised. `No` stays -1 when the log
// was not found.
struct TTaskLogHeadRefNum {
  int32_t No = -1;
  int32_t ref_num = 0;
  int32_t ans_num = 0;
  int32_t step = 0;
  bool Manifest = false;
  int8_t Priority = 0;
};

}  // namespace ksl
