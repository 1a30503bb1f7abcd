// The options dialog ("Option"): services, ports, shared folders, database
// account and pool sizes, due-date notifications and messenger settings.
//
// A value in, a value out: the dialog shows a copy of the option values and
// hands back the edited copy when accepted; the caller stores and saves it.
// The configurations are only read, to check that the files can hold the
// values. UI thread only.
#pragma once

#include <QDialog>

#include "console/core/options_model.h"

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;

namespace ksl {

class ConsoleConfigs;

class TfrmOption final : public QDialog {
  Q_OBJECT

 public:
  TfrmOption(const OptionValues& values, const ConsoleConfigs& configs, QWidget* parent = nullptr);

  // The values as edited (clamped to their ranges).
  OptionValues Values() const;
  // Whether a change was made that needs the services restarted.
  bool Modified() const { return modified_; }

 private:
  void BuildGeneralPage(QWidget* page);
  void BuildDatabasePage(QWidget* page);
  void BuildNotifyPage(QWidget* page);
  void BuildMessengerPage(QWidget* page);
  void Fill();
  void SetModified();
  void ChkMainSvcClick();
  void ChkStoreChatClick();
  void MemNotifyTaskMsgChange();
  void BrowseFolder(QLineEdit* edit, const QString& title, bool from_current);
  void BtnOkClick();

  const OptionValues in_;
  const ConsoleConfigs& configs_;
  bool modified_ = false;
  bool filling_ = false;

  QTabWidget* pcOption_ = nullptr;
  std::array<QCheckBox*, kServiceCount> chkSvc_{};
  std::array<QSpinBox*, kServiceCount> sePort_{};
  std::array<QLabel*, kServiceCount> lblPort_{};
  QLineEdit* etLogPath_ = nullptr;
  QLineEdit* etDataPath_ = nullptr;
  QLineEdit* etTempPath_ = nullptr;
  QLineEdit* etDBServer_ = nullptr;
  QLineEdit* etDBDatabase_ = nullptr;
  QLineEdit* etDBUser_ = nullptr;
  QLineEdit* etDBPassword_ = nullptr;
  QSpinBox* seMainPoolSize_ = nullptr;
  QSpinBox* seProjPoolSize_ = nullptr;
  QSpinBox* seMesgPoolSize_ = nullptr;
  QSpinBox* seRepoPoolSize_ = nullptr;
  QCheckBox* chkNotifyTaskPeriod_ = nullptr;
  QCheckBox* chkNotifyTaskPoint_ = nullptr;
  QCheckBox* chkNotifyTaskBlock_ = nullptr;
  QSpinBox* seNotifyTaskPeriod_ = nullptr;
  QSpinBox* seNotifyTaskPoint_ = nullptr;
  QSpinBox* seNotifyTaskBlock_ = nullptr;
  std::array<QLabel*, 3> lblNotifyDays_{};
  QLabel* lblNotifyTypes_ = nullptr;
  QLabel* lblNotifyMsgHint_ = nullptr;
  QPlainTextEdit* memNotifyTaskMsg_ = nullptr;
  QFrame* imgNotifyBG_ = nullptr;
  QLabel* lblNotifyMsg_ = nullptr;
  QCheckBox* chkAuthContact_ = nullptr;
  QCheckBox* chkAlertNewContact_ = nullptr;
  QCheckBox* chkStoreChat_ = nullptr;
  QLabel* lblStoreChatPath_ = nullptr;
  QLineEdit* edtStoreChatPath_ = nullptr;
  QPushButton* btnStoreChatPath_ = nullptr;
};

}  // namespace ksl
