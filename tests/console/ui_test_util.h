// Helpers for the tests of the console's windows: catching its message
// boxes and acting on a modal dialog once it shows.
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>
#include <vector>

#include "console_test_util.h"

namespace ksl::test {

// Closes every message box that opens while it lives and records its
// caption and text. The console's boxes are modal and run their own event
// loop, so a timer looks for them.
class MessageBoxCatcher {
 public:
  struct Seen {
    QString caption;
    QString text;
    QMessageBox::Icon icon;
  };

  MessageBoxCatcher() {
    timer_.setInterval(20);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (box == nullptr || !box->isVisible()) continue;
        seen_.push_back({box->windowTitle(), box->text(), box->icon()});
        // A question gets the answer set; any other box is closed with OK.
        box->done(box->button(answer_) != nullptr ? answer_ : QMessageBox::Ok);
      }
    });
    timer_.start();
  }
  // The button questions are answered with (OK by default, which a Yes/No
  // question takes as neither).
  void Answer(QMessageBox::StandardButton answer) { answer_ = answer; }
  const std::vector<Seen>& All() const { return seen_; }
  void Clear() { seen_.clear(); }
  bool Saw(const QString& caption, const QString& text) const {
    for (const Seen& seen : seen_) {
      if (seen.caption == caption && seen.text == text) return true;
    }
    return false;
  }

 private:
  QTimer timer_;
  QMessageBox::StandardButton answer_ = QMessageBox::Ok;
  std::vector<Seen> seen_;
};

// Runs `act` on the modal dialog of type T once it shows (the caller then
// triggers the action that opens it).
template <typename T, typename Act>
void WhenDialogShows(Act act) {
  auto* poll = new QTimer;  // NOLINT(cppcoreguidelines-owning-memory): deletes itself
  poll->setInterval(20);
  QObject::connect(poll, &QTimer::timeout, [poll, act] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* dialog = qobject_cast<T*>(widget);
      if (dialog == nullptr || !dialog->isVisible()) continue;
      poll->stop();
      poll->deleteLater();
      act(dialog);
      return;
    }
  });
  poll->start();
}

}  // namespace ksl::test
