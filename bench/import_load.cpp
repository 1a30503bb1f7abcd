// The import of a folder tree next to a plain recursive copy of the same
// tree, measured in the same run, each until its data is on disk (the
// import flushes its log store at its end, so the copy is timed up to a
// sync too; the copy's time before the sync is printed as well): by default 10,000 files in 1,000 folders,
// 1 GiB in all, imported (copy mode) into a project on a database of the
// private test server (scripts/testdb.sh, env.sh sourced) with the project
// service's own store. Not a test: it measures, prints, and compares the
// import's throughput with half the copy's (the target), exiting 1 when it
// is missed.
//
//   import_load [FILES [FOLDERS [MIB]]]
#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "console/core/import_model.h"
#include "console/core/import_store.h"
#include "db/dbcontrol.h"
#include "shared/log.h"
#include "support/seeds.h"
#include "support/temp_dir.h"
#include "support/testdb.h"

namespace {

using namespace ksl;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kTargetShare = 0.5;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// FOLDERS folders in two levels, FILES files spread over them, each of the
// same size, with bytes that do not compress away.
uint64_t MakeTree(const std::string& root, int files, int folders, uint64_t total) {
  const int top = std::max(1, folders / 25);
  std::vector<std::string> dirs;
  for (int i = 0; i < folders; ++i) {
    const int parent = i % top;
    dirs.push_back(i < top ? root + "site " + std::to_string(i) + "/"
                           : root + "site " + std::to_string(parent) + "/part " + std::to_string(i) + "/");
  }
  for (const std::string& dir : dirs) fs::create_directories(dir);
  const uint64_t size = total / static_cast<uint64_t>(files);
  std::string block(size, '\0');
  uint32_t seed = 2463534242u;
  uint64_t written = 0;
  for (int f = 0; f < files; ++f) {
    for (char& c : block) {
      seed ^= seed << 13;
      seed ^= seed >> 17;
      seed ^= seed << 5;
      c = static_cast<char>(seed);
    }
    std::ofstream out(dirs[static_cast<size_t>(f % folders)] + "drawing " + std::to_string(f) + ".bin",
                      std::ios::binary);
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
    written += block.size();
  }
  return written;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int files = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int folders = argc > 2 ? std::atoi(argv[2]) : 1000;
  const uint64_t mib = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1024;
  if (files <= 0 || folders <= 0 || mib == 0) {
    std::fprintf(stderr, "usage: import_load [FILES [FOLDERS [MIB]]]\n");
    return 2;
  }
  try {
    test::TempDir work;
    const std::string source = work.path() + "source/";
    const uint64_t bytes = MakeTree(source, files, folders, mib << 20);
    std::printf("tree: %d files in %d folders, %.1f MiB\n", files, folders,
                static_cast<double>(bytes) / 1048576.0);

    // A plain recursive copy to the same disk; then its data flushed, as
    // the import ends with its log store flushed. Each starts with nothing
    // of the steps before it left to write.
    ::sync();
    const Clock::time_point copy_start = Clock::now();
    fs::copy(source, work.path() + "copy", fs::copy_options::recursive);
    const double copy_only_s = Seconds(copy_start);
    ::sync();
    const double copy_s = Seconds(copy_start);
    fs::remove_all(work.path() + "copy");
    ::sync();

    testdb::TestDatabase database("import_load");
    TSvrPrjConfig config = database.MakeConfig();
    config.data_dir = work.path() + "data/";
    InitLog(config.logs_dir, "_Console");
    TDBControl db(database.Settings(), true);
    testdb::SeedServer(db, 1, 1, "127.0.0.1", config.port);
    testdb::SeedProject(db, testdb::ProjectSeed(3, 0, "Harbour Bridge"));
    const std::vector<PrjItem> projects = ReadImportProjects(db, config.port, "");
    if (projects.empty()) throw std::runtime_error("the project is not offered for the import");

    const Clock::time_point import_start = Clock::now();
    std::atomic<int> state{kImportRunning};
    const ImportPlan plan = ScanImportTree(source, state);
    StoreImportTarget target(config, projects[0], [] { return true; });
    const ImportReport report = RunImport(plan, ProjectLevel(projects[0]), target, false, state, {});
    const double import_s = Seconds(import_start);

    const double mb = static_cast<double>(bytes) / 1048576.0;
    const double copy_rate = mb / copy_s;
    const double import_rate = mb / import_s;
    std::printf("plain copy: %.2f s, %.1f MiB/s, flushed to disk (%.2f s before the flush)\n", copy_s,
                copy_rate, copy_only_s);
    std::printf("import:     %.2f s, %.1f MiB/s (%lld containers, %lld logs, %zu skipped)\n", import_s,
                import_rate, static_cast<long long>(report.containers), static_cast<long long>(report.logs),
                report.skipped.size());
    const double share = import_rate / copy_rate;
    std::printf("import / copy: %.0f%% (target at least %.0f%%)\n", share * 100, kTargetShare * 100);
    if (report.containers != folders || report.logs != folders) {
      std::printf("MISSED: not every folder became a container with its log\n");
      return 1;
    }
    return share >= kTargetShare ? 0 : 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "import_load: %s\n", error.what());
    return 2;
  }
}
