/*
 * The "Project Container Types" dialog edits a catalogue of formula field groups (each with
 * fields, each field with formulas), container types, and global formulas. Reload fetches the
 * groups, the types and the project list through controller_ into catalogue_ and projects_, then
 * rebuilds both trees; the global formulas load separately through GlobalReload and are kept
 * across Reload. Each edit asks for input, stores it through a controller_ call wrapped in Change,
 * reloads, and reselects the node it touched. Most edits also call SetTypesChanged; done()
 * distributes the catalogue while types_changed_ is set. Tree items carry their kind, group name
 * and numbers in item data roles, and CurrentGroupNode and CurrentType read the selection back
 * from them.
 */
#include "console/ui/task_class_dialog.h"

#include <QAction>
#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QSplitter>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "console/core/text_codec.h"
#include "console/ui/db_outcome_box.h"
#include "console/ui/main_window.h"
#include "console/ui/people_common.h"
#include "console/ui/qt_child.h"
#include "console/ui/task_class_editors.h"
#include "shared/config.h"
#include "shared/fileutil.h"
#include "shared/log.h"

namespace ksl {

namespace {

// Item data roles: the node's kind, and for field and formula nodes the field's number, the
// formula's number and the field's name. Group nodes store none of the numbers, so those read back
// as 0.
constexpr int kRoleKind = Qt::UserRole;
constexpr int kRoleName = Qt::UserRole + 1;  // the group's (or type's) name, as stored bytes
constexpr int kRoleField = Qt::UserRole + 2;
constexpr int kRoleFormula = Qt::UserRole + 3;
constexpr int kRoleFieldName = Qt::UserRole + 4;
// The drag format between the two trees; its payload is a group's name bytes.
constexpr const char* kGroupMime = "application/x-kestrelune-field-group";

// Names travel as QByteArray so the stored bytes come back unchanged; ShowText converts them only
// for display. An item without the role gives an empty string.
QVariant Bytes(const std::string& text) { return QByteArray::fromStdString(text); }
std::string BytesOf(const QTreeWidgetItem* item, int role) {
  return item->data(0, role).toByteArray().toStdString();
}

// "name - description", or just the name when there is no description.
QString Caption(const std::string& name, const std::string& description) {
  return description.empty() ? ShowText(name)
                             : ShowText(name) + QStringLiteral(" - ") + ShowText(description);
}

void ShowError(QWidget* parent, const QString& text) {
  ShowMessage(parent, QStringLiteral("Error"), text, QMessageBox::Critical);
}

// The pictures of the two trees, by the indexes the trees use: 6, 8, 10
// and 12 the four data types of a field, an odd index the same greyed for
// a hidden one.
QIcon TreeImage(QWidget* widget, int index) {
  QStyle* style = widget->style();
  const auto greyed = [](const QIcon& icon) { return QIcon(icon.pixmap(16, QIcon::Disabled)); };
  switch (index) {
    case 0:
      return style->standardIcon(QStyle::SP_DirIcon);
    case 1:
      return style->standardIcon(QStyle::SP_FileIcon);
    case 2:
      return style->standardIcon(QStyle::SP_FileDialogContentsView);
    case 3:
      return style->standardIcon(QStyle::SP_FileDialogInfoView);
    case 4:
      return style->standardIcon(QStyle::SP_DriveHDIcon);
    case 5:
      return style->standardIcon(QStyle::SP_DirClosedIcon);
    case 6:
      return style->standardIcon(QStyle::SP_MediaSeekForward);
    case 8:
      return style->standardIcon(QStyle::SP_MediaPlay);
    case 10:
      return style->standardIcon(QStyle::SP_FileDialogListView);
    case 12:
      return style->standardIcon(QStyle::SP_BrowserReload);
    case 14:
      return style->standardIcon(QStyle::SP_FileDialogDetailedView);
    case 7:
    case 9:
    case 11:
    case 13:
    case 15:
      // An odd index takes the icon of the even index below it in its disabled look; e.g. 13 gives
      // 12's icon greyed. Index 14 has no data type, but 15 still greys it for a hidden formula.
      return greyed(TreeImage(widget, index - 1));
    // Any index not listed, 16 for example, gives a null icon.
    default:
      return {};
  }
}

// The group tree: its formula nodes drag as "${group.field.formula}", for
// the global formula editor.
class GroupTree final : public QTreeWidget {
 public:
  // Drag only: items can be dragged out but nothing can be dropped here, so the tree cannot be
  // rearranged.
  explicit GroupTree(QWidget* parent) : QTreeWidget(parent) {
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
  }

 protected:
  // Only the first selected item counts. A kind 0 node puts its name bytes under kGroupMime; a
  // kind 2 node puts the formula reference as text. Any other node yields empty mime data.
  QMimeData* mimeData(const QList<QTreeWidgetItem*>& items) const override {
    auto mime = std::make_unique<QMimeData>();
    if (!items.isEmpty() && items.first()->data(0, kRoleKind).toInt() == 0) {
      mime->setData(QString::fromLatin1(kGroupMime), items.first()->data(0, kRoleName).toByteArray());
    }
    if (!items.isEmpty() && items.first()->data(0, kRoleKind).toInt() == 2) {
      const QTreeWidgetItem* item = items.first();
      // The formula's name is the text before the first " = "; e.g. group "G", field "F", text
      // "Total = a+b" gives "${G.F.Total}".
      const QString formula = item->text(0).section(QStringLiteral(" = "), 0, 0);
      mime->setText(QStringLiteral("${") + ShowText(BytesOf(item, kRoleName)) + QStringLiteral(".") +
                    ShowText(BytesOf(item, kRoleFieldName)) + QStringLiteral(".") + formula +
                    QStringLiteral("}"));
    }
    // The caller of mimeData takes ownership of the returned object.
    return mime.release();
  }
};

// The type tree: a field group dropped on it starts a new type with that
// group.
class TypeTree final : public QTreeWidget {
 public:
  // `on_group` receives the dropped group's name bytes.
  TypeTree(QWidget* parent, std::function<void(const std::string&)> on_group)
      : QTreeWidget(parent), on_group_(std::move(on_group)) {
    setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DropOnly);
  }

