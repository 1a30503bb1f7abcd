/*
 * Two editors share one favourites tree and pop-up menu: a dialog that lists public presets on the
 * left and shows the current preset's favourites on the right, and the Users dialog page that
 * shows one user's chosen preset and own favourites. Each editor hands the shared menu a callback
 * that names the owner at trigger time, so the tree always acts on whatever preset or user is
 * current. Selecting a preset or user clears the tree and reloads it from the database, and every
 * edit writes to the database before the view changes.
 */
#include "console/ui/favourites_dialog.h"

#include <QAction>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "console/core/text_codec.h"
#include "console/ui/main_window.h"
#include "console/ui/name_info_dialog.h"
#include "console/ui/people_host.h"
#include "console/ui/qt_child.h"
#include "shared/config.h"
#include "shared/fileutil.h"
#include "shared/log.h"

namespace ksl {

namespace {

// The pop-up of a favourite tree, acting for the owner `owner()` returns.
QMenu* FavouriteMenu(QWidget* parent, TFavouriteTree& tree, const std::function<FavouriteOwner()>& owner,
                     const std::function<void()>& reload) {
  // Each action calls `owner()` only when it fires, so it acts on the preset or user current at
  // that moment, not on the one current when the menu was built.
  auto* menu = QtChild<QMenu>(parent);
  menu->setObjectName(QStringLiteral("popFavourite"));
  QObject::connect(MakeAction(menu, "popAddFavGroup", QStringLiteral("Add Group...")), &QAction::triggered,
                   parent, [&tree, owner] { tree.AddGroup(owner()); });
  QObject::connect(MakeAction(menu, "popModifyFavGroup", QStringLiteral("Modify Group...")),
                   &QAction::triggered, parent, [&tree, owner] { tree.RenameGroup(owner()); });
  QObject::connect(MakeAction(menu, "popDeleteFavGroup", QStringLiteral("Delete Group")), &QAction::triggered,
                   parent, [&tree, owner] { tree.DeleteGroups(owner()); });
  menu->addSeparator();
  QObject::connect(MakeAction(menu, "popAddFavourite", QStringLiteral("Add Favourite...")),
                   &QAction::triggered, parent, [&tree, owner] { tree.AddLink(owner()); });
  QObject::connect(MakeAction(menu, "popModifyFavourite", QStringLiteral("Modify Favourite...")),
                   &QAction::triggered, parent, [&tree, owner] { tree.ChangeLink(owner()); });
  QObject::connect(MakeAction(menu, "popDeleteFavourites", QStringLiteral("Delete Favourites")),
                   &QAction::triggered, parent, [&tree, owner] { tree.DeleteLinks(owner()); });
  menu->addSeparator();
  // The editors look up "popLoadFavourites" and "popSaveFavourites" by object name to relabel
  // them, and the page also keeps them to enable them, so renaming these objects breaks both
  // callers.
  QObject::connect(MakeAction(menu, "popLoadFavourites", QStringLiteral("Load From File...")),
                   &QAction::triggered, parent, [&tree, owner] { tree.LoadFromFile(owner()); });
  QObject::connect(MakeAction(menu, "popSaveFavourites", QStringLiteral("Save To File...")),
                   &QAction::triggered, parent, [&tree, owner] { tree.SaveToFile(owner()); });
  menu->addSeparator();
  QObject::connect(MakeAction(menu, "popReloadFavourites", QStringLiteral("Reload")), &QAction::triggered,
                   parent, reload);
  return menu;
}

}  // namespace

// `db_` borrows `runner_`, so `runner_` must stay declared before `db_` in the class to be built
// first.
TfrmPublicFavouritePreset::TfrmPublicFavouritePreset(const TServerConfig& main, QWidget* parent, bool picker,
                                                     int32_t preselected)
    : QDialog(parent), runner_(main), db_(runner_), picker_(picker) {
  runner_.SetBusyHandler(WorkingIndicator(this));
  setObjectName(QStringLiteral("frmPublicFavouritePreset"));
  setWindowTitle(QStringLiteral("Public Favourites Preset"));
  auto* layout = QtChild<QVBoxLayout>(this);
  auto* splitter = QtChild<QSplitter>(Qt::Horizontal, this);
  lvPreset_ = QtChild<QTreeWidget>(splitter);
  lvPreset_->setObjectName(QStringLiteral("lvPreset"));
  lvPreset_->setHeaderLabels({QStringLiteral("Presets")});
  lvPreset_->setRootIsDecorated(false);
  lvPreset_->setContextMenuPolicy(Qt::CustomContextMenu);
  tvFavourite_ = QtChild<QTreeWidget>(splitter);
  tvFavourite_->setObjectName(QStringLiteral("tvFavourite"));
  tvFavourite_->setContextMenuPolicy(Qt::CustomContextMenu);
  favourites_ = QtChild<TFavouriteTree>(tvFavourite_, main, runner_, this);
  splitter->setStretchFactor(0, 1);
  splitter->setStretchFactor(1, 2);
  layout->addWidget(splitter, 1);
  connect(AddOkCancel(this, layout, QStringLiteral("&OK"), QStringLiteral("&Cancel")), &QPushButton::clicked,
          this, &QDialog::accept);

  popPreset_ = QtChild<QMenu>(this);
  popPreset_->setObjectName(QStringLiteral("popPreset"));
  connect(MakeAction(popPreset_, "popAddPreset", QStringLiteral("Add New...")), &QAction::triggered, this,
          &TfrmPublicFavouritePreset::AddPreset);
  connect(MakeAction(popPreset_, "popModifyPreset", QStringLiteral("Modify...")), &QAction::triggered, this,
          &TfrmPublicFavouritePreset::ModifyPreset);
  connect(MakeAction(popPreset_, "popDeletePreset", QStringLiteral("Delete")), &QAction::triggered, this,
          &TfrmPublicFavouritePreset::DeletePreset);
  popPreset_->addSeparator();
  connect(MakeAction(popPreset_, "popReloadPresets", QStringLiteral("Reload")), &QAction::triggered, this,
          &TfrmPublicFavouritePreset::LoadPresets);
  popFavourite_ = FavouriteMenu(
      this, *favourites_,
      [this] {
        // Public favourites of the current preset, which is 0 when no preset row is current.
        return FavouriteOwner{SelectedPreset(), true};
      },
      [this] { ShowPreset(); });
  // The file items name the public preset here.
  popFavourite_->findChild<QAction*>(QStringLiteral("popLoadFavourites"))
      ->setText(QStringLiteral("Load Public Preset From File..."));
  popFavourite_->findChild<QAction*>(QStringLiteral("popSaveFavourites"))
      ->setText(QStringLiteral("Save Public Preset To File..."));
  connect(lvPreset_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { popPreset_->popup(lvPreset_->viewport()->mapToGlobal(at)); });
  connect(tvFavourite_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    // Without a real preset (none selected, or "(None)" in picker mode) the favourite menu never
    // opens, so its actions never see owner 0 from here.
    if (SelectedPreset() > 0) popFavourite_->popup(tvFavourite_->viewport()->mapToGlobal(at));
  });
  connect(lvPreset_, &QTreeWidget::currentItemChanged, this, &TfrmPublicFavouritePreset::ShowPreset);
  connect(lvPreset_, &QTreeWidget::itemDoubleClicked, this, &TfrmPublicFavouritePreset::ModifyPreset);
  // No row is current yet, so the list loads with the tree empty. Selecting `preselected` then
  // fires `currentItemChanged`, which shows that preset. If no row has that number, the selection
  // stays empty.
  LoadPresets();
  SelectPreset(preselected);
  resize(620, 420);
}

