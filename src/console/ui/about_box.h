// The About box: product, version and build. UI thread only.
#pragma once

#include <QDialog>

namespace ksl {

class TfrmAboutBox final : public QDialog {
  Q_OBJECT

 public:
  explicit TfrmAboutBox(QWidget* parent = nullptr);
};

}  // namespace ksl
