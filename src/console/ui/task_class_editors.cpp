/*
 * Builds the three catalogue editors and the drag-and-drop pieces they share. Each constructor
 * fills its widgets from the values passed in and wires the button returned by AddOkCancel to its
 * BtnOkClick. That handler shows an "Error" box and keeps the dialog open until the checks pass,
 * then accepts. The getters (Name, Description, Value, Field, Formula) read the widgets anew on
 * every call and start from the original values, so any member a dialog does not show carries over
 * unchanged. References travel as "${name}" text: ReferenceList puts it on a drag, and
 * FormulaLineEdit appends whatever is dropped on it.
 */
#include "console/ui/task_class_editors.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDropEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "console/core/text_codec.h"
#include "console/ui/main_window.h"
#include "console/ui/people_common.h"
#include "console/ui/qt_child.h"

namespace ksl {

namespace {

// Trims the edit's text before StoreText turns it back into stored form, passing the original
// value along with it.
std::string Trimmed(const QLineEdit* edit, const std::string& original) {
  return StoreText(edit->text().trimmed(), original);
}

// Keeps an edit in upper (or lower) case as it is typed.
void ForceCase(QLineEdit* edit, bool upper) {
  // textEdited fires only for the user's own typing or pasting, never for setText, so the setText
  // below does not re-enter this handler. Text set in a constructor is not converted, which is why
  // the getters convert case once more.
  QObject::connect(edit, &QLineEdit::textEdited, edit, [edit, upper](const QString& text) {
    const QString changed = upper ? text.toUpper() : text.toLower();
    // Text that already has the wanted case is left alone, sparing a needless setText.
    if (changed == text) return;
    // setText moves the cursor to the end, so its position is saved and restored, letting the user
    // keep typing in the middle of the text.
    const int cursor = edit->cursorPosition();
    edit->setText(changed);
    edit->setCursorPosition(cursor);
  });
}

void ShowError(QWidget* parent, const QString& text) {
  ShowMessage(parent, QStringLiteral("Error"), text, QMessageBox::Critical);
}

// A list whose drags carry "${name}" as text.
class ReferenceList final : public QListWidget {
 public:
  // Drags start from the list's items; the drop side is FormulaLineEdit::dropEvent.
  explicit ReferenceList(QWidget* parent) : QListWidget(parent) { setDragEnabled(true); }

