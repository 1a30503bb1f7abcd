/*
 * MonitorDialog wraps a MonitorModel in a window with a File/View menu, a date and total line with
 * a progress bar, a list whose columns come from the subclass, and a tab bar whose index is the
 * service row. Refresh stops tmMonitor and asks the model for the current tab's row. The model's
 * ReplyBegins and ReplyProgress drive pgbProc, and Finished lands in OnFinished, which fills or
 * greys the list and then restarts tmMonitor, so the timer runs only between an answer and the
 * next request. hideEvent stops both timers and aborts the model. TfrmConn and TfrmDBPool differ
 * only in kind, tab count, list name and columns.
 */
#include "console/ui/monitor_dialog.h"

#include <QAction>
#include <QActionGroup>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHideEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QTabBar>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "console/core/text_codec.h"
#include "console/ui/qt_child.h"

namespace ksl {

namespace {

// Intervals of tmMonitor, in milliseconds, for the High, Normal and Low speed items; Normal is
// also the interval set in the constructor.
constexpr int kHighMs = 2000;
constexpr int kNormalMs = 5000;
constexpr int kLowMs = 10000;
// While a service has not begun to answer, pgbProc runs through its range
// in about two seconds.
constexpr int kProcRange = 100;
// One sweep is 100 / 5 = 20 ticks of 100 ms, which is the two seconds the comment above gives.
constexpr int kProcStep = 5;
constexpr int kProcStepMs = 100;

QString Cell(const std::string& text) { return ShowText(text); }

}  // namespace

MonitorDialog::MonitorDialog(MonitorKind kind, const std::array<int, kServiceCount>& ports, int tab_count,
                             const char* list_name, std::initializer_list<Column> columns, QWidget* parent)
    : QDialog(parent), model_(QtChild<MonitorModel>(kind, ports, this)), kind_(kind), ports_(ports) {
  auto* layout = QtChild<QVBoxLayout>(this);
  layout->setContentsMargins(4, 4, 4, 4);

  auto* menu_bar = QtChild<QMenuBar>(this);
  QMenu* file = menu_bar->addMenu(QStringLiteral("&File"));
  QAction* exit = file->addAction(QStringLiteral("&Exit"));
  exit->setObjectName(QStringLiteral("mnuExit"));
  connect(exit, &QAction::triggered, this, &QDialog::close);
  QMenu* view = menu_bar->addMenu(QStringLiteral("&View"));
  QAction* refresh = view->addAction(QStringLiteral("&Refresh Now"));
  refresh->setObjectName(QStringLiteral("mnuRefreshNow"));
  connect(refresh, &QAction::triggered, this, &MonitorDialog::Refresh);
  QMenu* speed = view->addMenu(QStringLiteral("&Update Speed"));
  // A QActionGroup is exclusive by default, so checking one speed unchecks the others, and the one
  // triggered connection below serves all four items.
  speeds_ = QtChild<QActionGroup>(this);
  const auto add_speed = [this, speed](const char* name, const QString& text) {
    QAction* action = speed->addAction(text);
    action->setObjectName(QString::fromLatin1(name));
    action->setCheckable(true);
    speeds_->addAction(action);
    return action;
  };
  actHigh_ = add_speed("mnuHigh", QStringLiteral("High - 2 sec"));
  actNormal_ = add_speed("mnuNormal", QStringLiteral("Normal - 5 sec"));
  actLow_ = add_speed("mnuLow", QStringLiteral("Low - 10 sec"));
  actPaused_ = add_speed("mnuPaused", QStringLiteral("Paused"));
  // Matches the kNormalMs interval given to tmMonitor below.
  actNormal_->setChecked(true);
  connect(speeds_, &QActionGroup::triggered, this, &MonitorDialog::SetSpeed);
  layout->setMenuBar(menu_bar);

  auto* top = QtChild<QHBoxLayout>();
  lblDate_ = QtChild<QLabel>(QStringLiteral("Date : "), this);
  lblDate_->setObjectName(QStringLiteral("lblDate"));
  lblTotalConn_ = QtChild<QLabel>(QStringLiteral("Total : 0"), this);
  lblTotalConn_->setObjectName(QStringLiteral("lblTotalConn"));
  pgbProc_ = QtChild<QProgressBar>(this);
  pgbProc_->setObjectName(QStringLiteral("pgbProc"));
  pgbProc_->setMaximumWidth(80);
  pgbProc_->setMaximumHeight(12);
  pgbProc_->setTextVisible(false);
  pgbProc_->setValue(0);
  top->addWidget(lblDate_);
  top->addStretch(1);
  top->addWidget(pgbProc_);
  top->addSpacing(8);
  top->addWidget(lblTotalConn_);
  layout->addLayout(top);

  list_ = QtChild<QTreeWidget>(this);
  list_->setObjectName(QString::fromLatin1(list_name));
  list_->setRootIsDecorated(false);
  list_->setItemsExpandable(false);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->header()->setSectionsClickable(false);
  // centred_ is filled in column order so that OnFinished can index it by column, and total_width
  // sums the widths for the first size of the window.
  list_->setColumnCount(static_cast<int>(columns.size()));
  int col = 0;
  int total_width = 0;
  for (const Column& column : columns) {
    list_->headerItem()->setText(col, QString::fromLatin1(column.caption));
    if (column.centred) list_->headerItem()->setTextAlignment(col, Qt::AlignCenter);
    list_->setColumnWidth(col, column.width);
    centred_.push_back(column.centred);
    total_width += column.width;
    ++col;
  }
  layout->addWidget(list_, 1);
  // The label and its layout sit on the list's viewport, so the reason for an empty list stays
  // centred over the list area as it resizes; SetListLive shows and hides it.
  lblEmpty_ = QtChild<QLabel>(list_->viewport());
  lblEmpty_->setObjectName(QStringLiteral("lblEmpty"));
  lblEmpty_->setAlignment(Qt::AlignCenter);
  lblEmpty_->setWordWrap(true);
  auto* empty_layout = QtChild<QVBoxLayout>(list_->viewport());
  empty_layout->addWidget(lblEmpty_);
  lblEmpty_->hide();

  tsConn_ = QtChild<QTabBar>(this);
  tsConn_->setObjectName(QStringLiteral("tsConn"));
  tsConn_->setShape(QTabBar::RoundedSouth);
  tsConn_->setExpanding(false);
  static constexpr std::array<const char*, kServiceCount> kTabs = {"Main", "Project", "Repository",
                                                                   "Messenger", "Upgrade"};
  // The tab count is capped at kServiceCount. TfrmDBPool passes one less, so its last tab
  // ("Upgrade") is never added.
  for (int i = 0; i < tab_count && i < kServiceCount; ++i) tsConn_->addTab(QString::fromLatin1(kTabs[i]));
  layout->addWidget(tsConn_);
  // Switching tabs asks the newly chosen service at once instead of waiting for the timer.
  connect(tsConn_, &QTabBar::currentChanged, this, [this](int) { Refresh(); });

  tmMonitor_ = QtChild<QTimer>(this);
  tmMonitor_->setObjectName(QStringLiteral("tmMonitor"));
  // Not started here: OnFinished and SetSpeed start it.
  tmMonitor_->setInterval(kNormalMs);
  connect(tmMonitor_, &QTimer::timeout, this, &MonitorDialog::OnTimer);

  tmProc_ = QtChild<QTimer>(this);
  tmProc_->setObjectName(QStringLiteral("tmProc"));
  tmProc_->setInterval(kProcStepMs);
  connect(tmProc_, &QTimer::timeout, this, &MonitorDialog::OnProgressTick);
  connect(model_, &MonitorModel::ReplyBegins, this, [this](qint64 expected) {
    tmProc_->stop();
    // The real reply size replaces the timed sweep. QProgressBar takes an int, so an expected size
    // of 5,000,000,000 becomes a maximum of 2147483647.
    pgbProc_->setMaximum(static_cast<int>(std::min<qint64>(expected, INT32_MAX)));
    pgbProc_->setValue(0);
  });
  connect(model_, &MonitorModel::ReplyProgress, this, [this](qint64 done) {
    // Clamped to the maximum, so a reply larger than announced leaves the bar full instead of past
    // its end.
    pgbProc_->setValue(static_cast<int>(std::min<qint64>(done, pgbProc_->maximum())));
  });
  connect(model_, &MonitorModel::Finished, this, &MonitorDialog::OnFinished);

  // For TfrmConn the columns give 70 + 100 + 100 + 150 = 420, so the window opens 460 wide.
  resize(total_width + 40, 320);
}

MonitorDialog::~MonitorDialog() = default;

// -1 while the tab bar has no tabs, which Refresh treats as nothing to ask.
int MonitorDialog::CurrentRow() const { return tsConn_->currentIndex(); }

// Only the first show queues a refresh; activated_ stays true afterwards.
void MonitorDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!activated_) {
    activated_ = true;
    // After the window is on screen, so it is not blank while the service answers.
    QTimer::singleShot(0, this, &MonitorDialog::Refresh);
  }
}