 protected:
  // The drop is accepted both on entering and on moving, so the cursor shows it is allowed; data
  // in any other format is refused.
  void dragEnterEvent(QDragEnterEvent* event) override {
    if (event->mimeData()->hasFormat(QString::fromLatin1(kGroupMime))) event->acceptProposedAction();
  }
  void dragMoveEvent(QDragMoveEvent* event) override {
    if (event->mimeData()->hasFormat(QString::fromLatin1(kGroupMime))) event->acceptProposedAction();
  }
  void dropEvent(QDropEvent* event) override {
    if (!event->mimeData()->hasFormat(QString::fromLatin1(kGroupMime))) return;
    event->acceptProposedAction();
    const std::string group = event->mimeData()->data(QString::fromLatin1(kGroupMime)).toStdString();
    // After the drop has ended: the dialog it opens runs its own loop.
    QMetaObject::invokeMethod(
        this, [this, group] { on_group_(group); }, Qt::QueuedConnection);
  }

 private:
  std::function<void(const std::string&)> on_group_;
};

}  // namespace

// Reload copies whatever Globals held before it loads (nothing yet at this point) and keeps them,
// and GlobalReload then fills the global list.
TfrmPrjTaskClassID::TfrmPrjTaskClassID(const TSvrMainConfig& main, QWidget* parent)
    : QDialog(parent), db_(main), controller_(db_, main.data_dir) {
  setObjectName(QStringLiteral("frmPrjTaskClassID"));
  setWindowTitle(QStringLiteral("Project Container Types"));
  db_.SetBusyHandler(WorkingIndicator(this));
  BuildWidgets();
  Reload();
  GlobalReload();
}

std::string TfrmPrjTaskClassID::ClassIdPath() const { return controller_.ClassIdPath(); }

