// "Import Project Containers From Directories": a wizard that turns a folder
// tree into containers and logs of one project kept by this machine's
// project service, with that service's configuration, while the service is
// stopped. Pages: the source and target, a preview of what will be created
// and skipped, the progress (bytes done and time left, cancel), and the
// report. The walk and the import run off the window's thread; the dialog
// will not close while one runs. UI thread only.
#pragma once

#include <QDialog>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console/core/import_model.h"
#include "console/core/task_class_store.h"
#include "shared/config.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QTreeWidget;

namespace ksl {

class BackgroundRunner;

class TfrmMigrantPrj final : public QDialog {
  Q_OBJECT

 public:
  using FolderPicker = std::function<QString(QWidget* parent)>;
  // Makes the create steps for the chosen project (the store of the project
  // service by default); `service_stopped` is asked before each step.
  using TargetFactory = std::function<std::unique_ptr<ImportTarget>(const PrjItem& project)>;

  TfrmMigrantPrj(const TSvrPrjConfig& project_config, std::function<bool()> service_stopped,
                 QWidget* parent = nullptr);
  ~TfrmMigrantPrj() override;

  void SetFolderPicker(FolderPicker picker) { pick_folder_ = std::move(picker); }
  void SetTargetFactory(TargetFactory factory) { make_target_ = std::move(factory); }
  void SetLimits(ImportLimits limits) { limits_ = limits; }

  int State() const { return state_.load(); }
  const std::vector<PrjItem>& Projects() const { return projects_; }
  const ImportReport& Report() const { return report_; }

  void BrowseClick();
  void NextClick();
  void StartClick();
  void CancelClick();

  void reject() override;

 signals:
  // The walk ended (its counts are shown) or the import ended (the done
  // page is shown).
  void ScanFinished();
  void ImportFinished();

 private:
  void BuildWidgets();
  void ScanDone(ImportPlan plan);
  void ShowProgress(const ImportProgress& progress);
  void ImportDone(ImportReport report);
  void ShowDone(const QString& result);

  TSvrPrjConfig config_;
  std::function<bool()> service_stopped_;
  FolderPicker pick_folder_;
  TargetFactory make_target_;
  ImportLimits limits_;
  std::unique_ptr<BackgroundRunner> runner_;
  std::atomic<int> state_{kImportIdle};
  std::vector<PrjItem> projects_;
  std::optional<PrjItem> project_;
  std::string source_;
  bool move_ = false;
  std::shared_ptr<ImportPlan> plan_;
  ImportReport report_;
  bool worker_running_ = false;

  QStackedWidget* pgSteps_ = nullptr;
  QLineEdit* edtFolder_ = nullptr;
  QComboBox* cbProject_ = nullptr;
  QRadioButton* rbCopy_ = nullptr;
  QRadioButton* rbMove_ = nullptr;
  std::vector<QLabel*> lblFrom_;
  std::vector<QLabel*> lblTo_;
  QLabel* lblDirectories_ = nullptr;
  QLabel* lblFiles_ = nullptr;
  QLabel* lblStatus_ = nullptr;
  QTreeWidget* tvPreview_ = nullptr;
  QPushButton* btnStart_ = nullptr;
  QLabel* lblTotal_ = nullptr;
  QLabel* lblSource_ = nullptr;
  QLabel* lblTarget_ = nullptr;
  QLabel* lblAdded_ = nullptr;
  QLabel* lblPercent_ = nullptr;
  QLabel* lblBytes_ = nullptr;
  QProgressBar* pgbImport_ = nullptr;
  QLabel* lblResult_ = nullptr;
  QTreeWidget* lvSkipped_ = nullptr;
  QPushButton* btnClose_ = nullptr;
};

}  // namespace ksl