void TfrmPublicFavouritePreset::SetFilePicker(FilePicker picker) {
  favourites_->SetFilePicker(std::move(picker));
}

int32_t TfrmPublicFavouritePreset::SelectedPreset() const {
  const QTreeWidgetItem* item = lvPreset_->currentItem();
  // Each row keeps its preset number under `Qt::UserRole`. "(None)" holds 0, so having no current
  // row and choosing "(None)" both give 0.
  return item != nullptr ? item->data(0, Qt::UserRole).toInt() : 0;
}

// The first row with that number becomes current. With no match the current row is left as it was.
void TfrmPublicFavouritePreset::SelectPreset(int32_t preset) {
  for (int i = 0; i < lvPreset_->topLevelItemCount(); ++i) {
    if (lvPreset_->topLevelItem(i)->data(0, Qt::UserRole).toInt() == preset) {
      lvPreset_->setCurrentItem(lvPreset_->topLevelItem(i));
      return;
    }
  }
}

void TfrmPublicFavouritePreset::LoadPresets() {
  // The current number is remembered before `clear()` drops the rows, so the same preset can be
  // selected again after the reload.
  const int32_t selected = SelectedPreset();
  DbValue<std::vector<FavouritePreset>> read = db_.ReadPresets();
  DbDone(this, read);
  std::vector<FavouritePreset> presets = std::move(read.value);
  // Rows are ordered by `NaturalCompare` on the name, and equal names fall back to the preset
  // number, so the order is fixed even with duplicate names.
  std::sort(presets.begin(), presets.end(), [](const FavouritePreset& a, const FavouritePreset& b) {
    const int order = NaturalCompare(a.Name, b.Name);
    return order != 0 ? order < 0 : a.No < b.No;
  });
  {
    // Blocking signals keeps `clear()` and the inserts from calling `ShowPreset` once per change.
    // The blocker ends with this scope, before the selection is restored.
    const QSignalBlocker block(lvPreset_);
    lvPreset_->clear();
    // Only the picker offers "(None)" (number 0), which lets the user choose to have no public
    // preset.
    if (picker_) {
      auto* none = QtChild<QTreeWidgetItem>(lvPreset_, QStringList{QStringLiteral("(None)")});
      none->setData(0, Qt::UserRole, 0);
    }
    for (const FavouritePreset& preset : presets) {
      auto* item = QtChild<QTreeWidgetItem>(lvPreset_, QStringList{ShowText(preset.Name)});
      item->setData(0, Qt::UserRole, preset.No);
    }
  }
  // When the remembered preset is still listed, selecting it fires `currentItemChanged`.
  SelectPreset(selected);
  // Called again for the case where the remembered preset is gone: then nothing is selected and
  // the favourites tree must be cleared.
  ShowPreset();
}