// Three panes side by side in a splitter: field groups, container types, and global formulas.
void TfrmPrjTaskClassID::BuildWidgets() {
  auto* layout = QtChild<QVBoxLayout>(this);
  auto* splitter = QtChild<QSplitter>(this);
  layout->addWidget(splitter, 1);

  // Field groups.
  auto* left = QtChild<QWidget>(splitter);
  auto* left_layout = QtChild<QVBoxLayout>(left);
  left_layout->addWidget(QtChild<QLabel>(QStringLiteral("Field Groups"), left));
  tvFieldGroups_ = QtChild<GroupTree>(left);
  tvFieldGroups_->setObjectName(QStringLiteral("tvFieldGroups"));
  tvFieldGroups_->setHeaderHidden(true);
  tvFieldGroups_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  tvFieldGroups_->setContextMenuPolicy(Qt::CustomContextMenu);
  left_layout->addWidget(tvFieldGroups_, 1);
  auto* left_buttons = QtChild<QHBoxLayout>();
  // The three buttons sit in a row below the group tree; Distribute's button is kept only for its
  // connection further down.
  btnNewGroup_ = MakeButton(left, left_buttons, "btnNewGroup", QStringLiteral("New Group"));
  btnReload_ = MakeButton(left, left_buttons, "btnReload", QStringLiteral("Reload"));
  QPushButton* distribute = MakeButton(left, left_buttons, "btnDistribute", QStringLiteral("Distribute"));
  left_layout->addLayout(left_buttons);

  popGroups_ = QtChild<QMenu>(this);
  connect(MakeAction(popGroups_, "mnuProperties", QStringLiteral("Properties")), &QAction::triggered, this,
          &TfrmPrjTaskClassID::Properties);
  popGroups_->addSeparator();
  connect(MakeAction(popGroups_, "mnuNewGroup", QStringLiteral("New Group")), &QAction::triggered, this,
          &TfrmPrjTaskClassID::NewGroup);
  actDeleteGroup_ = MakeAction(popGroups_, "mnuDeleteGroup", QStringLiteral("Delete Group"));
  connect(actDeleteGroup_, &QAction::triggered, this, &TfrmPrjTaskClassID::DeleteGroups);
  popGroups_->addSeparator();
  actNewField_ = MakeAction(popGroups_, "mnuNewField", QStringLiteral("New Field"));
  connect(actNewField_, &QAction::triggered, this, &TfrmPrjTaskClassID::NewField);
  actDeleteField_ = MakeAction(popGroups_, "mnuDeleteField", QStringLiteral("Delete Field"));
  connect(actDeleteField_, &QAction::triggered, this, &TfrmPrjTaskClassID::DeleteField);
  popGroups_->addSeparator();
  actNewFormula_ = MakeAction(popGroups_, "mnuNewFormula", QStringLiteral("New Formula"));
  connect(actNewFormula_, &QAction::triggered, this, &TfrmPrjTaskClassID::NewFormula);
  actDeleteFormula_ = MakeAction(popGroups_, "mnuDeleteFormula", QStringLiteral("Delete Formula"));
  connect(actDeleteFormula_, &QAction::triggered, this, &TfrmPrjTaskClassID::DeleteFormula);
  popGroups_->addSeparator();
  connect(MakeAction(popGroups_, "mnuFindTypes", QStringLiteral("Find related container types")),
          &QAction::triggered, this, &TfrmPrjTaskClassID::FindRelatedTypes);
  connect(MakeAction(popGroups_, "mnuReload", QStringLiteral("Reload")), &QAction::triggered, this,
          &TfrmPrjTaskClassID::Reload);
  // A right-click first makes the clicked item current so the menu acts on it; clicking empty
  // space leaves the current item unchanged. The actions are enabled for the current node's kind
  // before the menu opens.
  connect(tvFieldGroups_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    if (QTreeWidgetItem* item = tvFieldGroups_->itemAt(at)) tvFieldGroups_->setCurrentItem(item);
    UpdateGroupMenu();
    popGroups_->popup(tvFieldGroups_->viewport()->mapToGlobal(at));
  });
  connect(tvFieldGroups_, &QTreeWidget::itemDoubleClicked, this, &TfrmPrjTaskClassID::Properties);

  // Types.
  auto* middle = QtChild<QWidget>(splitter);
  auto* middle_layout = QtChild<QVBoxLayout>(middle);
  middle_layout->addWidget(QtChild<QLabel>(QStringLiteral("Container Types"), middle));
  // A field group dropped on the type tree opens the new-type dialog with that group preselected.
  tvClassID_ = QtChild<TypeTree>(middle, [this](const std::string& group) { NewType(group); });
  tvClassID_->setObjectName(QStringLiteral("tvClassID"));
  tvClassID_->setHeaderHidden(true);
  tvClassID_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  tvClassID_->setContextMenuPolicy(Qt::CustomContextMenu);
  middle_layout->addWidget(tvClassID_, 1);
  auto* middle_buttons = QtChild<QHBoxLayout>();
  btnNewType_ = MakeButton(middle, middle_buttons, "btnNewType", QStringLiteral("New Type"));
  middle_buttons->addStretch(1);
  middle_layout->addLayout(middle_buttons);
  popTypes_ = QtChild<QMenu>(this);
  connect(MakeAction(popTypes_, "mnuNewType", QStringLiteral("New Type")), &QAction::triggered, this,
          [this] { NewType(); });
  actModifyType_ = MakeAction(popTypes_, "mnuModifyType", QStringLiteral("Modify Type"));
  connect(actModifyType_, &QAction::triggered, this, &TfrmPrjTaskClassID::ModifyType);
  actDeleteType_ = MakeAction(popTypes_, "mnuDeleteType", QStringLiteral("Delete Type"));
  connect(actDeleteType_, &QAction::triggered, this, &TfrmPrjTaskClassID::DeleteTypes);
  actFindFieldGroup_ = MakeAction(popTypes_, "mnuFindFieldGroup", QStringLiteral("Find Field Group"));
  connect(actFindFieldGroup_, &QAction::triggered, this, &TfrmPrjTaskClassID::FindFieldGroup);
  // Modify and Delete need a selected type; Find Field Group also needs that type to name a group.
  connect(tvClassID_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    if (QTreeWidgetItem* item = tvClassID_->itemAt(at)) tvClassID_->setCurrentItem(item);
    const std::optional<std::string> type = CurrentType();
    actModifyType_->setEnabled(type.has_value());
    actDeleteType_->setEnabled(type.has_value());
    const TTaskClassID* found = type ? catalogue_.FindType(*type) : nullptr;
    actFindFieldGroup_->setEnabled(found != nullptr && !found->FieldGroup.empty());
    popTypes_->popup(tvClassID_->viewport()->mapToGlobal(at));
  });
  // Only a type's group child matches: top-level type nodes and their other children carry
  // kTypeItem. It jumps to that group in the left tree, expanded.
  connect(tvClassID_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
    if (item->data(0, kRoleKind).toInt() == kGroupItem && item->parent() != nullptr) {
      SelectGroupNode(BytesOf(item, kRoleName), 0, 0, true);
    }
  });

  // Global formulas.
  auto* right = QtChild<QWidget>(splitter);
  auto* right_layout = QtChild<QVBoxLayout>(right);
  right_layout->addWidget(QtChild<QLabel>(QStringLiteral("Global Formulas"), right));
  // The right pane swaps between this list panel and the edit panel below; only one is shown at a
  // time.
  pnlGlobalList_ = QtChild<QWidget>(right);
  auto* list_layout = QtChild<QVBoxLayout>(pnlGlobalList_);
  list_layout->setContentsMargins(0, 0, 0, 0);
  lvGlobal_ = QtChild<QTreeWidget>(pnlGlobalList_);
  lvGlobal_->setObjectName(QStringLiteral("lvGlobal"));
  lvGlobal_->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Formula")});
  lvGlobal_->setRootIsDecorated(false);
  lvGlobal_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_layout->addWidget(lvGlobal_, 1);
  auto* global_buttons = QtChild<QHBoxLayout>();
  connect(MakeButton(pnlGlobalList_, global_buttons, "btnGlobalAdd", QStringLiteral("Add New")),
          &QPushButton::clicked, this, &TfrmPrjTaskClassID::GlobalAddNew);
  connect(MakeButton(pnlGlobalList_, global_buttons, "btnGlobalProperties", QStringLiteral("Properties")),
          &QPushButton::clicked, this, &TfrmPrjTaskClassID::GlobalProperties);
  connect(MakeButton(pnlGlobalList_, global_buttons, "btnGlobalDelete", QStringLiteral("Delete")),
          &QPushButton::clicked, this, &TfrmPrjTaskClassID::GlobalDelete);
  connect(MakeButton(pnlGlobalList_, global_buttons, "btnGlobalReload", QStringLiteral("Reload")),
          &QPushButton::clicked, this, &TfrmPrjTaskClassID::GlobalReload);
  list_layout->addLayout(global_buttons);
  connect(lvGlobal_, &QTreeWidget::itemDoubleClicked, this, &TfrmPrjTaskClassID::GlobalProperties);
  right_layout->addWidget(pnlGlobalList_, 1);

  // Hidden until Add New or Properties opens it; GlobalCancel swaps back to the list.
  pnlGlobalEdit_ = QtChild<QWidget>(right);
  auto* edit_layout = QtChild<QVBoxLayout>(pnlGlobalEdit_);
  edit_layout->setContentsMargins(0, 0, 0, 0);
  edit_layout->addWidget(QtChild<QLabel>(QStringLiteral("Name:"), pnlGlobalEdit_));
  edtGlobalName_ = QtChild<QLineEdit>(pnlGlobalEdit_);
  edtGlobalName_->setObjectName(QStringLiteral("edtGlobalName"));
  edtGlobalName_->setMaxLength(255);
  edit_layout->addWidget(edtGlobalName_);
  edit_layout->addWidget(QtChild<QLabel>(QStringLiteral("Formula : "), pnlGlobalEdit_));
  edtGlobalFormula_ = QtChild<FormulaLineEdit>(pnlGlobalEdit_);
  edtGlobalFormula_->setObjectName(QStringLiteral("edtGlobalFormula"));
  edit_layout->addWidget(edtGlobalFormula_);
  auto* legend = QtChild<QLabel>(FormulaLegendText(), pnlGlobalEdit_);
  legend->setWordWrap(true);
  edit_layout->addWidget(legend, 1);
  auto* edit_buttons = QtChild<QHBoxLayout>();
  edit_buttons->addStretch(1);
  connect(MakeButton(pnlGlobalEdit_, edit_buttons, "btnGlobalOK", QStringLiteral("OK")),
          &QPushButton::clicked, this, &TfrmPrjTaskClassID::GlobalOk);
  connect(MakeButton(pnlGlobalEdit_, edit_buttons, "btnGlobalCancel", QStringLiteral("Cancel")),
          &QPushButton::clicked, this, &TfrmPrjTaskClassID::GlobalCancel);
  edit_layout->addLayout(edit_buttons);
  right_layout->addWidget(pnlGlobalEdit_, 1);
  pnlGlobalEdit_->hide();

  connect(btnNewGroup_, &QPushButton::clicked, this, &TfrmPrjTaskClassID::NewGroup);
  connect(btnReload_, &QPushButton::clicked, this, &TfrmPrjTaskClassID::Reload);
  // Distribute reports its own failure, so a message is shown here only on success.
  connect(distribute, &QPushButton::clicked, this, [this] {
    if (Distribute()) {
      ShowMessage(this, QStringLiteral("Information"), QStringLiteral("Classid.dat is distributed."),
                  QMessageBox::Information);
    }
  });
  connect(btnNewType_, &QPushButton::clicked, this, [this] { NewType(); });
  auto* bottom = QtChild<QHBoxLayout>();
  bottom->addStretch(1);
  // Close goes through accept and so through done(), which distributes pending type changes first.
  connect(MakeButton(this, bottom, "btnClose", QStringLiteral("Close")), &QPushButton::clicked, this,
          &QDialog::accept);
  layout->addLayout(bottom);
  resize(1100, 600);
}