void MonitorDialog::hideEvent(QHideEvent* event) {
  // However the window goes (Exit, Escape, the close button), it stops
  // asking and ends a request on its way.
  tmMonitor_->stop();
  tmProc_->stop();
  model_->Abort();
  QDialog::hideEvent(event);
}

// The timer is stopped first so it cannot fire while a request is out. The date is updated even
// when there is no tab. A sweep that is already running is not restarted, so repeated refreshes do
// not make the bar jump back.
void MonitorDialog::Refresh() {
  tmMonitor_->stop();
  lblDate_->setText(QStringLiteral("Date : ") + Cell(MonitorTime(DateTime::Now())));
  if (CurrentRow() < 0) return;
  if (!tmProc_->isActive()) {
    pgbProc_->setRange(0, kProcRange);
    pgbProc_->setValue(0);
    tmProc_->start();
  }
  model_->Refresh(CurrentRow());
}

// If the tab changed while the request ran, the answer belongs to another row. It is dropped and
// the current tab is asked instead, without restarting tmMonitor.
void MonitorDialog::OnFinished(int row, const MonitorRows& rows) {
  tmProc_->stop();
  if (row != CurrentRow()) {
    Refresh();
    return;
  }
  // With no answer, the old items stay for now; SetListLive(false) below clears them because the
  // count is then 0.
  if (rows) {
    list_->clear();
    for (const MonitorRow& line : *rows) {
      auto* item = QtChild<QTreeWidgetItem>(list_);
      // Cells beyond the column count are ignored, and a line with fewer cells leaves the
      // remaining columns blank.
      for (int col = 0; col < static_cast<int>(line.cells.size()) && col < list_->columnCount(); ++col) {
        item->setText(col, Cell(line.cells[col]));
        if (centred_[col]) item->setTextAlignment(col, Qt::AlignCenter);
      }
      item->setData(0, Qt::UserRole, line.user_no);
    }
  }
  // Full bar on an answer, empty bar on a failure.
  pgbProc_->setValue(rows ? pgbProc_->maximum() : 0);
  const int count = rows ? list_->topLevelItemCount() : 0;
  lblTotalConn_->setText(QStringLiteral("Total : ") + QString::number(count));
  // An answer with no lines and a failed request both grey the list. MonitorEmptyText gets the
  // row's port and whether an answer came, so it can say which case applies.
  SetListLive(count > 0,
              ShowText(MonitorEmptyText(kind_, row, ports_[static_cast<size_t>(row)], rows.has_value())));
  // Restarted only here, so the next refresh comes one interval after the answer, however long the
  // service took.
  tmMonitor_->start();
  emit Refreshed();
}

