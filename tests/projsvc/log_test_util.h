// The fixture of the log request tests: the trees of TreeTest, and requests
// to add, list and read logs built the way a client builds them, with the
// attachments written to files the harness sends as frames.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "projsvc/transfers.h"
#include "records/log.h"
#include "records/search.h"
#include "shared/fileutil.h"
#include "store/log_store.h"
#include "tree_test_util.h"

namespace ksl::test {

// A connection as the transfer registry sees it, to watch aborts.
class WatchedLink final : public TransferLink {
 public:
  // Handle returns this value as given.
  explicit WatchedLink(int handle) : handle_(handle) {}
  int Handle() const override { return handle_; }
  // cut_ is atomic, so Disconnect and Cut may be called from different threads; Connected turns
  // false once Disconnect has run.
  bool Connected() const override { return !cut_.load(); }
  void Disconnect() override { cut_.store(true); }
  bool Cut() const { return cut_.load(); }

 private:
  const int handle_;
  std::atomic<bool> cut_{false};
};

// An attachment as the client sends it: the size put in the head is bytes.size(), and bytes
// becomes the upload frame.
struct Attachment {
  std::string name;
  std::string bytes;
  uint32_t date = 0;  // packed; 0: a fixed date
};

// Packed date 2021-03-04 05:06:08.
inline constexpr uint32_t kFileDate = (41u << 25) | (3u << 21) | (4u << 16) | (5u << 11) | (6u << 5) | 4u;

class LogTest : public TreeTest {
 protected:
  // Defaults give a top-level log by user 12 in container {3,3,10} with no attachments.
  struct NewLog {
    ContainerRef at{3, 3, 10};
    std::string title = "Hello";
    int8_t priority = 1;
    bool manifest = false;
    int32_t ref_num = 0;
    int32_t ans_num = 0;
    int32_t step = 0;
    int32_t user_no = 12;  // the author as the client names it
    std::string body = "BODY";
    std::string text = "line one\nline two\n";
    std::vector<Attachment> files;
    // Frames the client really sends; -1: one per attachment.
    int frames = -1;
  };

  // Frames follow the same rule as in Modify: only the first `frames` attachments are uploaded,
  // yet the head lists all of them.
  testdb::HandlerOutcome AddLog(const NewLog& log) {
    std::vector<std::string> uploads;
    const int frames = log.frames < 0 ? static_cast<int>(log.files.size()) : log.frames;
    for (int i = 0; i < frames; ++i) uploads.push_back(Upload(log.files[static_cast<size_t>(i)].bytes));
    return harness_->Run(
        CMD_PRJ, SUB_PRJ_ADD_TASK_LOG,
        [&](TStreamData& p) {
          p.WriteInteger("PRJNO", log.at.project);
          p.WriteInteger("PARENT", log.at.group);
          p.WriteInteger("TASK_NO", log.at.container);
          TTaskLogHead head;
          head.Title = log.title;
          head.Priority = log.priority;
          head.Manifest = log.manifest;
          head.ref_num = log.ref_num;
          head.ans_num = log.ans_num;
          head.step = log.step;
          // User 12 is sent as alice; any other number gets "user" plus the number, so 7 gives
          // "user7".
          head.UserID = log.user_no == 12 ? "alice" : "user" + std::to_string(log.user_no);
          head.UserNo = log.user_no;
          for (const Attachment& file : log.files) {
            head.Files.Add(file.name, static_cast<uint32_t>(file.bytes.size()),
                           file.date != 0 ? file.date : kFileDate);
          }
          WriteHead(p, head);
          p.WriteStream("BODY", Bytes(log.body));
          p.WriteStream("TEXT", Bytes(log.text));
        },
        uploads);
  }
  // Adds and returns the new log's number (0 when the reply was not 1).
  int32_t Added(const NewLog& log) {
    const testdb::HandlerOutcome out = AddLog(log);
    // A 0 lets callers such as the fixture's ASSERT_EQ(Added(...), 1) fail on a refused add.
    if (out.Reply().Result != kResultOk) return 0;
    return ReplyParams(out).ReadInteger("NO", 0);
  }
  // A thread of `count` logs in the container: a start and replies one
  // below the other; returns their numbers.
  std::vector<int32_t> Thread(const ContainerRef& at, int count, bool manifest = false) {
    std::vector<int32_t> numbers;
    NewLog log;
    log.at = at;
    log.manifest = manifest;
    log.title = "start";
    numbers.push_back(Added(log));
    // ref is the thread number the start log got, read from its row, so every reply joins that
    // thread.
    const int32_t ref = RefNum(at, numbers[0]);
    for (int i = 1; i < count; ++i) {
      log.title = "reply " + std::to_string(i);
      log.ref_num = ref;
      // Reply i gets ans_num and step i; count 3 makes the start plus replies with 1 and 2.
      log.ans_num = i;
      log.step = i;
      numbers.push_back(Added(log));
    }
    return numbers;
  }

