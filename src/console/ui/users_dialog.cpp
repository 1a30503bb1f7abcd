/*
 * Edits the tree of disciplines and the users in them, stores each change through a
 * UsersController at once, and writes the user and group files the main service reads
 * ("distributes"). On first show, Load reads every unit and user, builds tree_ and records_ (keyed
 * by user number) and rebuilds the tree widget through binding_. The stacked widget pcUserList_
 * shows either the user list of a discipline (lvUser_ over a filter model) or one user's tabs:
 * General, Favourites, Communication, Coordinate. Edits on General set info_changed_ and are saved
 * by SaveUserInfo before the tab, the tree node, the search or the dialog changes. Structural
 * changes set users_changed_ or groups_changed_, and closing distributes those first, staying open
 * when a write fails.
 */
#include "console/ui/users_dialog.h"

#include <QAction>
#include <QActionGroup>
#include <QCheckBox>
#include <QDateEdit>
#include <QDir>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>

#include "console/core/password.h"
#include "console/core/preset_file.h"
#include "console/core/text_codec.h"
#include "console/core/user_list_model.h"
#include "console/core/users_model.h"
#include "console/ui/contacts_page.h"
#include "console/ui/discipline_tree.h"
#include "console/ui/favourites_dialog.h"
#include "console/ui/groups_panel.h"
#include "console/ui/main_window.h"
#include "console/ui/name_info_dialog.h"
#include "console/ui/qt_child.h"
#include "console/ui/user_import_dialog.h"
#include "shared/config.h"
#include "shared/fileutil.h"
#include "shared/log.h"
#include "shared/strformat.h"

