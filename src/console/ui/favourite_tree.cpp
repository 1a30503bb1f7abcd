/*
 * Shows the public and the own project favourites as two bold top-level bands, each holding groups
 * and their links, and edits them through a FavouritesController. Each add, rename, change or
 * delete goes to the database first and touches the tree only when DbDone reports success. Items
 * carry only kind, band and number, so whole links are kept in links_, keyed by band and number,
 * for ChangeLink, SetOf and the delete log. Load replaces a band with what the database holds,
 * LoadFromFile and SaveToFile exchange a band with ".fav" presets, and TfrmAddFavourite edits one
 * link and resolves a changed address before accepting.
 */
#include "console/ui/favourite_tree.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

#include "console/core/text_codec.h"
#include "console/ui/main_window.h"
#include "console/ui/name_info_dialog.h"
#include "console/ui/qt_child.h"
#include "shared/config.h"
#include "shared/fileutil.h"
#include "shared/log.h"

namespace ksl {

// The tree item for a band, group or link. It carries which band it belongs to and its database
// number, and operator< fixes the order that sortChildren uses.
class TFavouriteTree::Item final : public QTreeWidgetItem {
 public:
  Item(Node node, bool is_public, int32_t no) : node_(node), is_public_(is_public), no_(no) {}
  Node Kind() const { return node_; }
  bool IsPublic() const { return is_public_; }
  int32_t No() const { return no_; }
  bool operator<(const QTreeWidgetItem& other) const override {
    // The cast relies on every item in this view being an Item.
    const auto& that = static_cast<const Item&>(other);
    // The public band comes first.
    if (node_ == Node::kRoot && that.node_ == Node::kRoot) return is_public_ && !that.is_public_;
    // Equal captions fall back to the number, so the order stays fixed. For example, two groups
    // both named "A" with numbers 3 and 7 sort 3 first.
    const int order = NaturalCompare(text(0).toStdString(), that.text(0).toStdString());
    return order != 0 ? order < 0 : no_ < that.no_;
  }

 private:
  Node node_;
  bool is_public_;
  int32_t no_;
};

namespace {

constexpr const char* kPublicRootCaption = "Public Project Favourites";
constexpr const char* kOwnRootCaption = "My Project Favourites";

// Shows the given text in a critical "Error" box over the parent.
void Error(QWidget* parent, const char* text) {
  ShowMessage(parent, QStringLiteral("Error"), QString::fromLatin1(text), QMessageBox::Critical);
}

}  // namespace

// The view is the QObject parent, so this object is destroyed together with the widget. File
// choice goes through pick_file_, which starts as DefaultFilePicker.
TFavouriteTree::TFavouriteTree(QTreeWidget* view, const TServerConfig& main, ConsoleDbRunner& db,
                               QWidget* dialog_parent)
    : QObject(view),
      view_(view),
      main_(main),
      runner_(db),
      db_(db),
      parent_(dialog_parent),
      pick_file_(DefaultFilePicker()) {
  view_->setHeaderHidden(true);
  view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // Collapsing a band reopens it at once, so bands always stay expanded. A collapsed group gets
  // the closed-group picture.
  connect(view_, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* item) {
    const auto* node = static_cast<Item*>(item);
    // The header bands stay open.
    if (node->Kind() == Node::kRoot) {
      view_->expandItem(item);
    } else {
      item->setIcon(0, FavouriteImage(FavouriteGroupImage(false)));
    }
  });
  // Only groups change picture on expanding; bands keep the root picture.
  connect(view_, &QTreeWidget::itemExpanded, this, [](QTreeWidgetItem* item) {
    if (static_cast<Item*>(item)->Kind() == Node::kGroup)
      item->setIcon(0, FavouriteImage(FavouriteGroupImage(true)));
  });
}

// The link cache is emptied together with the items, so it never holds links that have no item.
void TFavouriteTree::Clear() {
  view_->clear();
  links_.clear();
}

