// The console's logic apart from its windows: option values, texts of
// states and messages, monitor rows, templates and notices.
#include <QTest>

#include "console/core/console_configs.h"
#include "console/core/message_templates.h"
#include "console/core/monitor_model.h"
#include "console/core/notices.h"
#include "console/core/options_model.h"
#include "console/core/service_table.h"
#include "console/core/systemd_backend.h"
#include "console/core/text_codec.h"
#include "console_test_util.h"
#include "shared/frame_format.h"

namespace ksl {

// QtTest runs each private slot as one test; a slot with a matching _data slot runs once per row
// that slot adds, and QFETCH reads that row's columns by name.
class ConsoleLogicTest : public QObject {
  Q_OBJECT

 private slots:
  void StateTexts_data();
  void StateTexts();
  void SystemdStates_data();
  void SystemdStates();
  void OptionsLoadDisablesMissingServices();
  void OptionsStoreSharesSettingsAndClamps();
  void OptionsProblems_data();
  void OptionsProblems();
  void NotifyDefaultAndPreview();
  void TypedNumbers_data();
  void TypedNumbers();
  void TextShownAsUtf8ElseLatin1();
  void MemoTextKeepsCrLf();
  void MonitorCells();
  void TemplateCaptions_data();
  void TemplateCaptions();
  void BroadcastPacketCutsLongMessages();
};

// Covers every state from 0 to 7 and one value past each end; 8 and -1 must give the same text and
// image as state 0. Image 2 belongs only to state 2 and image 1 only to state 4.
void ConsoleLogicTest::StateTexts_data() {
  QTest::addColumn<int>("state");
  QTest::addColumn<QString>("text");
  QTest::addColumn<int>("image");
  QTest::newRow("0") << 0 << "UNKNOWN" << 0;
  QTest::newRow("1") << 1 << "STOPPED" << 0;
  QTest::newRow("2") << 2 << "START/PENDING" << 2;
  QTest::newRow("3") << 3 << "STOP/PENDING" << 0;
  QTest::newRow("4") << 4 << "RUNNING" << 1;
  QTest::newRow("5") << 5 << "CONTINUE/PENDING" << 0;
  QTest::newRow("6") << 6 << "PAUSE/PENDING" << 0;
  QTest::newRow("7") << 7 << "PAUSED" << 0;
  QTest::newRow("8") << 8 << "UNKNOWN" << 0;
  QTest::newRow("-1") << -1 << "UNKNOWN" << 0;
}

void ConsoleLogicTest::StateTexts() {
  QFETCH(int, state);
  QFETCH(QString, text);
  QFETCH(int, image);
  // StateText returns a std::string, so it is turned into a QString before comparing with the
  // column.
  QCOMPARE(QString::fromStdString(StateText(state)), text);
  QCOMPARE(StateImageIndex(state), image);
}

// The expected numbers follow the StateTexts table: 4 is RUNNING, 2 START/PENDING, 3 STOP/PENDING,
// 1 STOPPED and 0 UNKNOWN. Putting ActiveState first in the "stopping" row shows that key order in
// the output does not matter. Both "failed" and "inactive" give 1. A not-found LoadState gives 0
// whatever ActiveState says, and so does empty output.
void ConsoleLogicTest::SystemdStates_data() {
  QTest::addColumn<QString>("output");
  QTest::addColumn<int>("state");
  QTest::newRow("running") << "LoadState=loaded\nActiveState=active\n" << 4;
  QTest::newRow("starting") << "LoadState=loaded\nActiveState=activating\n" << 2;
  QTest::newRow("stopping") << "ActiveState=deactivating\nLoadState=loaded\n" << 3;
  QTest::newRow("stopped") << "LoadState=loaded\nActiveState=inactive\n" << 1;
  QTest::newRow("failed") << "LoadState=loaded\nActiveState=failed\n" << 1;
  QTest::newRow("no unit") << "LoadState=not-found\nActiveState=inactive\n" << 0;
  QTest::newRow("empty") << "" << 0;
}

void ConsoleLogicTest::SystemdStates() {
  QFETCH(QString, output);
  QFETCH(int, state);
  QCOMPARE(StateFromSystemdShow(output.toStdString()), state);
}

void ConsoleLogicTest::OptionsLoadDisablesMissingServices() {
  test::TempHome home;
  ConsoleConfigs configs(home.Path());
  // The repository is switched on in its configuration first, so its false result below shows that
  // "not installed" overrides the stored setting.
  configs.Repository().enabled = true;
  // Positions follow the service row indices up to kServiceCount; Main must be installed and
  // Repository and Messenger must not be.
  std::array<bool, kServiceCount> installed = {true, true, false, false, true};
  const OptionValues values = LoadOptionValues(configs, installed);
  QVERIFY(values.enabled[kSvrMain]);
  QVERIFY(!values.enabled[kSvrRepository]);
  QVERIFY(!values.enabled[kSvrMessenger]);
  // The configuration follows in memory, as the dialog shows it.
  QVERIFY(!configs.Repository().enabled);
  // The expected port comes from the temporary home, which ties the loaded port to what that home
  // holds.
  QCOMPARE(values.ports[kSvrUpgrade], home.Port(kSvrUpgrade));
}

void ConsoleLogicTest::OptionsStoreSharesSettingsAndClamps() {
  test::TempHome home;
  ConsoleConfigs configs(home.Path());
  // Only the project row gets a different folder here, so the loop below proves that storing
  // writes the one shared value into every row.
  configs.Project().logs_dir = "/somewhere/else/";
  // Upgrade is not installed in this run, and its pool must still be 17 after storing: the store
  // leaves the pool of that row alone.
  configs.Upgrade().db_pool = 17;
  std::array<bool, kServiceCount> installed = {true, true, true, true, false};
  OptionValues values = LoadOptionValues(configs, installed);
  // The missing trailing "/" must be added on store, as the loop checks.
  values.logs_dir = "/var/log/ksl";  // no trailing "/"
  values.db_host = "db.example:3307";
  values.db_password = "s3cret";
  // Both pools lie outside the 5 to 99 range used by TypedNumbers, so they are clamped on store:
  // 200 becomes 99 and 1 becomes 5.
  values.main_pool = 200;
  values.project_pool = 1;
  values.enabled[kSvrUpgrade] = true;  // not installed: stays disabled
  // Notification days are clamped on store as well: a period of 0 becomes 1 and a block of 400
  // becomes 366.
  values.task_noti.period_days = 0;
  values.task_noti.block_days = 400;
  values.chat_logs_dir = "/chat";
  StoreOptionValues(values, configs);

  // Every service row, installed or not, gets the same logs folder, database host, password and
  // data folder.
  for (int row = 0; row < kServiceCount; ++row) {
    const TServerConfig& config = configs.Config(row);
    QCOMPARE(config.logs_dir, std::string("/var/log/ksl/"));
    QCOMPARE(config.db_host, std::string("db.example:3307"));
    QCOMPARE(config.db_password, std::string("s3cret"));
    QCOMPARE(config.data_dir, values.data_dir);
  }
  QCOMPARE(configs.Main().db_pool, 99);
  QCOMPARE(configs.Project().db_pool, 5);
  QCOMPARE(configs.Upgrade().db_pool, 17);
  QVERIFY(!configs.Upgrade().enabled);
  QCOMPARE(configs.Main().task_noti.period_days, 1);
  QCOMPARE(configs.Main().task_noti.block_days, 366);
  QCOMPARE(configs.Messenger().chat_logs_dir, std::string("/chat/"));
}

// "field" picks which value is overwritten, and "refused" says whether OptionValuesProblem must
// return text. A host may be a comma-separated list of host:port entries; an empty entry or port 0
// in the list is refused. The two long values are refused, so the length limits lie below 200 and
// 301 characters.
void ConsoleLogicTest::OptionsProblems_data() {
  QTest::addColumn<QString>("field");
  QTest::addColumn<QString>("value");
  QTest::addColumn<bool>("refused");
  QTest::newRow("empty logs") << "logs"
                              << "" << true;
  QTest::newRow("empty data") << "data"
                              << "" << true;
  QTest::newRow("long host") << "host" << QString(200, QLatin1Char('h')) << true;
  QTest::newRow("long folder") << "data" << QStringLiteral("/") + QString(300, QLatin1Char('d')) << true;
  QTest::newRow("fine") << "host"
                        << "localhost" << false;
  QTest::newRow("cluster") << "host"
                           << "10.0.0.1:3306,10.0.0.2:3306" << false;
  QTest::newRow("empty host in a list") << "host"
                                        << "10.0.0.1:3306,,10.0.0.2:3306" << true;
  QTest::newRow("bad port in a list") << "host"
                                      << "10.0.0.1:3306,10.0.0.2:0" << true;
}

void ConsoleLogicTest::OptionsProblems() {
  QFETCH(QString, field);
  QFETCH(QString, value);
  QFETCH(bool, refused);
  test::TempHome home;
  ConsoleConfigs configs(home.Path());
  // Every service is loaded as installed. The "fine" row proves that the loaded values pass
  // unchanged, so a refusal comes only from the overwritten field.
  OptionValues values = LoadOptionValues(configs, {true, true, true, true, true});
  const std::string text = value.toStdString();
  if (field == "logs") values.logs_dir = text;
  if (field == "data") values.data_dir = text;
  if (field == "host") values.db_host = text;
  // An empty problem text means the values are accepted.
  QCOMPARE(!OptionValuesProblem(values, configs).empty(), refused);
}

void ConsoleLogicTest::NotifyDefaultAndPreview() {
  test::TempHome home;
  ConsoleConfigs configs(home.Path());
  // With the message cleared, loading must supply the default text, with CRLF line breaks.
  configs.Main().task_noti.message.clear();
  const OptionValues values = LoadOptionValues(configs, {true, true, true, true, true});
  QCOMPARE(values.task_noti.message,
           std::string("Your ${count} container(s) is/are\r\nclose to due date.\r\n\r\nPlease check "
                       "coordinate view."));
  // Each ${count} is replaced, both occurrences here, by the sample number 99.
  QCOMPARE(NotifyPreviewText("${count} of ${count}"), std::string("99 of 99"));
}

// Blanks around the number and a leading "+" are accepted. Values outside the range clamp to the
// nearer bound. Empty text, a lone sign and trailing junk such as "12a" give the minimum rather
// than a partial number. Digits that overflow any integer clamp by their sign: a huge positive
// gives 99 and a huge negative gives 5.
void ConsoleLogicTest::TypedNumbers_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<int>("value");  // in a field of 5 to 99
  QTest::newRow("in range") << "42" << 42;
  QTest::newRow("above") << "200" << 99;
  QTest::newRow("below") << "1" << 5;
  QTest::newRow("signed") << "+7" << 7;
  QTest::newRow("negative") << "-50" << 5;
  QTest::newRow("blanks") << " 12 " << 12;
  QTest::newRow("empty") << "" << 5;
  QTest::newRow("sign alone") << "-" << 5;
  QTest::newRow("not a number") << "12a" << 5;
  QTest::newRow("too many digits") << "123456789012345678901234567890" << 99;
  QTest::newRow("too many digits, negative") << "-123456789012345678901234567890" << 5;
}