namespace ksl {

namespace {

// Indexes of the tabs in pcUserInfo_, in the order BuildInfoPage adds them; ShowSubPage and the
// tab handler rely on this order.
constexpr int kPageGeneral = 0;
constexpr int kPageFavourites = 1;
constexpr int kPageCommunication = 2;
constexpr int kPageCoordinate = 3;

// Edits are limited to kShortTextMax characters unless the caller passes a length, as the password
// and address fields do.
QLineEdit* NewEdit(QWidget* parent, const char* name, int max_length = static_cast<int>(kShortTextMax)) {
  auto* edit = QtChild<QLineEdit>(parent);
  edit->setObjectName(QString::fromLatin1(name));
  edit->setMaxLength(max_length);
  return edit;
}

// Builds the QDate from the year, month and day that Decode gives.
QDate ToQDate(DateTime date) {
  const DateParts parts = date.Decode();
  return QDate(parts.year, parts.month, parts.day);
}

void Error(QWidget* parent, const QString& text) {
  ShowMessage(parent, QStringLiteral("Error"), text, QMessageBox::Critical);
}

}  // namespace

// Nothing is read here; reading waits until the first show, when Load runs.
TfrmUsers::TfrmUsers(const TSvrMainConfig& main, QWidget* parent)
    : QDialog(parent), main_(main), db_(main), users_db_(db_), pick_file_(DefaultFilePicker()) {
  db_.SetBusyHandler(WorkingIndicator(this));
  setObjectName(QStringLiteral("frmUsers"));
  setWindowTitle(QStringLiteral("Users"));
  setWindowFlags(windowFlags() | Qt::WindowMaximizeButtonHint);
  auto* layout = QtChild<QVBoxLayout>(this);

  auto* tools = QtChild<QHBoxLayout>();
  btnDistribute_ = QtChild<QToolButton>(this);
  btnDistribute_->setObjectName(QStringLiteral("btnDistribute"));
  btnDistribute_->setText(QStringLiteral("Distribute"));
  btnDistribute_->setToolButtonStyle(Qt::ToolButtonTextOnly);
  // With MenuButtonPopup the body of the button runs both distributions (see the clicked handler
  // below), while its arrow opens the menu for one of them.
  btnDistribute_->setPopupMode(QToolButton::MenuButtonPopup);
  auto* distribute_menu = QtChild<QMenu>(btnDistribute_);
  QAction* distribute_users =
      MakeAction(distribute_menu, "actDistributeUsers", QStringLiteral("Distribute User Accounts"));
  QAction* distribute_groups =
      MakeAction(distribute_menu, "actDistributeGroups", QStringLiteral("Distribute Permission Groups"));
  btnDistribute_->setMenu(distribute_menu);
  tools->addWidget(btnDistribute_);
  QPushButton* export_users = MakeButton(this, tools, "btnExportUsers", QStringLiteral("Export CSV..."));
  QPushButton* import_users = MakeButton(this, tools, "btnImportUsers", QStringLiteral("Import CSV..."));
  tools->addStretch(1);
  edtSearch_ = NewEdit(this, "edtSearch");
  edtSearch_->setPlaceholderText(QStringLiteral("Search ID, name or e-mail in all disciplines"));
  edtSearch_->setClearButtonEnabled(true);
  edtSearch_->setMinimumWidth(260);
  tools->addWidget(edtSearch_);
  layout->addLayout(tools);

  // The vertical splitter holds the tree and the list/info pages side by side, 1:3, above the
  // GroupsPanel, 3:2.
  auto* vertical = QtChild<QSplitter>(Qt::Vertical, this);
  auto* horizontal = QtChild<QSplitter>(Qt::Horizontal, vertical);
  auto* tree_side = QtChild<QWidget>(horizontal);
  BuildTreeSide(tree_side);
  pcUserList_ = QtChild<QStackedWidget>(horizontal);
  pcUserList_->setObjectName(QStringLiteral("pcUserList"));
  tsUserList_ = QtChild<QWidget>(pcUserList_);
  tsUserList_->setObjectName(QStringLiteral("tsUserList"));
  tsUserInfo_ = QtChild<QWidget>(pcUserList_);
  tsUserInfo_->setObjectName(QStringLiteral("tsUserInfo"));
  pcUserList_->addWidget(tsUserList_);
  pcUserList_->addWidget(tsUserInfo_);
  BuildListPage(tsUserList_);
  BuildInfoPage(tsUserInfo_);
  horizontal->setStretchFactor(0, 1);
  horizontal->setStretchFactor(1, 3);
  groups_ = QtChild<GroupsPanel>(*this, vertical);
  vertical->setStretchFactor(0, 3);
  vertical->setStretchFactor(1, 2);
  layout->addWidget(vertical, 1);

  auto* status = QtChild<QStatusBar>(this);
  status->setObjectName(QStringLiteral("sbUsers"));
  status->setSizeGripEnabled(false);
  // Each status label gets an equal stretch of the status bar.
  const auto add_label = [this, status](const char* name) {
    auto* label = QtChild<QLabel>(this);
    label->setObjectName(QString::fromLatin1(name));
    status->addWidget(label, 1);
    return label;
  };
  lblDisciplines_ = add_label("lblDisciplines");
  lblUsers_ = add_label("lblUsers");
  lblGroupUsers_ = add_label("lblGroupUsers");
  lblGroups_ = add_label("lblGroups");
  auto* bottom = QtChild<QHBoxLayout>();
  bottom->addWidget(status, 1);
  QPushButton* close = MakeButton(this, bottom, "btnClose", QStringLiteral("Close"));
  layout->addLayout(bottom);

  // Both run one after the other; the result of the first does not stop the second.
  connect(btnDistribute_, &QToolButton::clicked, this, [this] {
    DistributeUsers();
    DistributeGroups();
  });
  connect(distribute_users, &QAction::triggered, this, &TfrmUsers::DistributeUsers);
  connect(distribute_groups, &QAction::triggered, this, &TfrmUsers::DistributeGroups);
  connect(export_users, &QPushButton::clicked, this, &TfrmUsers::ExportUsers);
  connect(import_users, &QPushButton::clicked, this, &TfrmUsers::ImportUsers);
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  // Unsaved user edits are stored first; if they cannot be, the handler stops before changing the
  // filter. A non-empty search lists every discipline (see ShowUserList), so the list is rebuilt
  // only when the search turns between empty and non-empty or the list page is not showing;
  // otherwise the filter model just refilters. Typing "a" then "ab" rebuilds once, on "a".
  connect(edtSearch_, &QLineEdit::textChanged, this, [this](const QString& text) {
    if (pcUserList_->currentWidget() == tsUserInfo_ && !LeaveUserInfo()) return;
    const bool all_before = !users_view_->Search().isEmpty();
    users_view_->SetSearch(text);
    if (all_before != !users_view_->Search().isEmpty() || pcUserList_->currentWidget() != tsUserList_) {
      ShowUserList(SelectedDiscipline());
    }
    UpdateStatus();
  });
  // GroupsPanel reports its group and member counts for the status bar.
  connect(groups_, &GroupsPanel::CountsChanged, this, [this](int groups, int members) {
    lblGroups_->setText(QStringLiteral("Groups : %1").arg(groups));
    lblGroupUsers_->setText(QStringLiteral("Group Users : %1").arg(members));
  });
  resize(1000, 720);
}

TfrmUsers::~TfrmUsers() = default;

// The discipline tree allows several selected items and its own context menu; the pop-up and the
// three buttons call the same slots.
void TfrmUsers::BuildTreeSide(QWidget* side) {
  auto* layout = QtChild<QVBoxLayout>(side);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* caption = QtChild<QLabel>(QStringLiteral("Discipline : "), side);
  caption->setObjectName(QStringLiteral("lblDiscipline"));
  layout->addWidget(caption);
  tvAll_ = QtChild<PeopleTreeWidget>(side);
  tvAll_->setObjectName(QStringLiteral("tvAll"));
  tvAll_->setHeaderHidden(true);
  tvAll_->setUniformRowHeights(true);
  tvAll_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  tvAll_->setContextMenuPolicy(Qt::CustomContextMenu);
  layout->addWidget(tvAll_, 1);
  // binding_ creates the items of tvAll_ from tree_; each later change to tree_ here is followed
  // by a matching binding_ call (AddDiscipline, AddUser, Refresh, RemoveItem, Reparent).
  binding_ = QtChild<DisciplineTreeBinding>(tvAll_, tree_, this);
  auto* buttons = QtChild<QHBoxLayout>();
  QPushButton* add = MakeButton(side, buttons, "btnAddDiscipline", QStringLiteral("Add Discipline"));
  QPushButton* modify = MakeButton(side, buttons, "btnModifyDiscipline", QStringLiteral("Modify Discipline"));
  QPushButton* remove = MakeButton(side, buttons, "btnDeleteDiscipline", QStringLiteral("Delete Discipline"));
  layout->addLayout(buttons);

  auto* popup = QtChild<QMenu>(this);
  popup->setObjectName(QStringLiteral("popUserTree"));
  connect(MakeAction(popup, "popAddDiscipline", QStringLiteral("Add Discipline")), &QAction::triggered, this,
          &TfrmUsers::AddDiscipline);
  connect(MakeAction(popup, "popModifyDiscipline", QStringLiteral("Modify Discipline")), &QAction::triggered,
          this, &TfrmUsers::ModifyDiscipline);
  connect(MakeAction(popup, "popDeleteDiscipline", QStringLiteral("Delete Discipline")), &QAction::triggered,
          this, &TfrmUsers::DeleteDiscipline);
  popup->addSeparator();
  QMenu* view = popup->addMenu(QStringLiteral("View"));
  view->setObjectName(QStringLiteral("popView"));
  view_modes_ = QtChild<QActionGroup>(this);
  // The view actions are checkable members of one group; each keeps its mode as int data so
  // SetCaptionMode can check the matching action when the mode is set from elsewhere.
  const auto add_mode = [this, view](const char* name, const QString& text, UserCaptionMode mode) {
    QAction* action = MakeAction(view, name, text);
    action->setCheckable(true);
    action->setData(static_cast<int>(mode));
    view_modes_->addAction(action);
    connect(action, &QAction::triggered, this, [this, mode] { SetCaptionMode(mode); });
    return action;
  };
  add_mode("popViewID", QStringLiteral("ID"), UserCaptionMode::kId);
  add_mode("popViewName", QStringLiteral("Name"), UserCaptionMode::kName)->setChecked(true);
  add_mode("popViewNameID", QStringLiteral("Name + ID"), UserCaptionMode::kNameAndId);

  connect(add, &QPushButton::clicked, this, &TfrmUsers::AddDiscipline);
  connect(modify, &QPushButton::clicked, this, &TfrmUsers::ModifyDiscipline);
  connect(remove, &QPushButton::clicked, this, &TfrmUsers::DeleteDiscipline);
  connect(tvAll_, &QWidget::customContextMenuRequested, this,
          [this, popup](const QPoint& at) { popup->popup(tvAll_->viewport()->mapToGlobal(at)); });
  // A change of the current tree node is what switches between the list page and the user's tabs.
  connect(tvAll_, &QTreeWidget::currentItemChanged, this, &TfrmUsers::CurrentNodeChanged);
  // Items dropped onto the tree, including ones dragged from lvUser_, go to DropInTree.
  connect(tvAll_, &PeopleTreeWidget::PeopleDropped, this, &TfrmUsers::DropInTree);
}

void TfrmUsers::BuildListPage(QWidget* page) {
  auto* layout = QtChild<QVBoxLayout>(page);
  layout->setContentsMargins(0, 0, 0, 0);
  // The list model looks discipline names up in tree_ through UnitName, so a rename in tree_ only
  // needs RefreshDisciplines.
  users_ = QtChild<UserListModel>(
      "lvUser", [this](int32_t unit) { return UnitName(unit); }, this);
  users_view_ = QtChild<UserFilterModel>(this);
  users_view_->setSourceModel(users_);
  lvUser_ = QtChild<QTreeView>(page);
  lvUser_->setObjectName(QStringLiteral("lvUser"));
  lvUser_->setModel(users_view_);
  lvUser_->setRootIsDecorated(false);
  lvUser_->setUniformRowHeights(true);
  lvUser_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  lvUser_->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvUser_->setDragEnabled(true);
  // The list only starts drags; moves are dropped onto the tree.
  lvUser_->setDragDropMode(QAbstractItemView::DragOnly);
  // No sort column is set before sorting is enabled, so rows first keep the order ShowUserList
  // gave them until a header is clicked.
  lvUser_->header()->setSortIndicator(-1, Qt::AscendingOrder);
  lvUser_->setSortingEnabled(true);
  lvUser_->setContextMenuPolicy(Qt::CustomContextMenu);
  layout->addWidget(lvUser_, 1);
  auto* buttons = QtChild<QHBoxLayout>();
  QPushButton* add = MakeButton(page, buttons, "btnAddUser", QStringLiteral("Add User"));
  QPushButton* modify = MakeButton(page, buttons, "btnModifyUser", QStringLiteral("Modify User"));
  QPushButton* remove = MakeButton(page, buttons, "btnDeleteUser", QStringLiteral("Delete User"));
  buttons->addStretch(1);
  layout->addLayout(buttons);
  auto* popup = QtChild<QMenu>(this);
  popup->setObjectName(QStringLiteral("popUser"));
  connect(MakeAction(popup, "popAddUser", QStringLiteral("Add User")), &QAction::triggered, this,
          &TfrmUsers::AddUser);
  connect(MakeAction(popup, "popModifyUser", QStringLiteral("Modify User")), &QAction::triggered, this,
          &TfrmUsers::ModifyUser);
  connect(MakeAction(popup, "popDeleteUser", QStringLiteral("Delete User")), &QAction::triggered, this,
          &TfrmUsers::DeleteUsers);
  popup->addSeparator();
  connect(MakeAction(popup, "popReloadUsers", QStringLiteral("Reload")), &QAction::triggered, this,
          &TfrmUsers::ReloadUsers);
  connect(add, &QPushButton::clicked, this, &TfrmUsers::AddUser);
  connect(modify, &QPushButton::clicked, this, &TfrmUsers::ModifyUser);
  connect(remove, &QPushButton::clicked, this, &TfrmUsers::DeleteUsers);
  // Double-clicking a user opens it the same way as Modify User: by selecting it in the tree.
  connect(lvUser_, &QTreeView::doubleClicked, this, &TfrmUsers::ModifyUser);
  connect(lvUser_, &QWidget::customContextMenuRequested, this,
          [this, popup](const QPoint& at) { popup->popup(lvUser_->viewport()->mapToGlobal(at)); });
}

void TfrmUsers::BuildInfoPage(QWidget* page) {
  auto* layout = QtChild<QVBoxLayout>(page);
  layout->setContentsMargins(0, 0, 0, 0);
  pcUserInfo_ = QtChild<QTabWidget>(page);
  pcUserInfo_->setObjectName(QStringLiteral("pcUserInfo"));
  pcUserInfo_->addTab(BuildGeneralPage(), QStringLiteral("General"));
  favourites_ = QtChild<FavouritesPage>(*this, pcUserInfo_);
  pcUserInfo_->addTab(favourites_, QStringLiteral("Favourites"));
  contacts_ = QtChild<ContactsPage>(*this, pcUserInfo_);
  pcUserInfo_->addTab(contacts_, QStringLiteral("Communication"));
  coordinate_ = QtChild<CoordinatePage>(*this, pcUserInfo_);
  // Kept as a plain widget pointer so UpdateGeneralRules can find the Coordinate tab by indexOf.
  tsCoordinate_ = coordinate_;
  pcUserInfo_->addTab(coordinate_, QStringLiteral("Coordinate"));
  layout->addWidget(pcUserInfo_);
  // Leaving General with unsaved edits saves them first; when that fails the tab goes back to
  // General with signals blocked, so this handler does not run again for that switch. info_page_
  // holds the tab being left, since currentChanged only gives the new index.
  connect(pcUserInfo_, &QTabWidget::currentChanged, this, [this](int index) {
    if (info_page_ == kPageGeneral && index != kPageGeneral && info_changed_ && !SaveUserInfo()) {
      const QSignalBlocker block(pcUserInfo_);
      pcUserInfo_->setCurrentIndex(kPageGeneral);
      return;
    }
    info_page_ = index;
    ShowSubPage(index);
  });
}

QWidget* TfrmUsers::BuildGeneralPage() {
  auto* page = QtChild<QWidget>();
  page->setObjectName(QStringLiteral("tsGeneral"));
  auto* layout = QtChild<QVBoxLayout>(page);
  auto* grid = QtChild<QGridLayout>();
  edtID_ = NewEdit(page, "edtID");
  // The ID is only shown; GeneralValues never reads it back.
  edtID_->setReadOnly(true);
  edtUserName_ = NewEdit(page, "edtUserName");
  rbMale_ = QtChild<QRadioButton>(QStringLiteral("Male"), page);
  rbMale_->setObjectName(QStringLiteral("rbMale"));
  rbFemale_ = QtChild<QRadioButton>(QStringLiteral("Female"), page);
  rbFemale_->setObjectName(QStringLiteral("rbFemale"));
  edtPassword_ = NewEdit(page, "edtPassword", kPasswordMaxLength);
  edtPassword2_ = NewEdit(page, "edtPassword2", kPasswordMaxLength);
  edtPassword_->setEchoMode(QLineEdit::Password);
  edtPassword2_->setEchoMode(QLineEdit::Password);
  edtEmail_ = NewEdit(page, "edtEmail");
  edtMobile_ = NewEdit(page, "edtMobile");
  edtTel_ = NewEdit(page, "edtTel");
  edtAddress_ = NewEdit(page, "edtAddress", 2048);
  dtpBirthday_ = QtChild<QDateEdit>(page);
  dtpBirthday_->setObjectName(QStringLiteral("dtpBirthday"));
  dtpBirthday_->setCalendarPopup(true);
  // The birthday uses the short date format of the current locale.
  dtpBirthday_->setDisplayFormat(QLocale().dateFormat(QLocale::ShortFormat));
  chkAdmin_ = QtChild<QCheckBox>(QStringLiteral("Administrator"), page);
  chkAdmin_->setObjectName(QStringLiteral("chkAdmin"));
  chkCoordinator_ = QtChild<QCheckBox>(QStringLiteral("Coordinator"), page);
  chkCoordinator_->setObjectName(QStringLiteral("chkCoordinator"));
  chkCanArrange_ = QtChild<QCheckBox>(QStringLiteral("Coordinate Own : Icon && Re-arrange order"), page);
  chkCanArrange_->setObjectName(QStringLiteral("chkCanArrange"));

  int row = 0;
  // Each grid row holds two label/field pairs, in columns 0-1 and 2-3; only the field columns 1
  // and 3 stretch.
  const auto add_row = [&](const QString& caption, QWidget* field, int column = 0) {
    grid->addWidget(QtChild<QLabel>(caption, page), row, column * 2, Qt::AlignRight);
    grid->addWidget(field, row, column * 2 + 1);
  };
  add_row(QStringLiteral("ID :"), edtID_);
  add_row(QStringLiteral("Name :"), edtUserName_, 1);
  ++row;
  add_row(QStringLiteral("Password :"), edtPassword_);
  add_row(QStringLiteral("Confirm :"), edtPassword2_, 1);
  ++row;
  auto* gender = QtChild<QWidget>(page);
  auto* gender_layout = QtChild<QHBoxLayout>(gender);
  gender_layout->setContentsMargins(0, 0, 0, 0);
  gender_layout->addWidget(rbMale_);
  gender_layout->addWidget(rbFemale_);
  gender_layout->addStretch(1);
  add_row(QStringLiteral("Gender :"), gender);
  add_row(QStringLiteral("Birthday :"), dtpBirthday_, 1);
  ++row;
  add_row(QStringLiteral("E-mail :"), edtEmail_);
  add_row(QStringLiteral("Mobile :"), edtMobile_, 1);
  ++row;
  add_row(QStringLiteral("Tel :"), edtTel_);
  add_row(QStringLiteral("Address :"), edtAddress_, 1);
  grid->setColumnStretch(1, 1);
  grid->setColumnStretch(3, 1);
  layout->addLayout(grid);
  auto* flags = QtChild<QHBoxLayout>();
  flags->addWidget(chkAdmin_);
  flags->addWidget(chkCoordinator_);
  flags->addWidget(chkCanArrange_);
  flags->addStretch(1);
  layout->addLayout(flags);
  layout->addStretch(1);
  auto* buttons = QtChild<QHBoxLayout>();
  buttons->addStretch(1);
  QPushButton* save = MakeButton(page, buttons, "btnSaveNow", QStringLiteral("Save Now"));
  layout->addLayout(buttons);

  // toggled and dateChanged also fire when FillGeneral sets values, so filling_ keeps those from
  // counting as edits.
  const auto edited = [this] {
    if (!filling_) info_changed_ = true;
  };
  for (QLineEdit* edit :
       {edtUserName_, edtPassword_, edtPassword2_, edtEmail_, edtMobile_, edtTel_, edtAddress_}) {
    connect(edit, &QLineEdit::textEdited, this, edited);
  }
  for (QAbstractButton* button :
       std::initializer_list<QAbstractButton*>{rbMale_, rbFemale_, chkCanArrange_}) {
    connect(button, &QAbstractButton::toggled, this, edited);
  }
  // Administrator and Coordinator also change which other flags and tabs are available.
  for (QCheckBox* box : {chkAdmin_, chkCoordinator_}) {
    connect(box, &QCheckBox::toggled, this, [this, edited] {
      edited();
      UpdateGeneralRules();
    });
  }
  connect(dtpBirthday_, &QDateEdit::dateChanged, this, edited);
  connect(save, &QPushButton::clicked, this, &TfrmUsers::SaveNow);
  return page;
}

UserCaptionMode TfrmUsers::CaptionMode() const { return binding_->Mode(); }

std::set<int32_t> TfrmUsers::ExpandedDisciplines() const { return binding_->ExpandedDisciplines(); }

QString TfrmUsers::PickFile(const FileChoice& choice) { return pick_file_(this, choice); }

// An unknown unit number gives an empty name.
std::string TfrmUsers::UnitName(int32_t unit) const {
  const TMessengerGroup* group = tree_.Group(unit);
  return group != nullptr ? group->Name : std::string();
}

// Loading waits for the first show; loaded_ is set by Load even when reading fails, so later shows
// do not read again.
void TfrmUsers::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!loaded_) Load();
}