// ---------------------------------------------------------------- loading

void TfrmPrjTaskClassID::Reload() {
  // The three buttons stay disabled while loading and are re-enabled afterwards, whether or not
  // the load succeeded.
  btnNewGroup_->setEnabled(false);
  btnNewType_->setEnabled(false);
  btnReload_->setEnabled(false);
  const TFormulaTexts globals = catalogue_.Globals;
  DbValue<CatalogueSnapshot> loaded = controller_.Load();
  // On a failed load, catalogue_ and projects_ keep their previous contents and the trees are
  // rebuilt from those.
  if (DbDone(this, loaded)) {
    projects_ = std::move(loaded.value.projects);
    catalogue_ = std::move(loaded.value.load.catalogue);
    // The global formulas have their own reload.
    catalogue_.Globals = globals;
    // A load can succeed and still report a problem; the catalogue is taken anyway and the problem
    // is shown.
    if (!loaded.value.load.problem.empty()) ShowError(this, ShowText(loaded.value.load.problem));
  }
  RebuildGroupTree();
  RebuildTypeTree();
  btnNewGroup_->setEnabled(true);
  btnNewType_->setEnabled(true);
  btnReload_->setEnabled(true);
}

// Three levels: group, field, formula. Every item carries its group's name. Fields and formulas
// also carry the field's number, and formulas carry the field's name and their own number, which
// the drag text needs.
void TfrmPrjTaskClassID::RebuildGroupTree() {
  tvFieldGroups_->clear();
  for (const TFormulaFieldGroup& group : catalogue_.Groups) {
    auto* group_item = QtChild<QTreeWidgetItem>(tvFieldGroups_);
    group_item->setText(0, Caption(group.Name, group.Description));
    group_item->setIcon(0, TreeImage(this, 0));
    group_item->setData(0, kRoleKind, kGroupItem);
    group_item->setData(0, kRoleName, Bytes(group.Name));
    for (const TFormulaField& field : group.Fields) {
      auto* field_item = QtChild<QTreeWidgetItem>(group_item);
      // A calculated field shows as "name = formula", a plain field as its name only.
      field_item->setText(0, field.IsCalculation() ? ShowText(field.FieldName) + QStringLiteral(" = ") +
                                                         ShowText(field.CalcFormula)
                                                   : ShowText(field.FieldName));
      // Image 6 + 2 × data type, plus 1 when hidden, with the type capped at 3; e.g. type 1 hidden
      // gives 9, and type 7 shown gives 12.
      field_item->setIcon(0,
                          TreeImage(this, 6 + 2 * std::min<int>(field.DataType, 3) + (field.Hidden ? 1 : 0)));
      field_item->setData(0, kRoleKind, kFieldItem);
      field_item->setData(0, kRoleName, Bytes(group.Name));
      field_item->setData(0, kRoleField, field.No);
      for (const TFormulaText& formula : field.Formulas) {
        auto* formula_item = QtChild<QTreeWidgetItem>(field_item);
        formula_item->setText(0, ShowText(formula.Name) + QStringLiteral(" = ") + ShowText(formula.Formula));
        formula_item->setIcon(0, TreeImage(this, formula.Hidden ? 15 : 14));
        formula_item->setData(0, kRoleKind, kFormulaItem);
        formula_item->setData(0, kRoleName, Bytes(group.Name));
        formula_item->setData(0, kRoleField, field.No);
        formula_item->setData(0, kRoleFieldName, Bytes(field.FieldName));
        formula_item->setData(0, kRoleFormula, formula.No);
      }
    }
  }
}

// Each type is a top-level node. Under it come its file extension, its field group, and then
// either "All Projects" or a "Project" node listing its projects.
void TfrmPrjTaskClassID::RebuildTypeTree() {
  tvClassID_->clear();
  for (const TTaskClassID& type : catalogue_.Types) {
    auto* type_item = QtChild<QTreeWidgetItem>(tvClassID_);
    type_item->setText(0, Caption(type.Name, type.Description));
    // Image 1 for a type without a field group, 2 for one with a group.
    type_item->setIcon(0, TreeImage(this, type.FieldGroup.empty() ? 1 : 2));
    type_item->setData(0, kRoleKind, kTypeItem);
    type_item->setData(0, kRoleName, Bytes(type.Name));
    // Each child except the group child carries the type's name. CurrentType climbs to the root
    // anyway, so any child resolves to its type.
    const auto child = [&](const QString& text, int image, int kind, const std::string& name) {
      auto* item = QtChild<QTreeWidgetItem>(type_item);
      item->setText(0, text);
      item->setIcon(0, TreeImage(this, image));
      item->setData(0, kRoleKind, kind);
      item->setData(0, kRoleName, Bytes(name));
      return item;
    };
    if (!type.FileExt.empty()) child(ShowText(type.FileExt), 3, kTypeItem, type.Name);
    // The group child carries the group's name and kGroupItem, which the double-click handler uses
    // to find the group.
    if (!type.FieldGroup.empty()) child(ShowText(type.FieldGroup), 0, kGroupItem, type.FieldGroup);
    if (type.AllProjects) {
      child(QStringLiteral("All Projects"), 4, kTypeItem, type.Name);
      continue;
    }
    QTreeWidgetItem* projects = nullptr;
    // Project numbers missing from projects_ are skipped. The "Project" node is created only at
    // the first match, so a type whose numbers all miss shows none.
    for (const int32_t no : type.PrjNos) {
      const auto found =
          std::find_if(projects_.begin(), projects_.end(), [no](const PrjItem& p) { return p.No == no; });
      if (found == projects_.end()) continue;
      if (projects == nullptr) projects = child(QStringLiteral("Project"), 4, kTypeItem, type.Name);
      auto* item = QtChild<QTreeWidgetItem>(projects);
      item->setText(0, ShowText(found->Name));
      item->setIcon(0, TreeImage(this, 5));
      item->setData(0, kRoleKind, kTypeItem);
      item->setData(0, kRoleName, Bytes(type.Name));
    }
  }
}