void ConsoleLogicTest::TypedNumbers() {
  QFETCH(QString, text);
  QFETCH(int, value);
  // kPoolSizeMin and kPoolSizeMax are the bounds; the column comment gives them as 5 and 99.
  QCOMPARE(TypedNumber(text.toStdString(), kPoolSizeMin, kPoolSizeMax), value);
}

void ConsoleLogicTest::TextShownAsUtf8ElseLatin1() {
  // Bytes that form valid UTF-8 are read as UTF-8, and bytes that do not are read as Latin-1; both
  // spellings show the same word.
  QCOMPARE(ShowText("Gr\xC3\xBC\xC3\x9F"
                    "e"),
           QStringLiteral("Grüße"));
  QCOMPARE(ShowText("Gr\xFC\xDF"
                    "e"),
           QStringLiteral("Grüße"));
  // A Latin-1 value the administrator did not touch keeps its bytes; an
  // edited one is stored as UTF-8.
  const std::string latin1 =
      "k\xF6"
      "fu";
  QCOMPARE(StoreText(ShowText(latin1), latin1), latin1);
  // The shown text differs from ShowText(latin1), so the edited value is written in UTF-8 and ö
  // becomes two bytes.
  QCOMPARE(StoreText(QStringLiteral("köfu2"), latin1), std::string("k\xC3\xB6"
                                                                   "fu2"));
  // A limit of 3 would split the last two-byte character, so only "ab" is kept. At 4 the whole
  // string fits and is returned as is.
  QCOMPARE(CutUtf8("ab\xC3\xBC", 3), std::string("ab"));
  QCOMPARE(CutUtf8("ab\xC3\xBC", 4), std::string("ab\xC3\xBC"));
}

