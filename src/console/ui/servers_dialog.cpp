/*
 * Implements the Servers dialog: a tree of the main service, its four server kinds, their servers
 * and the projects placed under them, with a server page, a project page, a history pane and a
 * busy bar. Refresh reads a snapshot through controller_ and rebuilds the whole tree. Every write
 * (add, update, delete, save, create, rename, move) is followed by a Refresh, so any callback that
 * touches a node afterwards finds it again by number. Each node keeps its kind, number, server
 * kind and placeholder flag in item data roles. Connection tests and group moves run in the
 * background and are counted in busy_, which drives the bar and blocks moves while it is above
 * zero. NewProjectDialog collects what a new project needs.
 */
#include "console/ui/servers_dialog.h"

#include <QComboBox>
#include <QDateTime>
#include <QDropEvent>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyle>
#include <QSysInfo>
#include <QTextEdit>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <set>

#include "console/core/background_runner.h"
#include "console/core/notices.h"
#include "console/core/text_codec.h"
#include "console/ui/db_outcome_box.h"
#include "console/ui/main_window.h"
#include "console/ui/people_common.h"
#include "console/ui/qt_child.h"
#include "net/sock_client.h"
#include "shared/config.h"
#include "shared/fileutil.h"
#include "shared/log.h"
#include "shared/strformat.h"

namespace ksl {

namespace {

// Item data roles. kRoleKind holds the node kind. kRoleData holds the server number, project
// number or server kind of a kind node, and -1 for an "Unknown" node.
constexpr int kRoleKind = Qt::UserRole;
constexpr int kRoleData = Qt::UserRole + 1;
constexpr int kRoleType = Qt::UserRole + 2;  // the kind a server or project node stands under
// Set only on placeholder server nodes, whose number is 0. They are not in the database until
// Save, or Update on them, writes them.
constexpr int kRolePending = Qt::UserRole + 3;
// Passed to each TSockClient::Connect, so each test waits at most 10 seconds.
constexpr int kConnectTimeoutMs = 10000;

// History stamp colours: olive for server rows, purple for projects, green for repository moves.
const QColor kOlive(0x80, 0x80, 0x00);
const QColor kPurple(0x80, 0x00, 0x80);
const QColor kGreen(0x00, 0x80, 0x00);

// Images by index: 0 kind, 1 answered, 2 did not answer, 3 not tested,
// 4/5 project enabled/disabled, 6/7 the same for project 0, 8 "Unknown".
QIcon NodeImage(const QWidget* widget, int index) {
  QStyle* style = widget->style();
  switch (index) {
    case 0:
      return style->standardIcon(QStyle::SP_ComputerIcon);
    case 1:
      return style->standardIcon(QStyle::SP_DialogApplyButton);
    case 2:
      return style->standardIcon(QStyle::SP_MessageBoxCritical);
    case 3:
      return style->standardIcon(QStyle::SP_MessageBoxQuestion);
    case 4:
    case 6:
      return style->standardIcon(QStyle::SP_DirOpenIcon);
    case 5:
    case 7:
      return style->standardIcon(QStyle::SP_DirClosedIcon);
    default:
      return style->standardIcon(QStyle::SP_MessageBoxWarning);
  }
}

// Example: project 0 gives image 6 when enabled and 7 when disabled; any other project gives 4 and
// 5.
int ProjectImage(int32_t project, bool enabled) { return (project == 0 ? 6 : 4) + (enabled ? 0 : 1); }

// Ignores case and surrounding spaces. It matches "localhost", any "127." prefix, "::1", or this
// machine's host name. It decides when a server's data folder is the local one.
bool IsLoopbackName(const QString& address) {
  const QString lower = address.trimmed().toLower();
  return lower == QStringLiteral("localhost") || lower.startsWith(QStringLiteral("127.")) ||
         lower == QStringLiteral("::1") || lower == QSysInfo::machineHostName().toLower();
}

// The tree: a main project's node may be dragged onto a server node; the
// drop is handed to the dialog, which checks and moves.
class ServerTree final : public QTreeWidget {
 public:
  ServerTree(QWidget* parent, std::function<void(QTreeWidgetItem*, QTreeWidgetItem*)> on_drop)
      : QTreeWidget(parent), on_drop_(std::move(on_drop)) {
    setDragEnabled(true);
    setAcceptDrops(true);
    // InternalMove lets drags start inside the tree; dropEvent below keeps Qt from moving any item
    // itself.
    setDragDropMode(QAbstractItemView::InternalMove);
  }

 protected:
  void dropEvent(QDropEvent* event) override {
    QTreeWidgetItem* target = itemAt(event->position().toPoint());
    QTreeWidgetItem* dragged = currentItem();
    // The drop is accepted with the ignore action, so the tree changes only through the dialog's
    // handler and its Refresh. The dragged node is the current item, and a drop on empty space
    // reaches no handler.
    event->setDropAction(Qt::IgnoreAction);
    event->accept();
    if (dragged != nullptr && target != nullptr) on_drop_(dragged, target);
  }

