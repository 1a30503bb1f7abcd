// The sorts of REORDER_SUBTASK, and what the sort-and-renumber writes.
#include "store/moves.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/dbcontrol.h"
#include "records/task.h"
#include "support/seeds.h"
#include "support/testdb.h"

namespace ksl {
namespace {

// Dates default to zero and the gant type to none, so only the date case sets them.
ChildOrder Child(int32_t no, std::string name, uint8_t gant = kGantNone, DateTime start = {},
                 DateTime end = {}) {
  ChildOrder child;
  child.no = no;
  child.name = std::move(name);
  child.gant_type = gant;
  child.start = start;
  child.end = end;
  return child;
}

// Each number is followed by a space, matching the expected strings.
std::string Numbers(const std::vector<ChildOrder>& children) {
  std::string text;
  for (const ChildOrder& child : children) text += std::to_string(child.no) + " ";
  return text;
}

TEST(SortChildrenTest, EachOrderType) {
  const DateTime may1 = DateTime::FromParts(2024, 5, 1, 9, 0, 0);
  const DateTime may3 = DateTime::FromParts(2024, 5, 3);
  const DateTime may9 = DateTime::FromParts(2024, 5, 9);
  struct Case {
    const char* what;
    uint16_t type;
    std::vector<ChildOrder> children;
    const char* sorted;
  };
  std::vector<Case> cases;
  // Case is ignored and digit runs compare as numbers, so descending gives "B", then "a10" (10 >
  // 2), then "a2".
  cases.push_back({"names descending, naturally, without case",
                   kOrderByName,
                   {Child(1, "a2"), Child(2, "a10"), Child(3, "B")},
                   "3 2 1 "});
  {
    std::vector<ChildOrder> same_name = {Child(1, "x"), Child(2, "x"), Child(3, "x")};
    same_name[0].class_id = "Bug";
    same_name[1].class_id = "Task";
    same_name[2].class_id = "Bug";
    // On equal names "Task" sorts before "Bug", and the two "Bug" children stay as 1 then 3, so
    // the sort is stable.
    cases.push_back({"then the type; equal keys keep their order", kOrderByName, same_name, "2 1 3 "});
  }
  {
    std::vector<ChildOrder> owners = {Child(1, "b"), Child(2, "a"), Child(3, "c")};
    owners[0].owner_id = "ann";
    owners[1].owner_id = "zoe";
    owners[2].owner_id = "ann";
    // Owner descending puts "zoe" first. Between the two "ann" children the name decides, "c"
    // before "b".
    cases.push_back({"owner, then name", kOrderByOwner, owners, "2 3 1 "});
  }
  // Child 2 has no gant type, so it comes first. Child 3 starts latest. Children 1, 4, 5 and 6
  // share the May 1 start and come out 6 5 4 1.
  cases.push_back({"dates: undated first, later start first, then earlier end, then name",
                   kOrderByDate,
                   {Child(1, "period", kGantPeriod, may1, may9), Child(2, "none", kGantNone, may3, may3),
                    Child(3, "late", kGantPeriod, may3, may9), Child(4, "short", kGantPeriod, may1, may3),
                    Child(5, "a point", kGantPoint, may1, may9), Child(6, "b point", kGantPoint, may1, may1)},
                   "2 3 6 5 4 1 "});
  // Type 1 is none of the three order types, so the input order survives.
  cases.push_back(
      {"any other type keeps the order", 1, {Child(3, "a"), Child(1, "b"), Child(2, "c")}, "3 1 2 "});
  for (Case& c : cases) {
    SortChildren(c.children, c.type);
    EXPECT_EQ(Numbers(c.children), c.sorted) << c.what;
  }
}

class ReorderChildrenTest : public testdb::StoreTest {};

// Sorting the project's top-level children by name gives 12 order 1, 11 order 2 and 10 order 3.
// Child 13 sits under 12, so it keeps its 5.
TEST_F(ReorderChildrenTest, TheFirstSortedGetsOrderOneAndOnlyChangedRowsAreWritten) {
  testdb::SeedProject(db(), testdb::ProjectSeed(3));
  testdb::SeedContainer(db(), testdb::ContainerSeed(3, 10, 0, "a2").Order(1));
  testdb::SeedContainer(db(), testdb::ContainerSeed(3, 11, 0, "a10").Order(2));
  testdb::SeedContainer(db(), testdb::ContainerSeed(3, 12, 0, "B").Order(7));
  testdb::SeedContainer(db(), testdb::ContainerSeed(3, 13, 12, "under B").Order(5));
  ReorderChildren(db(), {3, 3, 0}, kOrderByName);
  // Reading every row shows that the nested child was left alone.
  db().SetSQL("select No, TreeOrder from tblTask order by No");
  std::string rows;
  db().ForEachRow([&rows](const DbRow& row) { rows += row[0].AsString() + ":" + row[1].AsString() + " "; });
  EXPECT_EQ(rows, "10:3 11:2 12:1 13:5 ");
}

}  // namespace
}  // namespace ksl