  struct ListRequest {
    ContainerRef at{3, 3, 10};
    bool mr = true;
    bool ir = true;
    int32_t page = 1;
    uint16_t rows = 20;
    DateTime del_date;
    // With no search, an empty SEARCH stream is still sent.
    const TSearchLogOption* search = nullptr;
  };
  struct ListReply {
    uint8_t result = 0;
    int32_t log_total = 0;
    int32_t list_total = 0;
    bool has_deleted = false;
    DateTime del_date;  // the client's next since
    std::vector<int32_t> deleted;
    std::vector<TTaskLogHead> heads;
    std::string Numbers() const {
      std::string text;
      for (const TTaskLogHead& h : heads) text += std::to_string(h.No) + " ";
      return text;
    }
  };
  // The reply is read in a fixed order: LOG_TOTAL, the DELETED stream, LIST_TOTAL, ROWS, then ROWS
  // unnamed head streams; the -1 defaults show a missing key.
  ListReply List(const ListRequest& q) {
    const testdb::HandlerOutcome out = Run(SUB_PRJ_GET_LOG_LIST, [&](TStreamData& p) {
      p.WriteInteger("PRJNO", q.at.project);
      p.WriteInteger("PARENT", q.at.group);
      p.WriteInteger("TASKNO", q.at.container);
      p.WriteBoolean("MR", q.mr);
      p.WriteBoolean("IR", q.ir);
      p.WriteInteger("PAGE", q.page);
      p.WriteWord("ROWS", q.rows);
      TStreamData search;
      if (q.search != nullptr) q.search->WriteToStream(search);
      p.WriteStream("SEARCH", search);
      p.WriteDateTime("DEL_DATE", q.del_date);
    });
    ListReply reply;
    reply.result = out.Reply().Result;
    TStreamData params = ReplyParams(out);
    reply.log_total = params.ReadInteger("LOG_TOTAL", -1);
    TStreamData deleted;
    reply.has_deleted = params.ReadStream("DELETED", deleted);
    reply.del_date = deleted.ReadDateTime("DEL_DATE");
    // Without a DELETED stream the CNT default of 0 means no numbers are read.
    const int32_t count = deleted.ReadInteger("CNT", 0);
    // Deleted numbers follow CNT as unnamed integers.
    for (int32_t i = 0; i < count; ++i) reply.deleted.push_back(deleted.ReadInteger());
    reply.list_total = params.ReadInteger("LIST_TOTAL", -1);
    const int32_t rows = params.ReadInteger("ROWS", -1);
    // A missing ROWS gives -1, so no heads are read.
    for (int32_t i = 0; i < rows; ++i) {
      TStreamData one;
      EXPECT_TRUE(params.ReadStream(one));
      reply.heads.emplace_back().ReadFromStream(one);
    }
    return reply;
  }

  // The request keys most log requests share.
  static void Keys(TStreamData& p, const ContainerRef& at, int32_t log) {
    p.WriteInteger("PRJNO", at.project);
    p.WriteInteger("PARENT", at.group);
    p.WriteInteger("TASKNO", at.container);
    p.WriteInteger("LOGNO", log);
  }

  // The head is nested as its own stream under HEAD.
  static void WriteHead(TStreamData& p, const TTaskLogHead& head) {
    TStreamData stream;
    head.WriteToStream(stream);
    p.WriteStream("HEAD", stream);
  }
  static MemoryStream Bytes(const std::string& text) {
    MemoryStream stream;
    stream.Write(text);
    return stream;
  }
  static TStreamData Names(const std::vector<std::string>& names) {
    TStreamData list;
    list.WriteInteger("CNT", static_cast<int32_t>(names.size()));
    for (const std::string& name : names) list.WriteShortString(name);
    return list;
  }

  // A file the harness can send as an upload frame.
  std::string Upload(const std::string& bytes) {
    // Each upload gets a fresh name u1, u2, and so on in uploads_, so no earlier upload file is
    // overwritten during a test.
    const std::string path = uploads_.File("u" + std::to_string(++uploads_made_));
    WriteFileText(path, bytes);
    return path;
  }

  std::string LogDir(const ContainerRef& at, int32_t log) const {
    return harness_->Layout().LogDir({at, log});
  }
  std::string Attached(const ContainerRef& at, int32_t log, const std::string& name) const {
    // Attachments live in the files/ subfolder; the concatenation relies on LogDir ending with a
    // separator.
    return LogDir(at, log) + "files/" + name;
  }
  int32_t RefNum(const ContainerRef& at, int32_t log) {
    // Count's result is used as the ref_num value of the single selected row.
    return static_cast<int32_t>(
        Count("select ref_num from tblTaskLog where PrjNo=" + std::to_string(at.project) +
              " and TaskNo=" + std::to_string(at.container) + " and No=" + std::to_string(log)));
  }
  // "No:ref_num:ans_num:step:Priority" of every log of the container, by number.
  std::string Places(const ContainerRef& at) {
    return Rows("select No, ref_num, ans_num, step, Priority from tblTaskLog where PrjNo=" +
                std::to_string(at.project) + " and TaskNo=" + std::to_string(at.container) + " order by No");
  }
  // Every path below the upload and staging folders.
  std::string Leftovers() {
    std::string text;
    for (const std::string& dir :
         {harness_->Config().temp_dir + "Uploads", harness_->Layout().Root() + "Staging"}) {
      // A folder not created yet counts as empty.
      if (!std::filesystem::exists(dir)) continue;
      for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
        text += entry.path().string() + "\n";
    }
    return text;
  }

  TempDir uploads_;
  int uploads_made_ = 0;
};

}  // namespace ksl::test