// Looks for the band by scanning top-level items for the matching public flag. With create set, a
// missing band is built, and the top level is re-sorted so the public band comes first whichever
// band was made first. Column spanning is set after the item has been added to the view.
TFavouriteTree::Item* TFavouriteTree::Root(bool is_public, bool create) {
  for (int i = 0; i < view_->topLevelItemCount(); ++i) {
    auto* item = static_cast<Item*>(view_->topLevelItem(i));
    if (item->IsPublic() == is_public) return item;
  }
  if (!create) return nullptr;
  auto* root = QtChild<Item>(Node::kRoot, is_public, 0);
  root->setText(0, QString::fromLatin1(is_public ? kPublicRootCaption : kOwnRootCaption));
  root->setIcon(0, FavouriteImage(kFavouriteRootImage));
  QFont bold = view_->font();
  bold.setBold(true);
  root->setFont(0, bold);
  root->setBackground(0, view_->palette().alternateBase());
  view_->addTopLevelItem(root);
  root->setFirstColumnSpanned(true);
  view_->invisibleRootItem()->sortChildren(0, Qt::AscendingOrder);
  return root;
}

// When the band is absent, deleting the null pointer does nothing. Deleting the band also deletes
// its groups and links, and their cached links are dropped to match.
void TFavouriteTree::RemoveKind(bool is_public) {
  delete Root(is_public, false);  // NOLINT(cppcoreguidelines-owning-memory): the widget owned it
  std::erase_if(links_, [is_public](const auto& entry) { return entry.first.first == is_public; });
}

// Walks every item in the view, so the cost grows with the whole tree. Returns null when the band
// has no group with that number.
TFavouriteTree::Item* TFavouriteTree::GroupItem(bool is_public, int32_t no) const {
  for (QTreeWidgetItemIterator it(view_); *it != nullptr; ++it) {
    auto* item = static_cast<Item*>(*it);
    if (item->Kind() == Node::kGroup && item->IsPublic() == is_public && item->No() == no) return item;
  }
  return nullptr;
}

// The tooltip carries the link's full address.
void TFavouriteTree::ShowLink(Item* item, const TFavouriteLink& link) {
  item->setText(0, ShowText(link.Name));
  item->setIcon(0, FavouriteImage(FavouriteLinkImage(link)));
  item->setToolTip(0, ShowText(LinkAddress(link)));
}

// The band is removed and recreated empty before reading, so after a failed read it stays empty,
// following the error box. Groups are added before links so each link can find its group. A link
// whose group number is missing is neither shown nor cached. Sorting then covers the band and each
// group, one level each.
void TFavouriteTree::Load(const FavouriteOwner& owner) {
  RemoveKind(owner.IsPublic);
  Item* root = Root(owner.IsPublic, true);
  const DbValue<FavouritesController::Favourites> read = db_.Read(owner);
  if (!DbDone(parent_, read)) return;
  const std::vector<TFavouriteGroup>& groups = read.value.groups;
  const std::vector<TFavouriteLink>& links = read.value.links;
  for (const TFavouriteGroup& group : groups) {
    auto* item = QtChild<Item>(Node::kGroup, owner.IsPublic, group.No);
    item->setText(0, ShowText(group.Name));
    item->setIcon(0, FavouriteImage(FavouriteGroupImage(false)));
    root->addChild(item);
  }
  for (const TFavouriteLink& link : links) {
    Item* group = GroupItem(owner.IsPublic, link.GrpNo);
    if (group == nullptr) continue;  // a link without its group is shown nowhere
    auto* item = QtChild<Item>(Node::kLink, owner.IsPublic, link.No);
    ShowLink(item, link);
    group->addChild(item);
    links_[{owner.IsPublic, link.No}] = link;
  }
  root->sortChildren(0, Qt::AscendingOrder);
  for (int i = 0; i < root->childCount(); ++i) root->child(i)->sortChildren(0, Qt::AscendingOrder);
  root->setExpanded(true);
}

TFavouriteTree::Item* TFavouriteTree::Current() const { return static_cast<Item*>(view_->currentItem()); }

// Keeps only the selected items of the given kind in the given band, in the order selectedItems
// returns them.
std::vector<TFavouriteTree::Item*> TFavouriteTree::Selected(Node node, bool is_public) const {
  std::vector<Item*> items;
  for (QTreeWidgetItem* selected : view_->selectedItems()) {
    auto* item = static_cast<Item*>(selected);
    if (item->Kind() == node && item->IsPublic() == is_public) items.push_back(item);
  }
  return items;
}

bool TFavouriteTree::RootSelected(bool is_public) const {
  const Item* item = Current();
  return item != nullptr && item->Kind() == Node::kRoot && item->IsPublic() == is_public;
}

