/*
 * Turns what people type into projects, containers and logs. FindProject picks a project from a
 * list by number, then exact name, then case-insensitive name. SplitContainerAddress and
 * SplitLogAddress split address text into a project, path segments and a log number. ProjectTree
 * adds address resolution to the client tree: Resolve walks the path from 0, the project level,
 * and calls Step once per segment. Every failure goes through Fail with a message saying what to
 * write instead.
 */
#include "cli/tree.h"

#include <algorithm>
#include <cctype>

#include "cli/errors.h"
#include "client/error.h"

namespace ksl::cli {
namespace {

bool AllDigits(std::string_view text) {
  // At most nine digits, so results from stol fit int32_t.
  return !text.empty() && text.size() <= 9 && text.find_first_not_of("0123456789") == std::string_view::npos;
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

}  // namespace

const ProjectEntry& FindProject(const std::vector<ProjectEntry>& projects, std::string_view text) {
  std::vector<const ProjectEntry*> exact;
  std::vector<const ProjectEntry*> loose;
  for (const ProjectEntry& entry : projects) {
    // A number match returns at once, before any name is compared.
    if (AllDigits(text) && std::to_string(entry.no) == text) return entry;
    if (entry.name == text) exact.push_back(&entry);
    if (SameIgnoringCase(entry.name, text)) loose.push_back(&entry);
  }
  // Exact names win over case-insensitive ones: with "Alpha" (1) and "alpha" (2), "Alpha" gives 1,
  // while "ALPHA" matches both and fails listing "1, 2".
  const std::vector<const ProjectEntry*>& found = exact.empty() ? loose : exact;
  if (found.size() == 1) return *found.front();
  if (found.empty()) {
    Fail(ExitCode::kNotFound, "No project " + Quoted(text) + "; \"kestrel projects\" lists them");
  }
  std::string numbers;
  for (const ProjectEntry* entry : found)
    numbers += (numbers.empty() ? "" : ", ") + std::to_string(entry->no);
  Fail(ExitCode::kNotFound, "Several projects are called " + Quoted(text) + " (numbers " + numbers +
                                "); write the number instead of the name");
}

ContainerAddress SplitContainerAddress(std::string_view text) {
  ContainerAddress address;
  std::string_view rest = text;
  // Only one trailing slash is dropped: "Alpha/" gives {"Alpha", {}}, while "Alpha//Plan" and "/"
  // both fail.
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  if (rest.empty()) Fail(ExitCode::kUsage, "An empty address: write PROJECT or PROJECT/CONTAINER/...");
  std::vector<std::string> segments;
  size_t start = 0;
  while (true) {
    const size_t slash = rest.find('/', start);
    const std::string_view segment =
        rest.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (segment.empty()) Fail(ExitCode::kUsage, "An empty name in the address " + Quoted(text));
    segments.emplace_back(segment);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  address.project = segments.front();
  address.path.assign(segments.begin() + 1, segments.end());
  return address;
}

LogAddress SplitLogAddress(std::string_view text) {
  // The split is at the last colon, so the container part may itself hold colons; ":3", "Alpha:0"
  // and "Alpha:" all fail.
  const size_t colon = text.rfind(':');
  const std::string_view number =
      colon == std::string_view::npos ? std::string_view{} : text.substr(colon + 1);
  if (colon == std::string_view::npos || colon == 0 || !AllDigits(number) ||
      std::stol(std::string(number)) < 1) {
    Fail(ExitCode::kUsage,
         "A log is written CONTAINER:NUMBER (for example Alpha/Plan:3), not " + Quoted(text));
  }
  return LogAddress{std::string(text.substr(0, colon)), static_cast<int32_t>(std::stol(std::string(number)))};
}

ProjectTree ProjectTree::Decode(TStreamData& params) {
  try {
    return ProjectTree(client::ProjectTree::Decode(params));
  } catch (const client::ClientError& e) {
    // Client errors are converted, so callers see only CliError.
    throw ToCliError(e);
  }
}

std::optional<int32_t> ProjectTree::Step(int32_t at, const std::string& segment,
                                         const std::string& shown) const {
  // A lone "#" is not treated as hashed and is looked up as a name; "#12" is looked up only by
  // number.
  const bool hashed = segment.size() > 1 && segment[0] == '#';
  const std::string digits = hashed ? segment.substr(1) : segment;
  std::optional<int32_t> by_number;
  if (AllDigits(digits)) {
    const auto no = static_cast<int32_t>(std::stol(digits));
    if (no != 0 && Find(no) != nullptr) {
      const std::vector<int32_t> above = Ancestors(no);
      // A number counts only when it names an existing container below `at` (anywhere in the
      // project when `at` is 0), so plain digits can skip levels.
      if (at == 0 || std::find(above.begin(), above.end(), at) != above.end()) by_number = no;
    }
  }
  std::vector<int32_t> by_name;
  if (!hashed) {
    for (const int32_t kid : Children(at)) {
      if (Find(kid)->Name == segment) by_name.push_back(kid);
    }
  }
  const std::string where = at == 0 ? "in project " + Quoted(Project().Name) : "in " + Quoted(Address(at));
  // Digits that also name a different child are refused: at project level, "12" meaning both
  // container 12 and the name of container 40 asks for "#12". A name match that is container 12
  // itself is no conflict.
  if (by_number && !by_name.empty() && by_name != std::vector<int32_t>{*by_number}) {
    Fail(ExitCode::kNotFound, Quoted(segment) + " " + where + " is both container number " + digits +
                                  " and a container's name; write \"#" + digits + "\" for the number in " +
                                  Quoted(shown));
  }
  if (by_number) return by_number;
  if (by_name.size() > 1) {
    std::string numbers;
    for (const int32_t no : by_name) numbers += (numbers.empty() ? "#" : ", #") + std::to_string(no);
    Fail(ExitCode::kNotFound, "Several containers " + where + " are called " + Quoted(segment) + " (" +
                                  numbers + "); write the number instead of the name in " + Quoted(shown));
  }
  if (by_name.empty()) return std::nullopt;
  return by_name.front();
}

int32_t ProjectTree::Resolve(const std::vector<std::string>& path, const std::string& shown) const {
  // 0 stands for the project level, so an empty path resolves to 0, the project itself.
  int32_t at = 0;
  for (const std::string& segment : path) {
    const std::optional<int32_t> next = Step(at, segment, shown);
    if (!next) {
      const std::string where =
          at == 0 ? "in project " + Quoted(Project().Name) : "in " + Quoted(Address(at));
      Fail(ExitCode::kNotFound, "No container " + Quoted(segment) + " " + where + " (address " +
                                    Quoted(shown) + "); \"kestrel tree " + Project().Name +
                                    "\" shows the tree");
    }
    at = *next;
  }
  return at;
}

}  // namespace ksl::cli
