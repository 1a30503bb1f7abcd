// The small editors of the container-type catalogue: a field group's name
// and description (`TfrmFieldGroup`), a container type's properties
// (`TfrmClassIDProperty`) and a field or a field's formula
// (`TfrmFormulaField`). Each takes a value, lets the administrator edit a
// copy, checks it on OK and hands it back. UI thread only.
#pragma once

#include <QDialog>
#include <QLineEdit>
#include <functional>
#include <string>
#include <vector>

#include "console/core/task_class_model.h"
#include "console/core/task_class_store.h"

class QCheckBox;
class QComboBox;
class QListWidget;
class QPlainTextEdit;

namespace ksl {

// A one-line formula editor that appends what is dropped on it (a
// reference dragged from a list) instead of inserting it where it lands.
class FormulaLineEdit final : public QLineEdit {
  Q_OBJECT

 public:
  explicit FormulaLineEdit(QWidget* parent = nullptr) : QLineEdit(parent) {}
  void AppendReference(const QString& reference);

 protected:
  void dropEvent(QDropEvent* event) override;
};

// The read-only legend of the formula language, shown beside both editors.
QString FormulaLegendText();

class TfrmFieldGroup final : public QDialog {
  Q_OBJECT

 public:
  TfrmFieldGroup(const std::string& name, const std::string& description, QWidget* parent = nullptr);
  std::string Name() const;
  std::string Description() const;

 private:
  void BtnOkClick();
  std::string original_name_;
  std::string original_description_;
  QLineEdit* edtName_ = nullptr;
  QLineEdit* edtDescription_ = nullptr;
};

class TfrmClassIDProperty final : public QDialog {
  Q_OBJECT

 public:
  TfrmClassIDProperty(const TTaskClassID& type, const std::vector<TFormulaFieldGroup>& groups,
                      const std::vector<PrjItem>& projects, QWidget* parent = nullptr);
  // The edited type: checked projects (none when all).
  TTaskClassID Value() const;

 private:
  void BtnOkClick();
  void ToggleClick();
  void AllChanged();

  TTaskClassID original_;
  QComboBox* cbFieldGroup_ = nullptr;
  QLineEdit* edtName_ = nullptr;
  QLineEdit* edtDescription_ = nullptr;
  QLineEdit* edtFileExt_ = nullptr;
  QListWidget* lbProjects_ = nullptr;
  QCheckBox* chkAllProjects_ = nullptr;
};

class TfrmFormulaField final : public QDialog {
  Q_OBJECT

 public:
  enum class Mode { kField, kFormula };
  // Checks name and text against the catalogue: the problem, or empty.
  using Checker =
      std::function<std::string(const std::string& name, const std::string& text, bool calculation)>;

  // `siblings`: the names the new name must differ from; `references`: the
  // names offered for dragging into the formula.
  TfrmFormulaField(Mode mode, const TFormulaField& field, const TFormulaText& formula,
                   std::vector<std::string> siblings, const std::vector<std::string>& references,
                   Checker checker, QWidget* parent = nullptr);
  TFormulaField Field() const;
  TFormulaText Formula() const;

 private:
  void BtnOkClick();
  void DataTypeChanged();
  void Refuse(const QString& text, QWidget* focus);

  Mode mode_;
  TFormulaField field_;
  TFormulaText formula_;
  std::vector<std::string> siblings_;
  Checker checker_;
  QCheckBox* chkOnlyCoordinator_ = nullptr;
  QCheckBox* chkHidden_ = nullptr;
  QComboBox* cbDataType_ = nullptr;
  QLineEdit* edtName_ = nullptr;
  FormulaLineEdit* edtFormula_ = nullptr;
  QListWidget* lbReferences_ = nullptr;
};

}  // namespace ksl