// A selected link stands for its group. Nothing selected, a band selected, or a group in the other
// band gives an error box and null.
TFavouriteTree::Item* TFavouriteTree::GroupForAction(bool is_public) {
  Item* item = Current();
  if (item != nullptr && item->Kind() == Node::kLink) item = static_cast<Item*>(item->parent());
  if (item == nullptr || item->Kind() != Node::kGroup) {
    Error(parent_, "Please select group");
    return nullptr;
  }
  if (item->IsPublic() != is_public) {
    Error(parent_, "Please select the other group");
    return nullptr;
  }
  return item;
}

// Cancelling the dialog changes nothing. The item is created only after the database returns the
// new group number, and the band is created if it is missing.
void TFavouriteTree::AddGroup(const FavouriteOwner& owner) {
  TfrmNameInfo dialog(QStringLiteral("Favourite Group"), {}, TfrmNameInfo::Mode::kName, parent_);
  if (dialog.exec() != QDialog::Accepted) return;
  const std::string name = dialog.Name();
  const DbValue<int32_t> added = db_.AddGroup(owner, name);
  if (!DbDone(parent_, added)) return;
  const int32_t no = added.value;
  Item* root = Root(owner.IsPublic, true);
  auto* item = QtChild<Item>(Node::kGroup, owner.IsPublic, no);
  item->setText(0, ShowText(name));
  item->setIcon(0, FavouriteImage(FavouriteGroupImage(false)));
  root->addChild(item);
  root->sortChildren(0, Qt::AscendingOrder);
  root->setExpanded(true);
  view_->setCurrentItem(item);
  WriteLogNoThrow("Add Favourite Group :" + name, kLogMid);
}

// The database rename comes first; the caption and the order within the band change only on
// success.
void TFavouriteTree::RenameGroup(const FavouriteOwner& owner) {
  Item* item = Current();
  if (item == nullptr || item->Kind() != Node::kGroup) {
    Error(parent_, "Please select group");
    return;
  }
  if (item->IsPublic() != owner.IsPublic) {
    Error(parent_, "Please select the other group");
    return;
  }
  const std::string old_name = StoreText(item->text(0));
  TfrmNameInfo dialog(QStringLiteral("Favourite Group"), item->text(0), TfrmNameInfo::Mode::kName, parent_);
  if (dialog.exec() != QDialog::Accepted) return;
  const std::string name = dialog.Name(old_name);
  const int32_t no = item->No();
  if (!DbDone(parent_, db_.RenameGroup(owner, {no, name}))) return;
  item->setText(0, ShowText(name));
  item->parent()->sortChildren(0, Qt::AscendingOrder);
  WriteLogNoThrow("Modify Favourite Group :" + name, kLogMid);
}

// Groups that still hold links are skipped. The first database failure stops the loop, and groups
// deleted before it stay deleted. A false answer from the database leaves that group in place. The
// error box appears whenever nothing was deleted, which includes an empty selection.
void TFavouriteTree::DeleteGroups(const FavouriteOwner& owner) {
  if (AskQuestion(parent_, QStringLiteral("Favourite Group"), QStringLiteral("Would you like to delete?")) !=
      QMessageBox::Yes) {
    return;
  }
  int deleted = 0;
  for (Item* item : Selected(Node::kGroup, owner.IsPublic)) {
    if (item->childCount() > 0) continue;  // a group that holds links stays
    const DbValue<bool> gone = db_.DeleteGroup(owner, item->No());
    if (!DbDone(parent_, gone)) return;
    if (!gone.value) continue;
    WriteLogNoThrow("Delete Favourite Group :" + StoreText(item->text(0)), kLogMid);
    delete item;  // NOLINT(cppcoreguidelines-owning-memory): the widget owned it
    ++deleted;
  }
  if (deleted == 0) Error(parent_, "Please select the other group");
}

// The dialog starts from no link, the group number is set afterwards, and the item is created only
// after the database returns the link's number.
void TFavouriteTree::AddLink(const FavouriteOwner& owner) {
  Item* group = GroupForAction(owner.IsPublic);
  if (group == nullptr) return;
  TfrmAddFavourite dialog(runner_, std::nullopt, parent_);
  if (dialog.exec() != QDialog::Accepted) return;
  TFavouriteLink link = dialog.Link();
  link.GrpNo = group->No();
  const DbValue<int32_t> added = db_.AddLink(owner, link);
  if (!DbDone(parent_, added)) return;
  link.No = added.value;
  auto* item = QtChild<Item>(Node::kLink, owner.IsPublic, link.No);
  ShowLink(item, link);
  group->addChild(item);
  group->sortChildren(0, Qt::AscendingOrder);
  group->setExpanded(true);
  view_->setCurrentItem(item);
  links_[{owner.IsPublic, link.No}] = link;
  WriteLogNoThrow("Add Favourite Link :" + link.Name, kLogMid);
}