void TfrmPrjTaskClassID::UpdateGroupMenu() {
  const std::optional<Selected> node = CurrentGroupNode();
  // With no selection the kind is -1 and all five actions are disabled. New Field works on a group
  // or a field node; New Formula works on a field or a formula node.
  const int kind = node ? node->kind : -1;
  actNewField_->setEnabled(kind == kGroupItem || kind == kFieldItem);
  actDeleteGroup_->setEnabled(kind == kGroupItem);
  actDeleteField_->setEnabled(kind == kFieldItem);
  actNewFormula_->setEnabled(kind == kFieldItem || kind == kFormulaItem);
  actDeleteFormula_->setEnabled(kind == kFormulaItem);
}

std::optional<TfrmPrjTaskClassID::Selected> TfrmPrjTaskClassID::CurrentGroupNode() const {
  const QTreeWidgetItem* item = tvFieldGroups_->currentItem();
  // The current item can stay set after the selection is cleared, so it must also be selected to
  // count.
  if (item == nullptr || !item->isSelected()) return std::nullopt;
  Selected selected;
  selected.kind = static_cast<ItemKind>(item->data(0, kRoleKind).toInt());
  selected.group = BytesOf(item, kRoleName);
  selected.field = item->data(0, kRoleField).toInt();
  selected.formula = item->data(0, kRoleFormula).toInt();
  return selected;
}

std::optional<std::string> TfrmPrjTaskClassID::CurrentType() const {
  const QTreeWidgetItem* item = tvClassID_->currentItem();
  if (item == nullptr || !item->isSelected()) return std::nullopt;
  while (item->parent() != nullptr) item = item->parent();
  return BytesOf(item, kRoleName);
}

// Field 0 selects the group itself, and formula 0 selects the field; e.g. ("G", 5, 0) expands G
// and selects its field 5. An unknown field leaves the group selected; an unknown group leaves
// nothing selected.
void TfrmPrjTaskClassID::SelectGroupNode(const std::string& group, int32_t field, int32_t formula,
                                         bool expand) {
  tvFieldGroups_->clearSelection();
  for (int g = 0; g < tvFieldGroups_->topLevelItemCount(); ++g) {
    QTreeWidgetItem* item = tvFieldGroups_->topLevelItem(g);
    if (BytesOf(item, kRoleName) != group) continue;
    for (int f = 0; field != 0 && f < item->childCount(); ++f) {
      QTreeWidgetItem* field_item = item->child(f);
      if (field_item->data(0, kRoleField).toInt() != field) continue;
      item->setExpanded(true);
      item = field_item;
      for (int x = 0; formula != 0 && x < field_item->childCount(); ++x) {
        if (field_item->child(x)->data(0, kRoleFormula).toInt() == formula) {
          field_item->setExpanded(true);
          item = field_item->child(x);
        }
      }
    }
    tvFieldGroups_->setCurrentItem(item);
    item->setSelected(true);
    if (expand) item->setExpanded(true);
    tvFieldGroups_->setFocus();
    return;
  }
}

// Selects and expands each top-level type with that name, without clearing any earlier selection.
void TfrmPrjTaskClassID::SelectType(const std::string& name) {
  for (int i = 0; i < tvClassID_->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = tvClassID_->topLevelItem(i);
    if (BytesOf(item, kRoleName) != name) continue;
    tvClassID_->setCurrentItem(item);
    item->setSelected(true);
    item->setExpanded(true);
  }
}

// The log line goes to WriteLogNoThrow at the kLogMid level.
void TfrmPrjTaskClassID::Changed(const std::string& log_line) { WriteLogNoThrow(log_line, kLogMid); }

// ---------------------------------------------------------------- groups

void TfrmPrjTaskClassID::NewGroup() {
  // Starts with an empty name and description.
  TfrmFieldGroup dialog({}, {}, this);
  if (dialog.exec() != QDialog::Accepted) return;
  const std::string name = dialog.Name();
  // The duplicate check runs against catalogue_ as last loaded.
  if (catalogue_.FindGroup(name) != nullptr) {
    ShowError(this, QStringLiteral("Same name already exists"));
    return;
  }
  // When Change reports failure, the trees and selection stay as they were.
  if (!Change(controller_.AddGroup(name, dialog.Description()), "Add New Formula Field Group :" + name)) {
    return;
  }
  Reload();
  SelectGroupNode(name);
  SetTypesChanged();
}

// Dispatches on the node's kind: a field opens EditField, a formula opens EditFormula, and a group
// opens the group dialog.
void TfrmPrjTaskClassID::Properties() {
  const std::optional<Selected> node = CurrentGroupNode();
  if (!node) {
    ShowError(this, QStringLiteral("Please select item"));
    return;
  }
  const TFormulaFieldGroup* group = catalogue_.FindGroup(node->group);
  if (group == nullptr) return;
  if (node->kind == kFieldItem) {
    EditField(group->Name, group->FindField(node->field));
    return;
  }
  if (node->kind == kFormulaItem) {
    const TFormulaField* field = group->FindField(node->field);
    if (field == nullptr) return;
    for (const TFormulaText& formula : field->Formulas) {
      if (formula.No == node->formula) EditFormula(group->Name, field->No, &formula);
    }
    return;
  }
  // Copied before the dialog runs because Reload replaces catalogue_, and ChangeGroup needs the
  // old name to find the stored group when it is renamed.
  const std::string old_name = group->Name;
  TfrmFieldGroup dialog(group->Name, group->Description, this);
  if (dialog.exec() != QDialog::Accepted) return;
  const std::string name = dialog.Name();
  // The clash check runs only when the name changed, so keeping the same name passes.
  if (name != old_name && catalogue_.FindGroup(name) != nullptr) {
    ShowError(this, QStringLiteral("Same name already exists"));
    return;
  }
  if (!Change(controller_.ChangeGroup(old_name, name, dialog.Description()),
              "Modify Formula Field Group :" + name)) {
    return;
  }
  Reload();
  SelectGroupNode(name);
  SetTypesChanged();
}

