// "Find User": a copy of the discipline tree, as expanded as the dialog's
// own, from which the administrator picks users. OK with none picked says
// "Please select users"; a double click on a user confirms.
// UI thread only.
#pragma once

#include <QDialog>
#include <set>
#include <vector>

#include "console/core/messenger_tree.h"

class QTreeWidget;

namespace ksl {

class TfrmFindUser final : public QDialog {
  Q_OBJECT

 public:
  TfrmFindUser(const TMessengerTree& users, UserCaptionMode mode, const std::set<int32_t>& expanded,
               QWidget* parent = nullptr);
  // The chosen users, in tree order.
  const std::vector<int32_t>& Chosen() const { return chosen_; }

 private:
  void BtnOkClick();

  QTreeWidget* tvFindUser_ = nullptr;
  std::vector<int32_t> chosen_;
};

}  // namespace ksl
