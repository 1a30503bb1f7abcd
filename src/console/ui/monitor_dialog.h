// The live monitors of running services: TfrmConn ("Connection") lists the
// client sessions of one service, TfrmDBPool ("DB Pool Monitor") the
// entries of one service's database pool. Each asks the service on its port
// on this machine and refreshes on its timer.
//
// A value in: the services' ports, by service row. UI thread only; a
// refresh blocks the window while it waits for the service (at most the
// read time-out of 10 s).
#pragma once

#include <QDialog>
#include <array>
#include <initializer_list>

#include "console/core/monitor_model.h"
#include "console/core/service_table.h"

class QAction;
class QActionGroup;
class QLabel;
class QProgressBar;
class QTabBar;
class QTimer;
class QTreeWidget;

namespace ksl {

class TfrmMonitor : public QDialog {
  Q_OBJECT

 public:
  ~TfrmMonitor() override;

  // Asks the service of the current tab now and restarts the timer.
  void Refresh();
  int CurrentRow() const;
  QTimer* Timer() const { return tmMonitor_; }

 signals:
  // A refresh ended (rows shown, or the list greyed).
  void Refreshed();

 protected:
  struct Column {
    const char* caption;
    int width;
    bool centred;
  };
  TfrmMonitor(const std::array<int, kServiceCount>& ports, int tab_count, const char* list_name,
              std::initializer_list<Column> columns, QWidget* parent);

  // Asks the service on the port and fills the list; false when nothing
  // could be read.
  virtual bool FetchAndFill(int port) = 0;

  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

  TMonitorClient& Client() { return client_; }
  QTreeWidget* List() const { return list_; }

 private:
  void OnTimer();
  void SetSpeed(QAction* action);
  void SetListLive(bool live);

  std::array<int, kServiceCount> ports_;
  TMonitorClient client_;
  bool activated_ = false;

  QTreeWidget* list_ = nullptr;
  QTabBar* tsConn_ = nullptr;
  QTimer* tmMonitor_ = nullptr;
  QLabel* lblDate_ = nullptr;
  QLabel* lblTotalConn_ = nullptr;
  QProgressBar* pgbProc_ = nullptr;
  QActionGroup* speeds_ = nullptr;
  QAction* actHigh_ = nullptr;
  QAction* actNormal_ = nullptr;
  QAction* actLow_ = nullptr;
  QAction* actPaused_ = nullptr;
};

class TfrmConn final : public TfrmMonitor {
  Q_OBJECT

 public:
  explicit TfrmConn(const std::array<int, kServiceCount>& ports, QWidget* parent = nullptr);

 protected:
  bool FetchAndFill(int port) override;
};

class TfrmDBPool final : public TfrmMonitor {
  Q_OBJECT

 public:
  explicit TfrmDBPool(const std::array<int, kServiceCount>& ports, QWidget* parent = nullptr);

 protected:
  bool FetchAndFill(int port) override;
};

}  // namespace ksl
