// The packets one project service sends another to move or copy a log into
// a container the other keeps (CMD_SERVER SUB_SVR_MOVE_TASK_LOG and
// SUB_SVR_COPY_TASK_LOG), with their replies. The sender writes them and the
// receiver reads them through these definitions only. The log's files
// follow a request as frames: the body first when it has one, then one frame
// per attachment, in the order listed.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "records/log.h"
#include "shared/streamdata.h"

namespace ksl {

// SUB_SVR_MOVE_TASK_LOG: the log's row moves (the services share the
// database); its files travel.
struct MoveLogRequest {
  int32_t old_project = -1;
  int32_t old_group = -1;
  int32_t old_task = -1;
  int32_t old_log = -1;
  bool manifest = false;
  int32_t new_project = -1;
  int32_t new_group = -1;
  int32_t new_task = -1;
  int32_t new_ref = -1;  // the thread it joins there; below 0: a new thread
  bool has_body = false;
  std::vector<std::string> files;  // attachment names, as their frames follow

  void Write(TStreamData& p) const {
    p.WriteInteger("OLD_PRJNO", old_project);
    p.WriteInteger("OLD_PARENT", old_group);
    p.WriteInteger("OLD_TASKNO", old_task);
    p.WriteInteger("OLD_LOGNO", old_log);
    p.WriteBoolean("MANIFEST", manifest);
    p.WriteInteger("NEW_PRJNO", new_project);
    p.WriteInteger("NEW_PARENT", new_group);
    p.WriteInteger("NEW_TASKNO", new_task);
    p.WriteInteger("NEW_REFNO", new_ref);
    p.WriteBoolean("HASLOGFILE", has_body);
    p.WriteInteger("FILE_CNT", static_cast<int32_t>(files.size()));
    for (const std::string& name : files) p.WriteShortString(name);
  }

  // False when "FILE_CNT" is negative or more than the rest of the packet
  // can hold: the frames that follow cannot be counted then.
  bool Read(TStreamData& p) {
    old_project = p.ReadInteger("OLD_PRJNO", -1);
    old_group = p.ReadInteger("OLD_PARENT", -1);
    old_task = p.ReadInteger("OLD_TASKNO", -1);
    old_log = p.ReadInteger("OLD_LOGNO", -1);
    manifest = p.ReadBoolean("MANIFEST");
    new_project = p.ReadInteger("NEW_PRJNO", -1);
    new_group = p.ReadInteger("NEW_PARENT", -1);
    new_task = p.ReadInteger("NEW_TASKNO", -1);
    new_ref = p.ReadInteger("NEW_REFNO", -1);
    has_body = p.ReadBoolean("HASLOGFILE");
    const int32_t count = p.ReadInteger("FILE_CNT", 0);
    // A short string takes at least its tag and length byte.
    if (count < 0 || static_cast<size_t>(count) > (p.Size() - std::min(p.Size(), p.Position())) / 2)
      return false;
    files.clear();
    for (int32_t i = 0; i < count; ++i) files.push_back(p.ReadShortString());
    return true;
  }
};

// The reply to a move: the log's number and thread where it arrived.
struct MoveLogReply {
  int32_t no = 0;
  int32_t ref_num = 0;

  void Write(TStreamData& p) const {
    p.WriteInteger("NEWNO", no);
    p.WriteInteger("NEWREFNO", ref_num);
  }
  void Read(TStreamData& p) {
    no = p.ReadInteger("NEWNO", 0);
    ref_num = p.ReadInteger("NEWREFNO", 0);
  }
};

// SUB_SVR_COPY_TASK_LOG: a new log made from the header and the text; the
// attachments named in the header's list follow as frames, after the body.
struct CopyLogRequest {
  int32_t src_project = 0;
  int32_t src_group = 0;
  int32_t src_task = 0;
  int32_t project = -1;
  int32_t group = -1;
  int32_t task = -1;
  bool has_body = false;
  TTaskLogHead head;
  std::string content;

  void Write(TStreamData& p) const {
    p.WriteInteger("SRC_PRJNO", src_project);
    p.WriteInteger("SRC_PARENT", src_group);
    p.WriteInteger("SRC_TASKNO", src_task);
    p.WriteInteger("PRJNO", project);
    p.WriteInteger("PARENT", group);
    p.WriteInteger("TASKNO", task);
    p.WriteBoolean("HASLOGFILE", has_body);
    TStreamData head_stream;
    head.WriteToStream(head_stream);
    p.WriteStream("HEAD", head_stream);
    p.WriteLongString("CONTENT", content);
  }
  void Read(TStreamData& p) {
    src_project = p.ReadInteger("SRC_PRJNO");
    src_group = p.ReadInteger("SRC_PARENT");
    src_task = p.ReadInteger("SRC_TASKNO");
    project = p.ReadInteger("PRJNO", -1);
    group = p.ReadInteger("PARENT", -1);
    task = p.ReadInteger("TASKNO", -1);
    has_body = p.ReadBoolean("HASLOGFILE");
    TStreamData head_stream;
    p.ReadStream("HEAD", head_stream);
    head.ReadFromStream(head_stream);
    content = p.ReadLongString("CONTENT");
  }
};

// The reply to a copy: the new log's number and thread.
struct CopyLogReply {
  int32_t no = 0;
  int32_t ref_num = 0;

  void Write(TStreamData& p) const {
    p.WriteInteger("NEWNO", no);
    p.WriteInteger("REFNUM", ref_num);
  }
  void Read(TStreamData& p) {
    no = p.ReadInteger("NEWNO", 0);
    ref_num = p.ReadInteger("REFNUM", 0);
  }
};

}  // namespace ksl
