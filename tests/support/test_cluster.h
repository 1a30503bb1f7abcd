// A database cluster of scripts/testdb.sh on the loopback for one test
// program: started in a temporary folder, stopped when destroyed. While it
// runs, the KSL_TEST_DB_* environment names its first node, so the
// TestDatabase of testdb.h is made there (and replicated to the others).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace ksl::test {

class TestCluster {
 public:
  // Starts `nodes` nodes (a minute or so); Failure() says why when they did not.
  explicit TestCluster(int nodes);
  ~TestCluster();
  TestCluster(const TestCluster&) = delete;
  TestCluster& operator=(const TestCluster&) = delete;

  // Empty when the cluster runs.
  const std::string& Failure() const { return failure_; }
  // "host:port" of each node, node 1 first.
  const std::vector<std::string>& Hosts() const { return hosts_; }
  // Every node as a DBH list, node `first` (from 1) first and the others in turn.
  std::string HostList(int first) const;
  // SIGKILL to a node, as a machine that fails; starting it again waits until
  // it has rejoined. True when the script succeeded.
  bool Kill(int node);
  bool StartNode(int node);

 private:
  std::string Dir() const { return dir_.path() + "cluster"; }

  TempDir dir_;
  std::string failure_;
  std::vector<std::string> hosts_;
};

// Runs scripts/testdb.sh with the arguments; its exit status (-1 when it
// could not run).
int RunTestDbScript(std::vector<std::string> args);

}  // namespace ksl::test
