// Takes pictures of the console's windows for the documentation:
//   console_screenshots OUT_DIR
// Runs the upgrade and main service executables of this build (KSL_BIN_DIR)
// in a temporary program folder, signs a few users in to a service front
// end for the monitors, and writes main_window.png, options_*.png,
// connections.png, connections_not_running.png and db_pool.png; with the private test database running
// (scripts/testdb.sh, its env.sh sourced) also the people pages
// (people_screenshots.cpp) and the catalogue and installation pages
// (catalogue_screenshots.cpp).
#include <QAction>
#include <QApplication>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTreeWidget>
#include <cstdio>

#include "console/core/options_model.h"
#include "console/core/process_backend.h"
#include "console/ui/main_window.h"
#include "console/ui/monitor_dialog.h"
#include "console/ui/options_dialog.h"
#include "console_test_util.h"
#include "monitored_service.h"

namespace ksl {

bool TakePeoplePictures(const QString& out);
bool TakeCataloguePictures(const QString& out);

// Writes the widget as dir/name (PNG); false after a line on stderr.
bool SavePicture(QWidget& widget, const QString& dir, const QString& name) {
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  const QString path = dir + "/" + name;
  if (!widget.grab().save(path, "PNG")) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return false;
  }
  std::printf("%s\n", qPrintable(path));
  return true;
}

}  // namespace ksl

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: console_screenshots OUT_DIR\n");
    return 2;
  }
  const QString out = QString::fromLocal8Bit(argv[1]);
  using namespace ksl;

  test::TempHome home;
  test::PartialBinDir bin({"KestrUpgdSvr", "KestrMainSvr"});
  ProcessSrvcManager services(bin.Path(), home.Path());
  services.ConnectManager();
  services.StartAndWait("KestreluneUpgdSrv");
  services.StartAndWait("KestreluneMainSrv");
  bool ok = true;
  {
    TfrmMain window(home.Path(), std::make_unique<ProcessSrvcManager>(bin.Path(), home.Path()));
    window.show();
    QSignalSpy finished(&window, &TfrmMain::ControlRunFinished);
    finished.wait(20000);
    window.findChild<QTreeWidget*>("lvSrvcStatus")->topLevelItem(kSvrUpgrade)->setSelected(true);
    ok &= SavePicture(window, out, "main_window.png");

    std::array<bool, kServiceCount> installed{};
    for (int row = 0; row < kServiceCount; ++row) {
      installed[row] = window.Manager().OpenServiceHandle(std::string(kServiceTexts[row].service_name));
    }
    TfrmOption options(LoadOptionValues(window.Configs(), installed), window.Configs(), &window);
    options.show();
    static constexpr const char* kPages[] = {"options_general.png", "options_database.png",
                                             "options_notification.png", "options_messenger.png"};
    for (int page = 0; page < 4; ++page) {
      options.findChild<QTabWidget*>("pcOption")->setCurrentIndex(page);
      ok &= SavePicture(options, out, kPages[page]);
    }
  }
  services.StopAndWait("KestreluneMainSrv");
  services.StopAndWait("KestreluneUpgdSrv");

  test::MonitoredService project(home.Path(), home.Port(kSvrProject));
  auto alice = test::SignIn(home.Port(kSvrProject), "alice", 42);
  auto bob = test::SignIn(home.Port(kSvrProject), "bob.miller", 57);
  auto carol = test::SignIn(home.Port(kSvrProject), "carol", 63);
  std::array<int, kServiceCount> ports{};
  for (int row = 0; row < kServiceCount; ++row) ports[row] = home.Port(row);
  {
    TfrmConn connections(ports);
    connections.show();
    QSignalSpy refreshed(&connections, &MonitorDialog::Refreshed);
    refreshed.wait(5000);
    connections.findChild<QTabBar*>("tsConn")->setCurrentIndex(kSvrProject);
    refreshed.wait(5000);  // the requests run off the window's thread
    ok &= SavePicture(connections, out, "connections.png");
    // Nothing answers on the messenger's port: the list says so.
    connections.findChild<QTabBar*>("tsConn")->setCurrentIndex(kSvrMessenger);
    refreshed.wait(5000);
    ok &= SavePicture(connections, out, "connections_not_running.png");
  }
  {
    TfrmDBPool pool(ports);
    pool.show();
    QSignalSpy refreshed(&pool, &MonitorDialog::Refreshed);
    refreshed.wait(5000);
    pool.findChild<QTabBar*>("tsConn")->setCurrentIndex(kSvrProject);
    refreshed.wait(5000);  // the requests run off the window's thread
    ok &= SavePicture(pool, out, "db_pool.png");
  }
  ok &= TakePeoplePictures(out);
  ok &= TakeCataloguePictures(out);
  return ok ? 0 : 1;
}