// read_ok_ stays false until the read succeeds; on failure the old tree_ and records_ are kept and
// DistributeUsers refuses to write.
void TfrmUsers::Load() {
  loaded_ = true;
  read_ok_ = false;
  DbValue<UsersController::Everything> read = users_db_.ReadAll();
  if (!DbDone(this, read)) return;
  // The tree is built before the users are moved into records_; moving them first would leave the
  // tree with emptied records.
  BuildUserTree(read.value.units, read.value.users, tree_);
  records_.clear();
  for (TUserRec& user : read.value.users) records_[user.No] = std::move(user);
  read_ok_ = true;
  // A user of a discipline that no longer exists is shown in the first one.
  for (auto& [no, record] : records_) {
    // The tree's discipline wins, so records_ and tree_ agree on where each user is.
    if (const TMessengerUser* node = tree_.User(no)) record.UnitNo = node->UnitNo;
  }
  const std::vector<int32_t> top = tree_.TopDisciplines();
  // Only the first top discipline starts expanded.
  binding_->Rebuild(top.empty() ? std::set<int32_t>{} : std::set<int32_t>{top.front()});
  groups_->Load();
  // No discipline counts as listed, so making the first item current makes CurrentNodeChanged list
  // it instead of skipping it as already shown.
  listed_discipline_ = -1;
  if (tvAll_->topLevelItemCount() > 0) {
    tvAll_->setCurrentItem(tvAll_->topLevelItem(0));
  } else {
    ShowUserList(0);
  }
  // The flags are cleared only after the tree and list have been refilled.
  users_changed_ = false;
  groups_changed_ = false;
  info_changed_ = false;
  UpdateStatus();
  emit Loaded();
}

