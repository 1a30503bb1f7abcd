/*
 * Tests the TProjTransProcs registry of running transfers, using TestLink connections that only
 * count disconnects. An entry is registered with a kind, group, link, file name, log, container
 * and project. The abort calls disconnect the links of the matching entries, return how many they
 * cut and leave the entries registered. EndTransfer, DropConnectionTransfers and a TransferGuard
 * going out of scope are what remove entries. An abort that cut anything waits kAbortSettle before
 * returning.
 */
#include "projsvc/transfers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace ksl {
namespace {

using Clock = std::chrono::steady_clock;

// A connection as the registry sees it: a flag and a disconnect count. The
// registry's behaviour with real sockets is tested with the server.
class TestLink final : public TransferLink {
 public:
  explicit TestLink(int handle, bool connected = true) : handle_(handle), connected_(connected) {}
  int Handle() const override { return handle_; }
  bool Connected() const override { return connected_.load(); }
  // Counts every call and clears the flag, so tests can check both that a link was cut and how
  // often.
  void Disconnect() override {
    ++disconnects_;
    connected_.store(false);
  }
  int Disconnects() const { return disconnects_.load(); }

 private:
  const int handle_;
  // Atomic, because the registry may read the flag and disconnect from another thread.
  std::atomic<bool> connected_;
  std::atomic<int> disconnects_{0};
};

struct Timed {
  int count;
  std::chrono::milliseconds took;
};

// Runs f once and returns its count together with the elapsed milliseconds.
template <typename F>
Timed Time(F f) {
  const auto start = Clock::now();
  const int count = f();
  return {count, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start)};
}

// Entries used by the matching table below: (kind, parent, project,
// container, log, file).
struct EntrySpec {
  int kind;
  int32_t parent, project, container, log;
  std::string file;
};

// Each entry differs from entry 0 in one field, or is a wider operation using -1, so every abort
// case below picks out a known subset.
const std::vector<EntrySpec> kEntries = {
    {kTransferDownload, 3, 5, 17, 41, "a.txt"},  // 0
    {kTransferDownload, 3, 5, 17, 41, "b.txt"},  // 1
    {kTransferWrite, 3, 5, 17, 41, "a.txt"},     // 2
    {kTransferDownload, 3, 5, 17, 42, "a.txt"},  // 3
    {kTransferWrite, 3, 5, 17, -1, ""},          // 4: a container-wide operation
    {kTransferDownload, 3, 5, 18, 41, "a.txt"},  // 5
    {kTransferDownload, 3, 6, 17, 41, "a.txt"},  // 6: another project of group 3
    {kTransferWrite, 3, 3, -1, -1, ""},          // 7: the top project itself
    {kTransferDownload, 8, 8, 17, 41, "a.txt"},  // 8: another group
};

struct AbortCase {
  const char* name;
  std::function<int(TProjTransProcs&)> abort;
  std::vector<int> cut;  // indexes of kEntries disconnected
};

// Each case gets a fresh registry with all nine entries; link handles are the table index plus
// one.
TEST(TransfersTest, EachAbortCutsOffExactlyItsEntries) {
  // "file, any kind" cuts 0 and 2: same project, container, log and file. Entry 1 differs by file
  // and entry 3 by log. "log" cuts 0–2 but not 4, whose log is -1. "container" adds 3 and the
  // container-wide 4. "top project" (3,3) takes all of group 3, including sub-project 6 and entry
  // 7, but not group 8.
  const std::vector<AbortCase> cases = {
      {"file, download kind",
       [](auto& r) { return r.AbortFileTransfers(kTransferDownload, 5, "a.txt", 41, 17); },
       {0}},
      {"file, any kind",
       [](auto& r) { return r.AbortFileTransfers(kTransferAny, 5, "a.txt", 41, 17); },
       {0, 2}},
      {"file, write kind",
       [](auto& r) { return r.AbortFileTransfers(kTransferWrite, 5, "a.txt", 41, 17); },
       {2}},
      {"file, none", [](auto& r) { return r.AbortFileTransfers(kTransferAny, 5, "c.txt", 41, 17); }, {}},
      {"log", [](auto& r) { return r.AbortLogTransfers(5, 17, 41); }, {0, 1, 2}},
      {"container", [](auto& r) { return r.AbortContainerTransfers(5, 17); }, {0, 1, 2, 3, 4}},
      {"sub-project", [](auto& r) { return r.AbortProjectTransfers(3, 6); }, {6}},
      {"sub-project 5", [](auto& r) { return r.AbortProjectTransfers(3, 5); }, {0, 1, 2, 3, 4, 5}},
      {"top project takes its group",
       [](auto& r) { return r.AbortProjectTransfers(3, 3); },
       {0, 1, 2, 3, 4, 5, 6, 7}},
      {"other group", [](auto& r) { return r.AbortProjectTransfers(8, 8); }, {8}},
  };
  for (const AbortCase& c : cases) {
    SCOPED_TRACE(c.name);
    TProjTransProcs registry;
    std::vector<std::shared_ptr<TestLink>> links;
    for (size_t i = 0; i < kEntries.size(); ++i) {
      const EntrySpec& e = kEntries[i];
      links.push_back(std::make_shared<TestLink>(static_cast<int>(i) + 1));
      registry.RegisterTransfer(e.kind, e.parent, links.back(), e.file, e.log, e.container, e.project);
    }
    // The return value must equal the number of entries cut.
    EXPECT_EQ(c.abort(registry), static_cast<int>(c.cut.size()));
    for (size_t i = 0; i < links.size(); ++i) {
      const bool cut = std::find(c.cut.begin(), c.cut.end(), static_cast<int>(i)) != c.cut.end();
      EXPECT_EQ(links[i]->Disconnects(), cut ? 1 : 0) << "entry " << i;
    }
    // Aborts only disconnect; every entry is still registered afterwards.
    EXPECT_EQ(registry.Count(), static_cast<int>(kEntries.size())) << "aborts remove nothing";
  }
}

