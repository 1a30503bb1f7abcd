/*
 * Shared pieces for the people pages: 16x16 icons painted in code and cached by index, named
 * buttons, actions and message boxes, a file picker, a busy indicator that holds a window's input
 * during database waits, and the tree and list widgets that drag people nodes. A drag starts in
 * PeopleTreeWidget::mimeData, which encodes the filtered selection. Drop targets accept only the
 * people MIME type, decode the drop, mark it handled and emit PeopleDropped with the decoded drag,
 * so the page decides the outcome. The indicator's closure counts nested waits, so only the
 * outermost busy/idle pair installs and removes the filter, cursor and label.
 */
#include "console/ui/people_common.h"

#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QDialog>
#include <QDir>
#include <QDragEnterEvent>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <algorithm>
#include <map>
#include <memory>

#include "console/core/text_codec.h"
#include "console/ui/main_window.h"
#include "console/ui/qt_child.h"
#include "shared/fileutil.h"

namespace ksl {

namespace {

// Transparent base for every icon, so unpainted pixels show the row background.
QPixmap Blank() {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  return pixmap;
}

// A head circle over a half-dome body, outlined in the fill darkened to 1/1.7 of its brightness;
// Group scales it down to 10x10.
QPixmap Person(const QColor& fill) {
  QPixmap pixmap = Blank();
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(fill.darker(170), 1));
  painter.setBrush(fill);
  painter.drawEllipse(QRectF(5, 1.5, 6, 6));
  QPainterPath body;
  body.moveTo(2.5, 15);
  body.cubicTo(2.5, 8, 13.5, 8, 13.5, 15);
  body.closeSubpath();
  painter.drawPath(body);
  return pixmap;
}

// The tab is painted first, in a slightly darker shade, so the body covers its lower edge; open
// adds a lighter slanted front over a back panel.
QPixmap Folder(const QColor& fill, bool open) {
  QPixmap pixmap = Blank();
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(fill.darker(160), 1));
  painter.setBrush(fill.darker(110));
  painter.drawRoundedRect(QRectF(1.5, 3.5, 6, 3), 1, 1);
  painter.setBrush(fill);
  if (open) {
    QPolygonF front;
    front << QPointF(1.5, 13.5) << QPointF(3.5, 7) << QPointF(15, 7) << QPointF(13, 13.5);
    painter.drawRect(QRectF(1.5, 5.5, 12, 8));
    painter.setBrush(fill.lighter(120));
    painter.drawPolygon(front);
  } else {
    painter.drawRoundedRect(QRectF(1.5, 5.5, 13, 8), 1, 1);
  }
  return pixmap;
}

// The folder is lightened when open, and a light person fills the lower-right 10x10 square; link
// adds three blue strokes, a line from the bottom-left corner and two short ticks that meet it at
// (6, 10).
QPixmap Group(const QColor& fill, bool open, bool link) {
  QPixmap pixmap = Blank();
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.drawPixmap(0, 0, Folder(open ? fill.lighter(115) : fill, open));
  painter.drawPixmap(QRect(6, 5, 10, 10), Person(QColor(0xf5, 0xf5, 0xf5)));
  if (link) {
    painter.setPen(QPen(QColor(0x15, 0x65, 0xc0), 1.6));
    painter.drawLine(QPointF(1, 15), QPointF(6, 10));
    painter.drawLine(QPointF(6, 10), QPointF(3, 10));
    painter.drawLine(QPointF(6, 10), QPointF(6, 13));
  }
  return pixmap;
}