void MonitorDialog::OnProgressTick() {
  const int next = pgbProc_->value() + kProcStep;
  // Wraps to the minimum: with a range of 0..100, a value of 95 steps to 100, and the next step to
  // 105 exceeds the maximum and becomes 0.
  pgbProc_->setValue(next > pgbProc_->maximum() ? pgbProc_->minimum() : next);
}

// When not live the list is also disabled, and its background takes the dialog's Button colour so
// it looks greyed; when live the background is white.
void MonitorDialog::SetListLive(bool live, const QString& empty_text) {
  if (!live) list_->clear();
  lblEmpty_->setText(empty_text);
  lblEmpty_->setVisible(!live && !empty_text.isEmpty());
  list_->setEnabled(live);
  QPalette palette = list_->palette();
  palette.setColor(QPalette::Base, live ? QColor(Qt::white) : this->palette().color(QPalette::Button));
  list_->setPalette(palette);
}

void MonitorDialog::OnTimer() {
  // Choosing Paused leaves a kLowMs timer running, so the first timeout after that lands here and
  // stops it without asking.
  if (actPaused_->isChecked()) {
    tmMonitor_->stop();
    return;
  }
  Refresh();
}

// Paused falls into the last branch and gets kLowMs, which OnTimer then stops. While the model is
// busy the timer is left stopped, because OnFinished starts it.
void MonitorDialog::SetSpeed(QAction* action) {
  action->setChecked(true);
  tmMonitor_->stop();
  if (actHigh_->isChecked()) {
    tmMonitor_->setInterval(kHighMs);
  } else if (actNormal_->isChecked()) {
    tmMonitor_->setInterval(kNormalMs);
  } else {
    tmMonitor_->setInterval(kLowMs);
  }
  // A refresh on its way restarts the timer when it ends.
  if (!model_->Busy()) tmMonitor_->start();
}

// Client sessions, one tab for each of the five services, and four columns.
TfrmConn::TfrmConn(const std::array<int, kServiceCount>& ports, QWidget* parent)
    : MonitorDialog(MonitorKind::kSessions, ports, kServiceCount, "lvLogin",
                    {{"Session #", 70, false}, {"ID", 100, false}, {"IP", 100, true}, {"Time", 150, true}},
                    parent) {
  setObjectName(QStringLiteral("frmConn"));
  setWindowTitle(QStringLiteral("Connection"));
}

// Database pool entries, four tabs (Upgrade left out), and five columns.
TfrmDBPool::TfrmDBPool(const std::array<int, kServiceCount>& ports, QWidget* parent)
    : MonitorDialog(MonitorKind::kPool, ports, kServiceCount - 1, "lvDBPool",
                    {{"ID", 70, false},
                     {"State", 100, true},
                     {"Time", 150, true},
                     {"Session #", 120, true},
                     {"Connected", 70, true}},
                    parent) {
  setObjectName(QStringLiteral("frmDBPool"));
  setWindowTitle(QStringLiteral("DB Pool Monitor"));
}

}  // namespace ksl