void TfrmPrjTaskClassID::DeleteGroups() {
  std::vector<std::string> names;
  // Only top-level (group) nodes are collected; selected fields and formulas are ignored.
  for (const QTreeWidgetItem* item : tvFieldGroups_->selectedItems()) {
    if (item->parent() == nullptr) names.push_back(BytesOf(item, kRoleName));
  }
  if (names.empty()) {
    ShowError(this, QStringLiteral("Please select item"));
    return;
  }
  if (AskQuestion(
          this, QStringLiteral("Question"),
          QStringLiteral("You will lose container's formula field values.\r\nWould you like to delete?"),
          QMessageBox::Ok | QMessageBox::Cancel) != QMessageBox::Ok) {
    return;
  }
  // Stops at the first failed delete. Groups already deleted stay deleted, and Reload runs in any
  // case so the tree shows what is left.
  for (const std::string& name : names) {
    if (!Change(controller_.DeleteGroup(name), "Delete Formula Field Group #" + name)) break;
    SetTypesChanged();
  }
  Reload();
}

// ---------------------------------------------------------------- fields

void TfrmPrjTaskClassID::EditField(const std::string& group_name, const TFormulaField* existing) {
  const TFormulaFieldGroup* group = catalogue_.FindGroup(group_name);
  if (group == nullptr) return;
  // The names of the group's other fields; an edited field is left out so its unchanged name is
  // not a clash. The same list is passed twice.
  std::vector<std::string> siblings;
  for (const TFormulaField& field : group->Fields) {
    if (existing == nullptr || field.No != existing->No) siblings.push_back(field.FieldName);
  }
  const TFormulaField start = existing != nullptr ? *existing : TFormulaField{};
  const TTaskClassIDFileBase& catalogue = catalogue_;
  // The validator runs FormulaProblem against the loaded catalogue while the dialog is open. It
  // captures `catalogue` and `start` by reference; both outlive exec().
  TfrmFormulaField dialog(
      TfrmFormulaField::Mode::kField, start, {}, siblings, siblings,
      [&catalogue, group_name, &start](const std::string& name, const std::string& text, bool calculation) {
        FormulaEdit edit;
        edit.kind = FormulaEdit::Kind::kField;
        edit.group = group_name;
        edit.field_no = start.No;
        edit.name = name;
        edit.text = text;
        edit.calculation = calculation;
        return FormulaProblem(catalogue, edit);
      },
      this);
  if (dialog.exec() != QDialog::Accepted) return;
  TFormulaField field = dialog.Field();
  const std::string line = group_name + "." + field.FieldName;
  if (existing == nullptr) {
    const DbValue<int32_t> added = controller_.AddField(group_name, field);
    if (!Change(added, "Add Field :" + line)) return;
    // A new field takes the number the store assigned, so SelectGroupNode can find it after
    // Reload.
    field.No = added.value;
  } else if (!Change(controller_.ChangeField(group_name, field), "Modify Field :" + line)) {
    return;
  }
  Reload();
  SelectGroupNode(group_name, field.No);
}

void TfrmPrjTaskClassID::NewField() {
  // Any node kind works: field and formula nodes carry their group's name, so the field is added
  // to that group.
  const std::optional<Selected> node = CurrentGroupNode();
  if (!node) {
    ShowError(this, QStringLiteral("Please select item"));
    return;
  }
  EditField(node->group, nullptr);
}

void TfrmPrjTaskClassID::DeleteField() {
  const std::optional<Selected> node = CurrentGroupNode();
  if (!node || node->kind != kFieldItem) {
    ShowError(this, QStringLiteral("Please select item"));
    return;
  }
  if (AskQuestion(
          this, QStringLiteral("Question"),
          QStringLiteral("You will lose container's formula field values.\r\nWould you like to continue?")) !=
      QMessageBox::Yes) {
    return;
  }
  // The log line names the field by its number, e.g. "G.#5".
  if (!Change(controller_.DeleteField(node->group, node->field),
              "Delete Formula Field :" + node->group + ".#" + std::to_string(node->field))) {
    return;
  }
  SetTypesChanged();
  Reload();
  // The group is reselected and expanded, since the deleted field's node is gone.
  SelectGroupNode(node->group, 0, 0, true);
}

// ---------------------------------------------------------------- formulas

void TfrmPrjTaskClassID::EditFormula(const std::string& group_name, int32_t field_no,
                                     const TFormulaText* existing) {
  // Both the group and the field must still be in the loaded catalogue, or nothing opens.
  const TFormulaFieldGroup* group = catalogue_.FindGroup(group_name);
  const TFormulaField* field = group != nullptr ? group->FindField(field_no) : nullptr;
  if (field == nullptr) return;
  std::vector<std::string> siblings;
  for (const TFormulaText& formula : field->Formulas) {
    if (existing == nullptr || formula.No != existing->No) siblings.push_back(formula.Name);
  }
  const TFormulaText start = existing != nullptr ? *existing : TFormulaText{};
  const TTaskClassIDFileBase& catalogue = catalogue_;
  TfrmFormulaField dialog(
      TfrmFormulaField::Mode::kFormula, *field, start, siblings, siblings,
      [&catalogue, group_name, field_no, &start](const std::string& name, const std::string& text, bool) {
        FormulaEdit edit;
        edit.kind = FormulaEdit::Kind::kFormula;
        edit.group = group_name;
        edit.field_no = field_no;
        edit.formula_no = start.No;
        edit.name = name;
        edit.text = text;
        return FormulaProblem(catalogue, edit);
      },
      this);
  if (dialog.exec() != QDialog::Accepted) return;
  TFormulaText formula = dialog.Formula();
  // e.g. group "G", field 5 gives "G.#5." before the formula's name.
  const std::string prefix = group_name + ".#" + std::to_string(field_no) + ".";
  if (existing == nullptr) {
    const DbValue<int32_t> added = controller_.AddFormula(group_name, field_no, formula);
    if (!Change(added, "Add Formula :" + prefix + formula.Name)) return;
    formula.No = added.value;
  } else if (!Change(controller_.ChangeFormula(group_name, field_no, formula),
                     "Modify Formula :" + prefix + formula.Name)) {
    return;
  }
  Reload();
  SelectGroupNode(group_name, field_no, formula.No);
}