// The dialog starts from the cached link, so its number and resolved fields carry over into the
// change. The cache and the item are updated only after the database accepts it.
void TFavouriteTree::ChangeLink(const FavouriteOwner& owner) {
  Item* item = Current();
  if (item == nullptr || item->Kind() != Node::kLink) {
    Error(parent_, "Please select favourite container link");
    return;
  }
  if (item->IsPublic() != owner.IsPublic) {
    Error(parent_, "Please select the other favourite container link");
    return;
  }
  TfrmAddFavourite dialog(runner_, links_[{owner.IsPublic, item->No()}], parent_);
  if (dialog.exec() != QDialog::Accepted) return;
  const TFavouriteLink link = dialog.Link();
  if (!DbDone(parent_, db_.ChangeLink(owner, link))) return;
  links_[{owner.IsPublic, link.No}] = link;
  ShowLink(item, link);
  item->parent()->sortChildren(0, Qt::AscendingOrder);
  WriteLogNoThrow("Modify Favourite Link :" + link.Name, kLogMid);
}

// All numbers go to the database in one call, so a failure removes no items. Each name is read
// from the cache for the log before its entry is erased.
void TFavouriteTree::DeleteLinks(const FavouriteOwner& owner) {
  if (AskQuestion(parent_, QStringLiteral("Favourite Group"), QStringLiteral("Would you like to delete?")) !=
      QMessageBox::Yes) {
    return;
  }
  const std::vector<Item*> items = Selected(Node::kLink, owner.IsPublic);
  if (items.empty()) {
    Error(parent_, "Please select the other favourite container link");
    return;
  }
  std::vector<int32_t> numbers;
  numbers.reserve(items.size());
  for (const Item* item : items) numbers.push_back(item->No());
  if (!DbDone(parent_, db_.DeleteLinks(owner, numbers))) return;
  for (Item* item : items) {
    WriteLogNoThrow("Delete Favourite Link :" + links_[{owner.IsPublic, item->No()}].Name, kLogMid);
    links_.erase({owner.IsPublic, item->No()});
    delete item;  // NOLINT(cppcoreguidelines-owning-memory): the widget owned it
  }
}

QString TFavouriteTree::PresetFolder() const {
  return ShowText(main_.ConfigDir()) + QStringLiteral("FAVOURITES/");
}

void TFavouriteTree::LoadFromFile(const FavouriteOwner& owner) {
  if (AskQuestion(
          parent_, QStringLiteral("Warning"),
          QStringLiteral("Would you like to load a Favourites\nYou will lose current Favourite settings"),
          QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Warning) != QMessageBox::Ok) {
    return;
  }
  // This request differs from SaveToFile's only in the leading flag, false here and true there. An
  // empty path means the picker was cancelled.
  const QString path = pick_file_(parent_, {false,
                                            QStringLiteral("Favourite Preset"),
                                            QStringLiteral("Favourite Preset (*.fav);;All (*.*)"),
                                            PresetFolder(),
                                            QStringLiteral("fav"),
                                            {}});
  if (path.isEmpty()) return;
  // Checked whole before anything is cleared: a refused file leaves the favourites as they were.
  const std::optional<FavouriteSet> file = ReadPreset(parent_, path, &ParseFavouriteFile);
  if (!file) return;
  // The database's whole set for the owner is replaced by what FavouritesToLoad derives from the
  // file. Load then rebuilds the band from the database, not from the file.
  const FavouriteSet load = FavouritesToLoad(*file);
  if (!DbDone(parent_, db_.Replace(owner, {load.groups, load.links}))) return;
  Load(owner);
}

// Gathers one band in tree order: groups with their captions as shown, and links from the cache. A
// link item with no cached entry is left out.
FavouriteSet TFavouriteTree::SetOf(bool is_public) const {
  FavouriteSet set;
  for (QTreeWidgetItemIterator it(view_); *it != nullptr; ++it) {
    const auto* item = static_cast<Item*>(*it);
    if (item->IsPublic() != is_public) continue;
    if (item->Kind() == Node::kGroup) set.groups.push_back({item->No(), StoreText(item->text(0))});
    if (item->Kind() == Node::kLink) {
      const auto found = links_.find({is_public, item->No()});
      if (found != links_.end()) set.links.push_back(found->second);
    }
  }
  return set;
}