void ConsoleLogicTest::MemoTextKeepsCrLf() {
  // The editor sees LF line breaks, and storing turns every LF back into CRLF.
  QCOMPARE(ShowMemoText("a\r\nb"), QStringLiteral("a\nb"));
  QCOMPARE(StoreMemoText(QStringLiteral("a\nb\nc")), std::string("a\r\nb\r\nc"));
}

void ConsoleLogicTest::MonitorCells() {
  // The format is day/month name/two-digit year and a 24-hour time, with day and hour padded to
  // two digits.
  QCOMPARE(MonitorTime(DateTime::FromParts(2024, 3, 5, 9, 15, 2)), std::string("05/Mar/24 09:15:02"));
  const PoolRow busy{true, DateTime::FromParts(2024, 12, 31, 23, 59, 58), 12, true};
  // The first cell is the index argument as text. A busy row shows "Using", its time, its count
  // and "True".
  QCOMPARE(PoolRowCells(0, busy),
           (std::vector<std::string>{"0", "Using", "31/Dec/24 23:59:58", "12", "True"}));
  // A default PoolRow shows "-" in the three middle cells and "False" last.
  QCOMPARE(PoolRowCells(1, PoolRow{}), (std::vector<std::string>{"1", "-", "-", "-", "False"}));
}