 protected:
  // Only the first dragged item counts: dragging "Verts" yields the text "${Verts}". With no items
  // the mime data carries no text, which dropEvent ignores. Ownership of the returned object
  // passes to Qt's drag handling, hence the release.
  QMimeData* mimeData(const QList<QListWidgetItem*>& items) const override {
    auto mime = std::make_unique<QMimeData>();
    if (!items.isEmpty()) mime->setText(QStringLiteral("${") + items.first()->text() + QStringLiteral("}"));
    return mime.release();
  }
};

}  // namespace

// Appends at the end of the text, whatever the cursor position.
void FormulaLineEdit::AppendReference(const QString& reference) { setText(text() + reference); }

// Replaces QLineEdit's own drop handling: dropped text always lands at the end of the formula
// rather than at the drop point, and a drop without text is left unaccepted.
void FormulaLineEdit::dropEvent(QDropEvent* event) {
  if (!event->mimeData()->hasText()) return;
  AppendReference(event->mimeData()->text());
  event->acceptProposedAction();
}

// The four backslashes in the literal show as two backslashes in the legend.
QString FormulaLegendText() {
  return QStringLiteral(
      "Referring: ${name} (a field or formula); in global formulas ${Group.Field.Formula}, "
      "e.g. ${MSH.Verts.VidMeg}.\n\n"
      "Numeric operators: +, - , * , /, % (or mod), \\\\ (or div), ^ (raising to a power).\n\n"
      "Statistical functions (any number of arguments): max, min, avg, stddev (unbiased), "
      "stddevp (biased), sum, sumofsquares, count, variance (unbiased), variancep (biased).\n\n"
      "Columns (field formulas, case-sensitive): $COL[*] every container's values of the column, "
      "$COL[type] the values of one container type.\n\n"
      "Numeric functions: sin, cos, tan, asin, acos, atan, cosh, sinh, tanh, asinh, acosh, atanh, "
      "log, lg (base 10), exp, sqrt, int, frac, abs, sign, rnd(x), randomize.\n\n"
      "setdefault(x,default_value): the default when x is 0.");
}

// ---------------------------------------------------------------- field group

TfrmFieldGroup::TfrmFieldGroup(const std::string& name, const std::string& description, QWidget* parent)
    : QDialog(parent), original_name_(name), original_description_(description) {
  setObjectName(QStringLiteral("frmFieldGroup"));
  setWindowTitle(QStringLiteral("Field Group"));
  auto* layout = QtChild<QVBoxLayout>(this);
  auto* form = QtChild<QFormLayout>();
  edtName_ = QtChild<QLineEdit>(ShowText(name), this);
  edtName_->setObjectName(QStringLiteral("edtName"));
  // Names are at most four characters and kept in upper case as they are typed.
  edtName_->setMaxLength(4);
  ForceCase(edtName_, true);
  edtDescription_ = QtChild<QLineEdit>(ShowText(description), this);
  edtDescription_->setObjectName(QStringLiteral("edtDescription"));
  edtDescription_->setMaxLength(255);
  form->addRow(QStringLiteral("Name:"), edtName_);
  form->addRow(QStringLiteral("Description :"), edtDescription_);
  layout->addLayout(form);
  connect(AddOkCancel(this, layout), &QPushButton::clicked, this, &TfrmFieldGroup::BtnOkClick);
}

std::string TfrmFieldGroup::Name() const {
  // Upper-cases again because ForceCase converts only typed text, not the name the dialog opened
  // with. Trimming means a name of only spaces comes back empty and is refused by BtnOkClick.
  return StoreText(edtName_->text().trimmed().toUpper(), original_name_);
}
std::string TfrmFieldGroup::Description() const {
  // Cut to 255 after storing, in addition to the edit's 255 limit, which counts the edit's
  // characters rather than the stored form.
  return CutUtf8(Trimmed(edtDescription_, original_description_), 255);
}

void TfrmFieldGroup::BtnOkClick() {
  // An empty name keeps the dialog open with focus on the name; nothing else, such as uniqueness,
  // is checked here.
  if (Name().empty()) {
    ShowError(this, QStringLiteral("Please Insert Name"));
    edtName_->setFocus();
    return;
  }
  accept();
}

// ---------------------------------------------------------------- type properties

TfrmClassIDProperty::TfrmClassIDProperty(const TTaskClassID& type,
                                         const std::vector<TFormulaFieldGroup>& groups,
                                         const std::vector<PrjItem>& projects, QWidget* parent)
    : QDialog(parent), original_(type) {
  setObjectName(QStringLiteral("frmClassIDProperty"));
  setWindowTitle(QStringLiteral("Properties"));
  auto* layout = QtChild<QVBoxLayout>(this);
  auto* form = QtChild<QFormLayout>();
  cbFieldGroup_ = QtChild<QComboBox>(this);
  cbFieldGroup_->setObjectName(QStringLiteral("cbFieldGroup"));
  // Entry 0, "(None)", carries an empty group name. It stays selected when no group matches
  // type.FieldGroup, so Value() then returns an empty FieldGroup.
  cbFieldGroup_->addItem(QStringLiteral("(None)"), QString());
  for (const TFormulaFieldGroup& group : groups) {
    const QString caption = group.Description.empty()
                                ? ShowText(group.Name)
                                : ShowText(group.Name) + QStringLiteral(" - ") + ShowText(group.Description);
    cbFieldGroup_->addItem(caption, QString::fromStdString(group.Name));
    // Selects the entry just added, at index count() - 1, when it is the type's group; with
    // duplicate group names the last match wins.
    if (group.Name == type.FieldGroup) cbFieldGroup_->setCurrentIndex(cbFieldGroup_->count() - 1);
  }
  edtName_ = QtChild<QLineEdit>(ShowText(type.Name), this);
  edtName_->setObjectName(QStringLiteral("edtName"));
  edtName_->setMaxLength(4);
  ForceCase(edtName_, true);
  edtDescription_ = QtChild<QLineEdit>(ShowText(type.Description), this);
  edtDescription_->setObjectName(QStringLiteral("edtDescription"));
  edtDescription_->setMaxLength(255);
  edtFileExt_ = QtChild<QLineEdit>(ShowText(type.FileExt), this);
  edtFileExt_->setObjectName(QStringLiteral("edtFileExt"));
  edtFileExt_->setMaxLength(255);
  edtFileExt_->setPlaceholderText(QStringLiteral("(ex) .jpg; .jpeg; .gif; .png"));
  // File extensions are kept lower case as typed, while names are kept upper case.
  ForceCase(edtFileExt_, false);
  form->addRow(QStringLiteral("Field Group : "), cbFieldGroup_);
  form->addRow(QStringLiteral("Name:"), edtName_);
  form->addRow(QStringLiteral("Description :"), edtDescription_);
  form->addRow(QStringLiteral("File Extension :"), edtFileExt_);
  layout->addLayout(form);

  lbProjects_ = QtChild<QListWidget>(this);
  lbProjects_->setObjectName(QStringLiteral("lbProjects"));
  for (const PrjItem& project : projects) {
    // Projects other than the main one are indented by four spaces. The project number rides in
    // Qt::UserRole for Value() to read back.
    auto* item = QtChild<QListWidgetItem>(
        (project.IsMain() ? QString() : QStringLiteral("    ")) + ShowText(project.Name), lbProjects_);
    item->setData(Qt::UserRole, project.No);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    // An item is checked when its number is among the type's PrjNos, even if AllProjects is set,
    // so unchecking All Projects later shows the earlier choice.
    const bool checked = std::find(type.PrjNos.begin(), type.PrjNos.end(), project.No) != type.PrjNos.end();
    item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
  }
  layout->addWidget(lbProjects_, 1);
  auto* row = QtChild<QHBoxLayout>();
  connect(MakeButton(this, row, "btnToggle", QStringLiteral("Toggle")), &QPushButton::clicked, this,
          &TfrmClassIDProperty::ToggleClick);
  chkAllProjects_ = QtChild<QCheckBox>(QStringLiteral("All Projects"), this);
  chkAllProjects_->setObjectName(QStringLiteral("chkAllProjects"));
  chkAllProjects_->setChecked(type.AllProjects);
  row->addWidget(chkAllProjects_);
  row->addStretch(1);
  layout->addLayout(row);
  connect(chkAllProjects_, &QCheckBox::toggled, this, &TfrmClassIDProperty::AllChanged);
  // toggled fires only on a change, so this call sets the list's initial enabled state to match
  // the loaded AllProjects.
  AllChanged();
  connect(AddOkCancel(this, layout), &QPushButton::clicked, this, &TfrmClassIDProperty::BtnOkClick);
}

TTaskClassID TfrmClassIDProperty::Value() const {
  TTaskClassID type;
  // Upper-cased the same way as TfrmFieldGroup::Name, which covers names the dialog opened with.
  type.Name = StoreText(edtName_->text().trimmed().toUpper(), original_.Name);
  type.Description = CutUtf8(Trimmed(edtDescription_, original_.Description), 255);
  type.FileExt = CutUtf8(StoreText(edtFileExt_->text().trimmed().toLower(), original_.FileExt), 255);
  // Takes the group's raw name from the item data, not the caption; it is empty for "(None)".
  type.FieldGroup = cbFieldGroup_->currentData().toString().toStdString();
  type.AllProjects = chkAllProjects_->isChecked();
  // With All Projects checked, PrjNos stays empty and any checks in the list are dropped.
  // Otherwise it holds the checked project numbers in list order.
  if (!type.AllProjects) {
    for (int i = 0; i < lbProjects_->count(); ++i) {
      if (lbProjects_->item(i)->checkState() == Qt::Checked) {
        type.PrjNos.push_back(lbProjects_->item(i)->data(Qt::UserRole).toInt());
      }
    }
  }
  return type;
}

void TfrmClassIDProperty::BtnOkClick() {
  if (Value().Name.empty()) {
    ShowError(this, QStringLiteral("Please Insert Name"));
    edtName_->setFocus();
    return;
  }
  accept();
}

void TfrmClassIDProperty::ToggleClick() {
  // Inverts each item separately rather than checking or clearing them all: a checked A and an
  // unchecked B become an unchecked A and a checked B.
  for (int i = 0; i < lbProjects_->count(); ++i) {
    QListWidgetItem* item = lbProjects_->item(i);
    item->setCheckState(item->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
  }
}

// Checks in a disabled list are kept but ignored by Value() while All Projects is on.
void TfrmClassIDProperty::AllChanged() { lbProjects_->setEnabled(!chkAllProjects_->isChecked()); }

// ---------------------------------------------------------------- field or formula

TfrmFormulaField::TfrmFormulaField(Mode mode, const TFormulaField& field, const TFormulaText& formula,
                                   std::vector<std::string> siblings,
                                   const std::vector<std::string>& references, Checker checker,
                                   QWidget* parent)
    : QDialog(parent),
      mode_(mode),
      field_(field),
      formula_(formula),
      siblings_(std::move(siblings)),
      checker_(std::move(checker)) {
  setObjectName(QStringLiteral("frmFormulaField"));
  setWindowTitle(QStringLiteral("Formula Field"));
  auto* outer = QtChild<QHBoxLayout>(this);
  auto* legend = QtChild<QPlainTextEdit>(FormulaLegendText(), this);
  legend->setObjectName(QStringLiteral("mmLegend"));
  legend->setReadOnly(true);
  legend->setMinimumWidth(260);
  outer->addWidget(legend);
  auto* layout = QtChild<QVBoxLayout>();
  outer->addLayout(layout, 1);

  chkHidden_ = QtChild<QCheckBox>(QStringLiteral("Hidden"), this);
  chkHidden_->setObjectName(QStringLiteral("chkHidden"));
  // Only field mode creates the coordinator box. In formula mode, chkOnlyCoordinator_ and
  // cbDataType_ stay null, which DataTypeChanged and Field() rely on.
  if (mode_ == Mode::kField) {
    chkOnlyCoordinator_ = QtChild<QCheckBox>(QStringLiteral("Only Coordinator can save value"), this);
    chkOnlyCoordinator_->setObjectName(QStringLiteral("chkOnlyCoordinator"));
    chkOnlyCoordinator_->setChecked(field.OnlyCoordinator);
    layout->addWidget(chkOnlyCoordinator_);
    chkHidden_->setChecked(field.Hidden);
  } else {
    chkHidden_->setChecked(formula.Hidden);
  }
  layout->addWidget(chkHidden_);
  auto* form = QtChild<QFormLayout>();
  if (mode_ == Mode::kField) {
    cbDataType_ = QtChild<QComboBox>(this);
    cbDataType_->setObjectName(QStringLiteral("cbDataType"));
    cbDataType_->addItems({QStringLiteral("Integer number (ex: 50)"),
                           QStringLiteral("Floating point type number (ex: 20.56)"),
                           QString::fromUtf8("Text string (ex: \u201chellow world\u201d)"),
                           QStringLiteral("Calculation Field (ex: ${Vertex} * ${VidMeg})")});
    // The combo's index is the stored data type. A value above 3 shows as the last entry,
    // Calculation Field, and Field() would then save 3.
    cbDataType_->setCurrentIndex(std::min<int>(field.DataType, 3));
    form->addRow(QStringLiteral("Data Type:"), cbDataType_);
  }
  edtName_ = QtChild<QLineEdit>(ShowText(mode_ == Mode::kField ? field.FieldName : formula.Name), this);
  edtName_->setObjectName(QStringLiteral("edtName"));
  form->addRow(QStringLiteral("Name:"), edtName_);
  edtFormula_ = QtChild<FormulaLineEdit>(this);
  edtFormula_->setObjectName(QStringLiteral("edtFormula"));
  edtFormula_->setText(ShowText(mode_ == Mode::kField ? field.CalcFormula : formula.Formula));
  form->addRow(QStringLiteral("Formula : "), edtFormula_);
  layout->addLayout(form);
  layout->addWidget(QtChild<QLabel>(
      mode_ == Mode::kField ? QStringLiteral("Fields :  Drag && Drop into Formula editor to add")
                            : QStringLiteral("Formulas :  Drag && Drop into Formula editor to add"),
      this));
  lbReferences_ = QtChild<ReferenceList>(this);
  lbReferences_->setObjectName(QStringLiteral("lbFields"));
  for (const std::string& name : references) lbReferences_->addItem(ShowText(name));
  // Double-clicking a name appends "${name}" as a drop would, but only while the formula edit is
  // enabled, that is, for calculation fields or in formula mode.
  connect(lbReferences_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
    if (edtFormula_->isEnabled())
      edtFormula_->AppendReference(QStringLiteral("${") + item->text() + QStringLiteral("}"));
  });
  layout->addWidget(lbReferences_, 1);
  // Connected after setCurrentIndex, so the initial selection triggers nothing; the call below
  // then sets the initial enabled states once.
  if (cbDataType_ != nullptr) {
    connect(cbDataType_, &QComboBox::currentIndexChanged, this, &TfrmFormulaField::DataTypeChanged);
  }
  DataTypeChanged();
  connect(AddOkCancel(this, layout), &QPushButton::clicked, this, &TfrmFormulaField::BtnOkClick);
}

void TfrmFormulaField::DataTypeChanged() {
  // A formula always has editable text, so nothing is disabled in formula mode.
  if (mode_ == Mode::kFormula) return;
  // Relies on the combo's order matching FieldDataType, with Calculation Field in fourth place.
  const bool calculation = cbDataType_->currentIndex() == static_cast<int>(FieldDataType::kCalculation);
  edtFormula_->setEnabled(calculation);
  lbReferences_->setEnabled(calculation);
  chkOnlyCoordinator_->setEnabled(!calculation);
}

TFormulaField TfrmFormulaField::Field() const {
  // Starts from the original field so members the dialog does not show keep their values.
  TFormulaField field = field_;
  field.FieldName = StoreText(edtName_->text().trimmed(), field_.FieldName);
  if (cbDataType_ != nullptr) field.DataType = static_cast<uint16_t>(cbDataType_->currentIndex());
  const bool calculation = field.IsCalculation();
  // A non-calculation field stores no formula, even if one was typed before the data type changed,
  // and a calculation field never gets OnlyCoordinator.
  field.CalcFormula =
      calculation ? StoreText(edtFormula_->text().trimmed(), field_.CalcFormula) : std::string();
  field.OnlyCoordinator = !calculation && chkOnlyCoordinator_ != nullptr && chkOnlyCoordinator_->isChecked();
  field.Hidden = chkHidden_->isChecked();
  return field;
}

TFormulaText TfrmFormulaField::Formula() const {
  // As in Field(), the formula's unshown members carry over.
  TFormulaText formula = formula_;
  formula.Name = StoreText(edtName_->text().trimmed(), formula_.Name);
  formula.Formula = StoreText(edtFormula_->text().trimmed(), formula_.Formula);
  formula.Hidden = chkHidden_->isChecked();
  return formula;
}

// Shows the problem and moves focus to the widget at fault; the dialog stays open.
void TfrmFormulaField::Refuse(const QString& text, QWidget* focus) {
  ShowError(this, text);
  focus->setFocus();
}

// Checks run in order and stop at the first problem: the name's own form, a clash with a sibling
// name, an empty formula text (formulas only), then the caller's checker. A field that is not a
// calculation still goes to the checker, with calculation false.
void TfrmFormulaField::BtnOkClick() {
  const bool field_mode = mode_ == Mode::kField;
  const std::string name = field_mode ? Field().FieldName : Formula().Name;
  const std::string text = field_mode ? Field().CalcFormula : Formula().Formula;
  if (const std::string problem = FormulaNameProblem(name); !problem.empty()) {
    Refuse(ShowText(problem), edtName_);
    return;
  }
  // An exact, case-sensitive match against siblings: "VidMeg" clashes with "VidMeg" but not with
  // "vidmeg".
  if (std::find(siblings_.begin(), siblings_.end(), name) != siblings_.end()) {
    Refuse(QStringLiteral("Same name already exists"), edtName_);
    return;
  }
  // Only formulas need text here; a calculation field with an empty formula is passed on to the
  // checker.
  if (!field_mode && text.empty()) {
    Refuse(QStringLiteral("Please insert value"), edtFormula_);
    return;
  }
  const bool calculation = !field_mode || Field().IsCalculation();
  // Without a checker this step is skipped.
  if (const std::string problem = checker_ ? checker_(name, text, calculation) : std::string();
      !problem.empty()) {
    Refuse(ShowText(problem), edtFormula_);
    return;
  }
  accept();
}

}  // namespace ksl
