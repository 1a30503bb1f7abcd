/*
 * Shows the pending contact requests in a checkable two-column list, read through
 * ContactsController on this dialog's own database runner. requests_ holds the requests in the
 * same order as the list rows: ShowSorted sorts it and rebuilds the rows, and Approve matches rows
 * to requests by index. Approve first stores the decision, then gives the notice to sender_ to
 * send to the main service's local port off the UI thread, reports the result through NoticeSent
 * and reloads the list without waiting.
 */
#include "console/ui/contact_request_dialog.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <set>

#include "console/core/background_runner.h"
#include "console/core/notices.h"
#include "console/core/text_codec.h"
#include "console/ui/main_window.h"
#include "console/ui/people_common.h"
#include "console/ui/qt_child.h"
#include "shared/config.h"
#include "shared/log.h"

namespace ksl {

namespace {
// Column 0 holds only the check box; clicking its header toggles every row instead of sorting.
constexpr int kColCheck = 0;
constexpr int kColFrom = 1;
constexpr int kColTo = 2;
}  // namespace

TfrmContactRequest::TfrmContactRequest(const TSvrMainConfig& main, QWidget* parent)
    : QDialog(parent),
      main_(main),
      runner_(main),
      db_(runner_),
      sender_(std::make_unique<BackgroundRunner>()) {
  runner_.SetBusyHandler(WorkingIndicator(this));
  setObjectName(QStringLiteral("frmContactRequest"));
  setWindowTitle(QStringLiteral("Communication Contact Request"));
  auto* layout = QtChild<QVBoxLayout>(this);
  lvRequest_ = QtChild<QTreeWidget>(this);
  lvRequest_->setObjectName(QStringLiteral("lvRequest"));
  lvRequest_->setHeaderLabels({QString(), QStringLiteral("From"), QStringLiteral("To")});
  lvRequest_->setRootIsDecorated(false);
  lvRequest_->setColumnWidth(kColCheck, 28);
  lvRequest_->setColumnWidth(kColFrom, 180);
  lvRequest_->header()->setSectionsClickable(true);
  layout->addWidget(lvRequest_, 1);
  auto* buttons = QtChild<QHBoxLayout>();
  lblTotal_ = QtChild<QLabel>(QStringLiteral("Total : 0"), this);
  lblTotal_->setObjectName(QStringLiteral("lblTotal"));
  buttons->addWidget(lblTotal_);
  buttons->addStretch(1);
  QPushButton* reload = MakeButton(this, buttons, "btnReload", QStringLiteral("Reload"));
  QPushButton* approve = MakeButton(this, buttons, "btnApprove", QStringLiteral("Approve"));
  QPushButton* cancel = MakeButton(this, buttons, "btnCancel", QStringLiteral("Cancel"));
  layout->addLayout(buttons);
  connect(reload, &QPushButton::clicked, this, &TfrmContactRequest::LoadRequests);
  connect(approve, &QPushButton::clicked, this, &TfrmContactRequest::Approve);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(lvRequest_->header(), &QHeaderView::sectionClicked, this, &TfrmContactRequest::HeaderClicked);
  LoadRequests();
  resize(420, 360);
}

TfrmContactRequest::~TfrmContactRequest() = default;

void TfrmContactRequest::LoadRequests() {
  DbValue<std::vector<ContactRequest>> read = db_.ReadPendingRequests();
  // DbDone reports a failed read, and the list is then left empty rather than stale.
  requests_ = DbDone(this, read) ? std::move(read.value) : std::vector<ContactRequest>{};
  ShowSorted();
}

void TfrmContactRequest::ShowSorted() {
  // Checks follow the requests through a new sort.
  std::set<std::pair<int32_t, int32_t>> unchecked;
  // Unchecked pairs are keyed by the user numbers stored under UserRole, so any request not seen
  // before, such as one added by a reload, comes up checked.
  for (int i = 0; i < lvRequest_->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* item = lvRequest_->topLevelItem(i);
    if (item->checkState(kColCheck) != Qt::Checked) {
      unchecked.insert(
          {item->data(kColFrom, Qt::UserRole).toInt(), item->data(kColTo, Qt::UserRole).toInt()});
    }
  }
  // stable_sort keeps the read order among equal IDs; the comparison ignores case and is reversed
  // when descending, so "bob" comes before "Carl" in ascending order.
  std::stable_sort(requests_.begin(), requests_.end(),
                   [this](const ContactRequest& a, const ContactRequest& b) {
                     const QString left = ShowText(sort_column_ == kColFrom ? a.UserID : a.RefID);
                     const QString right = ShowText(sort_column_ == kColFrom ? b.UserID : b.RefID);
                     const int order = left.compare(right, Qt::CaseInsensitive);
                     return ascending_ ? order < 0 : order > 0;
                   });
  lvRequest_->clear();
  for (const ContactRequest& request : requests_) {
    auto* item = QtChild<QTreeWidgetItem>(lvRequest_);
    item->setText(kColFrom, ShowText(request.UserID));
    item->setText(kColTo, ShowText(request.RefID));
    item->setData(kColFrom, Qt::UserRole, request.UserNo);
    item->setData(kColTo, Qt::UserRole, request.BuddyNo);
    const bool checked = unchecked.count({request.UserNo, request.BuddyNo}) == 0;
    item->setCheckState(kColCheck, checked ? Qt::Checked : Qt::Unchecked);
  }
  // Only the sorted column shows an arrow; the icon of the other column is cleared.
  for (int column : {kColFrom, kColTo}) {
    const bool sorted = column == sort_column_;
    lvRequest_->headerItem()->setIcon(
        column,
        sorted ? style()->standardIcon(ascending_ ? QStyle::SP_ArrowUp : QStyle::SP_ArrowDown) : QIcon());
  }
  lblTotal_->setText(QStringLiteral("Total : %1").arg(requests_.size()));
}

void TfrmContactRequest::HeaderClicked(int column) {
  if (column == kColCheck) {
    for (int i = 0; i < lvRequest_->topLevelItemCount(); ++i) {
      QTreeWidgetItem* item = lvRequest_->topLevelItem(i);
      item->setCheckState(kColCheck,
                          item->checkState(kColCheck) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    }
    return;
  }
  SortBy(column);
}

void TfrmContactRequest::SortBy(int column) {
  if (column == sort_column_) {
    ascending_ = !ascending_;
  } else {
    sort_column_ = column;
    ascending_ = true;
  }
  ShowSorted();
}

void TfrmContactRequest::Approve() {
  std::vector<ContactRequest> approved;
  std::vector<ContactRequest> refused;
  for (int i = 0; i < lvRequest_->topLevelItemCount(); ++i) {
    // Rows and requests_ are in the same order.
    const bool checked = lvRequest_->topLevelItem(i)->checkState(kColCheck) == Qt::Checked;
    (checked ? approved : refused).push_back(requests_[static_cast<size_t>(i)]);
  }
  // If storing the decision fails, nothing is sent and nothing is logged.
  if (!DbDone(this, db_.DecideRequests(approved, refused))) return;
  WriteLogNoThrow("Contact Request : " + std::to_string(approved.size()) + " approved, " +
                      std::to_string(refused.size()) + " refused",
                  kLogMid);
  std::vector<int32_t> users;
  users.reserve(approved.size());
  // The notice names the RefNo of each approved request.
  for (const ContactRequest& request : approved) users.push_back(request.RefNo);
  // The packet is shared into the worker lambda, so it stays alive until the send finishes.
  auto packet = std::make_shared<TCmdPacket>(MakeContactsApprovedPacket(users));
  const int port = main_.port;
  sender_->Run<bool>(
      [packet, port] { return SendPacket("127.0.0.1", port, *packet); },
      [this, port](bool sent) {
        if (!sent) {
          WriteLogNoThrow(
              CannotConnectText("127.0.0.1", port) + " : the approved contacts were not announced",
              kLogError);
          ShowMessage(this, QStringLiteral("Error"),
                      ShowText(CannotConnectText("127.0.0.1", port)) +
                          QStringLiteral("\nThe requests are decided, but the main service could "
                                         "not be told about them."),
                      QMessageBox::Critical);
        }
        emit NoticeSent(sent);
      });
  // The list reloads without waiting for the send, because the decision is already stored.
  LoadRequests();
}

}  // namespace ksl
