/*
 * Works on favourites without touching the database or widgets. Addresses are split by LinkTypeOf
 * and ParseAddressHead and built back by LinkAddress, and ResolveRepositoryAddress turns a
 * repository address into a link. NormalizeFilter shapes the keyword memo, and the image functions
 * pick tree pictures. Preset files are written by FavouriteFileBytes as keyed counts and unkeyed
 * records, then read back in the same order by ParseFavouriteFile, where ReadCountHere and
 * StrictReader detect a missing field because the stream position does not move. FavouritesToLoad
 * then drops links without a group and renumbers the rest.
 */
#include "console/core/favourites_model.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <set>

#include "console/core/text_codec.h"
#include "shared/streamdata.h"

namespace ksl {

namespace {

constexpr std::string_view kContainerPrefix = "ccn:\\";
constexpr std::string_view kRepositoryPrefix = "crp:\\";
constexpr const char* kDamaged = "The file is damaged or is not a favourites preset";

bool StartsNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) !=
        std::tolower(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

// Accepts only a whole-string decimal number in int32 range. Empty text, trailing characters such
// as "12x", and overflow give nullopt; a leading minus is accepted but a leading plus is not.
std::optional<int32_t> ParseNumber(std::string_view text) {
  int32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The default -1 cannot tell a missing field from a stored -1, so presence is judged by whether
// the read advanced the stream.
std::optional<int32_t> ReadCountHere(TStreamData& in, std::string_view name) {
  const size_t before = in.Position();
  const int32_t value = in.ReadInteger(name, -1);
  if (in.Position() == before) return std::nullopt;
  return value;
}

// Unkeyed reads that must all find their field.
class StrictReader {
 public:
  explicit StrictReader(TStreamData& in) : in_(in) {}
  bool Ok() const { return ok_; }
  int32_t Integer() { return Check(in_.ReadInteger()); }
  uint8_t Byte() { return Check(in_.ReadByte()); }
  bool Boolean() { return Check(in_.ReadBoolean()); }
  std::string ShortString() { return Check(in_.ReadShortString()); }
  std::string LongString() { return Check(in_.ReadLongString()); }

 private:
  template <typename T>
  T Check(T value) {
    // A read that leaves the position where the previous one ended found no field, and ok_ then
    // stays false for good.
    if (in_.Position() == last_) ok_ = false;
    last_ = in_.Position();
    return value;
  }
  TStreamData& in_;
  // Initialising last_ from in_ works because in_ is declared first; a first read that does not
  // move past the construction position fails.
  size_t last_ = in_.Position();
  bool ok_ = true;
};

}  // namespace

uint8_t LinkTypeOf(std::string_view address) {
  if (StartsNoCase(address, kContainerPrefix)) return kLinkContainer;
  if (StartsNoCase(address, kRepositoryPrefix)) return kLinkRepository;
  return kLinkNone;
}

// Both prefixes are five characters, so the container prefix length skips either one.
// "ccn:\12.34\x" gives main 12, container 34 and project -1 (to be looked up). "ccn:\0.7" gives
// project 0, and "crp:\12.P5\dir" gives project 5 with container 0. "ccn:\12" has no dot and is
// valid with all three values still -1.
AddressHead ParseAddressHead(std::string_view address) {
  AddressHead head;
  std::string_view rest = address.substr(std::min(address.size(), kContainerPrefix.size()));
  rest = rest.substr(0, rest.find('\\'));
  const size_t dot = rest.find('.');
  if (dot == std::string_view::npos) {
    head.valid = true;
    return head;
  }
  const std::string_view first = rest.substr(0, dot);
  std::string_view second = rest.substr(dot + 1);
  // More than two pieces: the second ends at the next dot.
  second = second.substr(0, second.find('.'));
  const auto main_project = ParseNumber(first);
  // valid stays false on any bad number, but pieces parsed before it remain set.
  if (!main_project) return head;
  head.main_project = *main_project;
  if (!second.empty() && (second.front() == 'P' || second.front() == 'p')) {
    const auto project = ParseNumber(second.substr(1));
    if (!project) return head;
    head.project = *project;
    head.container = 0;
  } else {
    const auto container = ParseNumber(second);
    if (!container) return head;
    head.container = *container;
    // A container under main project 0 is taken to be in project 0; under any other main project
    // the project is left to be looked up.
    head.project = head.main_project == 0 ? 0 : -1;
  }
  head.valid = true;
  return head;
}

// Take PrjPNo 12, PrjNo 5 and Hierarchy "a\b\": a repository link gives "crp:\12.P5\" followed by
// the encoded "a\b". A container link with TaskNo 34 gives "ccn:\12.34", and with TaskNo 0 it
// gives "ccn:\12.P5".
std::string LinkAddress(const TFavouriteLink& link) {
  const std::string main = std::to_string(link.PrjPNo);
  if (link.LinkType == kLinkRepository) {
    std::string path = link.Hierarchy;
    // The trailing backslash is dropped here and added back by ResolveRepositoryAddress, so the
    // path round-trips.
    if (!path.empty() && path.back() == '\\') path.pop_back();
    return std::string(kRepositoryPrefix) + main + ".P" + std::to_string(link.PrjNo) + "\\" +
           PercentEncode(path);
  }
  if (link.TaskNo != 0) return std::string(kContainerPrefix) + main + "." + std::to_string(link.TaskNo);
  return std::string(kContainerPrefix) + main + ".P" + std::to_string(link.PrjNo);
}

std::optional<TFavouriteLink> ResolveRepositoryAddress(std::string_view address) {
  if (LinkTypeOf(address) != kLinkRepository) return std::nullopt;
  const std::string_view after = address.substr(kRepositoryPrefix.size());
  const size_t slash = after.find('\\');
  // A folder path is required: "crp:\12.P5" and "crp:\12.P5\" both give nullopt.
  if (slash == std::string_view::npos || slash + 1 >= after.size()) return std::nullopt;
  const AddressHead head = ParseAddressHead(address);
  if (!head.valid) return std::nullopt;
  TFavouriteLink link;
  link.LinkType = kLinkRepository;
  link.PrjPNo = head.main_project;
  link.PrjNo = head.project;
  link.TaskNo = head.container;
  link.Hierarchy = PercentDecode(after.substr(slash + 1));
  if (link.Hierarchy.empty() || link.Hierarchy.back() != '\\') link.Hierarchy += '\\';
  return link;
}

std::vector<std::string> NormalizeFilter(std::string_view memo) {
  std::vector<std::string> lines;
  size_t start = 0;
  // Using <= also processes the text after the last newline; for empty text it runs once on an
  // empty piece, which is dropped. "\r" counts as whitespace, so "  Foo\r\n-Bar" gives "+foo" and
  // "-bar".
  while (start <= memo.size()) {
    size_t end = memo.find('\n', start);
    if (end == std::string_view::npos) end = memo.size();
    std::string line(memo.substr(start, end - start));
    start = end + 1;
    const auto blank = [](unsigned char ch) { return std::isspace(ch) != 0; };
    line.erase(line.begin(), std::find_if_not(line.begin(), line.end(), blank));
    line.erase(std::find_if_not(line.rbegin(), line.rend(), blank).base(), line.end());
    if (line.empty()) continue;
    std::transform(line.begin(), line.end(), line.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    if (line.front() != '+' && line.front() != '-') line.insert(line.begin(), '+');
    lines.push_back(std::move(line));
  }
  return lines;
}

int FavouriteGroupImage(bool expanded) { return expanded ? 2 : 1; }

int FavouriteLinkImage(const TFavouriteLink& link) {
  // Repository links use picture 6. Container links use 3 without new-item checking, 4 with it,
  // and 5 when sub-items are checked too.
  if (link.LinkType == kLinkRepository) return 6;
  if (!link.CheckNew) return 3;
  return link.CheckSub ? 5 : 4;
}

// The field order must match ParseFavouriteFile exactly. Counts are keyed, record fields are
// written without keys, and each link's filter is written as a line count followed by the lines.
std::string FavouriteFileBytes(const FavouriteSet& set) {
  TStreamData out;
  out.WriteInteger("VERSION", 2);
  out.WriteInteger("GRP_CNT", static_cast<int32_t>(set.groups.size()));
  for (const TFavouriteGroup& group : set.groups) {
    out.WriteInteger(group.No);
    out.WriteShortString(ShortFieldText(group.Name, "Favourite group name"));
  }
  out.WriteInteger("FAV_CNT", static_cast<int32_t>(set.links.size()));
  for (const TFavouriteLink& link : set.links) {
    out.WriteInteger(link.No);
    out.WriteInteger(link.GrpNo);
    out.WriteInteger(link.PrjPNo);
    out.WriteInteger(link.PrjNo);
    out.WriteInteger(link.TaskNo);
    out.WriteByte(link.LinkType);
    out.WriteLongString(link.Name);
    out.WriteLongString(link.Hierarchy);
    out.WriteLongString(link.Hierarchy_Nos);
    out.WriteBoolean(link.CheckNew);
    out.WriteBoolean(link.CheckSub);
    out.WriteInteger(static_cast<int32_t>(link.Filter.size()));
    for (const std::string& line : link.Filter) out.WriteLongString(line);
  }
  return out.Bytes();
}

FavouriteFile ParseFavouriteFile(std::string_view bytes) {
  TStreamData in{std::string(bytes)};
  FavouriteFile result;
  const auto version = ReadCountHere(in, "VERSION");
  // Only version 2 is accepted; a missing VERSION field is treated the same as another version.
  if (!version || *version != 2) {
    result.problem = "The file is not a favourites preset of this version";
    return result;
  }
  FavouriteSet set;
  const auto fail = [&result] {
    result.problem = kDamaged;
    return result;
  };
  const auto groups = ReadCountHere(in, "GRP_CNT");
  // Each record needs several bytes: a count the rest cannot hold is damage.
  if (!groups || *groups < 0 || static_cast<size_t>(*groups) > bytes.size()) return fail();
  std::set<int32_t> group_numbers;
  StrictReader read(in);
  for (int32_t i = 0; i < *groups; ++i) {
    TFavouriteGroup group;
    group.No = read.Integer();
    group.Name = read.ShortString();
    // Group numbers must be positive and unique. Link numbers are not checked, because
    // FavouritesToLoad renumbers them.
    if (!read.Ok() || group.No <= 0 || !group_numbers.insert(group.No).second) return fail();
    set.groups.push_back(std::move(group));
  }
  const auto links = ReadCountHere(in, "FAV_CNT");
  if (!links || *links < 0 || static_cast<size_t>(*links) > bytes.size()) return fail();
  StrictReader read_links(in);
  for (int32_t i = 0; i < *links; ++i) {
    TFavouriteLink link;
    link.No = read_links.Integer();
    link.GrpNo = read_links.Integer();
    link.PrjPNo = read_links.Integer();
    link.PrjNo = read_links.Integer();
    link.TaskNo = read_links.Integer();
    link.LinkType = read_links.Byte();
    link.Name = read_links.LongString();
    link.Hierarchy = read_links.LongString();
    link.Hierarchy_Nos = read_links.LongString();
    link.CheckNew = read_links.Boolean();
    link.CheckSub = read_links.Boolean();
    const int32_t lines = read_links.Integer();
    // The line count is bounded like the record counts, and link types above kLinkRepository are
    // rejected before any filter line is read.
    if (!read_links.Ok() || lines < 0 || static_cast<size_t>(lines) > bytes.size() ||
        link.LinkType > kLinkRepository) {
      return fail();
    }
    for (int32_t line = 0; line < lines; ++line) link.Filter.push_back(read_links.LongString());
    if (!read_links.Ok()) return fail();
    set.links.push_back(std::move(link));
  }
  // Bytes left after the last link mark the file as damaged.
  if (!in.AtEnd()) return fail();
  result.value = std::move(set);
  return result;
}

// Take groups 1 and 3 with links in groups 1, 2 and 3: the group-2 link is dropped and the other
// two get numbers 1 and 2. Group numbers stay as they are in the file.
FavouriteSet FavouritesToLoad(FavouriteSet file_set) {
  std::set<int32_t> groups;
  for (const TFavouriteGroup& group : file_set.groups) groups.insert(group.No);
  std::erase_if(file_set.links,
                [&groups](const TFavouriteLink& link) { return groups.count(link.GrpNo) == 0; });
  int32_t next = 1;
  for (TFavouriteLink& link : file_set.links) link.No = next++;
  return file_set;
}

}  // namespace ksl
