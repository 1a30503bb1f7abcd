// "Communication Contact Request": the messenger contact requests that wait
// for the administrator. "Approve" approves the checked ones and refuses the
// others (in one transaction), then tells the main service whom to notify
// (CMD_SERVER 15, sent off the window's thread). A send that fails is
// reported, not dropped.
// UI thread only.
#pragma once

#include <QDialog>
#include <memory>
#include <vector>

#include "console/core/console_db_runner.h"
#include "console/core/contacts_controller.h"

class QLabel;
class QTreeWidget;

namespace ksl {

class BackgroundRunner;
class TSvrMainConfig;

class TfrmContactRequest final : public QDialog {
  Q_OBJECT

 public:
  explicit TfrmContactRequest(const TSvrMainConfig& main, QWidget* parent = nullptr);
  ~TfrmContactRequest() override;

  void LoadRequests();
  void Approve();
  // Sorts by "From" (1) or "To" (2); the same column again reverses.
  void SortBy(int column);

 signals:
  // The notice to the main service was sent (or could not be).
  void NoticeSent(bool sent);

 private:
  void HeaderClicked(int column);
  void ShowSorted();

  const TSvrMainConfig& main_;
  ConsoleDbRunner runner_;
  ContactsController db_;
  std::unique_ptr<BackgroundRunner> sender_;
  std::vector<ContactRequest> requests_;
  int sort_column_ = 1;
  bool ascending_ = true;
  QTreeWidget* lvRequest_ = nullptr;
  QLabel* lblTotal_ = nullptr;
};

}  // namespace ksl