// The expanded disciplines and the current one are taken before Load rebuilds everything, then
// restored on the new items.
void TfrmUsers::ReloadUsers() {
  if (pcUserList_->currentWidget() == tsUserInfo_ && !LeaveUserInfo()) return;
  const std::set<int32_t> expanded = binding_->ExpandedDisciplines();
  const int32_t discipline = SelectedDiscipline();
  // What is still to be distributed stays so.
  const bool users_changed = users_changed_;
  const bool groups_changed = groups_changed_;
  Load();
  users_changed_ = users_changed;
  groups_changed_ = groups_changed;
  binding_->Rebuild(expanded);
  if (PeopleTreeItem* item = binding_->DisciplineItem(discipline)) tvAll_->setCurrentItem(item);
}

// Gives 0 when no node is current, and for a user node the discipline the user is in.
int32_t TfrmUsers::SelectedDiscipline() const {
  const PeopleTreeItem* node = AsPeopleItem(tvAll_->currentItem());
  if (node == nullptr) return 0;
  if (node->Kind() == kNodeDiscipline) return node->No();
  const TMessengerUser* user = tree_.User(node->No());
  return user != nullptr ? user->UnitNo : 0;
}

// Gives 0 unless the current node is a user.
int32_t TfrmUsers::SelectedUser() const {
  const PeopleTreeItem* node = AsPeopleItem(tvAll_->currentItem());
  return node != nullptr && node->Kind() == kNodeUser ? node->No() : 0;
}