TEST(TransfersTest, AbortWaitsOnlyWhenItCutSomethingOff) {
  TProjTransProcs registry;
  auto link = std::make_shared<TestLink>(1);
  registry.RegisterTransfer(kTransferDownload, 3, link, "a.txt", 41, 17, 5);

  // No entry matches container 99, so nothing is cut and the call returns well under the settle
  // time.
  const Timed none = Time([&] { return registry.AbortContainerTransfers(5, 99); });
  EXPECT_EQ(none.count, 0);
  EXPECT_LT(none.took.count(), 100);

  const Timed one = Time([&] { return registry.AbortContainerTransfers(5, 17); });
  EXPECT_EQ(one.count, 1);
  EXPECT_GE(one.took, TProjTransProcs::kAbortSettle);

  // The connection is closed now: only the log abort still counts it.
  const Timed closed = Time([&] { return registry.AbortContainerTransfers(5, 17); });
  EXPECT_EQ(closed.count, 0);
  EXPECT_LT(closed.took.count(), 100);
  // The log abort still counts and waits for the same entry, yet the link records only the first
  // disconnect.
  const Timed log = Time([&] { return registry.AbortLogTransfers(5, 17, 41); });
  EXPECT_EQ(log.count, 1);
  EXPECT_GE(log.took, TProjTransProcs::kAbortSettle);
  EXPECT_EQ(link->Disconnects(), 1) << "a closed connection is not disconnected again";
}

TEST(TransfersTest, FileNameChangesWhatAFileAbortFinds) {
  TProjTransProcs registry;
  auto link = std::make_shared<TestLink>(1);
  // An entry registered with an empty file name is not found by a file abort.
  TProjTransProc* entry = registry.RegisterTransfer(kTransferWrite, 3, link, "", 41, 17, 5);
  EXPECT_EQ(registry.AbortFileTransfers(kTransferAny, 5, "a.txt", 41, 17), 0);
  // After SetFileName, only an exact name match finds the entry.
  registry.SetFileName(entry, "a.txt");
  EXPECT_EQ(registry.AbortFileTransfers(kTransferAny, 5, "b.txt", 41, 17), 0);
  EXPECT_EQ(registry.AbortFileTransfers(kTransferAny, 5, "a.txt", 41, 17), 1);
}

TEST(TransfersTest, EndingAndDroppingRemoveEntries) {
  TProjTransProcs registry;
  auto first = std::make_shared<TestLink>(1);
  auto second = std::make_shared<TestLink>(2);
  TProjTransProc* a = registry.RegisterTransfer(kTransferWrite, 3, first, "", -1, 17, 5);
  registry.RegisterTransfer(kTransferDownload, 3, first, "x", 41, 17, 5);
  TProjTransProc* c = registry.RegisterTransfer(kTransferDownload, 3, second, "y", 41, 17, 5);
  EXPECT_EQ(registry.Count(), 3);

  // EndTransfer removes that one entry; repeating it with the same pointer leaves the count
  // unchanged.
  registry.EndTransfer(a);
  EXPECT_EQ(registry.Count(), 2);
  registry.EndTransfer(a);  // already gone: nothing happens
  EXPECT_EQ(registry.Count(), 2);

  // Removes both entries on handle 1 without disconnecting them, leaving only the entry on handle
  // 2.
  registry.DropConnectionTransfers(1);
  EXPECT_EQ(registry.Count(), 1);
  EXPECT_EQ(first->Disconnects(), 0) << "dropping does not disconnect";
  EXPECT_EQ(registry.AbortLogTransfers(5, 17, 41), 1) << "only the other connection's entry is left";
  registry.EndTransfer(c);
  EXPECT_EQ(registry.Count(), 0);
}

// Registers on construction and removes the entry when the guard leaves scope, here by an
// exception thrown after SetFileName.
TEST(TransfersTest, GuardEndsTheTransferOnEveryWayOut) {
  TProjTransProcs registry;
  auto link = std::make_shared<TestLink>(1);
  try {
    TransferGuard guard(registry, kTransferWrite, 3, link, "", -1, 17, 5);
    guard.SetFileName("logs_body.dat");
    EXPECT_EQ(registry.Count(), 1);
    throw std::runtime_error("handler failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(registry.Count(), 0);
}

}  // namespace
}  // namespace ksl
