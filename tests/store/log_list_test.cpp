#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "db/dbcontrol.h"
#include "records/search.h"
#include "store/deletions.h"
#include "store/logs.h"
#include "support/seeds.h"
#include "support/testdb.h"

namespace ksl {
namespace {

constexpr int32_t kReader = 7;
const DateTime kBase = DateTime::FromParts(2026, 3, 14, 9, 0, 0);

// Project 5 of group 3; its container 10 holds manifest logs 1 and 2, a log
// whose Manifest is neither 1 nor 0 (3), and ordinary threads with replies
// (4..9); the project itself (container 0) holds two logs; container 11
// none. The reader has marks on some logs, one without a date, and on
// container 10; container 10 has twelve deletion records, the last five in
// one second.
class LogListTest : public testdb::StoreTest {
 protected:
  void SetUp() override {
    testdb::StoreTest::SetUp();
    testdb::SeedProject(db(), testdb::ProjectSeed(3));
    testdb::SeedProject(db(), testdb::ProjectSeed(5, 3));
    testdb::SeedContainer(db(), testdb::ContainerSeed(5, 10));
    testdb::SeedContainer(db(), testdb::ContainerSeed(5, 11));
    struct Log {
      int32_t container, no, ref_num, ans_num;
      bool manifest;
    };
    for (const Log& log :
         {Log{10, 1, 1, 0, true}, Log{10, 2, 2, 0, true}, Log{10, 3, 3, 0, false}, Log{10, 4, 1, 0, false},
          Log{10, 5, 2, 0, false}, Log{10, 6, 1, 1, false}, Log{10, 7, 3, 0, false}, Log{10, 8, 2, 1, false},
          Log{10, 9, 2, 2, false}, Log{0, 1, 1, 0, false}, Log{0, 2, 2, 0, false}}) {
      testdb::LogSeed seed(5, log.container, log.no);
      seed.ref_num = log.ref_num;
      seed.ans_num = log.ans_num;
      seed.manifest = log.manifest;
      seed.date = kBase;
      testdb::SeedLog(db(), seed);
    }
    Exec("update tblTaskLog set Manifest=2 where PrjNo=5 and TaskNo=10 and No=3");
    // Bytes beyond ASCII come back as they were stored, whatever the union makes of its columns.
    Exec("update tblTaskLog set Title=0x636166e920ff where PrjNo=5 and TaskNo=10 and No=4");
    Exec(
        "update tblTask t set LogCount=(select count(*) from tblTaskLog l where l.PrjNo=5 and l.TaskNo=t.No),"
        " LogDate=" +
        Date(kBase) + " where t.PrjNo=5");
    Exec("update tblProject set LogCount=2, LogDate=" + Date(kBase) + " where No=5");
    const auto mark = [&](int32_t container, int32_t log, const std::string& date, const char* type) {
      Exec("insert into tblUserReadLog (UserNo, PrjNo, TaskNo, LogNo, ReadDate, ReadType) values (" +
           std::to_string(kReader) + ", 5, " + std::to_string(container) + ", " + std::to_string(log) + ", " +
           date + ", '" + type + "')");
    };
    mark(10, 1, Date(kBase), "L");
    mark(10, 5, "NULL", "L");
    mark(10, 8, Date(kBase.AddMillis(-1000)), "L");
    mark(0, 2, Date(kBase), "L");
    mark(10, 0, Date(kBase), "T");
    for (int32_t i = 0; i < 12; ++i) {
      const DateTime when = kBase.AddMillis(1000 * std::min(i, 7));
      Exec("insert into tblDeletedTaskLog (PrjNo, PNo, TaskNo, LogNo, DelDate, DelType) values (5, 3, 10, " +
           std::to_string(100 + i) + ", " + Date(when) + ", 'L')");
    }
  }

  void Exec(const std::string& sql) {
    db().SetSQL(sql);
    db().ExecSQL();
  }
  static std::string Date(DateTime date) { return "'" + date.ToStamp14() + "'"; }