// The parent is expanded and other selections cleared, so the user is the only selected item;
// making it current shows its tabs through CurrentNodeChanged.
void TfrmUsers::SelectUser(int32_t user) {
  PeopleTreeItem* item = binding_->UserItem(user);
  if (item == nullptr) return;
  if (QTreeWidgetItem* parent = item->parent()) parent->setExpanded(true);
  tvAll_->clearSelection();
  tvAll_->setCurrentItem(item);
  tvAll_->scrollToItem(item);
}

// Saving is tried only with edits pending on the user's tabs.
void TfrmUsers::CurrentNodeChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous) {
  if (pcUserList_->currentWidget() == tsUserInfo_ && info_changed_ && !LeaveUserInfo()) {
    // The edits could not be stored: the tree stays where it was.
    const QSignalBlocker block(tvAll_);
    // Signals are blocked so restoring the old node does not run this handler again.
    tvAll_->setCurrentItem(previous);
    return;
  }
  const PeopleTreeItem* node = AsPeopleItem(current);
  if (node == nullptr) return;
  // A discipline whose list is already showing is not listed again; one listed earlier is rebuilt
  // when the user's tabs are showing instead.
  if (node->Kind() == kNodeDiscipline) {
    if (node->No() != listed_discipline_ || pcUserList_->currentWidget() != tsUserList_)
      ShowUserList(node->No());
  } else {
    ShowUserInfo(node->No());
  }
  UpdateStatus();
}

// info_user_ is cleared so SaveUserInfo has no user to save once the list is showing.
void TfrmUsers::ShowUserList(int32_t discipline) {
  listed_discipline_ = discipline;
  info_user_ = 0;
  const std::vector<int32_t> top = tree_.TopDisciplines();
  // A search, or the first top discipline, lists every user; any other discipline lists only the
  // users directly in it, not those of its sub-disciplines.
  const bool all = !users_view_->Search().isEmpty() || (!top.empty() && discipline == top.front());
  std::vector<TUserRec> list;
  for (const auto& [no, record] : records_) {
    if (all || record.UnitNo == discipline) list.push_back(record);
  }
  if (all) {
    // The full list is ordered by discipline number, then by ID with NaturalCompare, then by user
    // number when IDs compare equal.
    std::sort(list.begin(), list.end(), [](const TUserRec& a, const TUserRec& b) {
      if (a.UnitNo != b.UnitNo) return a.UnitNo < b.UnitNo;
      const int order = NaturalCompare(a.ID, b.ID);
      return order != 0 ? order < 0 : a.No < b.No;
    });
  }
  users_->SetUsers(std::move(list));
  pcUserList_->setCurrentWidget(tsUserList_);
  UpdateStatus();
}

// The user is read again from the store instead of records_, and a user the store no longer has
// leaves the window as it was.
void TfrmUsers::ShowUserInfo(int32_t user) {
  const DbValue<std::optional<TUserRec>> read = users_db_.ReadUser(user);
  if (!DbDone(this, read)) return;
  const std::optional<TUserRec>& record = read.value;
  if (!record) {
    Error(this, QStringLiteral("The user is no longer stored; please reload"));
    return;
  }
  info_user_ = user;
  info_record_ = *record;
  FillGeneral(*record);
  info_changed_ = false;
  pcUserList_->setCurrentWidget(tsUserInfo_);
  // Only the tab showing is loaded; the others load when they are chosen.
  ShowSubPage(pcUserInfo_->currentIndex());
}

// General is filled by ShowUserInfo, so it needs nothing here.
void TfrmUsers::ShowSubPage(int index) {
  switch (index) {
    case kPageFavourites:
      favourites_->ShowUser(info_user_);
      break;
    case kPageCommunication:
      contacts_->ShowUser({info_user_, info_record_.ID});
      break;
    case kPageCoordinate:
      coordinate_->ShowUser(info_user_, info_record_.ID);
      break;
    default:
      break;
  }
}

// Any gender but 'F' shows as male. The password fields start empty: an empty password on save
// keeps the stored one.
void TfrmUsers::FillGeneral(const TUserRec& user) {
  filling_ = true;
  edtID_->setText(ShowText(user.ID));
  edtUserName_->setText(ShowText(user.Name));
  (user.Gender == 'F' ? rbFemale_ : rbMale_)->setChecked(true);
  edtPassword_->clear();
  edtPassword2_->clear();
  edtEmail_->setText(ShowText(user.Email));
  edtMobile_->setText(ShowText(user.Mobile));
  edtTel_->setText(ShowText(user.Tel));
  edtAddress_->setText(ShowText(user.Address));
  // A stored zero birthday shows as today; filled_birthday_ remembers what was shown so
  // GeneralValues can tell an untouched date.
  filled_birthday_ = user.Birthday.IsZero() ? QDate::currentDate() : ToQDate(user.Birthday);
  dtpBirthday_->setDate(filled_birthday_);
  chkAdmin_->setChecked(user.Admin);
  chkCoordinator_->setChecked(user.Coordinator);
  chkCanArrange_->setChecked(user.CanArrange);
  filling_ = false;
  // Runs after filling_ is cleared so the enabled flags and the Coordinate tab match the loaded
  // user.
  UpdateGeneralRules();
}

