/*
 * Holds a vector of user records as a flat table for Qt views, with a proxy above it that filters
 * and sorts. The list model keeps users_ and the views in step by wrapping every change in Qt's
 * begin/end or dataChanged notices. The proxy reads records back through UserAt and CellText, so
 * its source model must be a UserListModel. Dragged rows are encoded as PeopleDrag user nodes
 * tagged with the model's drag source name.
 */
#include "console/core/user_list_model.h"

#include <QDate>
#include <QLocale>

#include "console/core/people_drag.h"
#include "console/core/text_codec.h"
#include "shared/fileutil.h"

namespace ksl {

namespace {

// Rebuilds the DateTime as a QDate from its decoded year, month and day, so that QLocale can
// format it.
QDate ShowDate(DateTime date) {
  const DateParts parts = date.Decode();
  return QDate(parts.year, parts.month, parts.day);
}

}  // namespace

UserListModel::UserListModel(std::string drag_source, std::function<std::string(int32_t)> unit_name,
                             QObject* parent)
    : QAbstractTableModel(parent), drag_source_(std::move(drag_source)), unit_name_(std::move(unit_name)) {}

void UserListModel::SetUsers(std::vector<TUserRec> users) {
  // A full reset rather than row inserts: views and proxies drop every index and read the whole
  // list again.
  beginResetModel();
  users_ = std::move(users);
  endResetModel();
}

int UserListModel::RowOf(int32_t user_no) const {
  // Linear scan in which the first row with that number wins, so any later duplicate is never
  // found.
  for (size_t row = 0; row < users_.size(); ++row) {
    if (users_[row].No == user_no) return static_cast<int>(row);
  }
  return -1;
}

void UserListModel::AddUser(const TUserRec& user) {
  const int row = static_cast<int>(users_.size());
  // The insert notice must come before the push_back so that attached views and the filter model
  // see the new last row arrive.
  beginInsertRows({}, row, row);
  users_.push_back(user);
  endInsertRows();
}

void UserListModel::UpdateUser(const TUserRec& user) {
  const int row = RowOf(user.No);
  if (row < 0) return;
  users_[static_cast<size_t>(row)] = user;
  // Repaints every column of the row, from kNo to kBirthday.
  emit dataChanged(index(row, 0), index(row, kColumnCount - 1));
}

void UserListModel::RemoveUser(int32_t user_no) {
  const int row = RowOf(user_no);
  if (row < 0) return;
  beginRemoveRows({}, row, row);
  users_.erase(users_.begin() + row);
  endRemoveRows();
}

void UserListModel::RefreshDisciplines() {
  // With no rows, rowCount() - 1 would be -1 and index() would give an invalid index.
  if (users_.empty()) return;
  emit dataChanged(index(0, kDiscipline), index(rowCount() - 1, kDiscipline));
}

int UserListModel::rowCount(const QModelIndex& parent) const {
  // A flat table: a valid parent has no children.
  return parent.isValid() ? 0 : static_cast<int>(users_.size());
}

int UserListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumnCount;
}

QString UserListModel::CellText(const TUserRec& user, int column) const {
  switch (column) {
    case kNo:
      return QString::number(user.No);
    case kId:
      return ShowText(user.ID);
    case kName:
      return ShowText(user.Name);
    case kDiscipline:
      // Without a unit_name callback the Discipline cell stays empty.
      return ShowText(unit_name_ ? unit_name_(user.UnitNo) : std::string());
    case kAdmin:
      return user.Admin ? QStringLiteral("Yes") : QString();
    case kCoordinator:
      return user.Coordinator ? QStringLiteral("Yes") : QString();
    case kEmail:
      return ShowText(user.Email);
    case kTel:
      return ShowText(user.Tel);
    case kMobile:
      return ShowText(user.Mobile);
    case kGender:
      return QString(QLatin1Char(user.Gender));
    case kBirthday:
      // A zero birthday shows as blank; any other is formatted in the current locale's short date
      // format.
      return user.Birthday.IsZero() ? QString()
                                    : QLocale().toString(ShowDate(user.Birthday), QLocale::ShortFormat);
    default:
      return {};
  }
}

QVariant UserListModel::data(const QModelIndex& index, int role) const {
  // A row past the end, such as a stale index after a removal, gives no data.
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const TUserRec& user = users_[static_cast<size_t>(index.row())];
  if (role == Qt::DisplayRole) return CellText(user, index.column());
  // UserRole gives the user number whatever the column, so any cell maps back to its user.
  if (role == Qt::UserRole) return user.No;
  return {};
}

QVariant UserListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  static const char* const kCaptions[kColumnCount] = {"UNo",    "ID",          "Name",    "Discipline",
                                                      "Admin",  "Coordinator", "E-mail",  "Tel",
                                                      "Mobile", "Gender",      "Birthday"};
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= kColumnCount) {
    return {};
  }
  // The ID column's caption starts with a blank, as the dialog has always shown it.
  if (section == kId) return QStringLiteral(" ID");
  return QString::fromLatin1(kCaptions[section]);
}

Qt::ItemFlags UserListModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  // Every valid cell is selectable and draggable, and none is editable.
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemNeverHasChildren;
}

QStringList UserListModel::mimeTypes() const { return {QString::fromLatin1(kPeopleMimeType)}; }

QMimeData* UserListModel::mimeData(const QModelIndexList& indexes) const {
  PeopleDrag drag{drag_source_, {}};
  for (const QModelIndex& index : indexes) {
    // Only column 0 counts, so a row selected across all eleven columns adds its user once.
    if (index.column() != 0 || !index.isValid()) continue;
    drag.nodes.push_back({kNodeUser, users_[static_cast<size_t>(index.row())].No});
  }
  return EncodePeopleDrag(drag).release();  // the view takes it
}

UserFilterModel::UserFilterModel(QObject* parent) : QSortFilterProxyModel(parent) {}

void UserFilterModel::SetSearch(const QString& text) {
  // Trimmed, so a search of only blanks shows every row.
  search_ = text.trimmed();
  invalidateFilter();
}

bool UserFilterModel::filterAcceptsRow(int source_row, const QModelIndex& /*source_parent*/) const {
  if (search_.isEmpty()) return true;
  // The proxy must sit on a UserListModel, because this cast relies on it.
  const auto* users = static_cast<const UserListModel*>(sourceModel());
  const TUserRec& user = users->UserAt(source_row);
  for (const std::string* text : {&user.ID, &user.Name, &user.Email}) {
    if (ShowText(*text).contains(search_, Qt::CaseInsensitive)) return true;
  }
  return false;
}

bool UserFilterModel::lessThan(const QModelIndex& left, const QModelIndex& right) const {
  const auto* users = static_cast<const UserListModel*>(sourceModel());
  const TUserRec& a = users->UserAt(left.row());
  const TUserRec& b = users->UserAt(right.row());
  switch (left.column()) {
    case UserListModel::kNo:
      return a.No < b.No;
    case UserListModel::kBirthday:
      // Birthdays compare by their time value, not by the shown locale text.
      return a.Birthday.Millis() < b.Birthday.Millis();
    default: {
      const int order = NaturalCompare(users->CellText(a, left.column()).toStdString(),
                                       users->CellText(b, left.column()).toStdString());
      // Equal texts fall back to the user number, so rows with the same name keep a fixed order.
      return order != 0 ? order < 0 : a.No < b.No;
    }
  }
}

}  // namespace ksl
