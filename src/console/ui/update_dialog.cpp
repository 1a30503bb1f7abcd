/*
 * Prepares a client update for a new version. The administrator enters a version, places
 * Update_Files.zip in that version's upgrade folder, and applies it with a description. The label
 * under the version shows whether the archive is there and, through controller_'s asynchronous
 * Inspect, its size and SHA-256; Place copies a chosen archive and reports progress through
 * callbacks. Inspect and Place share controller_, so a running inspection is stopped whenever the
 * version changes or a copy begins, and the copy's completion callback re-runs ShowArchive. A
 * successful apply logs the version, records it in applied_ and accepts the dialog.
 */
#include "console/ui/update_dialog.h"

#include <QDesktopServices>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "console/core/text_codec.h"
#include "console/core/update_model.h"
#include "console/ui/main_window.h"
#include "console/ui/qt_child.h"
#include "shared/config.h"
#include "shared/fileutil.h"
#include "shared/log.h"

namespace ksl {

// File picking and URL opening are held as function members, with the desktop defaults set here.
TfrmUpdate::TfrmUpdate(TSvrUpgradeConfig& config, QWidget* parent)
    : QDialog(parent),
      config_(config),
      pick_file_(DefaultFilePicker()),
      open_url_([](const QUrl& url) { return QDesktopServices::openUrl(url); }),
      controller_(config) {
  setObjectName(QStringLiteral("frmUpdate"));
  setWindowTitle(QStringLiteral("Update Client"));
  auto* layout = QtChild<QVBoxLayout>(this);
  lblCurrentVersion_ =
      QtChild<QLabel>(QStringLiteral("Current Version : ") + ShowText(config_.client_version), this);
  lblCurrentVersion_->setObjectName(QStringLiteral("lblCurrentVersion"));
  layout->addWidget(lblCurrentVersion_);
  auto* form = QtChild<QFormLayout>();
  edtNewVersion_ = QtChild<QLineEdit>(this);
  edtNewVersion_->setObjectName(QStringLiteral("edtNewVersion"));
  edtNewVersion_->setMaxLength(255);
  form->addRow(QStringLiteral("New Version :"), edtNewVersion_);
  layout->addLayout(form);
  mmDescription_ = QtChild<QPlainTextEdit>(QStringLiteral("No Description"), this);
  mmDescription_->setObjectName(QStringLiteral("mmDescription"));
  layout->addWidget(mmDescription_, 1);
  lblArchive_ = QtChild<QLabel>(this);
  lblArchive_->setObjectName(QStringLiteral("lblArchive"));
  lblArchive_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  lblArchive_->setWordWrap(true);
  layout->addWidget(lblArchive_);
  pgbArchive_ = QtChild<QProgressBar>(this);
  pgbArchive_->setObjectName(QStringLiteral("pgbArchive"));
  pgbArchive_->setVisible(false);
  layout->addWidget(pgbArchive_);

  auto* buttons = QtChild<QHBoxLayout>();
  btnShowFiles_ = MakeButton(this, buttons, "btnShowFiles", QStringLiteral("Show Files..."));
  connect(btnShowFiles_, &QPushButton::clicked, this, &TfrmUpdate::ShowFilesClick);
  btnChooseArchive_ = MakeButton(this, buttons, "btnChooseArchive", QStringLiteral("Choose Archive..."));
  connect(btnChooseArchive_, &QPushButton::clicked, this, &TfrmUpdate::ChooseArchiveClick);
  buttons->addStretch(1);
  btnApply_ = MakeButton(this, buttons, "btnApply", QStringLiteral("&Apply"));
  connect(btnApply_, &QPushButton::clicked, this, &TfrmUpdate::ApplyClick);
  connect(MakeButton(this, buttons, "btnCancel", QStringLiteral("&Cancel")), &QPushButton::clicked, this,
          &QDialog::reject);
  layout->addLayout(buttons);
  // textChanged fires on every keystroke, so the archive line follows the version as it is typed;
  // the call below fills it in for the empty start.
  connect(edtNewVersion_, &QLineEdit::textChanged, this, &TfrmUpdate::ShowArchive);
  ShowArchive();
  resize(520, 380);
}

std::optional<std::string> TfrmUpdate::ValidVersion() {
  // Returns the version only when NewVersionProblem, given the current client version, finds
  // nothing; otherwise an "Error" box is shown and focus returns to the edit.
  const std::string version = StoreText(edtNewVersion_->text().trimmed());
  if (const std::string problem = NewVersionProblem(version, config_.client_version); !problem.empty()) {
    ShowMessage(this, QStringLiteral("Error"), ShowText(problem), QMessageBox::Critical);
    edtNewVersion_->setFocus();
    return std::nullopt;
  }
  return version;
}

void TfrmUpdate::ShowArchive() {
  // What an older reading finds no longer belongs to the version shown.
  controller_.StopInspecting();
  const std::string version = StoreText(edtNewVersion_->text().trimmed());
  // An invalid or unfinished version shows "-" and starts no reading.
  if (!NewVersionProblem(version, config_.client_version).empty()) {
    lblArchive_->setText(QStringLiteral("Update_Files.zip : -"));
    return;
  }
  const QString missing =
      QStringLiteral("Update_Files.zip : not yet in ") + ShowText(config_.UpgradeDir(version));
  // A missing archive is reported at once, naming the folder it belongs in.
  if (!FileExists(config_.UpgradeZipFile(version))) {
    lblArchive_->setText(missing);
    return;
  }
  lblArchive_->setText(QStringLiteral("Update_Files.zip : reading..."));
  // When the reading yields no archive, the callback falls back to the "not yet in" text. The size
  // is grouped the English way, so 1234567 shows as "1,234,567".
  controller_.Inspect(version, [this, missing](const std::optional<ArchiveInfo>& archive) {
    if (!archive) {
      lblArchive_->setText(missing);
      return;
    }
    lblArchive_->setText(QStringLiteral("Update_Files.zip : %1 bytes\nSHA-256 : %2")
                             .arg(QLocale(QLocale::English).toString(static_cast<qulonglong>(archive->size)))
                             .arg(QString::fromStdString(archive->sha256)));
  });
}

void TfrmUpdate::SetCopying(bool copying) {
  // The edit is made read-only rather than disabled, so the version being copied for stays
  // visible; Cancel stays enabled.
  edtNewVersion_->setReadOnly(copying);
  btnShowFiles_->setEnabled(!copying);
  btnChooseArchive_->setEnabled(!copying);
  btnApply_->setEnabled(!copying);
  pgbArchive_->setVisible(copying);
  if (copying) {
    // Any reading still running is stopped and the label is taken over for the copy.
    controller_.StopInspecting();
    pgbArchive_->setRange(0, 0);  // a running bar until the size is known
    lblArchive_->setText(QStringLiteral("Update_Files.zip : copying..."));
  }
}

void TfrmUpdate::ShowProgress(ArchiveProgress progress) {
  const QLocale english(QLocale::English);
  // With an unknown total, the label shows only the bytes copied and the bar keeps running.
  QString text =
      QStringLiteral("Update_Files.zip : copying... ") + english.toString(qulonglong{progress.copied});
  if (progress.total != 0) text += QStringLiteral(" of ") + english.toString(qulonglong{progress.total});
  lblArchive_->setText(text + QStringLiteral(" bytes"));
  if (progress.total == 0) return;
  // Per mille: the bar's range is an int, archives may pass 2 GiB.
  pgbArchive_->setRange(0, 1000);
  // copied is capped at total, so the value never passes 1000: 3221225472 copied of 6442450944
  // gives 3221225472 * 1000 / 6442450944 = 500.
  pgbArchive_->setValue(
      static_cast<int>(std::min<uint64_t>(progress.copied, progress.total) * 1000 / progress.total));
}

void TfrmUpdate::ShowFilesClick() {
  const std::optional<std::string> version = ValidVersion();
  if (!version) return;
  // Creates the version's folder first, so there is a folder to open even for a new version.
  ForceFolder(config_.UpgradeDir(*version));
  open_url_(QUrl::fromLocalFile(ShowText(config_.UpgradeDir(*version))));
}

void TfrmUpdate::ChooseArchiveClick() {
  const std::optional<std::string> version = ValidVersion();
  if (!version) return;
  FileChoice choice;
  choice.title = QStringLiteral("Update Archive");
  choice.filter = QStringLiteral("Zip Archive (*.zip);;All (*.*)");
  const QString path = pick_file_(this, choice);
  // An empty path means the picker was cancelled, and nothing changes.
  if (path.isEmpty()) return;
  // Locks the dialog before Place starts. The completion callback unlocks it, reports any problem
  // and re-reads the archive for the version.
  SetCopying(true);
  controller_.Place(
      *version, path.toStdString(), [this](ArchiveProgress progress) { ShowProgress(progress); },
      [this](const std::string& problem) {
        SetCopying(false);
        if (!problem.empty())
          ShowMessage(this, QStringLiteral("Error"), ShowText(problem), QMessageBox::Critical);
        ShowArchive();
      });
}

void TfrmUpdate::ApplyClick() {
  // Does nothing while a copy runs, on top of the disabled Apply button.
  if (Copying()) return;
  const std::optional<std::string> version = ValidVersion();
  if (!version) return;
  const std::string zip = config_.UpgradeZipFile(*version);
  // The archive must already be in the version's folder; Apply does not copy it.
  if (!FileExists(zip)) {
    ShowMessage(this, QStringLiteral("Error"),
                QStringLiteral("Must Exists Update Zip File\n(%1)").arg(ShowText(zip)),
                QMessageBox::Critical);
    return;
  }
  if (AskQuestion(
          this, QStringLiteral("Update"),
          QStringLiteral("Would you like to apply client update?\r\nYou must restart upgrade service!"),
          QMessageBox::Yes | QMessageBox::No, QMessageBox::Warning) != QMessageBox::Yes) {
    return;
  }
  const std::string problem =
      ApplyClientUpdate(config_, *version, StoreMemoText(mmDescription_->toPlainText()));
  if (!problem.empty()) {
    ShowMessage(this, QStringLiteral("Error"), ShowText(problem), QMessageBox::Critical);
    return;
  }
  WriteLogNoThrow("Client Update (Version : " + *version + ")", kLogHigh);
  // The applied version is recorded in applied_ before the dialog is accepted.
  applied_ = *version;
  accept();
}

}  // namespace ksl
