// Helpers for the tests and pictures of the people pages: a program folder
// whose main-service settings point at a fresh database on the private test
// server, rows for it, finding tree items by caption, and drops delivered
// to a view as the desktop would.
#pragma once

#include <QAbstractItemView>
#include <QApplication>
#include <QDragEnterEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <memory>
#include <string>

#include "console/core/people_drag.h"
#include "console/core/users_store.h"
#include "console_test_util.h"
#include "support/testdb.h"
#include "ui_test_util.h"

namespace ksl::test {

// A TempHome whose main configuration uses its own test database.
class PeopleHome {
 public:
  explicit PeopleHome(const std::string& tag) : database_(tag) {
    const DbSettings settings = database_.Settings();
    home_.EditConfig(kSvrMain, [&settings](TServerConfig& config) {
      config.db_host = settings.host;
      config.db_name = settings.database;
      config.db_user = settings.user;
      config.db_password = settings.password;
    });
    configs_ = std::make_unique<ConsoleConfigs>(home_.Path());
    db_ = std::make_unique<TDBControl>(settings);
    db_->Connect();
  }
  TempHome& Home() { return home_; }
  ConsoleConfigs& Configs() { return *configs_; }
  const TSvrMainConfig& Main() const { return configs_->Main(); }
  TDBControl& Db() { return *db_; }
  int64_t Count(const std::string& sql) {
    db_->SetSQL(sql);
    return db_->ReadInt64().value_or(-1);
  }
  void Exec(const std::string& sql) {
    db_->SetSQL(sql);
    db_->ExecSQL();
  }

 private:
  testdb::TestDatabase database_;
  TempHome home_;
  std::unique_ptr<ConsoleConfigs> configs_;
  std::unique_ptr<TDBControl> db_;
};

// The child of that object name; the test stops when there is none.
template <typename T = QWidget>
T* Child(QObject* parent, const char* name) {
  T* child = parent->findChild<T*>(QString::fromLatin1(name));
  if (child == nullptr) qFatal("no child %s", name);
  return child;
}

inline void Click(QObject* parent, const char* button) {
  QTest::mouseClick(Child<QPushButton>(parent, button), Qt::LeftButton);
}

// Answers the next name dialog (TfrmNameInfo, given as T so this header
// needs no console window) with `name`, and for a new user a password.
template <typename T>
void AnswerName(const QString& name, const QString& password = {}) {
  WhenDialogShows<T>([name, password](T* dialog) {
    Child<QLineEdit>(dialog, "edtName")->setText(name);
    if (!password.isEmpty()) {
      Child<QLineEdit>(dialog, "edtPassword")->setText(password);
      Child<QLineEdit>(dialog, "edtPassword2")->setText(password);
    }
    Click(dialog, "btnOK");
  });
}

inline TUserRec SeedUserRec(const std::string& id, const std::string& name, int32_t unit) {
  TUserRec user;
  user.ID = id;
  user.Name = name;
  user.UnitNo = unit;
  user.Email = id + "@example.com";
  user.Birthday = DateTime::FromParts(1988, 4, 12);
  return user;
}

// The first item whose caption starts with `text`; nullptr when none.
inline QTreeWidgetItem* ItemStartingWith(QTreeWidget* tree, const QString& text) {
  for (QTreeWidgetItemIterator it(tree); *it != nullptr; ++it) {
    if ((*it)->text(0).startsWith(text)) return *it;
  }
  return nullptr;
}

// Delivers a drag of `drag` onto the view at `at` (viewport coordinates):
// enter, move and drop, as a drag from the desktop would.
inline void DropOn(QAbstractItemView* view, QPoint at, const PeopleDrag& drag) {
  std::unique_ptr<QMimeData> data = EncodePeopleDrag(drag);
  QWidget* viewport = view->viewport();
  QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(viewport, &enter);
  QDragMoveEvent move(at, Qt::CopyAction | Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(viewport, &move);
  QDropEvent drop(QPointF(at), Qt::CopyAction | Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(viewport, &drop);
}

inline void DropOnItem(QTreeWidget* tree, QTreeWidgetItem* target, const PeopleDrag& drag) {
  tree->scrollToItem(target);
  DropOn(tree, tree->visualItemRect(target).center(), drag);
}

}  // namespace ksl::test