void TfrmPrjTaskClassID::NewFormula() {
  const std::optional<Selected> node = CurrentGroupNode();
  // Group nodes are refused; field and formula nodes both carry the field's number, so the formula
  // is added to that field.
  if (!node || node->kind == kGroupItem) {
    ShowError(this, QStringLiteral("Please select item"));
    return;
  }
  EditFormula(node->group, node->field, nullptr);
}

void TfrmPrjTaskClassID::DeleteFormula() {
  const std::optional<Selected> node = CurrentGroupNode();
  if (!node || node->kind != kFormulaItem) {
    ShowError(this, QStringLiteral("Please select item"));
    return;
  }
  if (AskQuestion(this, QStringLiteral("Question"), QStringLiteral("Would you like to delete?"),
                  QMessageBox::Ok | QMessageBox::Cancel) != QMessageBox::Ok) {
    return;
  }
  if (!Change(controller_.DeleteFormula(node->group, node->field, node->formula),
              "Delete Formula :" + node->group + ".#" + std::to_string(node->field) + ".#" +
                  std::to_string(node->formula))) {
    return;
  }
  SetTypesChanged();
  Reload();
  // The formula's field is reselected and expanded.
  SelectGroupNode(node->group, node->field, 0, true);
}

// Works from any node kind. It selects and expands the types whose field group is the node's
// group; with no match, the type tree ends up with nothing selected.
void TfrmPrjTaskClassID::FindRelatedTypes() {
  const std::optional<Selected> node = CurrentGroupNode();
  if (!node) {
    ShowError(this, QStringLiteral("Please select item"));
    return;
  }
  tvClassID_->clearSelection();
  for (int i = 0; i < tvClassID_->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = tvClassID_->topLevelItem(i);
    const TTaskClassID* type = catalogue_.FindType(BytesOf(item, kRoleName));
    if (type == nullptr || type->FieldGroup != node->group) continue;
    item->setSelected(true);
    item->setExpanded(true);
  }
}

// ---------------------------------------------------------------- types

void TfrmPrjTaskClassID::NewType(const std::string& preselected_group) {
  // `preselected_group` comes from a group drop; the button and the menu pass none.
  TTaskClassID start;
  start.FieldGroup = preselected_group;
  TfrmClassIDProperty dialog(start, catalogue_.Groups, projects_, this);
  if (dialog.exec() != QDialog::Accepted) return;
  const TTaskClassID type = dialog.Value();
  if (catalogue_.FindType(type.Name) != nullptr) {
    ShowError(this, QStringLiteral("Same name already exists"));
    return;
  }
  if (!Change(controller_.AddType(type), "Add New Container Identification :" + type.Name)) {
    return;
  }
  Reload();
  SelectType(type.Name);
  SetTypesChanged();
}

void TfrmPrjTaskClassID::ModifyType() {
  const std::optional<std::string> current = CurrentType();
  const TTaskClassID* found = current ? catalogue_.FindType(*current) : nullptr;
  if (found == nullptr) {
    ShowError(this, QStringLiteral("Please select item"));
    return;
  }
  // Copied because Reload replaces catalogue_ and the pointer would then dangle; the old name is
  // also needed to find the stored type.
  const TTaskClassID old = *found;
  TfrmClassIDProperty dialog(old, catalogue_.Groups, projects_, this);
  if (dialog.exec() != QDialog::Accepted) return;
  const TTaskClassID type = dialog.Value();
  if (type.Name != old.Name && catalogue_.FindType(type.Name) != nullptr) {
    ShowError(this, QStringLiteral("Same name already exists"));
    return;
  }
  // The question is asked only when a type that had a group switches to another or to none;
  // gaining a group first asks nothing. `group_changed` goes to ChangeType either way.
  const bool group_changed = type.FieldGroup != old.FieldGroup;
  if (group_changed && !old.FieldGroup.empty() &&
      AskQuestion(
          this, QStringLiteral("Question"),
          QStringLiteral("You will lose container's formula field values.\r\nWould you like to continue?")) !=
          QMessageBox::Yes) {
    return;
  }
  if (!Change(controller_.ChangeType(old.Name, type, group_changed),
              "Modify Container Identification :" + type.Name)) {
    return;
  }
  Reload();
  SelectType(type.Name);
  SetTypesChanged();
}

void TfrmPrjTaskClassID::DeleteTypes() {
  std::vector<std::string> names;
  // Only top-level type nodes are collected; selected child nodes are ignored.
  for (const QTreeWidgetItem* item : tvClassID_->selectedItems()) {
    if (item->parent() == nullptr) names.push_back(BytesOf(item, kRoleName));
  }
  if (names.empty()) {
    ShowError(this, QStringLiteral("Please select item"));
    return;
  }
  if (AskQuestion(this, QStringLiteral("Question"), QStringLiteral("Would you like to delete?"),
                  QMessageBox::Ok | QMessageBox::Cancel) != QMessageBox::Ok) {
    return;
  }
  // Stops at the first failed delete, with earlier deletes kept; Reload then shows what remains.
  for (const std::string& name : names) {
    if (!Change(controller_.DeleteType(name), "Delete Container Identification #" + name)) {
      break;
    }
    SetTypesChanged();
  }
  Reload();
}

void TfrmPrjTaskClassID::FindFieldGroup() {
  const std::optional<std::string> current = CurrentType();
  const TTaskClassID* type = current ? catalogue_.FindType(*current) : nullptr;
  // Nothing happens when no type is selected or the type has no field group.
  if (type == nullptr || type->FieldGroup.empty()) return;
  SelectGroupNode(type->FieldGroup, 0, 0, true);
}

// ---------------------------------------------------------------- distributing

bool TfrmPrjTaskClassID::Distribute() {
  // On failure types_changed_ stays set, so done() tries again when the dialog closes.
  const Distribution distribution = controller_.Distribute();
  if (!distribution.Written()) {
    ShowError(this, ShowText(distribution.problem));
    return false;
  }
  types_changed_ = false;
  return true;
}