 private:
  std::function<void(QTreeWidgetItem*, QTreeWidgetItem*)> on_drop_;
};

}  // namespace

TfrmServers::StoreRootFinder LocalOrAskedStoreRoot(QWidget* parent, std::string local_store_root,
                                                   int local_port) {
  // Maps a server row to its log store root. A loopback server on the local project port gets the
  // local root without a question. Any other server needs the administrator to pick its data
  // folder; cancelling gives an empty text, which MoveProject treats as "cannot copy".
  return [parent, local_store_root = std::move(local_store_root), local_port](const ServerRow& server) {
    if (server.Port == local_port && IsLoopbackName(ShowText(server.Address))) return local_store_root;
    const QString folder = QFileDialog::getExistingDirectory(
        parent, QStringLiteral("Data folder of Project Server #%1 (%2) as this machine reaches it")
                    .arg(server.No)
                    .arg(ShowText(ServerCaption(server.Address, server.Port))));
    return folder.isEmpty() ? std::string() : LogStoreRootIn(folder.toStdString());
  };
}

TfrmServers::TfrmServers(const TSvrMainConfig& main, const std::array<int, kServiceCount>& ports,
                         std::string local_store_root, NoticeSender send_notice, QWidget* parent)
    : QDialog(parent),
      main_(main),
      ports_(ports),
      local_store_root_(std::move(local_store_root)),
      send_notice_(std::move(send_notice)),
      runner_(std::make_unique<BackgroundRunner>()),
      db_(main),
      controller_(db_) {
  setObjectName(QStringLiteral("frmServers"));
  setWindowTitle(QStringLiteral("Servers"));
  // Keyed on the project service port, since only project servers hold the log stores that
  // MoveProject copies.
  find_root_ = LocalOrAskedStoreRoot(this, local_store_root_, ports_[kSvrProject]);
  // Synchronous database work through db_ shows the working indicator on this dialog.
  db_.SetBusyHandler(WorkingIndicator(this));
  BuildWidgets();
  // The widgets must exist first, because Refresh fills the tree, the combo and the labels.
  Refresh();
}

TfrmServers::~TfrmServers() = default;

void TfrmServers::BuildWidgets() {
  auto* layout = QtChild<QVBoxLayout>(this);
  auto* splitter = QtChild<QSplitter>(this);
  layout->addWidget(splitter, 1);
  // Drops on the tree go to DropOnTree, which checks them before anything moves.
  tvServers_ = QtChild<ServerTree>(
      splitter, [this](QTreeWidgetItem* dragged, QTreeWidgetItem* target) { DropOnTree(dragged, target); });
  tvServers_->setObjectName(QStringLiteral("tvServers"));
  tvServers_->setHeaderHidden(true);
  connect(tvServers_, &QTreeWidget::currentItemChanged, this, &TfrmServers::NodeSelected);

  auto* right = QtChild<QWidget>(splitter);
  auto* right_layout = QtChild<QVBoxLayout>(right);
  lblService_ = QtChild<QLabel>(right);
  lblService_->setObjectName(QStringLiteral("lblService"));
  right_layout->addWidget(lblService_);
  pages_ = QtChild<QStackedWidget>(right);
  right_layout->addWidget(pages_);

  auto* server_page = QtChild<QWidget>(pages_);
  auto* server_layout = QtChild<QVBoxLayout>(server_page);
  auto* form = QtChild<QFormLayout>();
  cbAddress_ = QtChild<QComboBox>(server_page);
  cbAddress_->setObjectName(QStringLiteral("cbAddress"));
  cbAddress_->setEditable(true);
  sePort_ = QtChild<QSpinBox>(server_page);
  sePort_->setObjectName(QStringLiteral("sePort"));
  sePort_->setRange(0, 65535);
  form->addRow(QStringLiteral("Address :"), cbAddress_);
  form->addRow(QStringLiteral("Port :"), sePort_);
  server_layout->addLayout(form);
  auto* server_buttons = QtChild<QHBoxLayout>();
  btnTestConnection_ =
      MakeButton(server_page, server_buttons, "btnTestConnection", QStringLiteral("Test Connection"));
  btnAdd_ = MakeButton(server_page, server_buttons, "btnAdd", QStringLiteral("Add"));
  btnUpdate_ = MakeButton(server_page, server_buttons, "btnUpdate", QStringLiteral("Update"));
  btnDelete_ = MakeButton(server_page, server_buttons, "btnDelete", QStringLiteral("Delete"));
  server_layout->addLayout(server_buttons);
  server_layout->addStretch(1);
  pages_->addWidget(server_page);

  auto* project_page = QtChild<QWidget>(pages_);
  auto* project_layout = QtChild<QHBoxLayout>(project_page);
  btnEnable_ = MakeButton(project_page, project_layout, "btnEnable", QStringLiteral("Enable"));
  btnDisable_ = MakeButton(project_page, project_layout, "btnDisable", QStringLiteral("Disable"));
  btnRename_ = MakeButton(project_page, project_layout, "btnRename", QStringLiteral("Rename..."));
  project_layout->addStretch(1);
  pages_->addWidget(project_page);

  lblPending_ = QtChild<QLabel>(right);
  lblPending_->setObjectName(QStringLiteral("lblPending"));
  lblPending_->setWordWrap(true);
  right_layout->addWidget(lblPending_);
  right_layout->addWidget(QtChild<QLabel>(QStringLiteral("History :"), right));
  reHistory_ = QtChild<QTextEdit>(right);
  reHistory_->setObjectName(QStringLiteral("reHistory"));
  reHistory_->setReadOnly(true);
  reHistory_->setToolTip(QStringLiteral("press Ctrl+C to copy"));
  right_layout->addWidget(reHistory_, 1);
  pgbBusy_ = QtChild<QProgressBar>(right);
  pgbBusy_->setObjectName(QStringLiteral("pgbBusy"));
  // A range of 0..1 with value 0 shows an idle, empty bar; BeginBusy switches it to 0..0, a
  // running bar.
  pgbBusy_->setRange(0, 1);
  pgbBusy_->setValue(0);
  pgbBusy_->setTextVisible(false);
  right_layout->addWidget(pgbBusy_);

  auto* bottom = QtChild<QHBoxLayout>();
  btnCheckServices_ = MakeButton(this, bottom, "btnCheckServices", QStringLiteral("Check Services"));
  btnRefresh_ = MakeButton(this, bottom, "btnRefresh", QStringLiteral("Refresh"));
  btnSave_ = MakeButton(this, bottom, "btnSave", QStringLiteral("Save"));
  btnNewProject_ = MakeButton(this, bottom, "btnNewProject", QStringLiteral("New Project..."));
  bottom->addStretch(1);
  connect(MakeButton(this, bottom, "btnClose", QStringLiteral("Close")), &QPushButton::clicked, this,
          &QDialog::accept);
  layout->addLayout(bottom);

  connect(btnTestConnection_, &QPushButton::clicked, this, &TfrmServers::TestConnection);
  connect(btnAdd_, &QPushButton::clicked, this, &TfrmServers::AddClick);
  connect(btnUpdate_, &QPushButton::clicked, this, &TfrmServers::UpdateClick);
  connect(btnDelete_, &QPushButton::clicked, this, &TfrmServers::DeleteClick);
  connect(btnEnable_, &QPushButton::clicked, this, &TfrmServers::EnableClick);
  connect(btnDisable_, &QPushButton::clicked, this, &TfrmServers::DisableClick);
  connect(btnNewProject_, &QPushButton::clicked, this, &TfrmServers::NewProjectClick);
  connect(btnRename_, &QPushButton::clicked, this, &TfrmServers::RenameClick);
  connect(btnCheckServices_, &QPushButton::clicked, this, &TfrmServers::CheckServices);
  connect(btnRefresh_, &QPushButton::clicked, this, &TfrmServers::Refresh);
  connect(btnSave_, &QPushButton::clicked, this, &TfrmServers::Save);
  resize(860, 560);
}

// ---------------------------------------------------------------- loading

QTreeWidgetItem* TfrmServers::NewNode(QTreeWidgetItem* parent, const QString& caption, NodeKind kind,
                                      int32_t value, int image) {
  // A null parent makes a top-level node.
  auto* item = parent != nullptr ? QtChild<QTreeWidgetItem>(parent) : QtChild<QTreeWidgetItem>(tvServers_);
  item->setText(0, caption);
  item->setData(0, kRoleKind, kind);
  item->setData(0, kRoleData, value);
  item->setIcon(0, NodeImage(this, image));
  return item;
}

QTreeWidgetItem* TfrmServers::KindItem(int32_t type) const {
  // Kind nodes are the children of the top-level main node, matched by the server kind in
  // kRoleData; an empty tree or a missing kind gives nullptr.
  QTreeWidgetItem* main = tvServers_->topLevelItem(0);
  for (int i = 0; main != nullptr && i < main->childCount(); ++i) {
    if (main->child(i)->data(0, kRoleData).toInt() == type) return main->child(i);
  }
  return nullptr;
}

QTreeWidgetItem* TfrmServers::UnknownItem(int32_t type, bool create) {
  QTreeWidgetItem* kind = KindItem(type);
  if (kind == nullptr) return nullptr;
  // An "Unknown" node is only ever inserted at index 0, so only the first child is checked.
  if (kind->childCount() > 0 && kind->child(0)->data(0, kRoleKind).toInt() == kUnknownNode)
    return kind->child(0);
  // With create false this is a lookup only, as Refresh uses it when expanding.
  if (!create) return nullptr;
  auto* unknown = QtChild<QTreeWidgetItem>();
  unknown->setText(0, QStringLiteral("Unknown"));
  unknown->setData(0, kRoleKind, kUnknownNode);
  unknown->setData(0, kRoleData, -1);
  unknown->setIcon(0, NodeImage(this, 8));
  kind->insertChild(0, unknown);
  return unknown;
}

QTreeWidgetItem* TfrmServers::FindServerItem(int32_t no) const {
  // Only direct children of the four kind nodes are searched, and placeholders are skipped. The
  // main node is never returned; callers reach it as top-level item 0.
  for (int32_t type = 1; type <= 4; ++type) {
    QTreeWidgetItem* kind = KindItem(type);
    for (int i = 0; kind != nullptr && i < kind->childCount(); ++i) {
      QTreeWidgetItem* item = kind->child(i);
      if (item->data(0, kRoleKind).toInt() == kServerNode && item->data(0, kRoleData).toInt() == no &&
          !item->data(0, kRolePending).toBool()) {
        return item;
      }
    }
  }
  return nullptr;
}

QTreeWidgetItem* TfrmServers::FindProjectItem(int32_t project, int32_t type) const {
  QTreeWidgetItem* kind = KindItem(type);
  if (kind == nullptr) return nullptr;
  // Depth-first over the whole kind subtree, because sub-projects sit under their group's node,
  // not directly under a server.
  std::vector<QTreeWidgetItem*> stack{kind};
  while (!stack.empty()) {
    QTreeWidgetItem* item = stack.back();
    stack.pop_back();
    if (item->data(0, kRoleKind).toInt() == kProjectNode && item->data(0, kRoleData).toInt() == project)
      return item;
    for (int i = 0; i < item->childCount(); ++i) stack.push_back(item->child(i));
  }
  return nullptr;
}

void TfrmServers::PlaceProject(const ProjectRow& project, int32_t type) {
  // A main project goes under its project server for kSvrProject and under its repository server
  // otherwise. When that server has no node, it goes under the kind's "Unknown" node. A
  // sub-project goes under its group's node, which must already be placed; otherwise it gets no
  // node, so this relies on the order of projects_.
  QTreeWidgetItem* parent = nullptr;
  if (project.IsMain()) {
    const int32_t server = type == kSvrProject ? project.ProjSvrNo : project.RepoSvrNo;
    parent = FindServerItem(server);
    if (parent == nullptr) parent = UnknownItem(type, true);
  } else {
    parent = FindProjectItem(project.PNo, type);
  }
  if (parent == nullptr) return;
  QTreeWidgetItem* item = NewNode(parent, ShowText(project.Name), kProjectNode, project.No,
                                  ProjectImage(project.No, project.Enabled));
  // Records which kind subtree holds the node; DropOnTree matches it against the target server's
  // kind.
  item->setData(0, kRoleType, type);
}

void TfrmServers::Refresh() {
  // The read is synchronous; the button stays off until it returns.
  btnRefresh_->setEnabled(false);
  DbValue<ServersSnapshot> read = controller_.Read();
  btnRefresh_->setEnabled(true);
  // On a failed read DbDone shows the reason, and the tree and rows are left as they were.
  if (!DbDone(this, read)) return;
  servers_ = std::move(read.value.servers);
  projects_ = std::move(read.value.projects);

  tvServers_->clear();
  // Starts with the placeholder address for 0, the main port and the "not tested" image. A main
  // server row in the snapshot replaces its caption and number below.
  QTreeWidgetItem* main = NewNode(
      nullptr, ShowText(PlaceholderAddress(0)) + QStringLiteral(":") + QString::number(ports_[kSvrMain]),
      kMainNode, 0, 3);
  for (int32_t type = 1; type <= 4; ++type) {
    NewNode(main, ShowText(KindCaption(type)), kKindNode, type, 0);
  }
  // The std::set keeps each address once and in order for the address combo.
  std::set<QString> addresses;
  for (const ServerRow& server : servers_) {
    addresses.insert(ShowText(server.Address));
    if (server.Type == kSvrMain) {
      main->setText(0, ShowText(ServerCaption(server.Address, server.Port)));
      main->setData(0, kRoleData, server.No);
      continue;
    }
    QTreeWidgetItem* kind = KindItem(server.Type);
    // A server whose kind is outside 1..4 gets no node.
    if (kind == nullptr) continue;
    QTreeWidgetItem* item =
        NewNode(kind, ShowText(ServerCaption(server.Address, server.Port)), kServerNode, server.No, 3);
    item->setData(0, kRoleType, server.Type);
  }
  // Kinds without a server get a placeholder that only "Save" (or "Update"
  // on it) writes.
  pending_kinds_ = KindsWithoutServer(servers_);
  // The service rows are numbered as the server kinds.
  for (const int32_t type : pending_kinds_) {
    // A placeholder has number 0 and shows the kind's placeholder address with that kind's default
    // port from ports_.
    QTreeWidgetItem* item = NewNode(
        KindItem(type), ShowText(ServerCaption(PlaceholderAddress(type), ports_[type])), kServerNode, 0, 3);
    item->setData(0, kRoleType, type);
    item->setData(0, kRolePending, true);
    item->setToolTip(0, QStringLiteral("Not saved yet"));
  }
  // True when no project numbered 0 exists; Save then asks the controller to create it.
  coordinate_missing_ =
      std::none_of(projects_.begin(), projects_.end(), [](const ProjectRow& p) { return p.No == 0; });
  for (const ProjectRow& project : projects_) {
    PlaceProject(project, kSvrProject);
    // Project 0, as a main project, is shown only under the project-server kind; every other
    // project is placed under both kinds.
    if (project.No != 0 || !project.IsMain()) PlaceProject(project, kSvrRepository);
  }
  cbAddress_->clear();
  for (const QString& address : addresses) cbAddress_->addItem(address);
  tvServers_->expandItem(main);
  for (int32_t type = 1; type <= 4; ++type) {
    tvServers_->expandItem(KindItem(type));
    if (QTreeWidgetItem* unknown = UnknownItem(type, false)) tvServers_->expandItem(unknown);
  }
  QStringList pending;
  for (const int32_t type : pending_kinds_) pending << ShowText(KindCaption(type));
  if (coordinate_missing_) pending << QStringLiteral("project 0 \"Coordinate\"");
  lblPending_->setText(pending.isEmpty()
                           ? QString()
                           : QStringLiteral("Not saved yet: ") + pending.join(QStringLiteral(", ")) +
                                 QStringLiteral(". Press \"Save\" to write them."));
  btnSave_->setEnabled(HasUnsaved());
  // Brings the pages and buttons in line with whatever is current after the rebuild.
  NodeSelected();
}

void TfrmServers::Save() {
  // Each pending kind becomes a row with number 0. Address and port come from its placeholder
  // node's caption; when no such node is found, the placeholder address with port 0 is used.
  std::vector<ServerRow> placeholders;
  for (int32_t type : pending_kinds_) {
    const QTreeWidgetItem* item = nullptr;
    QTreeWidgetItem* kind = KindItem(type);
    for (int i = 0; kind != nullptr && i < kind->childCount(); ++i) {
      // The last placeholder child of the kind wins.
      if (kind->child(i)->data(0, kRolePending).toBool()) item = kind->child(i);
    }
    const AddressPort where = item != nullptr ? ParseServerCaption(StoreText(item->text(0)))
                                              : AddressPort{PlaceholderAddress(type), 0};
    placeholders.push_back({0, type, where.address, where.port});
  }
  // One call writes all placeholder rows and, when coordinate_missing_ is set, project 0.
  const DbValue<PendingSaved> saved = controller_.SavePending(std::move(placeholders), coordinate_missing_);
  if (saved.Ok()) {
    for (const ServerRow& server : saved.value.added) {
      AddHistory(StrFormat("Add Service Server #%d (%s:%d)", server.No, server.Address.c_str(), server.Port),
                 kOlive);
    }
    if (saved.value.coordinate_created) AddHistory("Project #0 (Coordinate) is created", kPurple);
  } else {
    DbDone(this, saved);
  }
  // Either way the tree shows what the database now holds.
  Refresh();
}

// ---------------------------------------------------------------- selection

void TfrmServers::NodeSelected() {
  QTreeWidgetItem* item = tvServers_->currentItem();
  // Every server-page control is switched off first; each node kind below turns back on only what
  // applies to it.
  for (QWidget* widget : std::initializer_list<QWidget*>{cbAddress_, sePort_, btnTestConnection_, btnAdd_,
                                                         btnUpdate_, btnDelete_}) {
    widget->setEnabled(false);
  }
  pages_->setCurrentIndex(0);
  lblService_->setText(item != nullptr ? item->text(0) : QString());
  if (item == nullptr) return;
  const int kind = item->data(0, kRoleKind).toInt();
  // Turns a node caption back into address and port, so the fields show what the node shows.
  const auto fill = [this](const QString& caption) {
    const AddressPort where = ParseServerCaption(StoreText(caption));
    cbAddress_->setEditText(ShowText(where.address));
    sePort_->setValue(where.port);
  };
  switch (kind) {
    case kMainNode:
      fill(item->text(0));
      for (QWidget* widget :
           std::initializer_list<QWidget*>{cbAddress_, sePort_, btnTestConnection_, btnUpdate_}) {
        widget->setEnabled(true);
      }
      break;
    case kKindNode: {
      cbAddress_->setEditText(QString());
      // The kind number is clamped into ports_, so the port field shows that kind's default port.
      // Example: a kind of 7 with kServiceCount 5 reads ports_[4].
      sePort_->setValue(ports_[std::clamp(item->data(0, kRoleData).toInt(), 0, kServiceCount - 1)]);
      for (QWidget* widget :
           std::initializer_list<QWidget*>{cbAddress_, sePort_, btnTestConnection_, btnAdd_}) {
        widget->setEnabled(true);
      }
      break;
    }
    case kServerNode:
      fill(item->text(0));
      for (QWidget* widget :
           std::initializer_list<QWidget*>{cbAddress_, sePort_, btnTestConnection_, btnUpdate_, btnDelete_}) {
        widget->setEnabled(true);
      }
      // A placeholder cannot be deleted, because it is not in the database yet; Update writes it
      // instead.
      btnDelete_->setEnabled(!item->data(0, kRolePending).toBool());
      break;
    case kProjectNode: {
      pages_->setCurrentIndex(1);
      const int32_t no = item->data(0, kRoleData).toInt();
      const auto found =
          std::find_if(projects_.begin(), projects_.end(), [no](const ProjectRow& p) { return p.No == no; });
      // A project not found in projects_ shows as disabled, which leaves only Enable available.
      ShowProjectButtons(found != projects_.end() && found->Enabled);
      break;
    }
    default:
      cbAddress_->setEditText(QString());
      sePort_->setValue(0);
      break;
  }
}

void TfrmServers::ShowProjectButtons(bool enabled) {
  btnEnable_->setEnabled(!enabled);
  btnDisable_->setEnabled(enabled);
}

// ---------------------------------------------------------------- background

void TfrmServers::BeginBusy() {
  // Counts nested jobs: only the first start sets the running bar, and only the last end in
  // EndBusy stops it.
  if (busy_++ == 0) pgbBusy_->setRange(0, 0);  // a running bar: the time is not known
  // Tests stay off during any background job. Test Connection comes back through NodeSelected only
  // once the count reaches zero.
  btnTestConnection_->setEnabled(false);
  btnCheckServices_->setEnabled(false);
}

void TfrmServers::EndBusy() {
  if (--busy_ == 0) {
    pgbBusy_->setRange(0, 1);
    pgbBusy_->setValue(0);
    btnCheckServices_->setEnabled(true);
    NodeSelected();
  }
  // Emitted at the end of every job, not only the last one.
  emit BackgroundDone();
}

std::optional<std::string> TfrmServers::EnteredAddress() {
  // Surrounding spaces are trimmed first, so an address of blanks alone is refused with the error
  // below.
  std::string address = StoreText(cbAddress_->currentText().trimmed());
  if (address.empty()) {
    ShowMessage(this, QStringLiteral("Error"), QStringLiteral("Please insert Service Address"),
                QMessageBox::Critical);
    return std::nullopt;
  }
  return address;
}

void TfrmServers::TestAsync(const std::string& host, int port, std::function<void(bool)> done) {
  BeginBusy();
  // The first function opens and closes the socket with copies of host and port. The second
  // receives its answer, runs done, then EndBusy, so the busy count always balances.
  runner_->Run<bool>(
      [host, port] {
        TSockClient client(host, port);
        const bool connected = client.Connect(kConnectTimeoutMs);
        client.Disconnect();
        return connected;
      },
      [this, done = std::move(done)](bool answered) {
        done(answered);
        EndBusy();
      });
}

void TfrmServers::TestConnection() {
  const std::optional<std::string> entered = EnteredAddress();
  if (!entered) return;
  const std::string& address = *entered;
  const int port = sePort_->value();
  QTreeWidgetItem* item = tvServers_->currentItem();
  const int kind = item != nullptr ? item->data(0, kRoleKind).toInt() : -1;
  // The node is marked only when the entered address and port match its caption, ignoring case;
  // testing other values leaves every node's image alone.
  const bool mark = (kind == kServerNode || kind == kMainNode) &&
                    item->text(0).compare(ShowText(ServerCaption(address, port)), Qt::CaseInsensitive) == 0;
  // The tree may be rebuilt meanwhile: the node is found again by number.
  const int32_t marked_no = mark ? item->data(0, kRoleData).toInt() : -1;
  const bool marked_main = mark && kind == kMainNode;
  TestAsync(address, port, [this, marked_no, marked_main, address, port](bool answered) {
    // The main node is found as top-level item 0, other servers by number. Placeholders, numbered
    // 0, are never marked because only numbers above zero are looked up.
    QTreeWidgetItem* marked = marked_main     ? tvServers_->topLevelItem(0)
                              : marked_no > 0 ? FindServerItem(marked_no)
                                              : nullptr;
    if (marked != nullptr) marked->setIcon(0, NodeImage(this, answered ? 1 : 2));
    if (answered) {
      ShowMessage(this, QStringLiteral("Success Connect"), QStringLiteral("Success connecting Server"),
                  QMessageBox::Information);
    } else {
      ShowMessage(this, QStringLiteral("Connect Fail"), ShowText(CannotConnectText(address, port)),
                  QMessageBox::Critical);
    }
  });
}

void TfrmServers::CheckServices() {
  // A copy of what each test needs, so the background work reads no tree or row data.
  struct Target {
    int32_t no;
    bool main;
    std::string host;
    int port;
  };
  std::vector<Target> targets;
  QTreeWidgetItem* main = tvServers_->topLevelItem(0);
  if (main == nullptr) return;
  const AddressPort main_where = ParseServerCaption(StoreText(main->text(0)));
  // The main target comes from the top node's caption, so it is the placeholder address when no
  // main row exists.
  targets.push_back({0, true, main_where.address, main_where.port});
  for (const ServerRow& server : servers_) {
    // Main-type rows are skipped, since the main service is already the first target.
    if (server.Type != kSvrMain) {
      targets.push_back({server.No, false, server.Address, server.Port});
    }
  }
  BeginBusy();
  runner_->Run<std::vector<bool>>(
      [targets] {
        std::vector<bool> answered;
        for (const Target& target : targets) {
          TSockClient client(target.host, target.port);
          // Tests run one after another, each waiting up to 10 seconds, so six unreachable servers
          // can take about a minute.
          answered.push_back(client.Connect(kConnectTimeoutMs));
          client.Disconnect();
        }
        return answered;
      },
      [this, targets](std::vector<bool> answered) {
        // answered has one entry per target in the same order; nodes are found again because the
        // tree may have been rebuilt.
        for (size_t i = 0; i < targets.size(); ++i) {
          QTreeWidgetItem* item =
              targets[i].main ? tvServers_->topLevelItem(0) : FindServerItem(targets[i].no);
          if (item != nullptr) item->setIcon(0, NodeImage(this, answered[i] ? 1 : 2));
        }
        EndBusy();
      });
}

// ---------------------------------------------------------------- server rows

void TfrmServers::AddHistory(const std::string& message, const QColor& color) {
  // The stamp line takes the colour and the message line is black; every history entry also goes
  // to the log.
  const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("[yyyy-MM-dd hh:mm:ss]"));
  reHistory_->setTextColor(color);
  reHistory_->append(stamp);
  reHistory_->setTextColor(Qt::black);
  reHistory_->append(ShowText(message));
  WriteLogNoThrow(message, kLogHigh);
}