void ConsoleLogicTest::TemplateCaptions_data() {
  QTest::addColumn<QString>("first_line");
  QTest::addColumn<QString>("caption");
  const QString fifty(50, QLatin1Char('a'));
  QTest::newRow("50 whole") << fifty << fifty;
  // A 51-character line exceeds 50, so it keeps 47 characters and adds "...", which gives a
  // 50-character caption.
  QTest::newRow("51 cut") << fifty + "b" << QString(47, QLatin1Char('a')) + "...";
  // Fifty ü take 100 bytes in UTF-8 but are still kept whole, so the limit counts characters, not
  // bytes.
  QTest::newRow("umlauts count as characters") << QString(50, QChar(0xFC)) << QString(50, QChar(0xFC));
}

void ConsoleLogicTest::TemplateCaptions() {
  QFETCH(QString, first_line);
  QFETCH(QString, caption);
  test::TempHome home;
  const std::string conf = home.Path() + "Conf/";
  // Only the text before the first CRLF becomes the caption.
  QVERIFY(SaveTemplate(conf, 3, first_line.toStdString() + "\r\nsecond line"));
  QCOMPARE(TemplateCaption(LoadTemplate(conf, 3)), caption);
  // Slot 4 was never saved, so its caption is "Empty".
  QCOMPARE(TemplateCaption(LoadTemplate(conf, 4)), QStringLiteral("Empty"));
  // Template number 3 is saved as Template3.txt under the SVRMSG folder of the given configuration
  // folder.
  QVERIFY(FileExists(conf + "SVRMSG/Template3.txt"));
}

void ConsoleLogicTest::BroadcastPacketCutsLongMessages() {
  // 254 ASCII bytes and a two-byte character: the character does not fit.
  const std::string message = std::string(254, 'm') + "\xC3\xBC";
  // A fixed time lets the DATE parameter be compared exactly.
  const DateTime now = DateTime::FromParts(2024, 5, 6, 7, 8, 9);
  TCmdPacket packet = MakeBroadcastPacket(message, now);
  QCOMPARE(packet.Command, CMD_SERVER);
  QCOMPARE(packet.SubCommand, SUB_SVR_BROADCAST_MSG);
  packet.Params().Rewind();
  // Only the 254 ASCII bytes come back; the cut fell before the two-byte character rather than
  // inside it.
  QCOMPARE(packet.Params().ReadShortString("MSG"), std::string(254, 'm'));
  QCOMPARE(packet.Params().ReadDateTime("DATE"), now);
  // Host and port appear as "host:port" inside the parentheses.
  QCOMPARE(CannotConnectText("127.0.0.1", 10101), std::string("Cannot connect Server (127.0.0.1:10101)"));
}

}  // namespace ksl

QTEST_GUILESS_MAIN(ksl::ConsoleLogicTest)
#include "logic_test.moc"
