// Crash safety of uploads: the service runs as its own process
// (KestrProjSvr -DEBUG) while a client adds logs with attachments, and is
// killed with SIGKILL at random moments, then started again. After every
// restart:
//   - every log row of the container has its body in its folder;
//   - every log folder in the container's folder has its row;
//   - every upload the client saw confirmed is there with the bytes it sent;
//   - the staging, upload and trash folders hold nothing (the start-up sweep).
// KSL_CRASH_UPLOADS sets the number of uploads (default 24; scripts/
// crash_uploads.sh runs 200), KSL_CRASH_SEED the random seed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "net/sock_client.h"
#include "projsvc/proj_service.h"
#include "projsvc_test_util.h"
#include "protocol/commands.h"
#include "records/log.h"
#include "shared/config.h"
#include "shared/fileutil.h"
#include "store/attachments.h"
#include "store/log_store.h"
#include "support/seeds.h"
#include "support/temp_dir.h"
#include "support/test_env.h"
#include "support/testdb.h"

namespace ksl {
namespace {

namespace fs = std::filesystem;

int EnvInt(const char* name, int def) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::atoi(text) : def;
}

// What the client sent for one upload.
struct Sent {
  std::string body;
  std::map<std::string, std::string> files;
};

class CrashUploadsTest : public testdb::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(test::HaveExecutable("KestrProjSvr")) << "KSL_BIN_DIR names the build's bin folder";
    TSvrPrjConfig config(home_.path());
    const TSvrPrjConfig db_config = Db().MakeConfig();
    config.db_host = db_config.db_host;
    config.db_name = db_config.db_name;
    config.db_user = db_config.db_user;
    config.db_password = db_config.db_password;
    config.port = test::FreePort();
    port_ = config.port;
    ASSERT_TRUE(config.SaveConfig());
    layout_ = std::make_unique<LogStoreLayout>(LogStoreRoot(config));
    temp_dir_ = config.temp_dir;
    testdb::SeedServer(db(), 1, 0, "127.0.0.1", main_.Port());
    // Set before any fork: the child only execs.
    ::setenv(kStartupRetryEnv, "100", 1);
    testdb::SeedProject(db(), testdb::ProjectSeed(3, 3, "Alpha"));
    testdb::SeedContainer(db(), testdb::ContainerSeed(3, 10, 0, "Plan"));
  }
  void TearDown() override {
    Stop(SIGTERM);
    StoreTest::TearDown();
  }

  void Start() {
    pid_ = ::fork();
    if (pid_ == 0) {
      const std::string exe = test::BinDir() + "KestrProjSvr";
      ::execl(exe.c_str(), exe.c_str(), "-DEBUG", "--home", home_.path().c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ASSERT_GT(pid_, 0);
    ASSERT_TRUE(test::WaitFor([this] { return test::PortAnswers(port_); }, 30000))
        << "the service did not start";
  }
  void Stop(int signal) {
    if (pid_ <= 0) return;
    ::kill(pid_, signal);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  // Adds logs until the connection breaks or `budget` runs out; returns the
  // number of uploads begun.
  int Upload(int budget, std::mt19937& rng) {
    TSockClient client("127.0.0.1", port_);
    client.UserNo = 12;
    client.UserID = "alice";
    client.SessionID = test::MainServiceStandIn::kSessionId;
    client.CodedKey = test::MainServiceStandIn::kKey ^ 12;
    if (!client.Connect(5000)) return 0;
    client.SetReadTimeout(20000);
    int begun = 0;
    while (begun < budget) {
      const int index = next_index_++;
      Sent sent;
      sent.body = "body " + std::to_string(index) + std::string(rng() % 5000, 'b');
      TTaskLogHead head;
      head.Title = "upload " + std::to_string(index);
      const int files = static_cast<int>(rng() % 4);
      for (int f = 0; f < files; ++f) {
        const std::string name = "f" + std::to_string(f) + ".bin";
        std::string bytes = "file " + std::to_string(index) + "/" + std::to_string(f) + ":";
        bytes.resize(rng() % (3 << 19), static_cast<char>('a' + f));
        head.Files.Add(name, static_cast<uint32_t>(bytes.size()), 0x52A42864);
        sent.files[name] = std::move(bytes);
      }
      TCmdPacket request(CMD_PRJ, 0, 0, "", 0, SUB_PRJ_ADD_TASK_LOG);
      TStreamData& p = request.Params();
      p.WriteInteger("PRJNO", 3);
      p.WriteInteger("PARENT", 3);
      p.WriteInteger("TASK_NO", 10);
      TStreamData head_stream;
      head.WriteToStream(head_stream);
      p.WriteStream("HEAD", head_stream);
      MemoryStream body;
      body.Write(sent.body);
      p.WriteStream("BODY", body);
      p.WriteStream("TEXT", MemoryStream());
      ++begun;
      TCmdPacket early;
      if (client.Send(request) != kIoOk || client.Receive(early) != kIoOk) break;
      bool ok = true;
      for (const auto& [name, bytes] : sent.files) {
        const std::string path = files_.File(name);
        test::WriteFileText(path, bytes);
        ok = ok && SendFile(path, *client.Conn()) == kIoOk;
      }
      TCmdPacket reply;
      if (!ok || client.Receive(reply) != kIoOk) break;
      if (reply.Result != kResultOk) {
        ADD_FAILURE() << "upload " << index << " answered " << int{reply.Result};
        break;
      }
      reply.Params().Rewind();
      std::scoped_lock lock(confirmed_lock_);
      confirmed_[reply.Params().ReadInteger("NO", 0)] = std::move(sent);
    }
    return begun;
  }

  // The invariants, read while the service runs idle after a restart.
  void Check() {
    const ContainerRef at{3, 3, 10};
    db().SetSQL("select No from tblTaskLog where PrjNo=3 and TaskNo=10");
    std::vector<int32_t> rows;
    db().ForEachRow([&rows](const DbRow& row) { rows.push_back(row[0].AsInteger()); });
    for (const int32_t no : rows) {
      EXPECT_TRUE(FileExists(LogBodyPath(layout_->LogDir({at, no})))) << "log " << no << " has lost its body";
    }
    const std::string container = layout_->ContainerDir(at);
    if (fs::exists(container)) {
      for (const auto& entry : fs::directory_iterator(container)) {
        if (!entry.is_directory()) continue;
        const int32_t no = std::atoi(entry.path().filename().c_str());
        EXPECT_NE(std::find(rows.begin(), rows.end(), no), rows.end())
            << entry.path() << " sits in the log store without its row";
      }
    }
    std::scoped_lock lock(confirmed_lock_);
    for (const auto& [no, sent] : confirmed_) {
      const std::string dir = layout_->LogDir({at, no});
      EXPECT_EQ(test::ReadFileText(LogBodyPath(dir)), sent.body) << "log " << no;
      for (const auto& [name, bytes] : sent.files) {
        EXPECT_TRUE(test::ReadFileText(LogFilesDir(dir) + name) == bytes) << "log " << no << " " << name;
      }
    }
    for (const std::string& dir : {StagingDir(*layout_), UploadsDir(temp_dir_), TrashDir(*layout_)}) {
      EXPECT_TRUE(!fs::exists(dir) || fs::is_empty(dir)) << dir << " still holds leftovers";
    }
  }

  test::MainServiceStandIn main_;
  test::TempDir home_;
  test::TempDir files_;
  int port_ = 0;
  pid_t pid_ = -1;
  std::unique_ptr<LogStoreLayout> layout_;
  std::string temp_dir_;
  std::atomic<int> next_index_{0};
  std::mutex confirmed_lock_;
  std::map<int32_t, Sent> confirmed_;
};

TEST_F(CrashUploadsTest, AKilledServiceLeavesNoHalfLogs) {
  const int uploads = EnvInt("KSL_CRASH_UPLOADS", 24);
  const auto seed = static_cast<unsigned>(EnvInt("KSL_CRASH_SEED", static_cast<int>(::getpid())));
  std::mt19937 rng(seed);
  SCOPED_TRACE("KSL_CRASH_SEED=" + std::to_string(seed));
  int begun = 0;
  int kills = 0;
  while (begun < uploads && !HasFailure()) {
    Start();
    std::atomic<int> done{0};
    std::mt19937 client_rng(rng());
    std::thread client([&] { done = Upload(uploads - begun, client_rng); });
    // Anywhere from before the first frame to a few uploads in.
    std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 40));
    Stop(SIGKILL);
    ++kills;
    client.join();
    begun += std::max(done.load(), 1);
    Start();
    Check();
    Stop(SIGTERM);
  }
  std::printf("%d uploads begun, %zu confirmed, %d kills\n", begun, confirmed_.size(), kills);
  EXPECT_GT(kills, 0);
}

}  // namespace
}  // namespace ksl
