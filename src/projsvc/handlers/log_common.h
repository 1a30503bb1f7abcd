// What the log handlers share (logs.cpp, log_files.cpp, threads.cpp,
// server.cpp): file names from requests, texts sent as lines, receiving a
// log's files as frames, and the end of a connection whose frames went out
// of step.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "projsvc/request.h"
#include "records/log.h"
#include "shared/datetime.h"
#include "store/refs.h"

namespace ksl {

class LogUpload;
class TransferGuard;

// Refuses (255, nothing written) a name that is not a bare file name: no
// "/" or "\", not "." or "..", no NUL, 1 to 255 bytes.
void CheckFileName(const std::string& name, const char* what);
void CheckFileNames(const TFiles& files, const char* what);

// A list of file names as "DEL_FILES" carries it: a stream holding a named
// "CNT" and that many unkeyed short strings. Every name is checked.
std::vector<std::string> ReadFileNameList(TStreamData& in, std::string_view key);

// A text sent as lines ("TEXT", "CONTENT"): its lines, split at CR LF, LF or
// CR, joined by CR LF; a line break at the very end adds no empty line.
std::string JoinLines(std::string_view text);

// Bytes the texts of a log row hold (sql/schema.sql); longer ones are
// refused, never cut.
inline constexpr size_t kTitleColumnSize = 2048;
inline constexpr size_t kUserIdColumnSize = 255;
void CheckLogTexts(const TTaskLogHead& head);

// A size in bytes as a log row and header keep it (32 bits), capped.
int32_t ClampSize(int64_t size);

// One frame received into `path`, the transfer entry naming the file while
// it is in flight.
int ReceiveFrame(ProjRequest& r, TransferGuard& busy, const std::string& name, const std::string& path);

struct Received {
  int code = 1;  // kIoOk, or the code of the first frame that failed
  std::string failed_path;
};
// Receives the listed attachments, in order, into the upload, each dated as
// listed. Stops at the first failure and reads through the frames announced
// after it, as long as the connection is in step.
Received ReceiveAttachments(ProjRequest& r, TransferGuard& busy, LogUpload& upload, const TFiles& files);

// Reads and throws away `count` announced frames while the connection is in
// step.
void SkipFrames(ProjRequest& r, int count);

// Deletes logs of one container as DEL_LOG and the expiry sweep do: cuts
// off the transfers of each log first (outside the lock), then one change
// deletes rows, records and marks, takes the folders and counts the
// container down (DeleteLogs; `expired_before` as there). Writes the
// "Delete Log Path : " lines. Returns the logs deleted.
std::vector<int32_t> RemoveLogs(ProjRequest& r, const ContainerRef& at, const std::vector<int32_t>& logs,
                                std::optional<DateTime> expired_before = std::nullopt);

// After the final reply: a connection whose frames went out of step cannot
// be read as requests any more, so it ends.
void EndIfOutOfStep(ProjRequest& r);

}  // namespace ksl
