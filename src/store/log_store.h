// The log store: the folder tree under the data folder where a project
// service keeps log bodies, attachments and the number files.
//
//   root/                      LogStoreRoot: data folder + "Container_Logs/"
//     <parent>/                group folder of a top project
//       MaxNo.dat              highest container number given out in the group
//       <container>/ or P<prj>/  ContainerDir (container 0: the project's own logs)
//         MaxNo.dat            highest log number given out in the container
//         <log>/               LogDir
//           logs_body.dat
//           files/<attachment>
//
// Paths are pure text built from numbers, so they never leave the root. The
// file operations do not lock: callers hold the group's lock around number
// allocation and folder changes. A LogStoreLayout is immutable and may be shared
// between threads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "store/log_store_format.h"
#include "store/refs.h"

namespace ksl {

class TServerConfig;

// The configuration's data folder followed by "Container_Logs/": the one
// place that knows where the log store lies.
std::string LogStoreRoot(const TServerConfig& config);

class LogStoreLayout {
 public:
  // `root` gets a trailing "/" when missing.
  explicit LogStoreLayout(std::string root);

  const std::string& Root() const { return root_; }
  // Root + group + "/": holds the group's container number file.
  std::string GroupDir(int32_t group) const;
  // GroupDir(group) + container + "/", or + "P" + project + "/" for
  // container 0 (the project's own logs).
  std::string ContainerDir(const ContainerRef& ref) const;
  // ContainerDir(...) + log + "/".
  std::string LogDir(const LogRef& ref) const;

 private:
  std::string root_;
};

// Folder + "logs_body.dat" / "files/" / "MaxNo.dat"; the folder keeps its
// trailing "/".
std::string LogBodyPath(const std::string& log_dir);
std::string LogFilesDir(const std::string& log_dir);
std::string NumberFilePath(const std::string& dir);

// The number kept in the folder's "MaxNo.dat": -1 when the file is missing,
// 0 when it holds no number.
int32_t ReadMaxNo(const std::string& dir);
// Creates the folder when missing and replaces its "MaxNo.dat" with the
// number. False when the folder cannot be made or the file not written.
bool SaveMaxNo(const std::string& dir, int32_t value);

// The next number of a scope whose highest number in use is `in_use`: one
// above both that and the folder's number file, written into the file before
// it is returned. Throws std::runtime_error naming `scope` when the numbers
// are used up or the file cannot be written. The caller holds the lock that
// serialises the scope's allocations.
int32_t IssueNextNumber(const std::string& dir, int64_t in_use, const std::string& scope);

// Where folder trees go that a change removes: renamed there inside the
// change (and back when it rolls back), deleted once it is committed. Inside
// the root, so a rename never crosses file systems.
std::string TrashDir(const LogStoreLayout& layout);

// Creates a temporary upload folder temp_dir + safe(user_id) + n + "/" for
// the first n from 0 up that is free, where safe() keeps only [A-Za-z0-9_-]
// (anything else becomes "_") of at most the first 200 bytes of the ID, so a
// user ID can never name a path outside temp_dir nor make the name too long. Each folder is claimed by one
// mkdir, so two uploads never share one. Creates temp_dir when missing. Returns the new folder's path, or ""
// when none can be made.
std::string CreateUploadDir(const std::string& temp_dir, std::string_view user_id);

}  // namespace ksl
