/*
 * Runs scripts/testdb.sh to start a database cluster in the TempDir, then reads the env.sh the
 * script writes there. It copies the database variables from that file into this process's
 * environment so a later TestDatabase connects to the cluster, and keeps the host list for
 * HostList. Errors go into failure_ instead of exceptions. The destructor always runs the stop
 * script, even after a failed start. Kill and StartNode each run the script once and report
 * whether it exited with 0.
 */
#include "support/test_cluster.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <map>

extern char** environ;

namespace ksl::test {
namespace {

// The "export NAME=value" lines of the cluster's env.sh.
std::map<std::string, std::string> ReadEnvFile(const std::string& path) {
  // A missing file gives an empty map. The key is the text between "export " and the first "=",
  // and the value is the rest, quotes included. For example, "export KSL_TEST_DB_PORT=3307" gives
  // the key KSL_TEST_DB_PORT and the value "3307".
  std::map<std::string, std::string> values;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    const std::string prefix = "export ";
    const size_t eq = line.find('=');
    if (line.rfind(prefix, 0) != 0 || eq == std::string::npos) continue;
    values[line.substr(prefix.size(), eq - prefix.size())] = line.substr(eq + 1);
  }
  return values;
}

// "a,b,c" gives {"a","b","c"}. A trailing comma adds an empty item, and an empty text gives one
// empty item, not none.
std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> items;
  size_t from = 0;
  for (size_t comma; (comma = text.find(',', from)) != std::string::npos; from = comma + 1) {
    items.push_back(text.substr(from, comma - from));
  }
  items.push_back(text.substr(from));
  return items;
}

}  // namespace

int RunTestDbScript(std::vector<std::string> args) {
  const std::string script = std::string(KSL_TEST_CLUSTER_SOURCE_DIR) + "/scripts/testdb.sh";
  // The script path becomes argv[1], after "bash".
  args.insert(args.begin(), {"bash", script});
  // These pointers point into `args`, which must stay alive and unchanged until posix_spawn
  // returns.
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, "/bin/bash", nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  // A failed spawn, a failed wait and a death by signal all give -1, so -1 cannot be told apart
  // from a script that exits with 255.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TestCluster::TestCluster(int nodes) {
  if (RunTestDbScript({"cluster", "start", Dir(), std::to_string(nodes)}) != 0) {
    failure_ = "the cluster did not start (scripts/testdb.sh cluster start)";
    // hosts_ stays empty, so HostList gives "".
    return;
  }
  const auto env = ReadEnvFile(Dir() + "/env.sh");
  for (const char* name : {"KSL_TEST_DB_HOST", "KSL_TEST_DB_PORT", "KSL_TEST_DB_SOCKET", "KSL_TEST_DB_USER",
                           "KSL_TEST_DB_PASSWORD", "KSL_SCHEMA"}) {
    const auto it = env.find(name);
    // Overwrites any value the test run already had. Names that env.sh leaves out keep their
    // current values.
    if (it != env.end()) setenv(name, it->second.c_str(), 1);
  }
  const auto hosts = env.find("KSL_TEST_CLUSTER_HOSTS");
  if (hosts != env.end()) hosts_ = SplitList(hosts->second);
  // Also fails when env.sh has no KSL_TEST_CLUSTER_HOSTS line, because hosts_ is then empty.
  if (static_cast<int>(hosts_.size()) != nodes)
    failure_ = "the cluster's env.sh lists the wrong number of hosts";
}

TestCluster::~TestCluster() { RunTestDbScript({"cluster", "stop", Dir()}); }

std::string TestCluster::HostList(int first) const {
  std::string list;
  for (size_t i = 0; i < hosts_.size(); ++i) {
    // The list rotates. With hosts a,b,c and first=2 the indices are (1+i)%3, giving "b,c,a".
    list += (i == 0 ? "" : ",") + hosts_[(static_cast<size_t>(first - 1) + i) % hosts_.size()];
  }
  return list;
}

bool TestCluster::Kill(int node) {
  return RunTestDbScript({"cluster", "kill", Dir(), std::to_string(node)}) == 0;
}

bool TestCluster::StartNode(int node) {
  return RunTestDbScript({"cluster", "start-node", Dir(), std::to_string(node)}) == 0;
}

}  // namespace ksl::test
