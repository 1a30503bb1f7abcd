// The archive work of "Update Client" without a display: a copy that stalls
// (its source a pipe that has not been written yet) leaves the caller's
// events running and reports its progress as values; a failing or stopped
// copy reports why and leaves no partial file, an older archive intact; only
// the latest reading of an archive is reported.
#include "console/core/update_controller.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shared/config.h"
#include "shared/fileutil.h"
#include "support/temp_dir.h"

namespace ksl {

namespace {

constexpr const char* kVersion = "v2.0";

std::string Bytes(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7919) >> 5);
  return bytes;
}

std::string Sha256(const std::string& bytes) {
  return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256)
      .toHex()
      .toStdString();
}

// A named pipe whose writer runs on its own thread once Write() is called,
// so a copy from it waits until then.
class StalledSource {
 public:
  explicit StalledSource(std::string path) : path_(std::move(path)) { ::mkfifo(path_.c_str(), 0600); }
  ~StalledSource() {
    if (writer_ != nullptr) {
      writer_->wait();
    } else {
      // Never written (a test that failed early): a reader waiting for a
      // writer gets an empty pipe instead of waiting for ever.
      const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
    }
  }
  StalledSource(const StalledSource&) = delete;
  StalledSource& operator=(const StalledSource&) = delete;
  const std::string& Path() const { return path_; }
  void Write(std::string bytes) {
    writer_.reset(QThread::create([path = path_, bytes = std::move(bytes)] {
      const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0) return;
      // Several writes: the reader sees the bytes arrive in pieces.
      for (size_t at = 0; at < bytes.size();) {
        const ssize_t put = ::write(fd, bytes.data() + at, std::min<size_t>(bytes.size() - at, 256 * 1024));
        if (put <= 0) break;
        at += static_cast<size_t>(put);
      }
      ::close(fd);
    }));
    writer_->start();
  }

 private:
  std::string path_;
  std::unique_ptr<QThread> writer_;
};

// The names in a folder, the archive's bytes aside.
StringList FolderNames(const std::string& folder) {
  StringList names;
  ListFileNames(folder, names);
  return names;
}

}  // namespace

class UpdateControllerTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void cleanup();

  void AStalledCopyKeepsTheCallerAnswering();
  void AFailingCopyLeavesNoPartialFile_data();
  void AFailingCopyLeavesNoPartialFile();
  void AClosedWindowStopsTheCopy();
  void OnlyTheLatestReadingIsReported();

 private:
  std::unique_ptr<test::TempDir> home_;
  std::unique_ptr<TSvrUpgradeConfig> config_;
};

void UpdateControllerTest::initTestCase() {
  // A pipe's writer whose reader stopped gets an error, not a signal.
  ::signal(SIGPIPE, SIG_IGN);
}

void UpdateControllerTest::init() {
  home_ = std::make_unique<test::TempDir>();
  config_ = std::make_unique<TSvrUpgradeConfig>(home_->path());
}

void UpdateControllerTest::cleanup() {
  config_.reset();
  home_.reset();
}

void UpdateControllerTest::AStalledCopyKeepsTheCallerAnswering() {
  UpdateController controller(*config_);
  StalledSource source(home_->path() + "client.zip");
  std::vector<ArchiveProgress> progress;
  std::vector<QThread*> progress_threads;
  std::optional<std::string> problem;
  controller.Place(
      kVersion, source.Path(),
      [&](ArchiveProgress now) {
        progress.push_back(now);
        progress_threads.push_back(QThread::currentThread());
      },
      [&problem](std::string outcome) { problem = std::move(outcome); });
  QVERIFY(controller.Copying());

  // Nothing has been written to the pipe: the copy waits, the caller does not.
  int ticks = 0;
  QTimer ticker;
  connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
  ticker.start(10);
  QTRY_VERIFY(ticks >= 5);
  QVERIFY(!problem.has_value());
  QVERIFY(progress.empty());
  QVERIFY(!FileExists(config_->UpgradeZipFile(kVersion)));

  const std::string bytes = Bytes((3 << 20) + 12345);
  source.Write(bytes);
  QTRY_VERIFY_WITH_TIMEOUT(problem.has_value(), 30000);
  QVERIFY2(problem->empty(), problem->c_str());
  QVERIFY(!controller.Copying());
  std::string placed;
  QVERIFY(ReadFileBytes(config_->UpgradeZipFile(kVersion), 1 << 24, placed));
  QVERIFY(placed == bytes);
  QCOMPARE(FolderNames(config_->UpgradeDir(kVersion)), StringList{"Update_Files.zip"});

  // Progress came in pieces, growing to the whole, on the caller's thread;
  // a pipe's size is not known before its end.
  QVERIFY(progress.size() >= 2);
  for (size_t i = 1; i < progress.size(); ++i) QVERIFY(progress[i].copied > progress[i - 1].copied);
  QCOMPARE(progress.back().copied, uint64_t{bytes.size()});
  QCOMPARE(progress.back().total, uint64_t{0});
  for (QThread* thread : progress_threads) QCOMPARE(thread, QThread::currentThread());
}

