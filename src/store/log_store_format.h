// The log store's disk format: the names of its folders and files, and the
// name a new log's staged folder carries until it is placed. The one place
// that spells them; the store and KestrAdmin (backup, restore, checks) build
// and read names through it.
//
//   <data folder>/Container_Logs/        the root (LogStoreLayout)
//     Staging/                           files waiting for their change
//       new-G-P-C-L/                     a new log's folder, committed or not
//       old-G-P-C-L-T/                   the files a change of log L replaced,
//                                        T its LastUp (unix seconds)
//       move-N                           the folders of a move between groups
//     Trash/                             folder trees a change removed
//       binK/N-<what>/                   named for the rows that decide its fate
//     <group>/MaxNo.dat, <group>/<container>/MaxNo.dat   number files
//     <group>/<container>/<log>/logs_body.dat, files/<attachment>
//   <temp folder>/Uploads/               upload folders of requests in flight
#pragma once

#include <charconv>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "store/refs.h"

namespace ksl {

inline constexpr const char* kContainerLogsFolder = "Container_Logs/";
inline constexpr const char* kNumberFileName = "MaxNo.dat";
inline constexpr const char* kLogBodyFileName = "logs_body.dat";
inline constexpr const char* kLogFilesFolder = "files/";
inline constexpr const char* kStagingFolder = "Staging/";
inline constexpr const char* kTrashFolder = "Trash/";
inline constexpr const char* kUploadsFolder = "Uploads/";
inline constexpr std::string_view kNewLogPrefix = "new-";
inline constexpr std::string_view kOldFilesPrefix = "old-";
inline constexpr std::string_view kMovePrefix = "move-";
// In an "old-" folder: the names of the attachments the change added (no
// old file to put back), one a line.
inline constexpr const char* kAddedListName = "added.txt";

// "new-G-P-C-L": the staged folder of the new log.
inline std::string NewLogName(const LogRef& ref) {
  return std::string(kNewLogPrefix) + std::to_string(ref.at.group) + "-" + std::to_string(ref.at.project) +
         "-" + std::to_string(ref.at.container) + "-" + std::to_string(ref.log);
}

namespace format_detail {
// Reads `count` numbers from 0 up joined by "-" from `text`, which must hold
// nothing else. False when it does not, or a number does not fit.
template <typename T>
inline bool ReadNumbers(std::string_view text, T* out, int count) {
  const char* at = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < count; ++i) {
    if (at == end || *at < '0' || *at > '9') return false;
    const auto [next, error] = std::from_chars(at, end, out[i]);
    if (error != std::errc()) return false;
    at = next;
    if (i + 1 < count) {
      if (at == end || *at != '-') return false;
      ++at;
    }
  }
  return at == end;
}

inline std::string Joined(std::initializer_list<int64_t> numbers) {
  std::string out;
  for (const int64_t n : numbers) out += (out.empty() ? "" : "-") + std::to_string(n);
  return out;
}
}  // namespace format_detail

// The log a staged folder's name stands for; nullopt for any name that is
// not "new-" and four numbers from 0 up, joined by "-".
inline std::optional<LogRef> ParseNewLogName(std::string_view name) {
  if (name.substr(0, kNewLogPrefix.size()) != kNewLogPrefix) return std::nullopt;
  int32_t parts[4] = {};
  if (!format_detail::ReadNumbers(name.substr(kNewLogPrefix.size()), parts, 4)) return std::nullopt;
  return LogRef{{parts[0], parts[1], parts[2]}, parts[3]};
}

