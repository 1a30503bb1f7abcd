// The log store's disk format: the names of its folders and files, and the
// name a new log's staged folder carries until it is placed. The one place
// that spells them; the store and KestrAdmin (backup, restore, checks) build
// and read names through it.
//
//   <data folder>/Container_Logs/        the root (LogStoreLayout)
//     Staging/                           files waiting for their change
//       new-G-P-C-L/                     a new log's folder, committed or not
//     Trash/                             folder trees a change removed
//     <group>/MaxNo.dat, <group>/<container>/MaxNo.dat   number files
//     <group>/<container>/<log>/logs_body.dat, files/<attachment>
//   <temp folder>/Uploads/               upload folders of requests in flight
#pragma once

#include <charconv>
#include <cstdint>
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

// "new-G-P-C-L": the staged folder of the new log.
inline std::string NewLogName(const LogRef& ref) {
  return std::string(kNewLogPrefix) + std::to_string(ref.at.group) + "-" + std::to_string(ref.at.project) +
         "-" + std::to_string(ref.at.container) + "-" + std::to_string(ref.log);
}

// The log a staged folder's name stands for; nullopt for any name that is
// not "new-" and four numbers from 0 up, joined by "-".
inline std::optional<LogRef> ParseNewLogName(std::string_view name) {
  if (name.substr(0, kNewLogPrefix.size()) != kNewLogPrefix) return std::nullopt;
  int32_t parts[4] = {};
  const char* at = name.data() + kNewLogPrefix.size();
  const char* end = name.data() + name.size();
  for (int i = 0; i < 4; ++i) {
    if (at == end || *at < '0' || *at > '9') return std::nullopt;
    const auto [next, error] = std::from_chars(at, end, parts[i]);
    if (error != std::errc()) return std::nullopt;
    at = next;
    if (i < 3) {
      if (at == end || *at != '-') return std::nullopt;
      ++at;
    }
  }
  if (at != end) return std::nullopt;
  return LogRef{{parts[0], parts[1], parts[2]}, parts[3]};
}

}  // namespace ksl
