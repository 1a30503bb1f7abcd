// "Servers": the server list of the suite, which project lives on which
// project and repository server, moving projects between servers (a
// project group with its log store), enabling and disabling projects.
//
// Opening writes nothing: kinds without a server show a placeholder and a
// missing project 0 is announced; both are written on "Save". Connection
// tests and log-store copies run off the window's thread; the tree shows
// their outcome. UI thread only.
#pragma once

#include <QColor>
#include <QDialog>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console/core/servers_controller.h"
#include "console/core/service_table.h"
#include "shared/packet.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QTextEdit;
class QTreeWidget;
class QTreeWidgetItem;

namespace ksl {

class BackgroundRunner;
class TSvrMainConfig;

class TfrmServers final : public QDialog {
  Q_OBJECT

 public:
  // Where this machine reaches a project server's log store root
  // ("<data>/Container_Logs/"); empty when it does not.
  using StoreRootFinder = std::function<std::string(const ServerRow& server)>;
  using NoticeSender = std::function<void(TCmdPacket packet)>;

  // `ports`: the configured ports of the five services (the default port of
  // each kind); `local_store_root`: the log store of this machine's project
  // service, found for a project server on this machine at `local_port`.
  TfrmServers(const TSvrMainConfig& main, const std::array<int, kServiceCount>& ports,
              std::string local_store_root, NoticeSender send_notice, QWidget* parent = nullptr);
  ~TfrmServers() override;

  void SetStoreRootFinder(StoreRootFinder finder) { find_root_ = std::move(finder); }

  void Refresh();
  // Writes the placeholder servers and project 0 that opening found missing.
  void Save();
  bool HasUnsaved() const { return !pending_kinds_.empty() || coordinate_missing_; }
  void TestConnection();
  void CheckServices();
  void AddClick();
  void UpdateClick();
  void DeleteClick();
  void EnableClick();
  void DisableClick();
  void NewProjectClick();
  void RenameClick();
  // The drop of a main project's node of kind `type` onto a server node.
  void MoveProject(int32_t project, int32_t type, int32_t server);

  QTreeWidgetItem* FindServerItem(int32_t no) const;
  QTreeWidgetItem* FindProjectItem(int32_t project, int32_t type) const;
  bool Busy() const { return busy_ > 0; }

 signals:
  // A background run (a test, a check, a move) ended and its outcome is
  // shown.
  void BackgroundDone();

 private:
  enum NodeKind { kMainNode = 0, kKindNode = 1, kServerNode = 2, kProjectNode = 3, kUnknownNode = 4 };

  void BuildWidgets();
  void NodeSelected();
  void ShowProjectButtons(bool enabled);
  QTreeWidgetItem* NewNode(QTreeWidgetItem* parent, const QString& caption, NodeKind kind, int32_t value,
                           int image);
  QTreeWidgetItem* KindItem(int32_t type) const;
  QTreeWidgetItem* UnknownItem(int32_t type, bool create);
  void PlaceProject(const ProjectRow& project, int32_t type);
  void SetProjectImages(int32_t project, bool enabled);
  void AddHistory(const std::string& message, const QColor& color);
  // The trimmed address typed, or nothing after "Please insert Service
  // Address".
  std::optional<std::string> EnteredAddress();
  // Tests host:port off the window's thread; then `done(answered)`.
  void TestAsync(const std::string& host, int port, std::function<void(bool)> done);
  void BeginBusy();
  void EndBusy();
  void MoveGroupDone(const GroupMoveOutcome& outcome, int32_t project, int32_t server);
  std::string ProjectName(int32_t project) const;
  std::string ServerCaptionOf(int32_t server) const;
  void DropOnTree(QTreeWidgetItem* dragged, QTreeWidgetItem* target);

  const TSvrMainConfig& main_;
  std::array<int, kServiceCount> ports_;
  std::string local_store_root_;
  NoticeSender send_notice_;
  StoreRootFinder find_root_;
  std::unique_ptr<BackgroundRunner> runner_;
  ConsoleDbRunner db_;
  ServersController controller_;
  int busy_ = 0;

  std::vector<ServerRow> servers_;
  std::vector<ProjectRow> projects_;
  std::vector<int32_t> pending_kinds_;
  bool coordinate_missing_ = false;

  QTreeWidget* tvServers_ = nullptr;
  QLabel* lblService_ = nullptr;
  QLabel* lblPending_ = nullptr;
  QStackedWidget* pages_ = nullptr;
  QComboBox* cbAddress_ = nullptr;
  QSpinBox* sePort_ = nullptr;
  QPushButton* btnTestConnection_ = nullptr;
  QPushButton* btnAdd_ = nullptr;
  QPushButton* btnUpdate_ = nullptr;
  QPushButton* btnDelete_ = nullptr;
  QPushButton* btnCheckServices_ = nullptr;
  QPushButton* btnRefresh_ = nullptr;
  QPushButton* btnSave_ = nullptr;
  QPushButton* btnEnable_ = nullptr;
  QPushButton* btnDisable_ = nullptr;
  QPushButton* btnNewProject_ = nullptr;
  QPushButton* btnRename_ = nullptr;
  QProgressBar* pgbBusy_ = nullptr;
  QTextEdit* reHistory_ = nullptr;
};

// "New Project": its name, its owner's login ID (empty: the first
// administrator), its project server, and the group it joins as a
// sub-project (none: a main project, its own group). A value in, a value
// out; the caller stores it.
class NewProjectDialog final : public QDialog {
  Q_OBJECT

 public:
  // `servers`: the project servers; `groups`: the main projects;
  // `server`/`group`: preselected (0 and -1: none).
  NewProjectDialog(const std::vector<ServerRow>& servers, const std::vector<ProjectRow>& groups,
                   int32_t server, int32_t group, QWidget* parent = nullptr);
  NewProject Value() const;

 private:
  QLineEdit* edtProjectName_ = nullptr;
  QLineEdit* edtOwner_ = nullptr;
  QComboBox* cbProjectServer_ = nullptr;
  QComboBox* cbGroup_ = nullptr;
};

// The default StoreRootFinder: the local store root for a project server on
// this machine at the local project service's port; otherwise the
// administrator is asked for the server's data folder as this machine
// reaches it (cancelled: not reachable).
TfrmServers::StoreRootFinder LocalOrAskedStoreRoot(QWidget* parent, std::string local_store_root,
                                                   int local_port);

}  // namespace ksl
