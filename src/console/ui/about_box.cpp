/*
 * Builds a fixed About dialog: the product name in a larger bold font, a version line, a build
 * line and an OK button that accepts the dialog. Each label and the button gets an object name, so
 * it can be found by name.
 */
#include "console/ui/about_box.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "console/ui/qt_child.h"

namespace ksl {

TfrmAboutBox::TfrmAboutBox(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("frmAboutBox"));
  setWindowTitle(QStringLiteral("About"));
  auto* layout = QtChild<QVBoxLayout>(this);
  auto* product = QtChild<QLabel>(QStringLiteral("Kestrelune"), this);
  product->setObjectName(QStringLiteral("lblProductName"));
  QFont font = product->font();
  // The font is six points larger than the label's default size.
  font.setPointSize(font.pointSize() + 6);
  font.setBold(true);
  product->setFont(font);
  auto* version = QtChild<QLabel>(
      QStringLiteral("Version : v0.9.49c (p") + QString::number(148) + QStringLiteral(")"), this);
  version->setObjectName(QStringLiteral("lblVersion"));
  auto* build = QtChild<QLabel>(QStringLiteral("Build : EF10-1211"), this);
  build->setObjectName(QStringLiteral("lblBuild"));
  layout->addWidget(product);
  layout->addWidget(version);
  layout->addWidget(build);
  auto* buttons = QtChild<QDialogButtonBox>(QDialogButtonBox::Ok, this);
  buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("btnOK"));
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  layout->addWidget(buttons);
}

}  // namespace ksl