QPixmap Star() {
  QPixmap pixmap = Blank();
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  QPolygonF star;
  // Ten points alternate between radius 7 and radius 3, starting straight up (-pi/2) and stepping
  // 36 degrees; i = 0 gives the top tip at (8, 1).
  for (int i = 0; i < 10; ++i) {
    const double radius = i % 2 == 0 ? 7.0 : 3.0;
    const double angle = -M_PI / 2 + i * M_PI / 5;
    star << QPointF(8 + radius * std::cos(angle), 8 + radius * std::sin(angle));
  }
  painter.setPen(QPen(QColor(0xb0, 0x7d, 0x00), 1));
  painter.setBrush(QColor(0xff, 0xc1, 0x07));
  painter.drawPolygon(star);
  return pixmap;
}

// bells dots sit along the bottom edge: the first is red at x = 9 and each next one is orange and
// 4 px further left. With 2 bells the dots start at x 9 and 5, and the later orange one covers the
// overlap.
QPixmap Page(int bells) {
  QPixmap pixmap = Blank();
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor(0x55, 0x6b, 0x80), 1));
  painter.setBrush(QColor(0xe3, 0xf2, 0xfd));
  painter.drawRect(QRectF(2.5, 1.5, 9, 13));
  painter.drawLine(QPointF(4.5, 5), QPointF(9.5, 5));
  painter.drawLine(QPointF(4.5, 8), QPointF(9.5, 8));
  painter.setPen(Qt::NoPen);
  for (int i = 0; i < bells; ++i) {
    painter.setBrush(i == 0 ? QColor(0xe5, 0x39, 0x35) : QColor(0xfb, 0x8c, 0x00));
    painter.drawEllipse(QRectF(9 - i * 4, 9, 6, 6));
  }
  return pixmap;
}

// A cylinder: top ellipse, then the body rectangle over its lower half, then the bottom ellipse
// over the body's lower edge.
QPixmap Disk() {
  QPixmap pixmap = Blank();
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor(0x4e, 0x34, 0x2e), 1));
  painter.setBrush(QColor(0xa1, 0x88, 0x7f));
  painter.drawEllipse(QRectF(2, 2, 12, 4));
  painter.drawRect(QRectF(2, 4, 12, 8));
  painter.drawEllipse(QRectF(2, 10, 12, 4));
  return pixmap;
}

// Sets aside the person's input to a window while it waits for the
// database, so nothing starts a second operation inside the wait. Other
// windows (a message box shown meanwhile) stay usable, and only a close
// the person asks for is refused: a program's own close goes through.
class InputHold : public QObject {
 public:
  explicit InputHold(QWidget* window) : window_(window) {}

