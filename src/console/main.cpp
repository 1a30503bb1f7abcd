// SrvDesk: the administrator's console of the suite.
//
//   SrvDesk [--home DIR] [--service-backend auto|systemd|process]
#include <QApplication>
#include <cstdio>
#include <string>
#include <vector>

#include "console/core/service_table.h"
#include "console/core/single_instance.h"
#include "console/core/srvc_manager.h"
#include "console/ui/main_window.h"
#include "shared/config.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // The title's size is passed explicitly rather than found by scanning for a terminator.
  const QString title =
      QString::fromLatin1(ksl::kConsoleTitle.data(), static_cast<qsizetype>(ksl::kConsoleTitle.size()));
  QApplication::setApplicationName(title);
  QApplication::setApplicationDisplayName(title);

  const ksl::CommandLine line = ksl::ReadCommandLine(argc, argv);
  const std::string& program_dir = line.program_dir;
  const std::vector<std::string>& args = line.args;
  ksl::SrvcBackend backend = ksl::SrvcBackend::kAuto;
  // Both "--service-backend X" and "--service-backend=X" are accepted; a later occurrence
  // overrides an earlier one, and other arguments are skipped.
  for (size_t i = 0; i < args.size(); ++i) {
    std::string value;
    if (args[i] == "--service-backend" && i + 1 < args.size()) {
      value = args[i + 1];
    } else if (args[i].rfind("--service-backend=", 0) == 0) {
      // 18 is the length of "--service-backend=", so "--service-backend=process" gives "process".
      value = args[i].substr(18);
    } else {
      continue;
    }
    if (!ksl::ParseSrvcBackend(value, backend)) {
      std::fprintf(stderr, "SrvDesk: unknown service backend \"%s\" (auto, systemd or process)\n",
                   value.c_str());
      // An unknown value exits with 2 before any instance claim or window.
      return 2;
    }
  }

  ksl::SingleInstance instance(ksl::SingleInstanceKey(line.home_given, program_dir));
  // When the claim fails, the program exits with 0 and shows no window.
  if (!instance.Claim()) return 0;

  ksl::TfrmMain window(program_dir, ksl::MakeSrvcManager(backend, ksl::ExecutableFolder(), program_dir));
  // Each RaiseRequested from the instance brings this window forward.
  QObject::connect(&instance, &ksl::SingleInstance::RaiseRequested, &window, &ksl::TfrmMain::RaiseWindow);
  window.show();
  return QApplication::exec();
}