TUserRec TfrmUsers::GeneralValues() const {
  // Starts from the stored record, so fields the page does not edit, such as the ID and the
  // discipline, keep their stored values.
  TUserRec user = info_record_;
  user.Name = StoreText(edtUserName_->text(), info_record_.Name);
  user.Gender = rbFemale_->isChecked() ? 'F' : 'M';
  user.Email = StoreText(edtEmail_->text(), info_record_.Email);
  user.Mobile = StoreText(edtMobile_->text(), info_record_.Mobile);
  user.Tel = StoreText(edtTel_->text(), info_record_.Tel);
  user.Address = StoreText(edtAddress_->text(), info_record_.Address);
  // An untouched date keeps what is stored (also no date at all).
  const QDate date = dtpBirthday_->date();
  if (date != filled_birthday_) user.Birthday = DateTime::FromParts(date.year(), date.month(), date.day());
  user.Admin = chkAdmin_->isChecked();
  user.Coordinator = chkCoordinator_->isChecked();
  user.CanArrange = chkCanArrange_->isChecked();
  return user;
}

// Administrator disables Coordinator, and either flag disables Coordinate Own; a disabled box
// keeps its check. The Coordinate tab is shown only for an administrator or coordinator, and when
// it is current the view first moves to General before the tab is hidden.
void TfrmUsers::UpdateGeneralRules() {
  const bool admin = chkAdmin_->isChecked();
  const bool coordinator = chkCoordinator_->isChecked();
  chkCoordinator_->setEnabled(!admin);
  chkCanArrange_->setEnabled(!admin && !coordinator);
  const int coordinate = pcUserInfo_->indexOf(tsCoordinate_);
  if (!(admin || coordinator) && pcUserInfo_->currentIndex() == coordinate)
    pcUserInfo_->setCurrentIndex(kPageGeneral);
  pcUserInfo_->setTabVisible(coordinate, admin || coordinator);
}

// With no user shown there is nothing to save, which counts as success. A problem shows its
// message and, when it names a field on General, switches there with signals blocked and focuses
// that field; info_page_ is set by hand because the tab handler did not run.
bool TfrmUsers::SaveUserInfo() {
  if (info_user_ <= 0) return true;
  const TUserRec user = GeneralValues();
  const std::string password = edtPassword_->text().toStdString();
  const UserProblem problem =
      UserInfoProblem(user, info_record_, password, edtPassword2_->text().toStdString());
  if (!problem.Ok()) {
    Error(this, ShowText(problem.message));
    const std::map<UserField, QWidget*> fields = {{UserField::kId, edtID_},
                                                  {UserField::kName, edtUserName_},
                                                  {UserField::kPassword, edtPassword_},
                                                  {UserField::kPasswordAgain, edtPassword2_},
                                                  {UserField::kEmail, edtEmail_},
                                                  {UserField::kMobile, edtMobile_},
                                                  {UserField::kTel, edtTel_},
                                                  {UserField::kAddress, edtAddress_}};
    if (const auto field = fields.find(problem.field); field != fields.end()) {
      if (pcUserInfo_->currentIndex() != kPageGeneral) {
        const QSignalBlocker block(pcUserInfo_);
        pcUserInfo_->setCurrentIndex(kPageGeneral);
        info_page_ = kPageGeneral;
      }
      field->second->setFocus();
    }
    return false;
  }
  // A hash is passed only when a password was typed; nullopt keeps the stored one.
  const std::optional<std::string> hash =
      password.empty() ? std::nullopt : std::optional<std::string>(OldPasswordHash(password));
  if (!DbDone(this, users_db_.ModifyUser(user, hash))) return false;
  // Only a name change marks the users file as to be distributed, since the name is also put into
  // tree_, which DistributeUsers writes.
  if (user.Name != info_record_.Name) users_changed_ = true;
  info_record_ = user;
  records_[user.No] = user;
  tree_.UpdateUser(user.No, user.Name);
  if (PeopleTreeItem* item = binding_->UserItem(user.No)) binding_->Refresh(item);
  users_->UpdateUser(user);
  filling_ = true;
  edtPassword_->clear();
  edtPassword2_->clear();
  filling_ = false;
  WriteLogNoThrow("Modify User :" + user.Name, kLogMid);
  // A failed save returns earlier with info_changed_ still set, so the edits are tried again on
  // the next leave.
  info_changed_ = false;
  return true;
}

// Nothing changed means there is nothing to save and leaving is allowed.
bool TfrmUsers::LeaveUserInfo() { return !info_changed_ || SaveUserInfo(); }

// Users are distributed right away only when something needs it; groups wait for closing.
void TfrmUsers::SaveNow() {
  if (!SaveUserInfo()) return;
  if (users_changed_) DistributeUsers();
}

void TfrmUsers::UpdateStatus() {
  lblDisciplines_->setText(QStringLiteral("Discipline : %1").arg(tree_.GroupCount()));
  // Counts the rows of the filter model, that is the users the search leaves in the list.
  lblUsers_->setText(QStringLiteral("Users : %1").arg(users_view_->rowCount()));
}

// Captions change in the tree and on the Communication page; the Coordinate page is redrawn only
// when it is the tab showing.
void TfrmUsers::SetCaptionMode(UserCaptionMode mode) {
  binding_->SetMode(mode);
  contacts_->RefreshCaptions();
  if (pcUserList_->currentWidget() == tsUserInfo_ && pcUserInfo_->currentIndex() == kPageCoordinate) {
    coordinate_->ShowUser(info_user_, info_record_.ID);
  }
  for (QAction* action : view_modes_->actions()) {
    if (action->data().toInt() == static_cast<int>(mode)) action->setChecked(true);
  }
}

// The new discipline goes under the selected discipline, or under the discipline of the selected
// user; the store is written first and tree_ and the widget follow only on success.
void TfrmUsers::AddDiscipline() {
  TfrmNameInfo dialog(QStringLiteral("Discipline"), {}, TfrmNameInfo::Mode::kName, this);
  if (dialog.exec() != QDialog::Accepted) return;
  const std::string name = dialog.Name();
  const int32_t parent = SelectedDiscipline();
  const DbValue<int32_t> added = users_db_.AddUnit(name, parent);
  if (!DbDone(this, added)) return;
  const int32_t no = added.value;
  tree_.AddDiscipline(no, name, parent);
  binding_->AddDiscipline(no);
  if (PeopleTreeItem* item = binding_->DisciplineItem(parent)) item->setExpanded(true);
  users_changed_ = true;
  WriteLogNoThrow("Add Unit :" + name, kLogMid);
  UpdateStatus();
}

