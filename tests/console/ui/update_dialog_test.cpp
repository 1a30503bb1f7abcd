// "Update Client" through its widgets: the version checks, the archive
// shown with size and checksum, and a published version served by a real
// upgrade service on loopback once it has been restarted.
#include "console/ui/update_dialog.h"

#include <QCryptographicHash>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "console_test_util.h"
#include "net/sock_client.h"
#include "people_test_util.h"
#include "shared/config.h"
#include "shared/fileutil.h"
#include "shared/log.h"
#include "support/temp_dir.h"
#include "ui_test_util.h"
#include "upgdsvc/upgd_server.h"

namespace ksl {

namespace {

using test::Child;
using test::Click;

// Holds what one update request returned. Fields keep their defaults when connecting, sending,
// receiving or reading the description fails, so a result of 0 with an empty archive means nothing
// arrived.
struct Offer {
  int result = 0;
  std::string version;
  StringList desc;
  std::string archive;
};

// Asks the upgrade service on `port` as a client of `version` would.
Offer AskUpdate(int port, const std::string& version, const std::string& scratch) {
  Offer offer;
  TSockClient client("127.0.0.1", port);
  if (!client.Connect(2000)) return offer;
  client.SetReadTimeout(10000);
  // Session, key and user are 0 or blank, so the request is made without signing in.
  TCmdPacket request(CMD_UPDATE, 0, 0, "", 0, SUB_UPD_GET_UPDATE);
  request.Params().WriteShortString("VERSION", version);
  TCmdPacket reply;
  if (client.Send(request) != kIoOk || client.Receive(reply) != kIoOk) return offer;
  // One rewind, then VERSION is read before DESC, in the order the reply holds them.
  reply.Params().Rewind();
  offer.result = reply.Result;
  offer.version = reply.Params().ReadShortString("VERSION");
  // The archive follows the reply on the same connection. It is saved to scratch and read back, up
  // to 1 << 24 = 16,777,216 bytes. This happens only when DESC was read.
  if (reply.Params().ReadStrings("DESC", offer.desc) && RecvFile(scratch, *client.Conn()) == kIoOk) {
    ReadFileBytes(scratch, 1 << 24, offer.archive);
  }
  return offer;
}

}  // namespace

class UpdateDialogTest : public QObject {
  Q_OBJECT