// "old-G-P-C-L-T": the files that a change of the log, stamping its LastUp
// with T (unix seconds), replaced or deleted.
struct OldFilesName {
  LogRef log;
  int64_t last_up = 0;
};
inline std::string OldFilesFolderName(const OldFilesName& old) {
  return std::string(kOldFilesPrefix) +
         format_detail::Joined(
             {old.log.at.group, old.log.at.project, old.log.at.container, old.log.log, old.last_up});
}
inline std::optional<OldFilesName> ParseOldFilesName(std::string_view name) {
  if (name.substr(0, kOldFilesPrefix.size()) != kOldFilesPrefix) return std::nullopt;
  int32_t parts[4] = {};
  int64_t last_up = 0;
  const std::string_view rest = name.substr(kOldFilesPrefix.size());
  const size_t dash = rest.rfind('-');
  if (dash == std::string_view::npos || !format_detail::ReadNumbers(rest.substr(0, dash), parts, 4) ||
      !format_detail::ReadNumbers(rest.substr(dash + 1), &last_up, 1)) {
    return std::nullopt;
  }
  return OldFilesName{{{parts[0], parts[1], parts[2]}, parts[3]}, last_up};
}

// An entry of the trash: a folder tree a change took away, named for what it
// was, so that the start-up sweep can ask the rows whether it has to go.
struct TrashEntry {
  enum class Kind {
    kLog,        // "log-G-P-C-L": a log's folder; goes with the log's row
    kContainer,  // "task-G-P-C": a container's folder; goes with its row
    kFiles,      // "files-G-P-C": a container's folder (C 0: the project's own
                 // logs) removed with the store of a project that is gone or off
    kGroup,      // "group-G": a group's folder, removed with its projects' store
    kStray,      // "stray": a folder no row names (in the way of a new one)
  };
  Kind kind = Kind::kStray;
  LogRef ref;  // the numbers the kind uses
};

// "N-<what>": the N-th entry of a bin.
inline std::string TrashEntryName(int64_t n, const TrashEntry& e) {
  const ContainerRef& c = e.ref.at;
  std::string what;
  switch (e.kind) {
    case TrashEntry::Kind::kLog:
      what = "log-" + format_detail::Joined({c.group, c.project, c.container, e.ref.log});
      break;
    case TrashEntry::Kind::kContainer:
      what = "task-" + format_detail::Joined({c.group, c.project, c.container});
      break;
    case TrashEntry::Kind::kFiles:
      what = "files-" + format_detail::Joined({c.group, c.project, c.container});
      break;
    case TrashEntry::Kind::kGroup:
      what = "group-" + std::to_string(c.group);
      break;
    case TrashEntry::Kind::kStray:
      what = "stray";
      break;
  }
  return std::to_string(n) + "-" + what;
}

// What an entry's name says; nullopt for a name of any other form.
inline std::optional<TrashEntry> ParseTrashEntryName(std::string_view name) {
  const size_t dash = name.find('-');
  if (dash == std::string_view::npos || dash == 0) return std::nullopt;
  for (size_t i = 0; i < dash; ++i) {
    if (name[i] < '0' || name[i] > '9') return std::nullopt;
  }
  const std::string_view what = name.substr(dash + 1);
  const auto numbers = [&what](std::string_view prefix, int32_t* out, int count) {
    return what.substr(0, prefix.size()) == prefix &&
           format_detail::ReadNumbers(what.substr(prefix.size()), out, count);
  };
  int32_t n[4] = {};
  TrashEntry e;
  if (what == "stray") {
    e.kind = TrashEntry::Kind::kStray;
  } else if (numbers("log-", n, 4)) {
    e = {TrashEntry::Kind::kLog, {{n[0], n[1], n[2]}, n[3]}};
  } else if (numbers("task-", n, 3)) {
    e = {TrashEntry::Kind::kContainer, {{n[0], n[1], n[2]}, 0}};
  } else if (numbers("files-", n, 3)) {
    e = {TrashEntry::Kind::kFiles, {{n[0], n[1], n[2]}, 0}};
  } else if (numbers("group-", n, 1)) {
    e = {TrashEntry::Kind::kGroup, {{n[0], 0, 0}, 0}};
  } else {
    return std::nullopt;
  }
  return e;
}

}  // namespace ksl