// Writes only the owner's band. A failed write is reported with its path, and the tree is left
// untouched.
void TFavouriteTree::SaveToFile(const FavouriteOwner& owner) {
  const QString path = pick_file_(parent_, {true,
                                            QStringLiteral("Favourite Preset"),
                                            QStringLiteral("Favourite Preset (*.fav);;All (*.*)"),
                                            PresetFolder(),
                                            QStringLiteral("fav"),
                                            {}});
  if (path.isEmpty()) return;
  if (!ReplaceFileContents(path.toStdString(), FavouriteFileBytes(SetOf(owner.IsPublic)))) {
    ShowMessage(parent_, QStringLiteral("Error"), QStringLiteral("Cannot write\n") + path,
                QMessageBox::Critical);
  }
}

// With no link, the dialog starts from an empty link and an empty address. With a link, its
// address is kept in old_address_ so BtnOkClick can tell whether it changed.
TfrmAddFavourite::TfrmAddFavourite(ConsoleDbRunner& db, const std::optional<TFavouriteLink>& link,
                                   QWidget* parent)
    : QDialog(parent), db_(db), link_(link.value_or(TFavouriteLink{})) {
  setObjectName(QStringLiteral("frmAddFavourite"));
  setWindowTitle(QStringLiteral("Favourites"));
  if (link) old_address_ = LinkAddress(*link);
  auto* layout = QtChild<QVBoxLayout>(this);
  auto* form = QtChild<QFormLayout>();
  const auto edit = [this](const char* name) {
    auto* line = QtChild<QLineEdit>(this);
    line->setObjectName(QString::fromLatin1(name));
    return line;
  };
  edtFavName_ = edit("edtFavName");
  edtAddress_ = edit("edtAddress");
  edtHierarchy_ = edit("edtHierarchy");
  edtHierarchy_->setReadOnly(true);
  edtFavName_->setMaxLength(255);
  form->addRow(QStringLiteral("Name : "), edtFavName_);
  form->addRow(QStringLiteral("Address : "), edtAddress_);
  form->addRow(QStringLiteral("Hierarchy : "), edtHierarchy_);
  layout->addLayout(form);
  chkCheckNew_ = QtChild<QCheckBox>(QStringLiteral("Notice changes within 7 days"), this);
  chkCheckNew_->setObjectName(QStringLiteral("chkCheckNew"));
  chkCheckSub_ = QtChild<QCheckBox>(QStringLiteral("Notice sub container's any changes within 7 days"), this);
  chkCheckSub_->setObjectName(QStringLiteral("chkCheckSub"));
  layout->addWidget(chkCheckNew_);
  layout->addWidget(chkCheckSub_);
  auto* filter_row = QtChild<QHBoxLayout>();
  filter_row->addWidget(QtChild<QLabel>(QStringLiteral("Filter :"), this));
  filter_row->addStretch(1);
  btnAddMe_ = QtChild<QPushButton>(QStringLiteral("+${me}"), this);
  btnAddMe_->setObjectName(QStringLiteral("btnAddMe"));
  filter_row->addWidget(btnAddMe_);
  layout->addLayout(filter_row);
  memFilter_ = QtChild<QPlainTextEdit>(this);
  memFilter_->setObjectName(QStringLiteral("memFilter"));
  memFilter_->setToolTip(QStringLiteral(
      "<< KEYWORDS >>\r\n+ : include keywords\r\n- : exclude keywords\r\n\r\ne.g. include \"play\", exclude "
      "\"master\"\r\n+play\r\n-master"));
  layout->addWidget(memFilter_, 1);
  // The OK button is connected to BtnOkClick below, which checks the fields before accepting.
  QPushButton* ok = AddOkCancel(this, layout);

  edtFavName_->setText(ShowText(link_.Name));
  edtAddress_->setText(link ? ShowText(old_address_) : QString());
  edtHierarchy_->setText(ShowText(link_.Hierarchy));
  chkCheckNew_->setChecked(link_.CheckNew);
  chkCheckSub_->setChecked(link_.CheckSub);
  QStringList lines;
  for (const std::string& line : link_.Filter) lines << ShowText(line);
  memFilter_->setPlainText(lines.join(QLatin1Char('\n')));
  connect(edtAddress_, &QLineEdit::textChanged, this, &TfrmAddFavourite::AddressChanged);
  connect(chkCheckNew_, &QCheckBox::toggled, this, &TfrmAddFavourite::UpdateEnabled);
  connect(btnAddMe_, &QPushButton::clicked, this,
          [this] { memFilter_->appendPlainText(QStringLiteral("+${me}")); });
  connect(ok, &QPushButton::clicked, this, &TfrmAddFavourite::BtnOkClick);
  // Sets the checkboxes' initial enabled state from the address shown and the checkbox state.
  UpdateEnabled();
  resize(460, 360);
}

