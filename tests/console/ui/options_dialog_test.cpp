// The options dialog opened from the main window's menu, edited through its
// widgets, and the five configuration files read back from disk.
#include "console/ui/options_dialog.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include "console/core/process_backend.h"
#include "console/ui/main_window.h"
#include "ui_test_util.h"

namespace ksl {

namespace {

// Builds and shows the main window over the given home and bin folders. If the window is already
// running its control run when shown, this waits up to 10 s for it to finish, so tests start from
// a settled window; the wait's result is ignored.
std::unique_ptr<TfrmMain> OpenConsole(const std::string& home, const std::string& bin) {
  auto window = std::make_unique<TfrmMain>(home, std::make_unique<ProcessSrvcManager>(bin, home));
  window->show();
  if (window->ControlRunning()) {
    QSignalSpy finished(window.get(), &TfrmMain::ControlRunFinished);
    finished.wait(10000);
  }
  return window;
}

// Looks up a named child widget and aborts the whole run with the widget's name when it is
// missing, instead of failing later on a null pointer.
template <typename T>
T* Child(QWidget* parent, const char* name) {
  T* child = parent->findChild<T*>(QString::fromLatin1(name));
  if (child == nullptr) qFatal("no widget %s", name);
  return child;
}

// Replaces the field's text with real key events after a select-all, so the edit's typing signals
// fire as they would for a user.
void SetText(QWidget* dialog, const char* name, const QString& text) {
  QLineEdit* edit = Child<QLineEdit>(dialog, name);
  edit->selectAll();
  QTest::keyClicks(edit, text);
}

// Opens the options dialog through the menu, lets `edit` work on it and
// closes it with `button`.
template <typename Edit>
void RunOptions(TfrmMain& window, const char* button, Edit edit) {
  // Copies `edit` and `button` into the handler that runs when the options dialog appears. The
  // `mnuOptions` trigger below is what shows it.
  test::WhenDialogShows<TfrmOption>([edit, button](TfrmOption* dialog) {
    edit(dialog);
    QTest::mouseClick(Child<QPushButton>(dialog, button), Qt::LeftButton);
  });
  window.findChild<QAction*>("mnuOptions")->trigger();
}

}  // namespace

class OptionDialogTest : public QObject {
  Q_OBJECT