void TfrmServers::AddClick() {
  QTreeWidgetItem* item = tvServers_->currentItem();
  if (item == nullptr || item->data(0, kRoleKind).toInt() != kKindNode) return;
  const int32_t type = item->data(0, kRoleData).toInt();
  // Only the messenger kind is limited to a single server row.
  if (type == kSvrMessenger &&
      std::any_of(servers_.begin(), servers_.end(), [type](const ServerRow& s) { return s.Type == type; })) {
    ShowMessage(this, QStringLiteral("Error"),
                QStringLiteral("Sorry, cannot add more than one message server"), QMessageBox::Critical);
    return;
  }
  const std::optional<std::string> entered = EnteredAddress();
  if (!entered) return;
  const std::string& address = *entered;
  const DbValue<ServerRow> stored = controller_.Add(type, address, sePort_->value());
  if (!DbDone(this, stored)) return;
  const ServerRow row = stored.value;
  AddHistory(StrFormat("Add Service Server #%d (%s:%d)", row.No, row.Address.c_str(), row.Port), kOlive);
  // Refresh comes before the test, so the callback finds the new node by number in the rebuilt
  // tree.
  Refresh();
  TestAsync(row.Address, row.Port, [this, no = row.No](bool answered) {
    if (QTreeWidgetItem* added = FindServerItem(no)) added->setIcon(0, NodeImage(this, answered ? 1 : 2));
  });
}

