// What the people pages share: questions with the console's captions, file
// choices that tests can answer, database outcomes turned into messages and
// the working indicator, the drawn images, and tree and list widgets that take the
// pages' own drags.
//
// UI thread only.
#pragma once

#include <QIcon>
#include <QMessageBox>
#include <QTreeView>
#include <QTreeWidget>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "console/core/console_db_runner.h"
#include "console/core/people_drag.h"
#include "console/core/preset_file.h"
#include "console/ui/db_outcome_box.h"

class QAction;
class QBoxLayout;
class QDialog;
class QMenu;
class QPushButton;

namespace ksl {

// A modal question; returns the button chosen (the escape button when the
// box is closed otherwise).
QMessageBox::StandardButton AskQuestion(QWidget* parent, const QString& caption, const QString& text,
                                        QMessageBox::StandardButtons buttons = QMessageBox::Yes |
                                                                               QMessageBox::No,
                                        QMessageBox::Icon icon = QMessageBox::Question);

// An open or save dialog's settings; the folder is made when missing.
struct FileChoice {
  bool save = false;
  QString title;
  QString filter;  // "Contact Preset (*.usr);;All (*.*)"
  QString folder;
  QString default_suffix;  // without the dot; added by save dialogs
  QString proposed_name;
};
// Returns the chosen path, or an empty text when cancelled.
using FilePicker = std::function<QString(QWidget* parent, const FileChoice& choice)>;
FilePicker DefaultFilePicker();

// Widgets of the pages, named for the tests: a button added to a row, an
// action added to a menu, and "OK" and "Cancel" at the right of a new row
// at the bottom of a dialog (Cancel rejects; the OK button is returned for
// the caller to connect).
QPushButton* MakeButton(QWidget* parent, QBoxLayout* row, const char* name, const QString& text);
QAction* MakeAction(QMenu* menu, const char* name, const QString& text);
QPushButton* AddOkCancel(QDialog* dialog, QBoxLayout* layout, const QString& ok = QStringLiteral("OK"),
                         const QString& cancel = QStringLiteral("Cancel"));

// Writes a preset file (temporary file, then renamed); false after an
// "Error" box when that failed.
bool WritePreset(QWidget* parent, const QString& path, const std::string& bytes);
// The "Error" box of a preset file that is refused: the reason and the path.
void ShowPresetRefused(QWidget* parent, const std::string& problem, const QString& path);
// Reads the preset file at `path` and checks it whole with `parse`. When it
// cannot be read or is refused, shows the reason with the path and returns
// nothing: the caller then changes nothing.
template <typename T>
std::optional<T> ReadPreset(QWidget* parent, const QString& path, PresetFile<T> (*parse)(std::string_view)) {
  const std::optional<std::string> bytes = ReadPresetFile(path.toStdString());
  PresetFile<T> file = bytes ? parse(*bytes) : PresetFile<T>{std::nullopt, "Cannot read the file"};
  if (!file.value) ShowPresetRefused(parent, file.problem, path);
  return std::move(file.value);
}

// Shows on `window` that its database work is under way, for
// ConsoleDbRunner::SetBusyHandler: a busy cursor, the "Working..." label
// (lblWorking) over the window, and the person's input to the window (keys,
// mouse, closing it) set aside until the work ends. The window still
// repaints and moves meanwhile; other windows stay usable.
std::function<void(bool busy)> WorkingIndicator(QWidget* window);

// The images of the discipline and contact trees (0/1 discipline, 2-6 user
// states, 8/9 permission group, 10/11 its link) and of the favourite tree
// (0 root, 1/2 group, 3-5 container link, 6 repository link). -1: none.
QIcon PeopleImage(int index);
QIcon FavouriteImage(int index);

// A tree item that sorts by its kind first (lower first), then by caption
// in the file manager's order, then by number.
class PeopleTreeItem : public QTreeWidgetItem {
 public:
  PeopleTreeItem(int kind, int32_t no) : QTreeWidgetItem(QTreeWidgetItem::UserType), kind_(kind), no_(no) {}
  int Kind() const { return kind_; }
  int32_t No() const { return no_; }
  bool operator<(const QTreeWidgetItem& other) const override;

 private:
  int kind_;
  int32_t no_;
};
PeopleTreeItem* AsPeopleItem(QTreeWidgetItem* item);

// A tree whose drags carry its PeopleTreeItems and whose drops of such
// drags (from itself or another people widget) are handed on, with the item
// dropped on (nullptr: empty space).
class PeopleTreeWidget : public QTreeWidget {
  Q_OBJECT

 public:
  explicit PeopleTreeWidget(QWidget* parent = nullptr);
  // The drags of this tree carry only items of these kinds.
  void SetDragKinds(std::vector<int> kinds) { drag_kinds_ = std::move(kinds); }
  // The current selection as a drag (what a drop of it would carry).
  PeopleDrag SelectionDrag() const;

 signals:
  void PeopleDropped(const PeopleDrag& drag, QTreeWidgetItem* target);

 protected:
  QStringList mimeTypes() const override;
  QMimeData* mimeData(const QList<QTreeWidgetItem*>& items) const override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  std::vector<int> drag_kinds_;
};

// A list view that hands on drops of people drags.
class PeopleListView : public QTreeView {
  Q_OBJECT

 public:
  explicit PeopleListView(QWidget* parent = nullptr);

 signals:
  void PeopleDropped(const PeopleDrag& drag);

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
};

// The user numbers a list view has selected (through its filter model).
std::vector<int32_t> SelectedUserNos(const QTreeView* view);

}  // namespace ksl
