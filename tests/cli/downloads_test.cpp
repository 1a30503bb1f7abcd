// Downloads against a made-up project service that misbehaves: an
// attachment name that is a path, and a file frame cut short. Neither may
// leave anything in the target folder or outside it.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <sstream>

#include "cli/kestrel.h"
#include "net/sock_server.h"
#include "protocol/commands.h"
#include "records/log.h"
#include "records/task.h"
#include "support/temp_dir.h"

namespace ksl::cli {
namespace {

// Answers as the main service and a project service at once: a session,
// no project list (so projects go by number), a tree with container 10
// "Plan", log 1 with the given attachment, and, when asked for a file,
// a frame that announces more bytes than it sends.
class FakeService {
 public:
  explicit FakeService(std::string attachment) : attachment_(std::move(attachment)) {
    server_.SetOnRequest(
        [this](const std::string&, Connection& conn, TCmdPacket& request) { Answer(conn, request); });
    server_.Start(0);
  }
  std::string Address() const { return "127.0.0.1:" + std::to_string(server_.Port()); }
  bool FileAsked() const { return file_asked_; }

 private:
  void Answer(Connection& conn, TCmdPacket& request) {
    TCmdPacket reply = TCmdPacket::ReplyTo(request);
    TStreamData& out = reply.Params();
    if (request.Command == CMD_SERVER && request.SubCommand == SUB_SVR_GET_SESSION) {
      out.WriteInteger("KEY", 77);
      out.WriteInteger("ID", 5);
    } else if (request.Command == CMD_SEARCH) {
      reply.Result = kResultFailed;
    } else if (request.SubCommand == SUB_PRJ_GET_INFO) {
      TTaskInfoData project;
      project.Name = "Alpha";
      TTaskInfoData plan;
      plan.No = 10;
      plan.Name = "Plan";
      TStreamData info;
      project.WriteToStream(info);
      TStreamData list;
      list.WriteInteger("CNT", 1);
      plan.WriteToStream(list);
      TStreamData block;
      block.WriteStream("PrjInfo", info);
      block.WriteStream("TASKS", list);
      out.WriteStream("TASKS", block);
    } else if (request.SubCommand == SUB_PRJ_CHK_LOG_CHANGE) {
      TTaskLogHead head;
      head.No = 1;
      head.Title = "Files";
      head.Files.Add(attachment_, 100, 0);
      out.WriteInteger("SUBLOGCNT", 0);
      head.WriteToStream(out);
    } else if (request.SubCommand == SUB_PRJ_GET_LOG_FILE) {
      file_asked_ = true;
      out.WriteInteger("AGE", 0);
      SendCmdPacket(conn.Conn(), reply);
      uint8_t header[kFrameHeaderSize];
      FrameHeader frame;
      frame.size = 100;
      frame.check = FrameCheck(100);
      frame.packet = false;
      frame.compressed = false;
      EncodeFrameHeader(frame, header);
      conn.Conn().Write(header, sizeof header);
      conn.Conn().Write("only ten b", 10);
      conn.Disconnect();
      return;
    } else {
      reply.Result = kResultFailed;
    }
    SendCmdPacket(conn.Conn(), reply);
  }

  std::string attachment_;
  std::atomic<bool> file_asked_{false};
  TSockServer server_;
};

int Get(const FakeService& service, const std::string& dir, std::string& err) {
  const EnvFn env = [&](const std::string& name) -> std::optional<std::string> {
    if (name == "KESTREL_SERVER" || name == "KESTREL_PROJECT_SERVER") return service.Address();
    if (name == "KESTREL_USER") return "alice";
    if (name == "KESTREL_USER_NO") return "12";
    if (name == "KESTREL_CONFIG") return dir + "/no-config";
    return std::nullopt;
  };
  std::ostringstream out;
  std::ostringstream messages;
  Io io{out, messages, false};
  const int status = RunKestrel({"get", "3/Plan:1", "--all", "-o", dir, "--timeout", "5"}, env, io);
  err = messages.str();
  return status;
}

TEST(Downloads, AnAttachmentNameThatIsAPathIsNotUsed) {
  for (const char* name : {"../escaped", "/tmp/absolute", "..", "a/b"}) {
    test::TempDir dir;
    const std::string target = dir.path() + "inside";
    std::filesystem::create_directory(target);
    FakeService service(name);
    std::string err;
    EXPECT_EQ(Get(service, target, err), 1) << name << ": " << err;
    EXPECT_FALSE(service.FileAsked()) << name;
    EXPECT_TRUE(std::filesystem::is_empty(target)) << name;
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "escaped"));
  }
}

TEST(Downloads, AFileCutShortLeavesNothingBehind) {
  test::TempDir dir;
  FakeService service("plan.pdf");
  std::string err;
  EXPECT_EQ(Get(service, dir.path(), err), 3) << err;
  EXPECT_TRUE(service.FileAsked());
  EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "no partial file, no temporary file";
}

}  // namespace
}  // namespace ksl::cli
