// "Project Container Types": the field groups with their fields and
// formulas (left), the container types (middle) and the global formulas
// (right), edited straight in the database with the main service's
// settings, and "Classid.dat" distributed to the main service's data
// folder: on "Distribute", and on closing while the catalogue differs from
// the last file written.
//
// UI thread only. Every change reloads the catalogue from the database.
#pragma once

#include <QDialog>
#include <optional>
#include <string>
#include <vector>

#include "console/core/task_class_controller.h"
#include "console/ui/db_outcome_box.h"

class QAction;
class QLineEdit;
class QMenu;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace ksl {

class FormulaLineEdit;
class TSvrMainConfig;

class TfrmPrjTaskClassID final : public QDialog {
  Q_OBJECT

 public:
  TfrmPrjTaskClassID(const TSvrMainConfig& main, QWidget* parent = nullptr);

  const TTaskClassIDFileBase& Catalogue() const { return catalogue_; }
  bool TypesChanged() const { return types_changed_; }
  std::string ClassIdPath() const;

  // The commands of the menus and buttons, acting on the current selection.
  void Reload();
  void NewGroup();
  void NewField();
  void NewFormula();
  void Properties();
  void DeleteGroups();
  void DeleteField();
  void DeleteFormula();
  void FindRelatedTypes();
  void NewType(const std::string& preselected_group = {});
  void ModifyType();
  void DeleteTypes();
  void FindFieldGroup();
  // Reloads the catalogue and writes "Classid.dat"; false after an "Error"
  // box when it could not be written.
  bool Distribute();

  void GlobalAddNew();
  void GlobalProperties();
  void GlobalDelete();
  void GlobalReload();
  void GlobalOk();
  void GlobalCancel();

  void done(int result) override;

 private:
  enum ItemKind { kGroupItem = 0, kFieldItem = 1, kFormulaItem = 2, kTypeItem = 3 };
  struct Selected {
    ItemKind kind = kGroupItem;
    std::string group;
    int32_t field = 0;
    int32_t formula = 0;
  };

  void BuildWidgets();
  void RebuildGroupTree();
  void RebuildTypeTree();
  void RebuildGlobalList();
  void UpdateGroupMenu();
  std::optional<Selected> CurrentGroupNode() const;
  std::optional<std::string> CurrentType() const;
  void SelectGroupNode(const std::string& group, int32_t field = 0, int32_t formula = 0, bool expand = false);
  void SelectType(const std::string& name);
  void EditField(const std::string& group, const TFormulaField* existing);
  void EditFormula(const std::string& group, int32_t field_no, const TFormulaText* existing);
  // A change's outcome: logged when it succeeded, shown when it failed.
  bool Change(const DbOutcome& outcome, const std::string& log_line) {
    if (!DbDone(this, outcome)) return false;
    Changed(log_line);
    return true;
  }
  void Changed(const std::string& log_line);
  void SetTypesChanged() { types_changed_ = true; }

  ConsoleDbRunner db_;
  TaskClassController controller_;
  TTaskClassIDFileBase catalogue_;
  std::vector<PrjItem> projects_;
  bool types_changed_ = false;
  std::optional<int32_t> editing_global_;  // 0: a new one

  QTreeWidget* tvFieldGroups_ = nullptr;
  QTreeWidget* tvClassID_ = nullptr;
  QTreeWidget* lvGlobal_ = nullptr;
  QWidget* pnlGlobalList_ = nullptr;
  QWidget* pnlGlobalEdit_ = nullptr;
  QLineEdit* edtGlobalName_ = nullptr;
  FormulaLineEdit* edtGlobalFormula_ = nullptr;
  QPushButton* btnNewGroup_ = nullptr;
  QPushButton* btnNewType_ = nullptr;
  QPushButton* btnReload_ = nullptr;
  QMenu* popGroups_ = nullptr;
  QMenu* popTypes_ = nullptr;
  QAction* actNewField_ = nullptr;
  QAction* actDeleteGroup_ = nullptr;
  QAction* actDeleteField_ = nullptr;
  QAction* actNewFormula_ = nullptr;
  QAction* actDeleteFormula_ = nullptr;
  QAction* actModifyType_ = nullptr;
  QAction* actDeleteType_ = nullptr;
  QAction* actFindFieldGroup_ = nullptr;
};

}  // namespace ksl