void TfrmAddFavourite::AddressChanged() {
  // Resolved again on OK; until then the old path no longer applies.
  if (StoreText(edtAddress_->text().trimmed()) != old_address_) edtHierarchy_->clear();
  UpdateEnabled();
}

// Notices apply only to container addresses. The sub-container option, the filter and "+${me}"
// further need "Notice changes" to be checked.
void TfrmAddFavourite::UpdateEnabled() {
  const bool container = LinkTypeOf(edtAddress_->text().trimmed().toStdString()) == kLinkContainer;
  chkCheckNew_->setEnabled(container);
  const bool notices = container && chkCheckNew_->isChecked();
  chkCheckSub_->setEnabled(notices);
  memFilter_->setEnabled(notices);
  btnAddMe_->setEnabled(notices);
}

// The name must not be empty, and the address must start with "ccn:\" or "crp:\". Only a changed
// address is resolved, so an unchanged one keeps its stored project numbers and hierarchy.
void TfrmAddFavourite::BtnOkClick() {
  const std::string name = StoreText(edtFavName_->text().trimmed(), link_.Name);
  const std::string address = StoreText(edtAddress_->text().trimmed());
  if (name.empty()) {
    Error(this, "Please Insert Name");
    return;
  }
  if (address.rfind("ccn:\\", 0) != 0 && address.rfind("crp:\\", 0) != 0) {
    Error(this, "Please Insert Address");
    return;
  }
  TFavouriteLink link = link_;
  if (address != old_address_) {
    bool resolved = false;
    if (LinkTypeOf(address) == kLinkContainer) {
      // A container address whose head does not parse counts as not found and ends in the "Wrong
      // Address" box. A database failure returns after its own error box.
      const AddressHead head = ParseAddressHead(address);
      std::optional<ResolvedContainer> found;
      if (head.valid) {
        DbValue<std::optional<ResolvedContainer>> resolved_link =
            db_.Resolve(head.main_project, head.project, head.container);
        if (!DbDone(this, resolved_link)) return;
        found = std::move(resolved_link.value);
      }
      if (found) {
        link.LinkType = kLinkContainer;
        link.PrjPNo = found->PrjPNo;
        link.PrjNo = found->PrjNo;
        link.TaskNo = found->TaskNo;
        link.Hierarchy = found->Hierarchy;
        link.Hierarchy_Nos = found->Hierarchy_Nos;
        resolved = true;
      }
    } else if (const std::optional<TFavouriteLink> repository = ResolveRepositoryAddress(address)) {
      link.LinkType = kLinkRepository;
      link.PrjPNo = repository->PrjPNo;
      link.PrjNo = repository->PrjNo;
      link.TaskNo = repository->TaskNo;
      link.Hierarchy = repository->Hierarchy;
      link.Hierarchy_Nos.clear();
      resolved = true;
    }
    if (!resolved) {
      Error(this, "Wrong Address! Please check the link address");
      return;
    }
  }
  link.Name = name;
  // The flags are stored as they are enforced, not only as ticked. CheckNew needs a container
  // link, and CheckSub needs CheckNew, even when a disabled box still shows a tick.
  link.CheckNew = link.LinkType == kLinkContainer && chkCheckNew_->isChecked();
  link.CheckSub = link.CheckNew && chkCheckSub_->isChecked();
  link.Filter = NormalizeFilter(StoreText(memFilter_->toPlainText()));
  // The edited link, still carrying the original number, is stored in link_ before the dialog
  // closes as accepted.
  link_ = std::move(link);
  accept();
}

}  // namespace ksl