void TfrmServers::UpdateClick() {
  QTreeWidgetItem* item = tvServers_->currentItem();
  const int kind = item != nullptr ? item->data(0, kRoleKind).toInt() : -1;
  if (kind != kMainNode && kind != kServerNode) return;
  const std::optional<std::string> entered = EnteredAddress();
  if (!entered) return;
  const std::string& address = *entered;
  const int port = sePort_->value();
  const std::string old_caption = StoreText(item->text(0));
  const bool pending = item->data(0, kRolePending).toBool();
  // The main node has no server kind of its own, so 0 is used.
  const int32_t type = kind == kMainNode ? 0 : item->data(0, kRoleType).toInt();
  // The main node is replaced, a placeholder is added as a new row, and any other server is
  // changed under its own number.
  const DbValue<ServerRow> done =
      kind == kMainNode ? controller_.ReplaceMain(address, port)
      : pending         ? controller_.Add(type, address, port)
                        : controller_.Change({item->data(0, kRoleData).toInt(), type, address, port});
  if (!DbDone(this, done)) return;
  const ServerRow row = done.value;
  if (pending) {
    AddHistory(StrFormat("Add Service Server #%d (%s:%d)", row.No, address.c_str(), port), kOlive);
  } else {
    AddHistory(StrFormat("Edit Service Server #%d (%s to %s:%d)", row.No, old_caption.c_str(),
                         address.c_str(), port),
               kOlive);
  }
  Refresh();
  TestAsync(address, port, [this, no = row.No, main = kind == kMainNode](bool answered) {
    QTreeWidgetItem* updated = main ? tvServers_->topLevelItem(0) : FindServerItem(no);
    if (updated != nullptr) updated->setIcon(0, NodeImage(this, answered ? 1 : 2));
  });
}