// Does nothing unless a discipline is current. The list and the group members are refreshed
// because they show discipline names.
void TfrmUsers::ModifyDiscipline() {
  PeopleTreeItem* item = AsPeopleItem(tvAll_->currentItem());
  if (item == nullptr || item->Kind() != kNodeDiscipline) return;
  const int32_t no = item->No();
  const std::string old_name = UnitName(no);
  TfrmNameInfo dialog(QStringLiteral("Discipline"), ShowText(old_name), TfrmNameInfo::Mode::kName, this);
  if (dialog.exec() != QDialog::Accepted) return;
  const std::string name = dialog.Name(old_name);
  if (!DbDone(this, users_db_.RenameUnit(no, name))) return;
  tree_.RenameDiscipline(no, name);
  binding_->Refresh(item);
  users_->RefreshDisciplines();
  groups_->RefreshMembers();
  users_changed_ = true;
  WriteLogNoThrow("Modify Unit :" + name, kLogMid);
}

// Sub-nodes known to tree_ are refused before asking, and the store refuses again when it finds
// some (see below).
void TfrmUsers::DeleteDiscipline() {
  PeopleTreeItem* item = AsPeopleItem(tvAll_->currentItem());
  if (item == nullptr || item->Kind() != kNodeDiscipline) {
    Error(this, QStringLiteral("Please select a Discipline"));
    return;
  }
  const int32_t no = item->No();
  if (tree_.HasChildren(no)) {
    Error(this, QStringLiteral("Please delete sub nodes"));
    return;
  }
  if (AskQuestion(this, QStringLiteral("Question"), QStringLiteral("Would you like to delete?")) !=
      QMessageBox::Yes) {
    return;
  }
  const DbValue<bool> deleted = users_db_.DeleteUnit(no);
  if (!DbDone(this, deleted)) return;
  if (!deleted.value) {
    // Another console put something into it meanwhile.
    Error(this, QStringLiteral("Please delete sub nodes"));
    return;
  }
  // The name is taken before RemoveDiscipline, since UnitName looks it up in tree_.
  const std::string name = UnitName(no);
  binding_->RemoveItem(item);
  tree_.RemoveDiscipline(no);
  users_changed_ = true;
  WriteLogNoThrow("Delete Unit :" + name, kLogMid);
  UpdateStatus();
}

// Adds into the selected discipline or, with none, the first one; with no discipline at all there
// is nowhere to add.
void TfrmUsers::AddUser() {
  const int32_t unit = SelectedDiscipline() != 0 ? SelectedDiscipline() : tree_.FirstDiscipline();
  if (unit == 0) return;
  TfrmNameInfo dialog(QStringLiteral("User"), {}, TfrmNameInfo::Mode::kNewUser, this);
  if (dialog.exec() != QDialog::Accepted) return;
  TUserRec user;
  // The new user starts with its trimmed ID as its name and today as its birthday.
  user.ID = TrimmedId(dialog.Name());
  user.Name = user.ID;
  user.Birthday = DateTime::Now();
  user.UnitNo = unit;
  const std::string hash = OldPasswordHash(dialog.Password());
  const DbValue<std::optional<TUserRec>> added = users_db_.AddUser(user, hash);
  if (!DbDone(this, added)) return;
  const std::optional<TUserRec>& stored = added.value;
  // The store gives no record when the ID is already taken.
  if (!stored) {
    Error(this, ShowText(StrFormat("\"%s\" is existed already", user.ID.c_str())));
    Error(this, QStringLiteral("Fail Adding user"));
    return;
  }
  const int32_t no = stored->No;
  records_[no] = *stored;
  TMessengerUser node(no);
  node.ID = stored->ID;
  node.Name = stored->Name;
  node.UnitNo = stored->UnitNo;
  node.State = stored->State;
  tree_.AddUser(node);
  binding_->AddUser(no);
  if (PeopleTreeItem* item = binding_->DisciplineItem(unit)) item->setExpanded(true);
  // The new user gets a row only when the list showing would include it, by the same rules as
  // ShowUserList.
  if (listed_discipline_ == unit || !users_view_->Search().isEmpty() ||
      (!tree_.TopDisciplines().empty() && listed_discipline_ == tree_.TopDisciplines().front())) {
    users_->AddUser(*stored);
  }
  users_changed_ = true;
  WriteLogNoThrow("Add User :" + stored->ID, kLogMid);
  SelectUser(no);
  UpdateStatus();
}

// Takes the first selected row of the list and selects that user in the tree, which opens its
// tabs.
void TfrmUsers::ModifyUser() {
  const std::vector<int32_t> selected = SelectedUserNos(lvUser_);
  if (!selected.empty()) SelectUser(selected.front());
}

void TfrmUsers::DeleteUsers() {
  const std::vector<int32_t> selected = SelectedUserNos(lvUser_);
  if (selected.empty()) return;
  if (AskQuestion(this, QStringLiteral("Question"), QStringLiteral("Would you like to delete?")) !=
      QMessageBox::Yes) {
    return;
  }
  groups_->SelectRoot();
  // Users are deleted one by one, last selected first; a store failure stops the loop, and those
  // already handled stay removed.
  for (auto it = selected.rbegin(); it != selected.rend(); ++it) {
    const int32_t no = *it;
    const DbValue<bool> deleted = users_db_.DeleteUser(no);
    if (!DbDone(this, deleted)) break;
    // Only a deletion the store confirms is logged, but each user handled is taken out of the
    // window either way.
    if (deleted.value) {
      const TUserRec& record = records_[no];
      WriteLogNoThrow(StrFormat("Success to delete user :%s(#%d)", record.Name.c_str(), no), kLogMid);
    }
    if (PeopleTreeItem* item = binding_->UserItem(no)) binding_->RemoveItem(item);
    tree_.RemoveUser(no);
    users_->RemoveUser(no);
    records_.erase(no);
  }
  users_changed_ = true;
  groups_changed_ = true;
  UpdateStatus();
}

// Only drags from this tree are taken; dropping onto a user moves into that user's discipline.
void TfrmUsers::DropInTree(const PeopleDrag& drag, QTreeWidgetItem* target) {
  const PeopleTreeItem* onto = AsPeopleItem(target);
  if (onto == nullptr || drag.source != tvAll_->objectName().toStdString()) return;
  const TMessengerUser* user = onto->Kind() == kNodeUser ? tree_.User(onto->No()) : nullptr;
  MoveNodes(drag.nodes, user != nullptr ? user->UnitNo : onto->No());
}

