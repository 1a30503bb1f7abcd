// The console's main window: the five services with their ports and states,
// service control through one worker run at a time, the services' logs, and
// the entry to every console dialog.
//
// Owns the five configurations for its whole life (saving them when it is
// destroyed) and the service manager. UI thread only; the control run
// reaches the window through blocking queued signals, and packets to the
// main service are sent off the window's thread.
#pragma once

#include <QMainWindow>
#include <QMessageBox>
#include <QUrl>
#include <array>
#include <functional>
#include <memory>
#include <string>

#include "console/core/ctrl_svc_thread.h"
#include "console/core/service_table.h"

class QAction;
class QLabel;
class QMenu;
class QProgressBar;
class QTimer;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace ksl {

class BackgroundRunner;
class TCmdPacket;
class ConsoleConfigs;
class TSrvcManager;

class TfrmMain final : public QMainWindow {
  Q_OBJECT

 public:
  // Runs the start-up of the console: reads the configurations of
  // `program_dir`, creates the main data, temp and configuration folders,
  // opens the console log, connects the service manager (an error box when
  // that fails), lists the services and starts a check run.
  TfrmMain(const std::string& program_dir, std::unique_ptr<TSrvcManager> manager, CtrlLimits limits = {},
           QWidget* parent = nullptr);
  // Ends a running control run, saves the five configurations and logs the
  // exit.
  ~TfrmMain() override;

  ConsoleConfigs& Configs() { return *configs_; }
  TSrvcManager& Manager() { return *manager_; }
  bool ControlRunning() const { return ctrl_thread_ != nullptr; }

  // How files and folders are opened; the desktop's handler by default.
  void SetUrlOpener(std::function<bool(const QUrl&)> opener) { open_url_ = std::move(opener); }

  // Starts a control run for all rows or the selected ones; nothing when a
  // run is going. Without a selection (and not all) says "Please select a
  // Service".
  void StartControlRun(TCtrlSvcMode mode, bool all);
  void BuildServiceList();
  void UpdateMenus();
  // Brings the window to the front (asked by a second console).
  void RaiseWindow();

 signals:
  // A control run ended and the controls are enabled again.
  void ControlRunFinished();

 private:
  void CreateActions();
  void CreateMenus();
  void CreateWidgets();
  QAction* NewAction(const char* object_name, const QString& text);
  void SetControlsEnabled(bool enabled);
  void ShowRowLook(int row);
  QTreeWidgetItem* ItemOfRow(int row) const;
  // What the control runs and the polls need of a list row: one of the five
  // services, or the web gateway after them (its settings in WebSvc.cfg).
  CtrlItem RowItem(int row) const;

  void OnBeginStep(int row);
  void OnShowState(int row, int state);
  void OnStartTimeOut(int row);
  void OnControlRunEnded();
  void OnProgressTick();
  // tmProgress runs while a control step or a send is under way.
  void UpdateProgressTimer();
  void ShowRowState(int row, int state);
  // Probes the states of every service off the window's thread and shows
  // them, unless a control run is going on or has begun meanwhile.
  void PollStates();

  void OpenLog(int tag);
  void OpenFolder(const std::string& folder);
  void ShowOptions();
  void ShowSendMessage();
  void ShowUsers();
  void ShowContactRequest();
  void ShowPublicFavourites();
  void ShowTaskClassId();
  void ShowServers();
  void ShowUpgrade();
  void ShowImport();
  void ShowConnections();
  void ShowDbPool();
  void ShowAbout();
  // Sends off the window's thread; says "Cannot connect Server" when the
  // main service could not be reached.
  void SendToMainService(TCmdPacket packet);
  std::array<int, kServiceCount> Ports() const;

  std::unique_ptr<ConsoleConfigs> configs_;
  std::unique_ptr<TSrvcManager> manager_;
  CtrlLimits limits_;
  std::unique_ptr<TCtrlSvcThread> ctrl_thread_;
  bool closing_ = false;
  bool gateway_installed_ = false;
  bool step_running_ = false;
  int sends_running_ = 0;
  std::unique_ptr<BackgroundRunner> sender_;
  std::unique_ptr<BackgroundRunner> poller_;
  bool poll_running_ = false;
  int run_generation_ = 0;  // counts control runs, so a poll that saw an older state is dropped
  std::function<bool(const QUrl&)> open_url_;

  QTreeWidget* lvSrvcStatus_ = nullptr;
  QToolButton* btnStart_ = nullptr;
  QToolButton* btnStop_ = nullptr;
  QToolButton* btnRestart_ = nullptr;
  QToolButton* btnReload_ = nullptr;
  QLabel* lblVersion_ = nullptr;
  QProgressBar* pgbStatus_ = nullptr;
  QTimer* tmProgress_ = nullptr;
  QTimer* tmStates_ = nullptr;
  QMenu* popSvc_ = nullptr;

  // Pop-up menu.
  QAction* actStart_ = nullptr;
  QAction* actStop_ = nullptr;
  QAction* actRestart_ = nullptr;
  QAction* actStartAll_ = nullptr;
  QAction* actStopAll_ = nullptr;
  QAction* actRestartAll_ = nullptr;
  QAction* actReload_ = nullptr;
  // Main menu.
  QAction* actConnections_ = nullptr;
  QAction* actDbPool_ = nullptr;
  QAction* actSendMessages_ = nullptr;
  QAction* actExit_ = nullptr;
  std::array<QAction*, kServiceCount + 1> actLogs_{};  // rows 0..4, then the console
  QAction* actLogDir_ = nullptr;
  QAction* actChatLogDir_ = nullptr;
  QAction* actUsers_ = nullptr;
  QAction* actServers_ = nullptr;
  QAction* actContactRequest_ = nullptr;
  QAction* actUpgrade_ = nullptr;
  QAction* actTaskClassId_ = nullptr;
  QAction* actPublicFavourite_ = nullptr;
  QAction* actImport_ = nullptr;
  QAction* actOptions_ = nullptr;
  QAction* actAbout_ = nullptr;
};

// Shows a message box with the caption, text and icon the console uses
// ("Error", "Warning", "Question"). Modal; returns when it is closed.
void ShowMessage(QWidget* parent, const QString& caption, const QString& text, QMessageBox::Icon icon);

}  // namespace ksl