void TfrmServers::DeleteClick() {
  QTreeWidgetItem* item = tvServers_->currentItem();
  if (item == nullptr || item->data(0, kRoleKind).toInt() != kServerNode ||
      item->data(0, kRolePending).toBool()) {
    return;
  }
  const int32_t no = item->data(0, kRoleData).toInt();
  const std::string caption = StoreText(item->text(0));
  bool deleted = false;
  // A server with project nodes under it is not sent to the database; it gets the same error as a
  // delete the database refuses.
  if (item->childCount() == 0) {
    const DbValue<bool> outcome = controller_.Delete(no);
    if (!DbDone(this, outcome)) return;
    deleted = outcome.value;
  }
  if (!deleted) {
    ShowMessage(this, QStringLiteral("Error"), QStringLiteral("Cannot Delete\nPlease delete sub nodes"),
                QMessageBox::Critical);
    return;
  }
  AddHistory(StrFormat("Delete Service Server #%d (%s)", no, caption.c_str()), kOlive);
  Refresh();
}

// ---------------------------------------------------------------- projects

std::string TfrmServers::ProjectName(int32_t project) const {
  const auto found = std::find_if(projects_.begin(), projects_.end(),
                                  [project](const ProjectRow& p) { return p.No == project; });
  // A missing project gives an empty name.
  return found == projects_.end() ? std::string() : found->Name;
}