  // Everything a list answers, as text.
  static std::string Text(const LogList& list) {
    if (!list.head) return "no project";
    const LogListHead& h = *list.head;
    std::string text = "group " + std::to_string(h.group);
    if (!h.found) return text + ", no container";
    text += ", " + h.log_date.ToStamp14() + ", " + std::to_string(h.log_count) + " logs, listed " +
            std::to_string(h.totals.manifest) + "+" + std::to_string(h.totals.ordinary) + ", mark " +
            (h.read_mark ? h.read_mark->ToStamp14() : "none") + "; deleted";
    if (list.deleted) {
      text += " to " + list.deleted->del_date.ToStamp14() + ":";
      for (const int32_t no : list.deleted->numbers) text += " " + std::to_string(no);
    }
    text += "; rows";
    for (size_t i = 0; i < list.page.heads.size(); ++i) {
      const TTaskLogHead& head = list.page.heads[i];
      const std::optional<DateTime>& mark = list.page.read_marks[i];
      text += " " + std::to_string(head.No) + (head.Manifest ? "m" : "") +
              (head.Title != "Log" ? " '" + head.Title + "'" : "") +
              (mark ? (mark->IsZero() ? "(undated)" : "(" + mark->ToStamp14() + ")") : "");
    }
    return text;
  }

  // Page 1 as the stamp and the page each read by a statement of their own.
  LogList TwoStatements(const LogListQuery& query, int32_t rows, std::optional<DateTime> since) {
    LogList list;
    list.head = ReadLogListHead(db(), query, since);
    if (!list.head || !list.head->found) return list;
    if (since && list.head->totals.Total() > 0) {
      list.deleted = list.head->deleted_after ? DeletedSince(db(), DeletionScope::Logs(query.at), *since)
                                              : DeletedList{*since, {}};
    }
    list.page = ReadLogPage(db(), query, 1, rows, list.head->totals);
    return list;
  }
};

TEST_F(LogListTest, TheFirstPageInOneStatementReadsWhatTheStampAndPageRead) {
  const TSearchLogOption no_search;
  struct Case {
    ContainerRef at;
    bool manifest_rows;
    int32_t rows;
    std::optional<DateTime> since;
  };
  const std::optional<DateTime> none;
  const std::vector<Case> cases = {
      {{3, 5, 10}, true, 20, none},
      {{3, 5, 10}, false, 3, kBase.AddMillis(-1000)},  // a full page of deletions, completed
      {{3, 5, 10}, true, 1, kBase.AddMillis(5500)},    // the last records only
      {{3, 5, 10}, true, 0, kBase.AddMillis(60000)},   // none after it
      {{3, 5, 0}, true, 20, kBase},                    // the project's own logs
      {{3, 5, 11}, true, 20, kBase},                   // an empty container
      {{3, 5, 12}, true, 20, kBase},                   // no such container
      {{3, 9, 10}, true, 20, kBase},                   // no such project
  };
  for (const Case& c : cases) {
    const LogListQuery query{c.at, c.manifest_rows, true, kReader, &no_search};
    EXPECT_EQ(Text(ReadLogList(db(), query, 1, c.rows, c.since)), Text(TwoStatements(query, c.rows, c.since)))
        << "container " << c.at.container << " of project " << c.at.project << ", " << c.rows << " rows";
  }

  // And what both read is the list: manifest logs first, the ordinary
  // threads newest first with their replies, the stray log in neither list.
  const LogListQuery query{{3, 5, 10}, true, true, kReader, &no_search};
  EXPECT_EQ(Text(ReadLogList(db(), query, 1, 20, kBase.AddMillis(-1000))),
            "group 3, " + kBase.ToStamp14() + ", 9 logs, listed 2+6, mark " + kBase.ToStamp14() +
                "; deleted to " + kBase.AddMillis(7000).ToStamp14() +
                ": 111 110 109 108 107 106 105 104 103 102 101 100; rows 2m 1m(" + kBase.ToStamp14() +
                ") 7 5(undated) 8(" + kBase.AddMillis(-1000).ToStamp14() + ") 9 4 'caf\xe9 \xff' 6");
}

}  // namespace
}  // namespace ksl