 private slots:
  void VersionsAreChecked_data();
  void VersionsAreChecked();
  void TheArchiveShownIsTheVersionTyped();
  void PublishedVersionIsServedAfterRestart();
};

// Each row types a version, and the single message box must start with message. The rows are: the
// current version, whitespace only, a parent-directory path, and a version with no archive.
void UpdateDialogTest::VersionsAreChecked_data() {
  QTest::addColumn<QString>("version");
  QTest::addColumn<QString>("message");
  QTest::newRow("current") << "v0.9.49e"
                           << "Please Insert New Version";
  QTest::newRow("blank") << "   "
                         << "Please Insert New Version";
  QTest::newRow("path") << "../v2"
                        << "The version is used as a folder name";
  QTest::newRow("no archive") << "v2"
                              << "Must Exists Update Zip File\n(";
}

// A rejected version must leave client_version unchanged. This is checked by loading the config
// from disk again, and no Update/v2 folder may appear.
void UpdateDialogTest::VersionsAreChecked() {
  QFETCH(QString, version);
  QFETCH(QString, message);
  test::TempHome home;
  TSvrUpgradeConfig config(home.Path());
  TfrmUpdate dialog(config);
  dialog.show();
  QCOMPARE(Child<QLabel>(&dialog, "lblCurrentVersion")->text(), QString("Current Version : v0.9.49e"));
  test::MessageBoxCatcher boxes;
  Child<QLineEdit>(&dialog, "edtNewVersion")->setText(version);
  Click(&dialog, "btnApply");
  QCOMPARE(boxes.All().size(), size_t{1});
  QVERIFY2(boxes.All()[0].text.startsWith(message), qPrintable(boxes.All()[0].text));
  QCOMPARE(QString::fromStdString(TSvrUpgradeConfig(home.Path()).client_version), QString("v0.9.49e"));
  QVERIFY(!FolderExists(home.Path() + "Update/v2"));
}

void UpdateDialogTest::TheArchiveShownIsTheVersionTyped() {
  test::TempHome home;
  TSvrUpgradeConfig config(home.Path());
  QVERIFY(ForceFolder(config.UpgradeDir("v2")));
  // 1 << 20 = 1,048,576 bytes, which the label shows with thousands separators.
  QVERIFY(ReplaceFileContents(config.UpgradeZipFile("v2"), std::string(1 << 20, 'z')));
  TfrmUpdate dialog(config);
  dialog.show();
  auto* archive = Child<QLabel>(&dialog, "lblArchive");
  // "v2" has an archive, "v23" (typed on before the first was read) has none.
  Child<QLineEdit>(&dialog, "edtNewVersion")->setText("v2");
  Child<QLineEdit>(&dialog, "edtNewVersion")->setText("v23");
  // After 300 ms the label must describe v23, the last text typed, and not the v2 archive.
  QTest::qWait(300);
  QVERIFY2(archive->text().startsWith("Update_Files.zip : not yet in "), qPrintable(archive->text()));
  Child<QLineEdit>(&dialog, "edtNewVersion")->setText("v2");
  // QTRY polls because the size is read off the window's thread.
  QTRY_VERIFY(archive->text().startsWith("Update_Files.zip : 1,048,576 bytes"));
}

void UpdateDialogTest::PublishedVersionIsServedAfterRestart() {
  test::TempHome home;
  test::TempDir scratch;
  // The archive is a 300,000-byte deterministic pattern, so the bytes served later can be compared
  // exactly.
  std::string archive(300000, '\0');
  for (size_t i = 0; i < archive.size(); ++i) archive[i] = static_cast<char>((i * 7919) >> 5);
  const std::string chosen = scratch.path() + "client-2.0.zip";
  QVERIFY(ReplaceFileContents(chosen, archive));

  // The service as it runs now: it read the old version when it started.
  auto running_config = std::make_unique<TSvrUpgradeConfig>(home.Path());
  InitLog(running_config->logs_dir, "_Upgd");
  auto running = std::make_unique<TSockUpgdSvr>(*running_config);
  // The service is started with port 0, and the port used is read back through Port().
  running->Start(0);

  TSvrUpgradeConfig config(home.Path());
  TfrmUpdate dialog(config);
  // The picker is replaced so that choosing an archive returns chosen without opening a dialog.
  dialog.SetFilePicker([&chosen](QWidget*, const FileChoice&) { return QString::fromStdString(chosen); });
  dialog.show();
  Child<QLineEdit>(&dialog, "edtNewVersion")->setText("v2.0");
  Click(&dialog, "btnChooseArchive");
  const QString sha =
      QCryptographicHash::hash(QByteArray::fromStdString(archive), QCryptographicHash::Sha256).toHex();
  // Copied and then read off the window's thread.
  QTRY_COMPARE(Child<QLabel>(&dialog, "lblArchive")->text(),
               QString("Update_Files.zip : 300,000 bytes\nSHA-256 : ") + sha);
  QVERIFY(Child<QPushButton>(&dialog, "btnApply")->isEnabled());
  Child<QPlainTextEdit>(&dialog, "mmDescription")->setPlainText("Faster search\nFixes");
  test::MessageBoxCatcher boxes;
  // Every confirmation box is answered Yes, so Apply goes through.
  boxes.Answer(QMessageBox::Yes);
  Click(&dialog, "btnApply");
  QCOMPARE(dialog.result(), int(QDialog::Accepted));
  QCOMPARE(QString::fromStdString(dialog.AppliedVersion()), QString("v2.0"));
  QCOMPARE(QString::fromStdString(TSvrUpgradeConfig(home.Path()).client_version), QString("v2.0"));

  // Until it restarts, the service keeps offering what it read.
  Offer before = AskUpdate(running->Port(), "v2.0", scratch.path() + "a.zip");
  QCOMPARE(QString::fromStdString(before.version), QString("v0.9.49e"));

  // The old server is destroyed first, then its config. Then a new pair is built from the file as
  // it is now.
  running.reset();
  running_config = std::make_unique<TSvrUpgradeConfig>(home.Path());
  running = std::make_unique<TSockUpgdSvr>(*running_config);
  running->Start(0);
  Offer after = AskUpdate(running->Port(), "v0.9.49e", scratch.path() + "b.zip");
  QCOMPARE(after.result, int(kResultOk));
  QCOMPARE(QString::fromStdString(after.version), QString("v2.0"));
  // The description starts with a version line and a blank line, followed by the typed lines.
  QCOMPARE(after.desc, (StringList{"Version : v2.0", "", "Faster search", "Fixes"}));
  QVERIFY(after.archive == archive);
}

}  // namespace ksl

QTEST_MAIN(ksl::UpdateDialogTest)
#include "update_dialog_test.moc"