std::string TfrmServers::ServerCaptionOf(int32_t server) const {
  const auto found =
      std::find_if(servers_.begin(), servers_.end(), [server](const ServerRow& s) { return s.No == server; });
  return found == servers_.end() ? std::string() : ServerCaption(found->Address, found->Port);
}

void TfrmServers::SetProjectImages(int32_t project, bool enabled) {
  // A project can have a node under both kinds, so both images are set; FindProjectItem returns
  // only the first match in each.
  for (const int32_t type : {kSvrProject, kSvrRepository}) {
    if (QTreeWidgetItem* item = FindProjectItem(project, type)) {
      item->setIcon(0, NodeImage(this, ProjectImage(project, enabled)));
    }
  }
}

void TfrmServers::EnableClick() {
  QTreeWidgetItem* item = tvServers_->currentItem();
  if (item == nullptr || item->data(0, kRoleKind).toInt() != kProjectNode) return;
  const int32_t no = item->data(0, kRoleData).toInt();
  // Only projects_ and the images change; no Refresh follows an enable or disable.
  if (!DbDone(this, controller_.SetEnabled(no, true))) return;
  for (ProjectRow& project : projects_) {
    if (project.No == no) project.Enabled = true;
  }
  SetProjectImages(no, true);
  ShowProjectButtons(true);
  WriteLogNoThrow(StrFormat("Project #%d (%s) is Enabled", no, ProjectName(no).c_str()), kLogHigh);
}

void TfrmServers::DisableClick() {
  QTreeWidgetItem* item = tvServers_->currentItem();
  if (item == nullptr || item->data(0, kRoleKind).toInt() != kProjectNode) return;
  // Any answer other than Yes cancels before the database is touched.
  if (AskQuestion(
          this, QStringLiteral("Question"),
          QStringLiteral("Would you like to make this project to be disable now?\nYou should send an notice "
                         "message to Clients.")) != QMessageBox::Yes) {
    return;
  }
  const int32_t no = item->data(0, kRoleData).toInt();
  if (!DbDone(this, controller_.SetEnabled(no, false))) return;
  for (ProjectRow& project : projects_) {
    if (project.No == no) project.Enabled = false;
  }
  // The notice goes out only after the database change succeeded, and only when a sender was
  // given.
  if (send_notice_) send_notice_(MakeProjectDisabledPacket(no, DateTime::Now()));
  SetProjectImages(no, false);
  ShowProjectButtons(false);
  WriteLogNoThrow(StrFormat("Project #%d (%s) is Disabled", no, ProjectName(no).c_str()), kLogHigh);
}

