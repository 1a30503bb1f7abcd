// The process log: one text file per day in the program's logs folder, named
// "yyyymmdd" + suffix + ".log", one line per message:
//   "[ERR] 2011-12-01 09:15:02  - message text" CR LF
//
// This is the one piece of process-wide state in the suite. Every function
// here may be called from any thread; one lock serialises all of them. Each
// line is a single append to a file opened and closed around it, so other
// processes (the console) can read the file while the program runs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shared/datetime.h"

namespace ksl {

// Levels callers pass to WriteLog.
constexpr int kLogLow = 0;
constexpr int kLogMid = 1;
constexpr int kLogHigh = 2;
constexpr int kLogError = 3;

// Points the log at a folder (created with its parents when missing) and a
// file suffix such as "_Proj". May be called again to move the log (the
// console does when its logs folder changes). Returns whether the folder
// exists afterwards; a missing folder is tried again on each write.
bool InitLog(const std::string& folder, const std::string& suffix);

// Caps each day's file at about `bytes` (0: no cap, the default). The line
// that would pass the cap is replaced by one level-3 line saying so; the
// rest of that day's lines are dropped, so a peer that makes the service log
// without end cannot fill the disk.
void SetLogDayLimit(int64_t bytes);

// Keeps this program's daily files (those of its own suffix) for `days`
// days before today and deletes older ones: now, and again with the first
// line of each new day and on each ApplyLogRetention() of a new day. 0 keeps
// every file (the default). Other programs sharing the folder keep theirs.
void SetLogRetention(int days);

// Applies the retention when the day changed since it last ran; long-running
// programs call it now and then (the service host hourly), so a program that
// writes nothing for days still lets its old files go.
void ApplyLogRetention();

// Deletes from `folder` the files named "yyyymmdd" + suffix + ".log" whose
// day lies more than `keep_days` days before `today` (keep_days > 0).
// Returns the names deleted. Files it cannot delete are left as they are.
std::vector<std::string> PruneLogFiles(const std::string& folder, const std::string& suffix, int keep_days,
                                       DateTime today);

// Appends one line stamped with the current local time. Levels 0-3 get the
// prefixes "[LOW] ", "[MID] ", "[HIG] ", "[ERR] "; any other level none.
// CR and LF inside the message become blanks, so a message can never forge
// a line of its own; other control bytes are written as "\x1B" and the
// like, so text from peers cannot drive a terminal that shows the log.
// Before InitLog the line goes to standard error.
// Throws std::runtime_error when the file cannot be opened or written (the
// lock is released first).
void WriteLog(std::string_view message, int level = kLogMid);

// WriteLog for places that must go on whatever the log does (connection
// threads, the pool, destructors, the console's windows): a line that cannot
// be written is dropped.
void WriteLogNoThrow(std::string_view message, int level = kLogMid) noexcept;

// WriteLog with the time given instead of read from the clock; the day of
// `when` chooses the file. For tests of the midnight roll-over.
void WriteLogAt(std::string_view message, int level, DateTime when);

// The prefix of a level ("" outside 0-3).
std::string_view LogLevelPrefix(int level);

// The log file of `day` for this process (empty before InitLog).
std::string LogFilePath(DateTime day);
// The log file of `day` for any program, given its logs folder and suffix
// (the console uses it to open a service's log).
std::string LogFilePathFor(const std::string& folder, const std::string& suffix, DateTime day);

// The folder the process log writes to (empty before InitLog).
std::string LogFolder();

}  // namespace ksl