 private slots:
  void FillsFromConfigurations();
  void SavedAndReadBack();
  void NotInstalledIsStoredDisabled();
  void WarnsOnlyWhenServicesNeedRestart();
  void LogPathMovesConsoleLog();
  void CancelKeepsFiles();
  void RefusesValuesTheFilesCannotHold();
  void DependentControls();
  void TypedNumbersAreClampedWhenTheFieldIsLeft_data();
  void TypedNumbersAreClampedWhenTheFieldIsLeft();
  void TypedPoolSizesAreStoredClamped();
};

// `checked` is set only when every check in the lambda passed, because a failing check returns
// from the lambda early; the final QVERIFY catches that.
void OptionDialogTest::FillsFromConfigurations() {
  test::TempHome home;
  home.EditConfig(kSvrMain, [](TServerConfig& config) {
    auto& main = static_cast<TSvrMainConfig&>(config);
    // With the message cleared the dialog shows its default text, checked below.
    main.task_noti.message.clear();
    main.task_noti.point_active = true;
    main.task_noti.point_days = 12;
    main.auth_buddy = true;
    main.db_user = "admin";
  });
  test::PartialBinDir bin({"KestrUpgdSvr", "KestrMainSvr"});
  auto window = OpenConsole(home.Path(), bin.Path());
  bool checked = false;
  RunOptions(*window, "btnCancel", [&](TfrmOption* dialog) {
    QCOMPARE(Child<QTabWidget>(dialog, "pcOption")->currentIndex(), 0);
    QCOMPARE(Child<QTabWidget>(dialog, "pcOption")->tabText(2), QStringLiteral("Due Date Notification"));
    QVERIFY(Child<QCheckBox>(dialog, "chkMainSvc")->isChecked());
    // The project service's executable is not in bin, so its checkbox is disabled.
    QVERIFY(!Child<QCheckBox>(dialog, "chkProjSvc")->isEnabled());
    QCOMPARE(Child<QSpinBox>(dialog, "seUpgdPort")->value(), home.Port(kSvrUpgrade));
    QCOMPARE(Child<QLineEdit>(dialog, "etDBUser")->text(), QStringLiteral("admin"));
    QCOMPARE(Child<QLineEdit>(dialog, "etLogPath")->text(), QString::fromStdString(home.LogsDir()));
    QVERIFY(Child<QCheckBox>(dialog, "chkNotifyTaskPoint")->isChecked());
    QCOMPARE(Child<QSpinBox>(dialog, "seNotifyTaskPoint")->value(), 12);
    QVERIFY(Child<QCheckBox>(dialog, "chkAuthContact")->isChecked());
    // The default text, and the preview with a count filled in.
    QCOMPARE(Child<QPlainTextEdit>(dialog, "memNotifyTaskMsg")->toPlainText(),
             QStringLiteral(
                 "Your ${count} container(s) is/are\nclose to due date.\n\nPlease check coordinate view."));
    // The preview fills `${count}` with 99 and follows edits to the message at once.
    QCOMPARE(
        Child<QLabel>(dialog, "lblNotifyMsg")->text(),
        QStringLiteral("Your 99 container(s) is/are\nclose to due date.\n\nPlease check coordinate view."));
    Child<QPlainTextEdit>(dialog, "memNotifyTaskMsg")->setPlainText(QStringLiteral("${count} due"));
    QCOMPARE(Child<QLabel>(dialog, "lblNotifyMsg")->text(), QStringLiteral("99 due"));
    checked = true;
  });
  QVERIFY(checked);
}

// Fields shared by all services are written into every service's file. This overwrites the project
// file's stale host, and the data path gains a trailing slash, so "Data2" is stored as "Data2/".
void OptionDialogTest::SavedAndReadBack() {
  test::TempHome home;
  test::PartialBinDir bin({"KestrUpgdSvr", "KestrMainSvr"});
  home.EditConfig(kSvrProject, [](TServerConfig& config) { config.db_host = "stale-host"; });
  auto window = OpenConsole(home.Path(), bin.Path());
  const std::string data = home.Path() + "Data2/";
  test::MessageBoxCatcher boxes;
  RunOptions(*window, "btnOK", [&](TfrmOption* dialog) {
    Child<QSpinBox>(dialog, "seMainPort")->setValue(12000);
    SetText(dialog, "etDataPath", QString::fromStdString(home.Path() + "Data2"));
    SetText(dialog, "etDBServer", QStringLiteral("127.0.0.1:3307"));
    SetText(dialog, "etDBDatabase", QStringLiteral("ksl_prod"));
    SetText(dialog, "etDBUser", QStringLiteral("svc"));
    SetText(dialog, "etDBPassword", QStringLiteral("pa55"));
    Child<QSpinBox>(dialog, "seProjPoolSize")->setValue(42);
    Child<QCheckBox>(dialog, "chkNotifyTaskBlock")->setChecked(true);
    Child<QSpinBox>(dialog, "seNotifyTaskBlock")->setValue(30);
    Child<QPlainTextEdit>(dialog, "memNotifyTaskMsg")->setPlainText(QStringLiteral("${count} due\nsoon"));
    Child<QCheckBox>(dialog, "chkAlertNewContact")->setChecked(true);
  });
  // Changing the port or database settings brings up the restart warning.
  QVERIFY(boxes.Saw("Warning", "You have to restart Services to apply settings."));

  // A fresh `ConsoleConfigs` reads the files back from disk rather than the dialog's memory.
  ConsoleConfigs saved(home.Path());
  QCOMPARE(saved.Main().port, 12000);
  for (int row = 0; row < kServiceCount; ++row) {
    const TServerConfig& config = saved.Config(row);
    QCOMPARE(config.data_dir, data);
    QCOMPARE(config.db_host, std::string("127.0.0.1:3307"));
    QCOMPARE(config.db_name, std::string("ksl_prod"));
    QCOMPARE(config.db_user, std::string("svc"));
    QCOMPARE(config.db_password, std::string("pa55"));
    QCOMPARE(config.logs_dir, home.LogsDir());
  }
  QCOMPARE(saved.Project().db_pool, 42);
  QVERIFY(saved.Main().task_noti.block_active);
  QCOMPARE(saved.Main().task_noti.block_days, 30);
  // The message's line break is stored as CR LF.
  QCOMPARE(saved.Main().task_noti.message, std::string("${count} due\r\nsoon"));
  QVERIFY(saved.Main().alert_buddy);
  // The main window shows the new port at once.
  QCOMPARE(window->findChild<QTreeWidget*>("lvSrvcStatus")->topLevelItem(0)->text(1),
           QStringLiteral("12000"));
}

// With only the upgrade service in bin, services that are not installed get a disabled, unchecked
// checkbox and port field, and are saved with `enabled` false.
void OptionDialogTest::NotInstalledIsStoredDisabled() {
  test::TempHome home;
  test::PartialBinDir bin({"KestrUpgdSvr"});
  auto window = OpenConsole(home.Path(), bin.Path());
  RunOptions(*window, "btnOK", [](TfrmOption* dialog) {
    QCheckBox* repository = Child<QCheckBox>(dialog, "chkRepoSvc");
    QVERIFY(!repository->isEnabled());
    QVERIFY(!repository->isChecked());
    QVERIFY(!Child<QSpinBox>(dialog, "seRepoPort")->isEnabled());
    QVERIFY(Child<QCheckBox>(dialog, "chkUpgdSvc")->isEnabled());
    QVERIFY(Child<QCheckBox>(dialog, "chkUpgdSvc")->isChecked());
  });
  ConsoleConfigs saved(home.Path());
  QVERIFY(!saved.Repository().enabled);
  QVERIFY(!saved.Main().enabled);
  QVERIFY(saved.Upgrade().enabled);
  // With the main service disabled its menu entries are disabled too.
  QVERIFY(!window->findChild<QAction*>("mnuSendMessages")->isEnabled());
}

// Each block has its own catcher, so the first block shows that alert and notification changes
// raise no box at all. The second shows that the contact-authorisation change does raise the
// warning.
void OptionDialogTest::WarnsOnlyWhenServicesNeedRestart() {
  test::TempHome home;
  test::PartialBinDir bin({"KestrMainSvr"});
  auto window = OpenConsole(home.Path(), bin.Path());
  {
    // Alerts and notification settings are read by the services as they go.
    test::MessageBoxCatcher boxes;
    RunOptions(*window, "btnOK", [](TfrmOption* dialog) {
      Child<QCheckBox>(dialog, "chkAlertNewContact")->setChecked(true);
      Child<QCheckBox>(dialog, "chkNotifyTaskPeriod")->setChecked(true);
    });
    QVERIFY(boxes.All().empty());
    QVERIFY(ConsoleConfigs(home.Path()).Main().alert_buddy);
  }
  {
    test::MessageBoxCatcher boxes;
    RunOptions(*window, "btnOK",
               [](TfrmOption* dialog) { Child<QCheckBox>(dialog, "chkAuthContact")->setChecked(true); });
    QVERIFY(boxes.Saw("Warning", "You have to restart Services to apply settings."));
  }
}

// The new log folder takes effect at the console's next control run, started by Reload. That run's
// status line must land in today's console log under the new folder, and the messenger file stores
// the folder as well.
void OptionDialogTest::LogPathMovesConsoleLog() {
  test::TempHome home;
  test::PartialBinDir bin({});
  auto window = OpenConsole(home.Path(), bin.Path());
  const std::string new_logs = home.Path() + "NewLogs/";
  test::MessageBoxCatcher boxes;
  RunOptions(*window, "btnOK",
             [&](TfrmOption* dialog) { SetText(dialog, "etLogPath", QString::fromStdString(new_logs)); });
  // The spy is made before the click so that a run finishing during the click is counted.
  QSignalSpy finished(window.get(), &TfrmMain::ControlRunFinished);
  QTest::mouseClick(window->findChild<QToolButton*>("btnReload"), Qt::LeftButton);
  QVERIFY(finished.wait(10000));
  const std::string moved = test::ReadFileText(LogFilePathFor(new_logs, "_Console", DateTime::Now()));
  QVERIFY2(moved.find("Check Service's Status.") != std::string::npos, moved.c_str());
  QCOMPARE(ConsoleConfigs(home.Path()).Messenger().logs_dir, new_logs);
}

// Cancel leaves both the file's bytes and the window's in-memory configuration untouched.
void OptionDialogTest::CancelKeepsFiles() {
  test::TempHome home;
  test::PartialBinDir bin({"KestrMainSvr"});
  auto window = OpenConsole(home.Path(), bin.Path());
  const std::string before = test::ReadFileText(home.Path() + "Conf/MainSvc.cfg");
  RunOptions(*window, "btnCancel", [](TfrmOption* dialog) {
    Child<QSpinBox>(dialog, "seMainPort")->setValue(12345);
    SetText(dialog, "etDBServer", QStringLiteral("elsewhere"));
  });
  QCOMPARE(test::ReadFileText(home.Path() + "Conf/MainSvc.cfg"), before);
  QCOMPARE(window->Configs().Main().db_host, std::string("localhost"));
}

// A 200-character host is refused on OK: the dialog stays open, exactly one Error box appears, and
// the file keeps its host. The dialog is driven directly because it needs two clicks.
void OptionDialogTest::RefusesValuesTheFilesCannotHold() {
  test::TempHome home;
  test::PartialBinDir bin({"KestrMainSvr"});
  auto window = OpenConsole(home.Path(), bin.Path());
  test::MessageBoxCatcher boxes;
  bool still_open = false;
  test::WhenDialogShows<TfrmOption>([&](TfrmOption* dialog) {
    SetText(dialog, "etDBServer", QString(200, QLatin1Char('h')));
    QTest::mouseClick(Child<QPushButton>(dialog, "btnOK"), Qt::LeftButton);
    still_open = dialog->isVisible();
    QTest::mouseClick(Child<QPushButton>(dialog, "btnCancel"), Qt::LeftButton);
  });
  window->findChild<QAction*>("mnuOptions")->trigger();
  QVERIFY(still_open);
  QCOMPARE(boxes.All().size(), size_t{1});
  QCOMPARE(boxes.All().front().caption, QStringLiteral("Error"));
  QCOMPARE(ConsoleConfigs(home.Path()).Main().db_host, std::string("localhost"));
}

// The messenger is enabled in its file but not installed, so its chat controls are disabled.
// Unchecking the main service disables every control that belongs to it.
void OptionDialogTest::DependentControls() {
  test::TempHome home;
  test::PartialBinDir bin({"KestrMainSvr"});
  home.EditConfig(kSvrMessenger, [](TServerConfig& config) { config.enabled = true; });
  auto window = OpenConsole(home.Path(), bin.Path());
  RunOptions(*window, "btnCancel", [](TfrmOption* dialog) {
    QCheckBox* main = Child<QCheckBox>(dialog, "chkMainSvc");
    QVERIFY(Child<QCheckBox>(dialog, "chkAuthContact")->isEnabled());
    QVERIFY(Child<QPlainTextEdit>(dialog, "memNotifyTaskMsg")->isEnabled());
    main->setChecked(false);
    QVERIFY(!Child<QCheckBox>(dialog, "chkAuthContact")->isEnabled());
    QVERIFY(!Child<QCheckBox>(dialog, "chkAlertNewContact")->isEnabled());
    QVERIFY(!Child<QSpinBox>(dialog, "seNotifyTaskPeriod")->isEnabled());
    QVERIFY(!Child<QPlainTextEdit>(dialog, "memNotifyTaskMsg")->isEnabled());
    // The messenger is not installed here: no conversation settings.
    QVERIFY(!Child<QCheckBox>(dialog, "chkStoreChat")->isEnabled());
    QVERIFY(!Child<QLineEdit>(dialog, "edtStoreChatPath")->isEnabled());
  });
}

// Each row gives a spin box, the text typed into it and the value expected after leaving it. The
// rows show pool sizes clamped to 5–99, day counts to 1–366 and ports to at most 65535. An emptied
// pool field falls back to 5.
void OptionDialogTest::TypedNumbersAreClampedWhenTheFieldIsLeft_data() {
  QTest::addColumn<QString>("field");
  QTest::addColumn<QString>("typed");
  QTest::addColumn<int>("value");
  QTest::newRow("pool above") << "seMainPoolSize"
                              << "200" << 99;
  QTest::newRow("pool below") << "seProjPoolSize"
                              << "1" << 5;
  QTest::newRow("pool in range") << "seRepoPoolSize"
                                 << "42" << 42;
  QTest::newRow("pool emptied") << "seMesgPoolSize"
                                << "" << 5;
  QTest::newRow("days below") << "seNotifyTaskPeriod"
                              << "0" << 1;
  QTest::newRow("days above") << "seNotifyTaskPoint"
                              << "400" << 366;
  QTest::newRow("days negative") << "seNotifyTaskBlock"
                                 << "-7" << 1;
  QTest::newRow("port above") << "seMainPort"
                              << "70000" << 65535;
  QTest::newRow("port far above") << "seUpgdPort"
                                  << "99999999999999" << 65535;
}

// Typing is free, digit by digit; leaving the field brings the number into
// the field's range.
void OptionDialogTest::TypedNumbersAreClampedWhenTheFieldIsLeft() {
  QFETCH(QString, field);
  QFETCH(QString, typed);
  QFETCH(int, value);
  test::TempHome home;
  ConsoleConfigs configs(home.Path());
  // Every service is marked installed and main is enabled, so all the fields under test are
  // enabled.
  std::array<bool, kServiceCount> installed{};
  installed.fill(true);
  configs.Main().enabled = true;
  TfrmOption dialog(LoadOptionValues(configs, installed), configs);
  dialog.show();
  // Activating the window before typing lets focus and key events reach the spin box.
  QApplication::setActiveWindow(&dialog);
  QVERIFY(QTest::qWaitForWindowActive(&dialog));

  QSpinBox* spin = Child<QSpinBox>(&dialog, field.toLatin1().constData());
  auto* pages = Child<QTabWidget>(&dialog, "pcOption");
  // Walks up from the spin box to the page of `pcOption` that holds it and makes that page
  // current, so the box is visible and can take focus.
  for (QWidget* up = spin; up != nullptr; up = up->parentWidget()) {
    if (pages->indexOf(up) >= 0) pages->setCurrentWidget(up);
  }
  spin->setFocus();
  spin->selectAll();
  // After select-all, Backspace clears the field, so the empty row leaves it empty.
  QTest::keyClick(spin, Qt::Key_Backspace);
  QTest::keyClicks(spin, typed);
  // The raw text is kept while typing, even out-of-range text such as 99999999999999.
  QCOMPARE(spin->text(), typed);
  // Tab moves focus away, which is when the value is brought into range.
  QTest::keyClick(spin, Qt::Key_Tab);
  QVERIFY(!spin->hasFocus());
  QCOMPARE(spin->value(), value);
  QCOMPARE(spin->text(), QString::number(value));
}

// Typed and then OK at once, without leaving the field first.
void OptionDialogTest::TypedPoolSizesAreStoredClamped() {
  test::TempHome home;
  test::PartialBinDir bin({"KestrMainSvr"});
  auto window = OpenConsole(home.Path(), bin.Path());
  test::MessageBoxCatcher boxes;
  // The pool sizes are typed and OK is pressed without leaving the fields. The saved values are
  // still clamped, to 99 and 5.
  RunOptions(*window, "btnOK", [](TfrmOption* dialog) {
    for (const char* name : {"seMainPoolSize", "seProjPoolSize"}) {
      QSpinBox* spin = Child<QSpinBox>(dialog, name);
      spin->selectAll();
      QTest::keyClicks(spin, QString::fromLatin1(name) == "seMainPoolSize" ? "200" : "1");
    }
  });
  ConsoleConfigs saved(home.Path());
  QCOMPARE(saved.Main().db_pool, 99);
  QCOMPARE(saved.Project().db_pool, 5);
}

}  // namespace ksl

QTEST_MAIN(ksl::OptionDialogTest)
#include "options_dialog_test.moc"