void TfrmServers::NewProjectClick() {
  std::vector<ServerRow> servers;
  // A new project can only be placed on a project server.
  std::copy_if(servers_.begin(), servers_.end(), std::back_inserter(servers),
               [](const ServerRow& s) { return s.Type == kSvrProject; });
  if (servers.empty()) {
    ShowMessage(this, QStringLiteral("Error"), QStringLiteral("Please add a Project Server first"),
                QMessageBox::Critical);
    return;
  }
  std::vector<ProjectRow> groups;
  // Groups offered are the main projects, apart from project 0.
  std::copy_if(projects_.begin(), projects_.end(), std::back_inserter(groups),
               [](const ProjectRow& p) { return p.IsMain() && p.No != 0; });
  // The selection proposes the server, or the group of a selected project.
  int32_t server = 0;
  // -1 means no group proposed: the dialog starts at "(a main project)".
  int32_t group = -1;
  if (QTreeWidgetItem* item = tvServers_->currentItem()) {
    const int kind = item->data(0, kRoleKind).toInt();
    if (kind == kServerNode && item->data(0, kRoleType).toInt() == kSvrProject) {
      server = item->data(0, kRoleData).toInt();
    } else if (kind == kProjectNode) {
      const int32_t no = item->data(0, kRoleData).toInt();
      const auto found =
          std::find_if(projects_.begin(), projects_.end(), [no](const ProjectRow& p) { return p.No == no; });
      // A project whose PNo is 0 proposes no group.
      if (found != projects_.end() && found->PNo != 0) group = found->PNo;
    }
  }
  NewProjectDialog dialog(servers, groups, server, group, this);
  if (dialog.exec() != QDialog::Accepted) return;
  const NewProject project = dialog.Value();
  // The group folder is made here when the server is this machine's.
  std::string store_root;
  // Only a main project names a server, so a sub-project never finds one here and gets no local
  // root.
  const auto chosen = std::find_if(servers.begin(), servers.end(), [&project](const ServerRow& s) {
    return project.server && s.No == *project.server;
  });
  // The local root is passed only when the chosen server is this machine on the local project
  // port.
  if (chosen != servers.end() && chosen->Port == ports_[kSvrProject] &&
      IsLoopbackName(ShowText(chosen->Address)))
    store_root = local_store_root_;
  const DbValue<ProjectSummary> created = controller_.CreateProject(project, store_root);
  if (!DbDone(this, created)) return;
  AddHistory(StrFormat("Project #%d (%s) is created on Project Server #%d", created.value.no,
                       created.value.name.c_str(), created.value.server),
             kPurple);
  Refresh();
  // The new project's node is selected once the rebuilt tree holds it.
  if (QTreeWidgetItem* item = FindProjectItem(created.value.no, kSvrProject))
    tvServers_->setCurrentItem(item);
}

void TfrmServers::RenameClick() {
  QTreeWidgetItem* item = tvServers_->currentItem();
  if (item == nullptr || item->data(0, kRoleKind).toInt() != kProjectNode) return;
  const int32_t no = item->data(0, kRoleData).toInt();
  const std::string old_name = ProjectName(no);
  bool ok = false;
  const QString name = QInputDialog::getText(this, QStringLiteral("Rename Project"), QStringLiteral("Name :"),
                                             QLineEdit::Normal, ShowText(old_name), &ok);
  // Cancelling, or leaving the name unchanged, does nothing. The comparison uses the untrimmed
  // text, while the trimmed name is what gets stored.
  if (!ok || StoreText(name) == old_name) return;
  const DbValue<ProjectSummary> renamed = controller_.RenameProject(no, StoreText(name.trimmed()));
  if (!DbDone(this, renamed)) return;
  AddHistory(StrFormat("Project #%d (%s) is renamed to %s", no, old_name.c_str(), renamed.value.name.c_str()),
             kPurple);
  Refresh();
}

void TfrmServers::DropOnTree(QTreeWidgetItem* dragged, QTreeWidgetItem* target) {
  // Only a project node dropped on a saved server node is handled; every other drop is ignored.
  if (dragged->data(0, kRoleKind).toInt() != kProjectNode ||
      target->data(0, kRoleKind).toInt() != kServerNode || target->data(0, kRolePending).toBool()) {
    return;
  }
  const int32_t type = dragged->data(0, kRoleType).toInt();
  // The server must be of the kind whose subtree holds the dragged node, so a repository node
  // moves only onto a repository server.
  if (target->data(0, kRoleType).toInt() != type) return;
  MoveProject(dragged->data(0, kRoleData).toInt(), type, target->data(0, kRoleData).toInt());
}

