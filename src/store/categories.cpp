/*
 * Reads and writes a project's categories and their container links through the connection or
 * transaction passed in. Each function sets its statement and then binds its parameters before
 * running it. A new category's number comes from a lock on the project row plus a max over both
 * tables. Deleting a category clears its links before its row.
 */
#include "store/categories.h"

#include <climits>
#include <string>

#include "db/dbcontrol.h"
#include "store/move_set.h"
#include "store/store.h"

namespace ksl {
namespace {

// Binds both key parameters a category statement names. It is called after each SetSQL/AddSQL, so
// the statement being bound already names :PrjNo and :CateNo.
void BindCategory(TDBControl& db, const CategoryRef& ref) {
  db.SetParam("PrjNo", ref.project);
  db.SetParam("CateNo", ref.no);
}

}  // namespace

// A category is listed when its kind is the shared kind 0 (made by anyone) or when its UserNo is
// the user's own (any kind). Private categories of other users are left out.
std::vector<TCategory> ReadCategories(TDBControl& db, int32_t project, const Owner& user) {
  db.SetSQL("select No, Kind, Name from tblCategory");
  db.AddSQL("where PrjNo=:PrjNo and (Kind=:KindNO or UserNo=:UserNo) order by No");
  db.SetParam("PrjNo", project);
  db.SetParam("KindNO", int32_t{kSharedCategory});
  db.SetParam("UserNo", user.no);
  std::vector<TCategory> categories;
  db.ForEachRow([&categories](const DbRow& row) {
    TCategory c;
    c.No = row[0].AsInteger();
    // The Kind column is read as an integer and narrowed to the uint16_t the record holds.
    c.Kind = static_cast<uint16_t>(row[1].AsInteger());
    c.Name = row[2].AsString();
    categories.push_back(std::move(c));
  });
  return categories;
}

int32_t AddCategory(StoreTx& tx, int32_t project, const Owner& user, const CategoryText& text) {
  TDBControl& db = tx.Db();
  // The for update lock on the project row lasts until the change ends, so a second AddCategory
  // for the same project waits here. ReadInt64 gives no value when the row is missing.
  db.SetSQL("select No from tblProject where No=:PrjNo for update");
  db.SetParam("PrjNo", project);
  if (!db.ReadInt64()) throw DbError("Project " + std::to_string(project) + " has no row");
  // A link can outlast its category only through another program; its
  // number is never given to a new category all the same.
  db.SetSQL("select greatest(coalesce((select max(No) from tblCategory where PrjNo=:PrjNo), 0),");
  db.AddSQL("coalesce((select max(CateNo) from tblCategoryTask where PrjNo=:PrjNo), 0))");
  db.SetParam("PrjNo", project);
  // Worked example: categories numbered up to 7 and a leftover link to 9 give highest 9, so the
  // new category is 10. A project with no categories and no links gives 0, so the first number is
  // 1.
  const int64_t highest = db.ReadInt64().value_or(0);
  // INT32_MAX itself is refused, because highest + 1 would not fit in int32_t.
  if (highest >= INT32_MAX) {
    throw DbError("The category numbers of project " + std::to_string(project) + " are used up");
  }
  const auto no = static_cast<int32_t>(highest + 1);
  db.SetSQL("insert into tblCategory (PrjNo, No, UserNo, Kind, Name)");
  db.AddSQL("values (:PrjNo, :No, :UserNo, :Kind, :Name)");
  db.SetParam("PrjNo", project);
  db.SetParam("No", no);
  db.SetParam("UserNo", user.no);
  db.SetParam("Kind", int32_t{text.kind});
  db.SetParam("Name", text.name);
  db.ExecSQL();
  return no;
}

bool UpdateCategory(TDBControl& db, const CategoryRef& ref, const CategoryText& text) {
  // Existence is checked separately from the update, so a category whose kind and name already
  // match still counts as found.
  db.SetSQL("select 1 from tblCategory where PrjNo=:PrjNo and No=:CateNo");
  BindCategory(db, ref);
  if (!db.ReadInt64()) return false;
  db.SetSQL("update tblCategory set Kind=:Kind, Name=:Name where PrjNo=:PrjNo and No=:CateNo");
  BindCategory(db, ref);
  db.SetParam("Kind", int32_t{text.kind});
  db.SetParam("Name", text.name);
  db.ExecSQL();
  return true;
}

int64_t DeleteCategory(TDBControl& db, const CategoryRef& ref) {
  // Links go first, then the category row. Only the tblCategory rows deleted are returned, which
  // is 0 when the category had no row.
  ClearCategoryTasks(db, ref);
  db.SetSQL("delete from tblCategory where PrjNo=:PrjNo and No=:CateNo");
  BindCategory(db, ref);
  return db.ExecSQL();
}

std::vector<int32_t> ReadCategoryTasks(TDBControl& db, const CategoryRef& ref) {
  db.SetSQL("select TaskNo from tblCategoryTask where PrjNo=:PrjNo and CateNo=:CateNo order by TaskNo");
  BindCategory(db, ref);
  std::vector<int32_t> containers;
  db.ForEachRow([&containers](const DbRow& row) { containers.push_back(row[0].AsInteger()); });
  return containers;
}

void AddCategoryTask(TDBControl& db, const CategoryRef& ref, int32_t container) {
  db.SetSQL("insert into tblCategoryTask (PrjNo, CateNo, TaskNo) values (:PrjNo, :CateNo, :TaskNo)");
  // The no-op update turns a duplicate key into nothing, so linking twice neither fails nor adds a
  // row.
  db.AddSQL("on duplicate key update TaskNo=TaskNo");
  BindCategory(db, ref);
  db.SetParam("TaskNo", container);
  db.ExecSQL();
}

void RemoveCategoryTask(TDBControl& db, const CategoryRef& ref, int32_t container) {
  db.SetSQL("delete from tblCategoryTask where PrjNo=:PrjNo and CateNo=:CateNo and TaskNo=:TaskNo");
  BindCategory(db, ref);
  db.SetParam("TaskNo", container);
  db.ExecSQL();
}

int64_t ClearCategoryTasks(TDBControl& db, const CategoryRef& ref) {
  db.SetSQL("delete from tblCategoryTask where PrjNo=:PrjNo and CateNo=:CateNo");
  BindCategory(db, ref);
  return db.ExecSQL();
}

void DeleteCategoryTaskRows(TDBControl& db, const ContainerRef& ref) {
  // Only the project and container are keyed, so the link goes from every category of that
  // project.
  db.SetSQL("delete from tblCategoryTask where PrjNo=:PrjNo and TaskNo=:TaskNo");
  db.SetParam("PrjNo", ref.project);
  db.SetParam("TaskNo", ref.container);
  db.ExecSQL();
}

void DeleteMovedCategoryLinks(TDBControl& db, const MoveSet& move) {
  // Links are matched by the containers' numbers in the source project (OldNo in the moved table),
  // so only links under move.from.project are deleted.
  db.SetSQL(std::string("delete c from tblCategoryTask c join ") + kMovedTable + " m on c.TaskNo=m.OldNo");
  db.AddSQL("where c.PrjNo=:SRC_PRJ");
  db.SetParam("SRC_PRJ", move.from.project);
  db.ExecSQL();
}

}  // namespace ksl
