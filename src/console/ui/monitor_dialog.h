// The live monitors of running services: TfrmConn ("Connection") lists the
// client sessions of one service, TfrmDBPool ("DB Pool Monitor") the
// entries of one service's database pool. Each asks the service on its port
// on this machine and refreshes on its timer.
//
// A value in: the services' ports, by service row. UI thread only. The
// requests run off the window's thread (MonitorModel), so the window stays
// usable and its progress bar moves while a service takes up to the read
// time-out of 10 s to answer.
#pragma once

#include <QDialog>
#include <array>
#include <initializer_list>
#include <vector>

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

class MonitorDialog : public QDialog {
  Q_OBJECT

 public:
  ~MonitorDialog() override;

  // Asks the service of the current tab (unless that request is running)
  // and restarts the timer once it has answered.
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
  MonitorDialog(MonitorKind kind, const std::array<int, kServiceCount>& ports, int tab_count,
                const char* list_name, std::initializer_list<Column> columns, QWidget* parent);

  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void OnFinished(int row, const MonitorRows& rows);
  void OnTimer();
  void OnProgressTick();
  void SetSpeed(QAction* action);
  // An empty list says why it is empty.
  void SetListLive(bool live, const QString& empty_text = {});

  MonitorModel* model_ = nullptr;
  const MonitorKind kind_;
  const std::array<int, kServiceCount> ports_;
  bool activated_ = false;
  std::vector<bool> centred_;  // by column

  QTreeWidget* list_ = nullptr;
  QLabel* lblEmpty_ = nullptr;  // on the list while it is empty
  QTabBar* tsConn_ = nullptr;
  QTimer* tmMonitor_ = nullptr;
  QTimer* tmProc_ = nullptr;  // moves pgbProc while a service has not begun to answer
  QLabel* lblDate_ = nullptr;
  QLabel* lblTotalConn_ = nullptr;
  QProgressBar* pgbProc_ = nullptr;
  QActionGroup* speeds_ = nullptr;
  QAction* actHigh_ = nullptr;
  QAction* actNormal_ = nullptr;
  QAction* actLow_ = nullptr;
  QAction* actPaused_ = nullptr;
};

class TfrmConn final : public MonitorDialog {
  Q_OBJECT

 public:
  explicit TfrmConn(const std::array<int, kServiceCount>& ports, QWidget* parent = nullptr);
};

class TfrmDBPool final : public MonitorDialog {
  Q_OBJECT

 public:
  explicit TfrmDBPool(const std::array<int, kServiceCount>& ports, QWidget* parent = nullptr);
};

}  // namespace ksl