void TfrmServers::MoveProject(int32_t project, int32_t type, int32_t server) {
  // No move starts while a background job, such as an earlier group move, is still running.
  if (busy_ > 0) return;
  const auto found = std::find_if(projects_.begin(), projects_.end(),
                                  [project](const ProjectRow& p) { return p.No == project; });
  // Enabled projects and sub-projects do not move.
  if (found == projects_.end() || found->Enabled || !found->IsMain()) return;
  // MoveProblem checks the move against the loaded projects; any non-empty text refuses it before
  // anything is written.
  if (const std::string problem = MoveProblem(projects_, project, type, server); !problem.empty()) {
    ShowMessage(this, QStringLiteral("Cannot move."), ShowText(problem), QMessageBox::Critical);
    return;
  }
  const std::string name = found->Name;
  // A repository move is a single synchronous call; only project-server moves copy log stores.
  if (type == kSvrRepository) {
    if (!DbDone(this, controller_.MoveRepositories(project, server))) return;
    AddHistory(StrFormat("Project #%d (%s) repositories are moved to Repository Server #%d (%s)", project,
                         name.c_str(), server, ServerCaptionOf(server).c_str()),
               kGreen);
    Refresh();
    return;
  }
  const auto server_row = [this](int32_t no) {
    const auto it =
        std::find_if(servers_.begin(), servers_.end(), [no](const ServerRow& s) { return s.No == no; });
    return it == servers_.end() ? std::optional<ServerRow>() : std::optional<ServerRow>(*it);
  };
  GroupMove move;
  move.group = found->PNo;
  move.target_server = server;
  const std::optional<ServerRow> source_server = server_row(found->ProjSvrNo);
  const std::optional<ServerRow> target_server = server_row(server);
  if (source_server) move.source_root = find_root_(*source_server);
  // The target is asked for only once the source root is known, so cancelling the first folder
  // question skips the second.
  if (!move.source_root.empty() && target_server) move.target_root = find_root_(*target_server);
  // With either root unknown, or both the same, nothing is copied and the administrator must copy
  // the folder by hand. Example: group 12 names the folder "Container_Logs/12/".
  if (move.source_root.empty() || move.target_root.empty() || move.source_root == move.target_root) {
    move.source_root.clear();
    move.target_root.clear();
    const QString folder =
        QStringLiteral("Container_Logs/") + QString::number(move.group) + QStringLiteral("/");
    const QString text = QStringLiteral(
                             "The log store of this project group cannot be copied from this machine.\n"
                             "Copy the folder\n  %1\nof Project Server #%2 (%3) to the data folder of "
                             "Project Server #%4 (%5) as\n  %1\nbefore the project is enabled again.\n\n"
                             "Move the project to the new server now?")
                             .arg(folder)
                             .arg(found->ProjSvrNo)
                             .arg(ShowText(ServerCaptionOf(found->ProjSvrNo)))
                             .arg(server)
                             .arg(ShowText(ServerCaptionOf(server)));
    if (AskQuestion(this, QStringLiteral("Question"), text) != QMessageBox::Yes) return;
  }
  // The move runs in the background; its callback ends the busy state after reporting the outcome.
  BeginBusy();
  controller_.MoveGroup(move, [this, project, server](const GroupMoveOutcome& outcome) {
    MoveGroupDone(outcome, project, server);
    EndBusy();
  });
}

NewProjectDialog::NewProjectDialog(const std::vector<ServerRow>& servers,
                                   const std::vector<ProjectRow>& groups, int32_t server, int32_t group,
                                   QWidget* parent)
    : QDialog(parent) {
  setObjectName(QStringLiteral("frmNewProject"));
  setWindowTitle(QStringLiteral("New Project"));
  auto* layout = QtChild<QVBoxLayout>(this);
  auto* form = QtChild<QFormLayout>();
  edtProjectName_ = QtChild<QLineEdit>(this);
  edtProjectName_->setObjectName(QStringLiteral("edtProjectName"));
  edtOwner_ = QtChild<QLineEdit>(this);
  edtOwner_->setObjectName(QStringLiteral("edtOwner"));
  edtOwner_->setPlaceholderText(QStringLiteral("the first administrator"));
  cbProjectServer_ = QtChild<QComboBox>(this);
  cbProjectServer_->setObjectName(QStringLiteral("cbProjectServer"));
  for (const ServerRow& row : servers) {
    cbProjectServer_->addItem(
        QStringLiteral("#%1 (%2)").arg(row.No).arg(ShowText(ServerCaption(row.Address, row.Port))), row.No);
    // The proposed server is preselected; when none matches, the combo keeps whatever it made
    // current itself.
    if (row.No == server) cbProjectServer_->setCurrentIndex(cbProjectServer_->count() - 1);
  }
  cbGroup_ = QtChild<QComboBox>(this);
  cbGroup_->setObjectName(QStringLiteral("cbGroup"));
  // The first entry, with data -1, stands for "no group": the new project is a main project.
  cbGroup_->addItem(QStringLiteral("(a main project)"), -1);
  for (const ProjectRow& row : groups) {
    cbGroup_->addItem(ShowText(row.Name), row.No);
    if (row.No == group) cbGroup_->setCurrentIndex(cbGroup_->count() - 1);
  }
  // A sub-project lives on its group's server.
  const auto follow_group = [this] { cbProjectServer_->setEnabled(cbGroup_->currentData().toInt() < 0); };
  connect(cbGroup_, &QComboBox::currentIndexChanged, this, follow_group);
  // Called once so the server combo starts in the right state for the preselected group.
  follow_group();
  form->addRow(QStringLiteral("Name :"), edtProjectName_);
  form->addRow(QStringLiteral("Owner (ID) :"), edtOwner_);
  form->addRow(QStringLiteral("Project Server :"), cbProjectServer_);
  form->addRow(QStringLiteral("Sub-project of :"), cbGroup_);
  layout->addLayout(form);
  QPushButton* ok = AddOkCancel(this, layout);
  // OK accepts only after ProjectNameProblem finds nothing wrong with the trimmed name; Cancel was
  // wired by AddOkCancel.
  connect(ok, &QPushButton::clicked, this, [this] {
    if (const std::string problem = ProjectNameProblem(StoreText(edtProjectName_->text().trimmed()));
        !problem.empty()) {
      ShowMessage(this, QStringLiteral("Error"), ShowText(problem), QMessageBox::Critical);
      return;
    }
    accept();
  });
}

NewProject NewProjectDialog::Value() const {
  NewProject project;
  project.name = StoreText(edtProjectName_->text().trimmed());
  // An empty owner leaves owner_id unset.
  if (const QString owner = edtOwner_->text().trimmed(); !owner.isEmpty())
    project.owner_id = StoreText(owner);
  // A sub-project sets only its group. A main project sets its server only when the server combo
  // has a current entry.
  if (const int group = cbGroup_->currentData().toInt(); group >= 0) {
    project.group = group;
  } else if (cbProjectServer_->currentIndex() >= 0) {
    project.server = cbProjectServer_->currentData().toInt();
  }
  return project;
}

void TfrmServers::MoveGroupDone(const GroupMoveOutcome& outcome, int32_t project, int32_t server) {
  // A failed move shows the problem and leaves the tree as it was, without a Refresh.
  if (!outcome.moved) {
    ShowMessage(this, QStringLiteral("Cannot move."), ShowText(outcome.problem), QMessageBox::Critical);
    return;
  }
  AddHistory(StrFormat("Project #%d (%s) is moved to Project Server #%d (%s)", project,
                       ProjectName(project).c_str(), server, ServerCaptionOf(server).c_str()),
             kPurple);
  // When the old log store folder was kept, its new name is recorded too.
  if (!outcome.backup.empty()) AddHistory("The old log store folder is kept as " + outcome.backup, kPurple);
  Refresh();
}

}  // namespace ksl