void TfrmPublicFavouritePreset::ShowPreset() {
  favourites_->Clear();
  const int32_t preset = SelectedPreset();
  // Numbers above 0 are real presets. 0 ("(None)" or no row) leaves the tree empty.
  if (preset > 0) favourites_->Load({preset, true});
}

void TfrmPublicFavouritePreset::AddPreset() {
  TfrmNameInfo dialog(QStringLiteral("Preset"), {}, TfrmNameInfo::Mode::kName, this);
  if (dialog.exec() != QDialog::Accepted) return;
  const std::string name = dialog.Name();
  const DbValue<int32_t> added = db_.AddPreset(name);
  if (!DbDone(this, added)) return;
  // The new number is kept so that, after the reload, the added preset becomes current and its
  // empty favourites are shown.
  const int32_t no = added.value;
  WriteLogNoThrow("Add Favourite Preset :" + name, kLogMid);
  LoadPresets();
  SelectPreset(no);
}

void TfrmPublicFavouritePreset::ModifyPreset() {
  const int32_t preset = SelectedPreset();
  // Returns when no row is current or "(None)" is current, so only stored presets can be renamed.
  if (preset <= 0) return;
  const std::string old_name = StoreText(lvPreset_->currentItem()->text(0));
  TfrmNameInfo dialog(QStringLiteral("Preset"), lvPreset_->currentItem()->text(0), TfrmNameInfo::Mode::kName,
                      this);
  if (dialog.exec() != QDialog::Accepted) return;
  // The current row's text, converted by `StoreText`, is passed to `Name`.
  const std::string name = dialog.Name(old_name);
  if (!DbDone(this, db_.RenamePreset({preset, name}))) return;
  WriteLogNoThrow("Modify Favourite Preset :" + name, kLogMid);
  LoadPresets();
}

void TfrmPublicFavouritePreset::DeletePreset() {
  const int32_t preset = SelectedPreset();
  // As in `ModifyPreset`, only a stored preset (number above 0) can be deleted.
  if (preset <= 0) return;
  if (AskQuestion(this, QStringLiteral("Preset"), QStringLiteral("Would you like to delete?")) !=
      QMessageBox::Yes) {
    return;
  }
  // The name is read before the row is deleted, because afterwards it is only needed for the log
  // line.
  const std::string name = StoreText(lvPreset_->currentItem()->text(0));
  if (!DbDone(this, db_.DeletePreset(preset))) return;
  WriteLogNoThrow("Delete Favourite Preset :" + name, kLogMid);
  // The row is removed locally rather than by reloading the list, and the favourites tree is
  // cleared because its preset no longer exists.
  delete lvPreset_->currentItem();  // NOLINT(cppcoreguidelines-owning-memory): the widget owned it
  lvPreset_->setCurrentItem(nullptr);
  favourites_->Clear();
}

