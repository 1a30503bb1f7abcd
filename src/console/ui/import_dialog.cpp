/*
 * Runs a four-page import wizard. The user picks a folder, a project, and copy or move; a
 * background worker scans the folder and the result is previewed as containers; a second worker
 * runs the import and posts progress back; the last page shows the result and the skipped paths.
 * state_ is an atomic flag shared with the workers: Cancel, the destructor and a failed target
 * creation store kImportCancelled, and a worker stops at its next step. worker_running_ stops a
 * second start and blocks closing while work runs.
 */
#include "console/ui/import_dialog.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QSysInfo>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cmath>

#include "console/core/background_runner.h"
#include "console/core/import_controller.h"
#include "console/core/import_store.h"
#include "console/core/text_codec.h"
#include "console/ui/db_outcome_box.h"
#include "console/ui/main_window.h"
#include "console/ui/people_common.h"
#include "console/ui/qt_child.h"
#include "shared/fileutil.h"
#include "shared/log.h"

namespace ksl {

namespace {

// The page numbers follow the order in which BuildWidgets adds the pages to pgSteps_.
enum Page { kStartPage = 0, kConfirmPage = 1, kProgressPage = 2, kDonePage = 3 };
// Folders of the preview shown below the top (the counts cover the rest).
constexpr int kPreviewDepth = 2;
// The preview lists at most this many child folders under any one folder.
constexpr int kPreviewChildren = 200;

// Uses a fixed English locale, so sizes read the same whatever the system locale is.
QString Bytes(uint64_t bytes) {
  return QLocale(QLocale::English).formattedDataSize(static_cast<qint64>(bytes));
}

// Hours are not wrapped: 3725.4 seconds rounds to 3725 and shows 1:02:05, and 90000 shows
// 25:00:00. A negative value shows "-".
QString Duration(double seconds) {
  if (seconds < 0) return QStringLiteral("-");
  const auto whole = static_cast<qint64>(std::llround(seconds));
  return QStringLiteral("%1:%2:%3")
      .arg(whole / 3600)
      .arg((whole / 60) % 60, 2, 10, QLatin1Char('0'))
      .arg(whole % 60, 2, 10, QLatin1Char('0'));
}

// Adds a caption row with an empty value label whose text the user can select with the mouse.
QLabel* AddLabel(QWidget* parent, QFormLayout* form, const QString& caption, const char* name) {
  auto* label = QtChild<QLabel>(parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  form->addRow(caption, label);
  return label;
}

// Column 1 gets the count of the folder's own files. The top item is depth 0, and folders at depth
// kPreviewDepth get a count but no children, so the preview shows two folder levels under the
// project name. Children past kPreviewChildren are left out.
void FillPreview(QTreeWidgetItem* item, const ImportFolder& folder, int depth) {
  item->setText(1, QString::number(folder.files.size()));
  if (depth >= kPreviewDepth) return;
  int shown = 0;
  // The order the containers will stand in: descending.
  for (auto child = folder.children.rbegin(); child != folder.children.rend() && shown < kPreviewChildren;
       ++child, ++shown) {
    auto* node = QtChild<QTreeWidgetItem>(item);
    node->setText(0, ShowText(child->name));
    FillPreview(node, *child, depth + 1);
  }
}

}  // namespace

// pick_folder_ and make_target_ are held as callables; BrowseClick calls the first and the import
// worker calls the second.
TfrmMigrantPrj::TfrmMigrantPrj(const TSvrPrjConfig& project_config, std::function<bool()> service_stopped,
                               QWidget* parent)
    : QDialog(parent),
      config_(project_config),
      service_stopped_(std::move(service_stopped)),
      pick_folder_([](QWidget* owner) {
        return QFileDialog::getExistingDirectory(owner, QStringLiteral("Please select a directory."),
                                                 QString(), QFileDialog::ShowDirsOnly);
      }),
      runner_(std::make_unique<BackgroundRunner>()) {
  setObjectName(QStringLiteral("frmMigrantPrj"));
  setWindowTitle(QStringLiteral("Import Project Containers From Directories"));
  make_target_ = [this](const PrjItem& project) -> std::unique_ptr<ImportTarget> {
    return std::make_unique<StoreImportTarget>(config_, project, service_stopped_);
  };
  BuildWidgets();
  // The project list is read once, while the dialog is built, with a busy indicator. On failure
  // projects_ stays empty and there is nothing to choose.
  ConsoleDbRunner db(config_);
  db.SetBusyHandler(WorkingIndicator(this));
  ImportController controller(db, config_.port);
  DbValue<std::vector<PrjItem>> projects =
      controller.ReadProjects(QSysInfo::machineHostName().toLower().toStdString());
  if (DbDone(this, projects)) projects_ = std::move(projects.value);
  // Combo rows are added in projects_ order, so a combo index is also an index into projects_.
  // Projects that are not main are indented by two spaces.
  for (const PrjItem& project : projects_) {
    cbProject_->addItem((project.IsMain() ? QString() : QStringLiteral("  ")) + ShowText(project.Name),
                        project.No);
  }
  // No project is preselected, and NextClick refuses index -1.
  cbProject_->setCurrentIndex(-1);
}

// runner_ is a member and is destroyed after this body runs, so the cancel flag is already set
// when the runner waits.
TfrmMigrantPrj::~TfrmMigrantPrj() {
  // A worker still running (the window is going anyway) stops at its next
  // step; the runner waits for it.
  state_.store(kImportCancelled);
}

// Builds the four pages in Page order. Each page has its own From and To labels, collected in
// lblFrom_ and lblTo_, so NextClick fills all of them at once.
void TfrmMigrantPrj::BuildWidgets() {
  auto* layout = QtChild<QVBoxLayout>(this);
  pgSteps_ = QtChild<QStackedWidget>(this);
  pgSteps_->setObjectName(QStringLiteral("pgSteps"));
  layout->addWidget(pgSteps_);

  // Start.
  auto* start = QtChild<QWidget>(pgSteps_);
  auto* start_layout = QtChild<QVBoxLayout>(start);
  auto* start_form = QtChild<QFormLayout>();
  auto* folder_row = QtChild<QHBoxLayout>();
  edtFolder_ = QtChild<QLineEdit>(start);
  edtFolder_->setObjectName(QStringLiteral("edtFolder"));
  folder_row->addWidget(edtFolder_, 1);
  connect(MakeButton(start, folder_row, "btnBrowse", QStringLiteral("Browse...")), &QPushButton::clicked,
          this, &TfrmMigrantPrj::BrowseClick);
  start_form->addRow(QStringLiteral("From (Folder) :"), folder_row);
  cbProject_ = QtChild<QComboBox>(start);
  cbProject_->setObjectName(QStringLiteral("cbProject"));
  start_form->addRow(QStringLiteral("To (Project) :"), cbProject_);
  start_layout->addLayout(start_form);
  rbCopy_ = QtChild<QRadioButton>(QStringLiteral("Copy Files to Project"), start);
  rbCopy_->setObjectName(QStringLiteral("rbCopy"));
  rbCopy_->setChecked(true);
  rbMove_ = QtChild<QRadioButton>(QStringLiteral("Move Files to Project"), start);
  rbMove_->setObjectName(QStringLiteral("rbMove"));
  start_layout->addWidget(rbCopy_);
  start_layout->addWidget(rbMove_);
  start_layout->addStretch(1);
  auto* start_buttons = QtChild<QHBoxLayout>();
  start_buttons->addStretch(1);
  connect(MakeButton(start, start_buttons, "btnNext", QStringLiteral("Next >")), &QPushButton::clicked, this,
          &TfrmMigrantPrj::NextClick);
  start_layout->addLayout(start_buttons);
  pgSteps_->addWidget(start);

  // Confirm, with the preview.
  auto* confirm = QtChild<QWidget>(pgSteps_);
  auto* confirm_layout = QtChild<QVBoxLayout>(confirm);
  auto* confirm_form = QtChild<QFormLayout>();
  lblFrom_.push_back(AddLabel(confirm, confirm_form, QStringLiteral("From :"), "lblFrom"));
  lblTo_.push_back(AddLabel(confirm, confirm_form, QStringLiteral("To :"), "lblTo"));
  lblDirectories_ = AddLabel(confirm, confirm_form, QStringLiteral("Directory :"), "lblDirectories");
  lblFiles_ = AddLabel(confirm, confirm_form, QStringLiteral("File :"), "lblFiles");
  confirm_layout->addLayout(confirm_form);
  tvPreview_ = QtChild<QTreeWidget>(confirm);
  tvPreview_->setObjectName(QStringLiteral("tvPreview"));
  tvPreview_->setHeaderLabels({QStringLiteral("Container (and what is skipped)"), QStringLiteral("Files")});
  tvPreview_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  confirm_layout->addWidget(tvPreview_, 1);
  lblStatus_ = QtChild<QLabel>(confirm);
  lblStatus_->setObjectName(QStringLiteral("lblStatus"));
  confirm_layout->addWidget(lblStatus_);
  auto* confirm_buttons = QtChild<QHBoxLayout>();
  confirm_buttons->addStretch(1);
  btnStart_ = MakeButton(confirm, confirm_buttons, "btnStart", QStringLiteral("Start"));
  connect(btnStart_, &QPushButton::clicked, this, &TfrmMigrantPrj::StartClick);
  connect(MakeButton(confirm, confirm_buttons, "btnCancelConfirm", QStringLiteral("Cancel")),
          &QPushButton::clicked, this, &TfrmMigrantPrj::CancelClick);
  confirm_layout->addLayout(confirm_buttons);
  pgSteps_->addWidget(confirm);

  // Progress.
  auto* progress = QtChild<QWidget>(pgSteps_);
  auto* progress_layout = QtChild<QVBoxLayout>(progress);
  auto* progress_form = QtChild<QFormLayout>();
  lblTotal_ = AddLabel(progress, progress_form, QStringLiteral("Total : "), "lblTotal");
  lblFrom_.push_back(AddLabel(progress, progress_form, QStringLiteral("From :"), "lblFromProgress"));
  lblTo_.push_back(AddLabel(progress, progress_form, QStringLiteral("To :"), "lblToProgress"));
  lblSource_ = AddLabel(progress, progress_form, QString(), "lblSource");
  lblTarget_ = AddLabel(progress, progress_form, QString(), "lblTarget");
  lblAdded_ = AddLabel(progress, progress_form, QStringLiteral("Added :"), "lblAdded");
  lblBytes_ = AddLabel(progress, progress_form, QStringLiteral("Bytes :"), "lblBytes");
  progress_layout->addLayout(progress_form);
  auto* bar_row = QtChild<QHBoxLayout>();
  pgbImport_ = QtChild<QProgressBar>(progress);
  pgbImport_->setObjectName(QStringLiteral("pgbImport"));
  pgbImport_->setRange(0, 100);
  pgbImport_->setTextVisible(false);
  bar_row->addWidget(pgbImport_, 1);
  lblPercent_ = QtChild<QLabel>(QStringLiteral("0%"), progress);
  lblPercent_->setObjectName(QStringLiteral("lblPercent"));
  bar_row->addWidget(lblPercent_);
  progress_layout->addLayout(bar_row);
  progress_layout->addStretch(1);
  auto* progress_buttons = QtChild<QHBoxLayout>();
  progress_buttons->addStretch(1);
  connect(MakeButton(progress, progress_buttons, "btnCancelProgress", QStringLiteral("Cancel")),
          &QPushButton::clicked, this, &TfrmMigrantPrj::CancelClick);
  progress_layout->addLayout(progress_buttons);
  pgSteps_->addWidget(progress);

  // Done.
  auto* done = QtChild<QWidget>(pgSteps_);
  auto* done_layout = QtChild<QVBoxLayout>(done);
  auto* done_form = QtChild<QFormLayout>();
  lblFrom_.push_back(AddLabel(done, done_form, QStringLiteral("From : "), "lblFromDone"));
  lblTo_.push_back(AddLabel(done, done_form, QStringLiteral("To : "), "lblToDone"));
  done_layout->addLayout(done_form);
  lblResult_ = QtChild<QLabel>(done);
  lblResult_->setObjectName(QStringLiteral("lblResult"));
  lblResult_->setWordWrap(true);
  done_layout->addWidget(lblResult_);
  lvSkipped_ = QtChild<QTreeWidget>(done);
  lvSkipped_->setObjectName(QStringLiteral("lvSkipped"));
  lvSkipped_->setHeaderLabels({QStringLiteral("Skipped"), QStringLiteral("Why")});
  lvSkipped_->setRootIsDecorated(false);
  done_layout->addWidget(lvSkipped_, 1);
  auto* done_buttons = QtChild<QHBoxLayout>();
  done_buttons->addStretch(1);
  btnClose_ = MakeButton(done, done_buttons, "btnClose", QStringLiteral("Close"));
  // Close accepts the dialog, also after a cancel.
  connect(btnClose_, &QPushButton::clicked, this, &QDialog::accept);
  done_layout->addLayout(done_buttons);
  pgSteps_->addWidget(done);
  resize(640, 480);
}

void TfrmMigrantPrj::BrowseClick() {
  const QString folder = pick_folder_(this);
  if (!folder.isEmpty()) edtFolder_->setText(folder);
}

// Checks the folder and the project, then fixes the choices for this run. source_ gets a trailing
// separator, and project_ and move_ are copied so later edits on the start page don't change them.
// Clearing report_ and plan_ means Start is refused until this scan finishes.
void TfrmMigrantPrj::NextClick() {
  const std::string folder = edtFolder_->text().trimmed().toStdString();
  if (folder.empty() || !FolderExists(folder)) {
    ShowMessage(this, QStringLiteral("Error"), QStringLiteral("Please check the directory, it desn't exists"),
                QMessageBox::Critical);
    return;
  }
  const int index = cbProject_->currentIndex();
  if (index < 0 || index >= static_cast<int>(projects_.size())) {
    ShowMessage(this, QStringLiteral("Error"), QStringLiteral("Please select Project"),
                QMessageBox::Critical);
    return;
  }
  // Start stays disabled until ScanDone enables it.
  btnStart_->setEnabled(false);
  report_ = {};
  plan_.reset();
  source_ = AddBackslash(folder);
  project_ = projects_[static_cast<size_t>(index)];
  move_ = rbMove_->isChecked();
  for (QLabel* label : lblFrom_) label->setText(ShowText(source_));
  for (QLabel* label : lblTo_) label->setText(ShowText(project_->Name));
  lblStatus_->setText(QStringLiteral("Loading directories and files, please wait..."));
  lblDirectories_->setText(QStringLiteral("0"));
  lblFiles_->setText(QStringLiteral("0"));
  tvPreview_->clear();
  pgSteps_->setCurrentIndex(kConfirmPage);

  // source and limits are copied into the worker lambda; the worker reads state_ through this to
  // see a cancel.
  state_.store(kImportRunning);
  worker_running_ = true;
  const std::string source = source_;
  const ImportLimits limits = limits_;
  runner_->Run<ImportPlan>([this, source, limits] { return ScanImportTree(source, state_, limits); },
                           [this](ImportPlan plan) { ScanDone(std::move(plan)); });
}

void TfrmMigrantPrj::ScanDone(ImportPlan plan) {
  worker_running_ = false;
  // A cancel from either the flag or the plan ends on the Done page. report_ was cleared in
  // NextClick, so the skipped list there is empty.
  if (state_.load() == kImportCancelled || plan.cancelled) {
    state_.store(kImportCancelled);
    ShowDone(QStringLiteral("Importing is cancelled"));
    emit ScanFinished();
    return;
  }
  state_.store(kImportIdle);
  lblDirectories_->setText(QString::number(plan.folders));
  lblFiles_->setText(QString::number(plan.files) + QStringLiteral(" (") + Bytes(plan.bytes) +
                     QStringLiteral(")"));
  // The preview has a top item named for the project with the folder tree below it, then a
  // separate "Skipped" node listing each path with its reason.
  auto* top = QtChild<QTreeWidgetItem>(tvPreview_);
  top->setText(0, ShowText(project_->Name));
  FillPreview(top, plan.root, 0);
  if (!plan.skipped.empty()) {
    auto* skipped = QtChild<QTreeWidgetItem>(tvPreview_);
    skipped->setText(0, QStringLiteral("Skipped : %1").arg(plan.skipped.size()));
    for (const ImportSkip& skip : plan.skipped) {
      auto* item = QtChild<QTreeWidgetItem>(skipped);
      item->setText(0, ShowText(skip.path) + QStringLiteral(" : ") + ShowText(skip.reason));
      item->setFirstColumnSpanned(true);
    }
    skipped->setExpanded(true);
  }
  top->setExpanded(true);
  // Held in a shared pointer so the import worker can keep its own reference to the plan.
  plan_ = std::make_shared<ImportPlan>(std::move(plan));
  lblStatus_->setText(QStringLiteral("Would you like to make project containers and logs now?"));
  btnStart_->setEnabled(true);
  btnStart_->setFocus();
  emit ScanFinished();
}

void TfrmMigrantPrj::StartClick() {
  // Refused without a finished scan, or while a worker runs.
  if (!plan_ || !project_ || worker_running_) return;
  lblTotal_->setText(QStringLiteral("%1 Directories and %2 Files").arg(plan_->folders).arg(plan_->files));
  // An empty progress value resets the labels and the bar.
  ShowProgress({});
  pgSteps_->setCurrentIndex(kProgressPage);
  state_.store(kImportRunning);
  worker_running_ = true;
  // The plan pointer, the project and the move flag are copied so the worker doesn't read the
  // dialog's members for them.
  std::shared_ptr<ImportPlan> plan = plan_;
  const PrjItem project = *project_;
  const bool move = move_;
  WriteLogNoThrow(
      "Import " + source_ + " into project #" + std::to_string(project.No) + " (" + project.Name + ")",
      kLogMid);
  runner_->Run<ImportReport>(
      [this, plan, project, move] {
        ImportReport report;
        std::unique_ptr<ImportTarget> target;
        try {
          // The target is created inside the worker. If creation throws, the result is a cancelled
          // report carrying the exception text.
          target = make_target_(project);
        } catch (const std::exception& error) {
          // No database: the import ends at once.
          report.stopped = error.what();
          report.cancelled = true;
          state_.store(kImportCancelled);
          return report;
        }
        // Each progress value is copied into a call handed to runner_->Post, which runs
        // ShowProgress with it.
        return RunImport(*plan, ProjectLevel(project), *target, move, state_,
                         [this](const ImportProgress& p) { runner_->Post([this, p] { ShowProgress(p); }); });
      },
      [this](ImportReport report) { ImportDone(std::move(report)); });
}

void TfrmMigrantPrj::ShowProgress(const ImportProgress& progress) {
  lblSource_->setText(ShowText(progress.source));
  lblTarget_->setText(ShowText(progress.target));
  lblAdded_->setText(QStringLiteral("%1 Containers and %2 Logs").arg(progress.containers).arg(progress.logs));
  lblBytes_->setText(
      QStringLiteral("%1 of %2, time left %3")
          .arg(Bytes(progress.bytes_done), Bytes(progress.bytes_total), Duration(progress.seconds_left)));
  // percent drives both the bar, whose range is 0 to 100, and the text beside it.
  pgbImport_->setValue(progress.percent);
  lblPercent_->setText(QString::number(progress.percent) + QStringLiteral("%"));
}

void TfrmMigrantPrj::ImportDone(ImportReport report) {
  worker_running_ = false;
  report_ = std::move(report);
  // If Cancel set the flag but the report came back not cancelled, the result still says
  // cancelled.
  const bool cancelled = report_.cancelled || state_.load() == kImportCancelled;
  if (!cancelled) state_.store(kImportIdle);
  WriteLogNoThrow("Import ended: " + std::to_string(report_.containers) + " containers, " +
                      std::to_string(report_.logs) + " logs" + (cancelled ? " (cancelled)" : ""),
                  kLogMid);
  QString result = cancelled ? QStringLiteral("Importing is cancelled")
                             : QStringLiteral("%1 Containers and %2 Logs are added.\r\nImport sucessful.")
                                   .arg(report_.containers)
                                   .arg(report_.logs);
  // The stopped text is added to the result whether or not the import was cancelled.
  if (!report_.stopped.empty()) result += QStringLiteral("\n") + ShowText(report_.stopped);
  ShowDone(result);
  emit ImportFinished();
}

// Lists report_.skipped with each path and its reason, sizes the path column to fit, and moves to
// the Done page.
void TfrmMigrantPrj::ShowDone(const QString& result) {
  lblResult_->setText(result);
  lvSkipped_->clear();
  for (const ImportSkip& skip : report_.skipped) {
    auto* item = QtChild<QTreeWidgetItem>(lvSkipped_);
    item->setText(0, ShowText(skip.path));
    item->setText(1, ShowText(skip.reason));
  }
  lvSkipped_->resizeColumnToContents(0);
  pgSteps_->setCurrentIndex(kDonePage);
  btnClose_->setFocus();
}

// With no worker running, for example on the Confirm page after a scan, Cancel ends at once on the
// Done page. With a worker running, Yes only sets the flag, and the page changes when ScanDone or
// ImportDone arrives.
void TfrmMigrantPrj::CancelClick() {
  if (!worker_running_) {
    state_.store(kImportCancelled);
    ShowDone(QStringLiteral("Importing is cancelled"));
    return;
  }
  if (AskQuestion(this, QStringLiteral("Question"), QStringLiteral("Would you like to cancel?")) ==
      QMessageBox::Yes) {
    state_.store(kImportCancelled);
  }
}

// QDialog routes both Esc and the window's close button through reject.
void TfrmMigrantPrj::reject() {
  // Not while a worker runs: it ends on Cancel, then the dialog closes.
  if (worker_running_) return;
  QDialog::reject();
}

}  // namespace ksl