// Both accept (the Close button) and reject reach this point.
void TfrmPrjTaskClassID::done(int result) {
  // A catalogue that cannot be distributed is said so; the administrator may
  // stay to mend it.
  if (types_changed_ && !Distribute() &&
      AskQuestion(this, QStringLiteral("Question"),
                  QStringLiteral("Classid.dat is not distributed.\nClose anyway?")) != QMessageBox::Yes) {
    // Returning without calling QDialog::done keeps the dialog open.
    return;
  }
  QDialog::done(result);
}

// ---------------------------------------------------------------- global formulas

void TfrmPrjTaskClassID::RebuildGlobalList() {
  lvGlobal_->clear();
  for (const TFormulaText& formula : catalogue_.Globals) {
    auto* item = QtChild<QTreeWidgetItem>(lvGlobal_);
    item->setText(0, ShowText(formula.Name));
    item->setText(1, ShowText(formula.Formula));
    // The formula's number sits in column 0's data, where Properties, OK and Delete read it back.
    item->setData(0, kRoleFormula, formula.No);
  }
}

void TfrmPrjTaskClassID::GlobalReload() {
  DbValue<TFormulaTexts> globals = controller_.ReadGlobals();
  // A failed read keeps the previous globals, and the list is rebuilt from them.
  if (DbDone(this, globals)) catalogue_.Globals = std::move(globals.value);
  RebuildGlobalList();
}

void TfrmPrjTaskClassID::GlobalAddNew() {
  // editing_global_ 0 means a new formula and nullopt means the editor is closed. GlobalOk adds
  // the formula when the number is 0.
  editing_global_ = 0;
  edtGlobalName_->clear();
  edtGlobalFormula_->clear();
  pnlGlobalList_->hide();
  pnlGlobalEdit_->show();
  edtGlobalName_->setFocus();
}

void TfrmPrjTaskClassID::GlobalProperties() {
  // Uses the current item even if it is not selected. If no global has its number, the editor does
  // not open.
  const QTreeWidgetItem* item = lvGlobal_->currentItem();
  if (item == nullptr) {
    ShowError(this, QStringLiteral("Please select item"));
    return;
  }
  const int32_t no = item->data(0, kRoleFormula).toInt();
  for (const TFormulaText& formula : catalogue_.Globals) {
    if (formula.No != no) continue;
    editing_global_ = no;
    edtGlobalName_->setText(ShowText(formula.Name));
    edtGlobalFormula_->setText(ShowText(formula.Formula));
    pnlGlobalList_->hide();
    pnlGlobalEdit_->show();
  }
}

void TfrmPrjTaskClassID::GlobalOk() {
  // Nothing happens unless the editor was opened by Add New or Properties.
  if (!editing_global_) return;
  TFormulaText formula;
  formula.No = *editing_global_;
  std::string old_name;
  std::string old_formula;
  // The stored name and formula (empty for a new one) are passed to StoreText together with the
  // trimmed typed text.
  for (const TFormulaText& stored : catalogue_.Globals) {
    if (stored.No == formula.No) {
      old_name = stored.Name;
      old_formula = stored.Formula;
    }
  }
  formula.Name = StoreText(edtGlobalName_->text().trimmed(), old_name);
  formula.Formula = StoreText(edtGlobalFormula_->text().trimmed(), old_formula);
  // The checks run in order (name, empty formula, then FormulaProblem); the first one to fail
  // focuses its field and keeps the editor open.
  if (const std::string problem = FormulaNameProblem(formula.Name); !problem.empty()) {
    ShowError(this, ShowText(problem));
    edtGlobalName_->setFocus();
    return;
  }
  if (formula.Formula.empty()) {
    ShowError(this, QStringLiteral("Please insert value"));
    edtGlobalFormula_->setFocus();
    return;
  }
  FormulaEdit edit;
  edit.kind = FormulaEdit::Kind::kGlobal;
  edit.formula_no = formula.No;
  edit.name = formula.Name;
  edit.text = formula.Formula;
  if (const std::string problem = FormulaProblem(catalogue_, edit); !problem.empty()) {
    ShowError(this, ShowText(problem));
    edtGlobalFormula_->setFocus();
    return;
  }
  const bool added = formula.No == 0;
  const std::string line = (added ? "Add Global Formula :" : "Modify Global Formula #") + formula.Name;
  if (added) {
    const DbValue<int32_t> stored = controller_.AddGlobal(formula);
    if (!Change(stored, line)) return;
    formula.No = stored.value;
  } else if (!Change(controller_.ChangeGlobal(formula), line)) {
    return;
  }
  // GlobalCancel closes the editor and clears editing_global_. The list is then reloaded and the
  // row with the formula's number, old or newly assigned, is made current.
  SetTypesChanged();
  GlobalCancel();
  GlobalReload();
  for (int i = 0; i < lvGlobal_->topLevelItemCount(); ++i) {
    if (lvGlobal_->topLevelItem(i)->data(0, kRoleFormula).toInt() == formula.No) {
      lvGlobal_->setCurrentItem(lvGlobal_->topLevelItem(i));
    }
  }
}

void TfrmPrjTaskClassID::GlobalCancel() {
  editing_global_.reset();
  pnlGlobalEdit_->hide();
  pnlGlobalList_->show();
}

void TfrmPrjTaskClassID::GlobalDelete() {
  std::vector<int32_t> numbers;
  std::string text;
  for (const QTreeWidgetItem* item : lvGlobal_->selectedItems()) {
    numbers.push_back(item->data(0, kRoleFormula).toInt());
    // The numbers are joined for the log line, e.g. "3,7".
    text += (text.empty() ? "" : ",") + std::to_string(numbers.back());
  }
  if (numbers.empty()) {
    ShowError(this, QStringLiteral("Please select item"));
    return;
  }
  if (AskQuestion(this, QStringLiteral("Question"), QStringLiteral("Would you like to delete?"),
                  QMessageBox::Ok | QMessageBox::Cancel) != QMessageBox::Ok) {
    return;
  }
  // All selected numbers go to the store in one call.
  if (!Change(controller_.DeleteGlobals(numbers), "Delete Global Formulas #" + text)) return;
  SetTypesChanged();
  GlobalReload();
}

}  // namespace ksl