 protected:
  // Only events for widgets inside the held window are touched, so other windows keep working.
  // Returning true after ignore swallows the event.
  bool eventFilter(QObject* watched, QEvent* event) override {
    const auto* widget = qobject_cast<QWidget*>(watched);
    // window_ is a QPointer, so once the window is destroyed it reads null and every event passes.
    if (window_ == nullptr || widget == nullptr || widget->window() != window_) {
      return QObject::eventFilter(watched, event);
    }
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::ShortcutOverride:
      case QEvent::Shortcut:
      case QEvent::Wheel:
      case QEvent::ContextMenu:
      case QEvent::Drop:
        event->ignore();
        return true;
      case QEvent::Close:
        // A spontaneous close comes from the window system, as when the person clicks the close
        // button; a close() from code is not spontaneous and goes through.
        if (!event->spontaneous()) break;
        event->ignore();
        return true;
      default:
        break;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  QPointer<QWidget> window_;
};

// Drags of the pages are taken; anything else (files, text) is not.
void AcceptPeopleDrag(QDropEvent* event) {
  // Only the people format is accepted, so files or text dragged in show as refused.
  if (event->mimeData()->hasFormat(QString::fromLatin1(kPeopleMimeType))) {
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
}

// The drag of a drop, which the widget itself then leaves alone (the page
// decides and shows the outcome).
std::optional<PeopleDrag> TakePeopleDrop(QDropEvent* event) {
  std::optional<PeopleDrag> drag = DecodePeopleDrag(event->mimeData());
  // Undecodable data is refused like any foreign drag.
  if (!drag) {
    event->ignore();
    return drag;
  }
  // Accepting with IgnoreAction reports that nothing was moved, so the source view does not remove
  // rows as it does after a move drop.
  event->setDropAction(Qt::IgnoreAction);
  event->accept();
  return drag;
}

}  // namespace

// The object name is set from Latin-1 text so the button can be found by name.
QPushButton* MakeButton(QWidget* parent, QBoxLayout* row, const char* name, const QString& text) {
  auto* button = QtChild<QPushButton>(text, parent);
  button->setObjectName(QString::fromLatin1(name));
  row->addWidget(button);
  return button;
}

QAction* MakeAction(QMenu* menu, const char* name, const QString& text) {
  QAction* action = menu->addAction(text);
  action->setObjectName(QString::fromLatin1(name));
  return action;
}

// Only Cancel is connected (to reject); OK is returned unconnected so the caller decides what
// accepting means, such as checking values first.
QPushButton* AddOkCancel(QDialog* dialog, QBoxLayout* layout, const QString& ok, const QString& cancel) {
  auto* buttons = QtChild<QHBoxLayout>();
  buttons->addStretch(1);
  QPushButton* ok_button = MakeButton(dialog, buttons, "btnOK", ok);
  QPushButton* cancel_button = MakeButton(dialog, buttons, "btnCancel", cancel);
  layout->addLayout(buttons);
  QObject::connect(cancel_button, &QPushButton::clicked, dialog, &QDialog::reject);
  return ok_button;
}

bool WritePreset(QWidget* parent, const QString& path, const std::string& bytes) {
  // On failure an error names the path and false is returned so the caller can stop.
  if (ReplaceFileContents(path.toStdString(), bytes)) return true;
  ShowMessage(parent, QStringLiteral("Error"), QStringLiteral("Cannot write\n") + path,
              QMessageBox::Critical);
  return false;
}

void ShowPresetRefused(QWidget* parent, const std::string& problem, const QString& path) {
  ShowMessage(parent, QStringLiteral("Error"), ShowText(problem) + QStringLiteral("\n") + path,
              QMessageBox::Critical);
}

// Runs modally; with standard buttons, exec returns the clicked button's value, hence the cast.
QMessageBox::StandardButton AskQuestion(QWidget* parent, const QString& caption, const QString& text,
                                        QMessageBox::StandardButtons buttons, QMessageBox::Icon icon) {
  QMessageBox box(icon, caption, text, buttons, parent);
  box.setObjectName(QStringLiteral("msgConsole"));
  return static_cast<QMessageBox::StandardButton>(box.exec());
}

FilePicker DefaultFilePicker() {
  return [](QWidget* parent, const FileChoice& choice) {
    // ForceFolder is called on the start folder before the dialog opens there.
    ForceFolder(choice.folder.toStdString());
    QFileDialog dialog(parent, choice.title, choice.folder, choice.filter);
    dialog.setAcceptMode(choice.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // Save mode takes any name, while open mode insists on an existing file.
    dialog.setFileMode(choice.save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    if (!choice.default_suffix.isEmpty()) dialog.setDefaultSuffix(choice.default_suffix);
    if (!choice.proposed_name.isEmpty()) dialog.selectFile(choice.proposed_name);
    // Cancel or an empty selection yields an empty string.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
    return dialog.selectedFiles().front();
  };
}

std::function<void(bool busy)> WorkingIndicator(QWidget* window) {
  // Shared by every copy of the returned closure, so nested calls see one depth.
  struct State {
    QPointer<QWidget> window;
    QPointer<QLabel> label;
    std::unique_ptr<InputHold> hold;
    int depth = 0;  // waits inside waits (a page's work during the dialog's)
  };
  auto state = std::make_shared<State>();
  state->window = window;
  return [state](bool busy) {
    if (busy) {
      // Only the first busy call acts; for example busy, busy, idle leaves the hold on until the
      // second idle.
      if (state->depth++ > 0) return;
      state->hold = std::make_unique<InputHold>(state->window);
      QCoreApplication::instance()->installEventFilter(state->hold.get());
      QApplication::setOverrideCursor(Qt::BusyCursor);
      // With no window, the hold matches nothing and passes every event, so only the cursor
      // changes.
      if (state->window == nullptr) return;
      // The label is made once and reused; it is re-centred on every wait because the window may
      // have been resized.
      if (state->label == nullptr) {
        state->label = QtChild<QLabel>(QStringLiteral("Working..."), state->window);
        state->label->setObjectName(QStringLiteral("lblWorking"));
        state->label->setFrameShape(QFrame::Box);
        state->label->setMargin(12);
        state->label->setAutoFillBackground(true);
      }
      state->label->adjustSize();
      state->label->move((state->window->width() - state->label->width()) / 2,
                         (state->window->height() - state->label->height()) / 2);
      state->label->raise();
      state->label->show();
    } else {
      // An idle without a matching busy is ignored, so depth never goes negative and the cursor is
      // never restored without a matching override.
      if (state->depth == 0 || --state->depth > 0) return;
      state->hold.reset();  // a deleted filter is taken off the application
      QApplication::restoreOverrideCursor();
      if (state->label != nullptr) state->label->hide();
    }
  };
}

// Icons are painted once per index and cached; unknown indexes (7 or above 11) return an empty
// icon and are not cached. 0/1, 8/9 and 10/11 are closed/open pairs.
QIcon PeopleImage(int index) {
  static std::map<int, QIcon> icons;
  if (const auto found = icons.find(index); found != icons.end()) return found->second;
  QPixmap pixmap;
  switch (index) {
    case 0:
    case 1:
      pixmap = Folder(QColor(0xf9, 0xc7, 0x4f), index == 1);
      break;
    case 2:
      pixmap = Person(QColor(0xbd, 0xbd, 0xbd));
      break;
    case 3:
      pixmap = Person(QColor(0x78, 0x90, 0x9c));
      break;
    case 4:
      pixmap = Person(QColor(0x43, 0xa0, 0x47));
      break;
    case 5:
      pixmap = Person(QColor(0xff, 0xa7, 0x26));
      break;
    case 6:
      pixmap = Person(QColor(0xe0, 0xe0, 0xe0));
      break;
    case 8:
    case 9:
      pixmap = Group(QColor(0x64, 0xb5, 0xf6), index == 9, false);
      break;
    case 10:
    case 11:
      pixmap = Group(QColor(0x90, 0xca, 0xf9), index == 11, true);
      break;
    default:
      return {};
  }
  return icons[index] = QIcon(pixmap);
}

QIcon FavouriteImage(int index) {
  static std::map<int, QIcon> icons;
  if (const auto found = icons.find(index); found != icons.end()) return found->second;
  QPixmap pixmap;
  switch (index) {
    case 0:
      pixmap = Star();
      break;
    case 1:
    case 2:
      pixmap = Folder(QColor(0xf9, 0xc7, 0x4f), index == 2);
      break;
    case 3:
    case 4:
    case 5:
      // Indexes 3 to 5 give pages with 0, 1 or 2 bells.
      pixmap = Page(index - 3);
      break;
    case 6:
      pixmap = Disk();
      break;
    default:
      return {};
  }
  return icons[index] = QIcon(pixmap);
}

bool PeopleTreeItem::operator<(const QTreeWidgetItem& other) const {
  // Items of other types keep Qt's ordering.
  if (other.type() != QTreeWidgetItem::UserType) return QTreeWidgetItem::operator<(other);
  const auto& that = static_cast<const PeopleTreeItem&>(other);
  // Kind sorts first, then a natural compare of column 0, then no_ so equal names keep a fixed
  // order.
  if (kind_ != that.kind_) return kind_ < that.kind_;
  const int order = NaturalCompare(text(0).toStdString(), that.text(0).toStdString());
  return order != 0 ? order < 0 : no_ < that.no_;
}

PeopleTreeItem* AsPeopleItem(QTreeWidgetItem* item) {
  // Only UserType items are PeopleTreeItems, so the type is checked before the static cast.
  return item != nullptr && item->type() == QTreeWidgetItem::UserType ? static_cast<PeopleTreeItem*>(item)
                                                                      : nullptr;
}

PeopleTreeWidget::PeopleTreeWidget(QWidget* parent) : QTreeWidget(parent) {
  setDragEnabled(true);
  setAcceptDrops(true);
  setDropIndicatorShown(true);
  setDragDropMode(QAbstractItemView::DragDrop);
  setDefaultDropAction(Qt::MoveAction);
}

// The drag names this widget as its source. Non-people items are skipped and, when drag_kinds_ is
// non-empty, so are kinds not listed; the node list may end up empty.
PeopleDrag PeopleTreeWidget::SelectionDrag() const {
  PeopleDrag drag{objectName().toStdString(), {}};
  for (QTreeWidgetItem* item : selectedItems()) {
    const PeopleTreeItem* node = AsPeopleItem(item);
    if (node == nullptr) continue;
    if (!drag_kinds_.empty() &&
        std::find(drag_kinds_.begin(), drag_kinds_.end(), node->Kind()) == drag_kinds_.end()) {
      continue;
    }
    drag.nodes.push_back({static_cast<uint8_t>(node->Kind()), node->No()});
  }
  return drag;
}

QStringList PeopleTreeWidget::mimeTypes() const { return {QString::fromLatin1(kPeopleMimeType)}; }

QMimeData* PeopleTreeWidget::mimeData(const QList<QTreeWidgetItem*>& /*items*/) const {
  // The items argument is unused: the current selection is always encoded, and ownership goes to
  // the drag.
  return EncodePeopleDrag(SelectionDrag()).release();  // the drag takes it
}

void PeopleTreeWidget::dragEnterEvent(QDragEnterEvent* event) { AcceptPeopleDrag(event); }

void PeopleTreeWidget::dragMoveEvent(QDragMoveEvent* event) { AcceptPeopleDrag(event); }

void PeopleTreeWidget::dropEvent(QDropEvent* event) {
  if (const std::optional<PeopleDrag> drag = TakePeopleDrop(event)) {
    // The item under the drop point is null when the drop lands on empty space.
    emit PeopleDropped(*drag, itemAt(event->position().toPoint()));
  }
}

PeopleListView::PeopleListView(QWidget* parent) : QTreeView(parent) {
  setAcceptDrops(true);
  setDragEnabled(true);
  setDragDropMode(QAbstractItemView::DragDrop);
  // Unlike the tree, the list defaults to copying.
  setDefaultDropAction(Qt::CopyAction);
}

void PeopleListView::dragEnterEvent(QDragEnterEvent* event) { AcceptPeopleDrag(event); }

void PeopleListView::dragMoveEvent(QDragMoveEvent* event) { AcceptPeopleDrag(event); }

void PeopleListView::dropEvent(QDropEvent* event) {
  if (const std::optional<PeopleDrag> drag = TakePeopleDrop(event)) emit PeopleDropped(*drag);
}

std::vector<int32_t> SelectedUserNos(const QTreeView* view) {
  std::vector<int32_t> users;
  // Without a selection model the result is empty.
  if (view->selectionModel() == nullptr) return users;
  QModelIndexList rows = view->selectionModel()->selectedRows();
  // Rows are sorted into display order, not the order in which they were selected; each row's
  // UserRole holds the user number.
  std::sort(rows.begin(), rows.end(),
            [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
  for (const QModelIndex& row : rows) users.push_back(row.data(Qt::UserRole).toInt());
  return users;
}

}  // namespace ksl