// Any node that cannot move cancels the whole move with one message; nodes of other kinds are
// ignored. E.g. a discipline dropped where it already is, or a user onto its own discipline,
// refuses the drop.
void TfrmUsers::MoveNodes(const std::vector<PeopleDragNode>& nodes, int32_t target) {
  std::vector<int32_t> units;
  std::vector<int32_t> users;
  bool refused = false;
  for (const PeopleDragNode& node : nodes) {
    if (node.kind == kNodeDiscipline) {
      // Not onto itself, not into its own subtree, not where it already is.
      if (tree_.IsInside(target, node.no) || tree_.ParentOf(node.no) == target) {
        refused = true;
      } else {
        units.push_back(node.no);
      }
    } else if (node.kind == kNodeUser) {
      const TMessengerUser* user = tree_.User(node.no);
      if (user == nullptr || user->UnitNo == target) {
        refused = true;
      } else {
        users.push_back(node.no);
      }
    }
  }
  if (refused) {
    Error(this, QStringLiteral("Cannot move."));
    return;
  }
  if (units.empty() && users.empty()) return;
  // All moves go to the store in one call; tree_ is changed before binding_ reparents the items,
  // which reads where they now belong.
  if (!DbDone(this, users_db_.MoveIntoUnit(units, users, target))) return;
  for (const int32_t unit : units) {
    tree_.MoveDiscipline(unit, target);
    binding_->Reparent(binding_->DisciplineItem(unit));
  }
  for (const int32_t user : users) {
    tree_.MoveUser(user, target);
    records_[user].UnitNo = target;
    binding_->Reparent(binding_->UserItem(user));
  }
  users_changed_ = true;
  // The list is rebuilt only when it is showing, to drop or add moved users.
  if (pcUserList_->currentWidget() == tsUserList_) ShowUserList(listed_discipline_);
}

bool TfrmUsers::DistributeUsers() {
  const std::string path = main_.UsersFile();
  if (!read_ok_) {
    // An empty tree would tell the main service there is no one.
    Error(this, QStringLiteral("The users could not be read; Users.dat was left as it was"));
    return false;
  }
  // The qualified name reaches the free function, which this member of the same name would
  // otherwise hide.
  if (!ForceFolder(main_.data_dir) || !::ksl::DistributeUsers(tree_, path)) {
    Error(this, QStringLiteral("Cannot write\n") + ShowText(path));
    return false;
  }
  // The flag is cleared only after a successful write, so a failed write is retried on closing.
  users_changed_ = false;
  WriteLogNoThrow("Distribute User Accounts", kLogMid);
  return true;
}

bool TfrmUsers::DistributeGroups() {
  if (!ForceFolder(main_.data_dir)) {
    Error(this, QStringLiteral("Cannot write\n") + ShowText(main_.GroupsFile()));
    return false;
  }
  if (!groups_->Distribute()) return false;
  // As with users, the flag stays set when the group file could not be written.
  groups_changed_ = false;
  return true;
}

// Exports every user in records_, whatever the list shows, ordered by discipline number and then
// by ID.
void TfrmUsers::ExportUsers() {
  const QString path =
      PickFile({true, QStringLiteral("Export Users"), QStringLiteral("CSV (*.csv);;All (*.*)"),
                QDir::homePath(), QStringLiteral("csv"), QStringLiteral("users.csv")});
  if (path.isEmpty()) return;
  std::vector<TUserRec> users;
  for (const auto& [no, record] : records_) users.push_back(record);
  std::sort(users.begin(), users.end(), [](const TUserRec& a, const TUserRec& b) {
    return a.UnitNo != b.UnitNo ? a.UnitNo < b.UnitNo : NaturalCompare(a.ID, b.ID) < 0;
  });
  if (!ReplaceFileContents(path.toStdString(), UsersCsv(users, tree_))) {
    Error(this, QStringLiteral("Cannot write\n") + path);
    return;
  }
  WriteLogNoThrow("Export Users : " + std::to_string(users.size()), kLogMid);
}

// Unsaved user edits are stored first; the plan is checked against every user in records_ and
// shown as a dry run.
void TfrmUsers::ImportUsers() {
  if (pcUserList_->currentWidget() == tsUserInfo_ && !LeaveUserInfo()) return;
  const QString path = PickFile({false,
                                 QStringLiteral("Import Users"),
                                 QStringLiteral("CSV (*.csv);;All (*.*)"),
                                 QDir::homePath(),
                                 QStringLiteral("csv"),
                                 {}});
  if (path.isEmpty()) return;
  const std::optional<std::string> csv = ReadPresetFile(path.toStdString());
  if (!csv) {
    Error(this, QStringLiteral("Cannot read\n") + path);
    return;
  }
  std::vector<TUserRec> existing;
  for (const auto& [no, record] : records_) existing.push_back(record);
  const UserImportPlan plan = PlanUserImport(*csv, existing, tree_);
  UserImportDialog dry_run(path, plan, this);
  // Both the dialog's answer and a plan without problems are needed before anything is written.
  if (dry_run.exec() != QDialog::Accepted || !plan.Ok()) return;
  const DbValue<std::vector<int32_t>> imported = users_db_.ImportUsers(plan.changes);
  if (!DbDone(this, imported)) return;
  const std::vector<int32_t>& added = imported.value;
  // Users that got a new number were added; the rest of the changes updated existing users, e.g. 5
  // changes with 2 new numbers log "2 added, 3 updated".
  WriteLogNoThrow(StrFormat("Import Users : %d added, %d updated", static_cast<int>(added.size()),
                            static_cast<int>(plan.changes.size() - added.size())),
                  kLogMid);
  ReloadUsers();
  // Set after ReloadUsers, which puts back the flag it had before the import.
  users_changed_ = true;
}

// Pending edits are saved, then users and groups distributed, in that order; any failure keeps the
// dialog open.
bool TfrmUsers::CloseQuery() {
  if (pcUserList_->currentWidget() == tsUserInfo_ && info_changed_ && !SaveUserInfo()) return false;
  // A file that could not be written keeps the dialog open with its flag
  // set, so the change is not lost.
  if (users_changed_ && !DistributeUsers()) return false;
  if (groups_changed_ && !DistributeGroups()) return false;
  return true;
}

// Accept, reject and closing the window all end here, so each passes CloseQuery; a dialog that
// never loaded closes without it.
void TfrmUsers::done(int result) {
  if (loaded_ && !CloseQuery()) return;
  QDialog::done(result);
}

}  // namespace ksl