void UpdateControllerTest::AFailingCopyLeavesNoPartialFile_data() {
  QTest::addColumn<QString>("source");
  QTest::addColumn<int>("file_size_limit");
  QTest::addColumn<QString>("reason");
  QTest::newRow("missing source") << "missing.zip" << 0 << "No such file or directory";
  QTest::newRow("a folder") << "folder" << 0 << "Is a directory";
  // Files may not grow past 1 MiB in this process: the write fails midway.
  QTest::newRow("write refused midway") << "client.zip" << (1 << 20) << "File too large";
}

void UpdateControllerTest::AFailingCopyLeavesNoPartialFile() {
  QFETCH(QString, source);
  QFETCH(int, file_size_limit);
  QFETCH(QString, reason);
  const std::string old_archive = "the archive published before";
  QVERIFY(ForceFolder(config_->UpgradeDir(kVersion)));
  QVERIFY(ReplaceFileContents(config_->UpgradeZipFile(kVersion), old_archive));
  QVERIFY(ForceFolder(home_->path() + "folder"));
  QVERIFY(ReplaceFileContents(home_->path() + "client.zip", Bytes(3 << 20)));

  rlimit before{};
  ::getrlimit(RLIMIT_FSIZE, &before);
  if (file_size_limit > 0) {
    ::signal(SIGXFSZ, SIG_IGN);  // a refused write, not a killed process
    rlimit limited = before;
    limited.rlim_cur = static_cast<rlim_t>(file_size_limit);
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  }
  std::optional<std::string> problem;
  {
    UpdateController controller(*config_);
    controller.Place(kVersion, home_->path() + source.toStdString(), {},
                     [&problem](std::string outcome) { problem = std::move(outcome); });
    QTRY_VERIFY_WITH_TIMEOUT(problem.has_value(), 30000);
  }
  ::setrlimit(RLIMIT_FSIZE, &before);

  QVERIFY2(problem->find("Cannot copy " + home_->path() + source.toStdString()) == 0, problem->c_str());
  QVERIFY2(problem->find(reason.toStdString()) != std::string::npos, problem->c_str());
  std::string kept;
  QVERIFY(ReadFileBytes(config_->UpgradeZipFile(kVersion), 1 << 24, kept));
  QCOMPARE(kept, old_archive);
  QCOMPARE(FolderNames(config_->UpgradeDir(kVersion)), StringList{"Update_Files.zip"});
}

void UpdateControllerTest::AClosedWindowStopsTheCopy() {
  StalledSource source(home_->path() + "client.zip");
  bool done = false;
  {
    UpdateController controller(*config_);
    controller.Place(kVersion, source.Path(), {}, [&done](const std::string&) { done = true; });
    QTest::qWait(50);
    // The bytes start to arrive as the window closes.
    source.Write(Bytes(4 << 20));
  }
  QVERIFY(!done);
  QVERIFY(!FileExists(config_->UpgradeZipFile(kVersion)));
  QCOMPARE(FolderNames(config_->UpgradeDir(kVersion)), StringList{});
}

void UpdateControllerTest::OnlyTheLatestReadingIsReported() {
  const std::string first = Bytes(3 << 20);
  const std::string second = "a small archive";
  QVERIFY(ForceFolder(config_->UpgradeDir("v1")));
  QVERIFY(ReplaceFileContents(config_->UpgradeZipFile("v1"), first));
  QVERIFY(ForceFolder(config_->UpgradeDir("v2")));
  QVERIFY(ReplaceFileContents(config_->UpgradeZipFile("v2"), second));
  UpdateController controller(*config_);
  std::vector<std::optional<ArchiveInfo>> reported;
  const auto report = [&reported](std::optional<ArchiveInfo> info) { reported.push_back(std::move(info)); };
  controller.Inspect("v1", report);
  controller.Inspect("v2", report);
  controller.Inspect("v3", report);  // no archive
  controller.Inspect("v2", report);
  QTRY_COMPARE(reported.size(), size_t{1});
  QTest::qWait(100);
  QCOMPARE(reported.size(), size_t{1});
  QVERIFY(reported[0].has_value());
  QCOMPARE(reported[0]->size, uint64_t{second.size()});
  QCOMPARE(reported[0]->sha256, Sha256(second));

  controller.Inspect("v1", report);
  QTRY_COMPARE(reported.size(), size_t{2});
  QCOMPARE(reported[1]->sha256, Sha256(first));
  controller.Inspect("v3", report);
  QTRY_COMPARE(reported.size(), size_t{3});
  QVERIFY(!reported[2].has_value());

  // The version shown changed to one without an archive meanwhile.
  controller.Inspect("v1", report);
  controller.StopInspecting();
  QTest::qWait(200);
  QCOMPARE(reported.size(), size_t{3});
}

}  // namespace ksl

QTEST_GUILESS_MAIN(ksl::UpdateControllerTest)
#include "update_controller_test.moc"