FavouritesPage::FavouritesPage(PeopleHost& host, QWidget* parent)
    : QWidget(parent), host_(host), db_(host.Db()) {
  setObjectName(QStringLiteral("tsFavourites"));
  auto* layout = QtChild<QVBoxLayout>(this);
  tvFavourite_ = QtChild<QTreeWidget>(this);
  tvFavourite_->setObjectName(QStringLiteral("tvFavourite"));
  tvFavourite_->setContextMenuPolicy(Qt::CustomContextMenu);
  favourites_ = QtChild<TFavouriteTree>(tvFavourite_, host_.Main(), host_.Db(), this);
  // On this page, ".fav" file choices go through the host's file picker.
  favourites_->SetFilePicker([this](QWidget*, const FileChoice& choice) { return host_.PickFile(choice); });
  layout->addWidget(tvFavourite_, 1);
  auto* buttons = QtChild<QHBoxLayout>();
  QPushButton* select =
      MakeButton(this, buttons, "btnSelectPreset", QStringLiteral("Select Public Preset..."));
  buttons->addStretch(1);
  layout->addLayout(buttons);
  popFavourite_ = FavouriteMenu(
      this, *favourites_,
      [this] {
        // The user's own favourites (non-public kind) for the user now shown. `user_` is 0 until
        // `ShowUser` gets a real user.
        return FavouriteOwner{user_, false};
      },
      [this] { ShowUser(user_); });
  actLoadMine_ = popFavourite_->findChild<QAction*>(QStringLiteral("popLoadFavourites"));
  actLoadMine_->setText(QStringLiteral("Load My Favourites From File..."));
  actSaveMine_ = popFavourite_->findChild<QAction*>(QStringLiteral("popSaveFavourites"));
  actSaveMine_->setText(QStringLiteral("Save My Favourites To File..."));
  connect(select, &QPushButton::clicked, this, &FavouritesPage::SelectPublicPreset);
  connect(tvFavourite_, &QTreeWidget::currentItemChanged, this, &FavouritesPage::UpdateMenus);
  connect(tvFavourite_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    // With no user shown there is no owner to act for, so the menu stays closed.
    if (user_ <= 0) return;
    // The Load/Save enable state is refreshed just before the menu opens, so it matches the node
    // that is current at that moment.
    UpdateMenus();
    popFavourite_->popup(tvFavourite_->viewport()->mapToGlobal(at));
  });
  UpdateMenus();
}

void FavouritesPage::UpdateMenus() {
  // Loading or saving own favourites is enabled only while the root of the user's own favourites
  // is the current node.
  const bool own_root = favourites_->RootSelected(false);
  actLoadMine_->setEnabled(own_root);
  actSaveMine_->setEnabled(own_root);
}

void FavouritesPage::ShowUser(int32_t user) {
  user_ = user;
  // `preset_` is reset first, so a failed preset read leaves it at 0 with the tree empty and the
  // user's own favourites not loaded.
  preset_ = 0;
  favourites_->Clear();
  if (user <= 0) return;
  const DbValue<int32_t> preset = db_.ReadUserPreset(user);
  if (!DbDone(this, preset)) return;
  preset_ = preset.value;
  // The public part is loaded only when the user has a preset. The own favourites are loaded for
  // every user above 0.
  if (preset_ > 0) favourites_->Load({preset_, true});
  favourites_->Load({user, false});
  UpdateMenus();
}

void FavouritesPage::SelectPublicPreset() {
  if (user_ <= 0) return;
  // Opened as a picker with the user's current preset already selected. The picker builds its own
  // runner from `host_.Main()` and has no file picker set.
  TfrmPublicFavouritePreset picker(host_.Main(), this, true, preset_);
  if (picker.exec() != QDialog::Accepted) return;
  const int32_t chosen = picker.SelectedPreset();
  // Choosing the preset already in use writes nothing.
  if (chosen == preset_) return;
  // `preset_` changes only after the database accepts the new choice.
  if (!DbDone(this, db_.SetUserPreset(user_, chosen))) return;
  preset_ = chosen;
  if (chosen > 0) {
    favourites_->Load({chosen, true});
  } else {
    // Choosing "(None)" gives 0, which removes the public root and everything below it. Any other
    // number replaces the public root's contents.
    favourites_->RemoveKind(true);
  }
}

}  // namespace ksl
