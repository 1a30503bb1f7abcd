// The user lists of the Users dialog (lvUser, and the members of a
// permission group, lvGroupUsers) as an item model: the columns "UNo",
// " ID", "Name", "Discipline", "Admin", "Coordinator", "E-mail", "Tel",
// "Mobile", "Gender", "Birthday"; rows drag as users. The filter model on
// top searches ID, name and e-mail and sorts every column in the file
// manager's order (numbers by value).
//
// QtCore only; UI thread.
#pragma once

#include <QAbstractTableModel>
#include <QSortFilterProxyModel>
#include <functional>
#include <string>
#include <vector>

#include "console/core/users_store.h"

namespace ksl {

class UserListModel final : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column {
    kNo,
    kId,
    kName,
    kDiscipline,
    kAdmin,
    kCoordinator,
    kEmail,
    kTel,
    kMobile,
    kGender,
    kBirthday
  };
  static constexpr int kColumnCount = 11;

  // `drag_source` names the view in the drags it starts; `unit_name` gives
  // the name of a discipline.
  UserListModel(std::string drag_source, std::function<std::string(int32_t)> unit_name,
                QObject* parent = nullptr);

  void SetUsers(std::vector<TUserRec> users);
  const std::vector<TUserRec>& Users() const { return users_; }
  const TUserRec& UserAt(int row) const { return users_.at(static_cast<size_t>(row)); }
  // -1 when the user is not listed.
  int RowOf(int32_t user_no) const;
  void AddUser(const TUserRec& user);
  // Replaces the listed user of that number; nothing when it is not listed.
  void UpdateUser(const TUserRec& user);
  void RemoveUser(int32_t user_no);
  // The discipline names changed: every row shows them again.
  void RefreshDisciplines();

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QStringList mimeTypes() const override;
  QMimeData* mimeData(const QModelIndexList& indexes) const override;
  Qt::DropActions supportedDragActions() const override { return Qt::CopyAction; }

  // The text of a cell, as shown.
  QString CellText(const TUserRec& user, int column) const;

 private:
  std::string drag_source_;
  std::function<std::string(int32_t)> unit_name_;
  std::vector<TUserRec> users_;
};

class UserFilterModel final : public QSortFilterProxyModel {
  Q_OBJECT

 public:
  explicit UserFilterModel(QObject* parent = nullptr);
  // Rows whose ID, name or e-mail hold the text (letter case ignored); all
  // rows for an empty text.
  void SetSearch(const QString& text);
  const QString& Search() const { return search_; }

 protected:
  bool filterAcceptsRow(int source_row, const QModelIndex& source_parent) const override;
  bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

 private:
  QString search_;
};

}  // namespace ksl
