// Shared and private categories and their containers.
#include "store/categories.h"

#include <string>
#include <vector>

#include "projsvc/handlers/common.h"
#include "projsvc/handlers/handlers.h"
#include "records/project.h"
#include "store/store.h"

namespace ksl {
namespace {

// The requester as the maker of categories.
Owner Requester(const ProjRequest& r) { return {r.UserNo(), r.UserID(), false}; }

// Formats the pair for failure lines; Numbers(3, 7) gives "Prj:3, Category:7".
std::string Numbers(int32_t project, int32_t category) {
  return "Prj:" + std::to_string(project) + ", Category:" + std::to_string(category);
}

// The category a request names by "PrjNO" and "CateNO" (or the other
// spellings of the keys).
CategoryRef ReadCategoryRef(TStreamData& in, const char* project_key, const char* category_key) {
  CategoryRef ref;
  // A missing key reads as -1, which this check and CheckItemNo below both refuse, so an absent
  // project or category is refused here rather than passed to the store.
  ref.project = CheckContainerNo(in.ReadInteger(project_key, -1), project_key);
  ref.no = CheckItemNo(in.ReadInteger(category_key, -1), category_key);
  return ref;
}

CategoryText ReadCategoryText(TStreamData& in) {
  CategoryText text;
  text.kind = in.ReadWord("CKIND");
  text.name = in.ReadShortString("CNAME");
  // A name over kCategoryNameSize bytes is refused here, before any statement runs, rather than
  // cut to fit.
  CheckTextSize(text.name, kCategoryNameSize, "CNAME");
  return text;
}

// The container numbers after "CNT", each 0 or above.
std::vector<int32_t> ReadContainers(TStreamData& in) {
  // The count is bounded by the bytes left at 5 per integer, and the loop also stops at the end of
  // the request, so a list shorter than its count yields fewer containers instead of failing.
  const int32_t count = ReadCount(in, "CNT", kUnkeyedIntegerBytes);
  std::vector<int32_t> containers;
  for (int32_t i = 0; i < count && !in.AtEnd(); ++i)
    containers.push_back(CheckContainerNo(in.ReadInteger(), "container"));
  return containers;
}

// Links or unlinks the listed containers in one change; the failing
// container is named in the level-3 line and none of the list stays done.
void ChangeLinks(ProjRequest& r, const char* what,
                 void (*change)(TDBControl&, const CategoryRef&, int32_t container)) {
  TStreamData& in = r.Params();
  const CategoryRef ref = ReadCategoryRef(in, "PrjNO", "CateNO");
  const std::vector<int32_t> containers = ReadContainers(in);
  // Starts at -1 and is set before each container's change, so the failure message names the
  // container whose change threw; it stays -1 if the failure came before the loop reached any
  // container.
  int32_t current = -1;
  if (RunReported(
          r,
          [&] {
            return std::string(what) + " - SQL Fail - " + Numbers(ref.project, ref.no) +
                   ", Task:" + std::to_string(current);
          },
          [&] {
            // Every container's link change runs inside this single Change call, so all of them
            // share one StoreTx.
            r.store.Change([&](StoreTx& tx) {
              for (const int32_t container : containers) {
                current = container;
                change(tx.Db(), ref, container);
              }
            });
          })) {
    // The reply is sent only on success; on failure RunReported has already set the failed reply
    // and the log line.
    r.reply.Reply();
  }
}

}  // namespace

void SubPrjCateList(ProjRequest& r) {
  // Lists the categories of the project that ReadCategories returns for the requester, who is
  // passed as a non-group owner.
  const int32_t project = CheckContainerNo(r.Params().ReadInteger("PrjNO", -1), "PrjNO");
  std::vector<TCategory> categories;
  if (!RunReported(
          r, [&] { return "CMD_PRJ_CategoryList - SQL Fail - Prj:" + std::to_string(project); },
          [&] {
            categories =
                r.store.Read([&](TDBControl& db) { return ReadCategories(db, project, Requester(r)); });
          })) {
    // No reply here: RunReported has already answered with the failure.
    return;
  }
  TStreamData& out = r.reply.Params();
  // The reply is "CNT" followed by each category as its own nested stream.
  out.WriteInteger("CNT", static_cast<int32_t>(categories.size()));
  TStreamData one;
  for (const TCategory& category : categories) {
    category.WriteToStream(one);
    out.WriteStream(one);
  }
  r.reply.Reply();
}

void SubPrjAddCategory(ProjRequest& r) {
  TStreamData& in = r.Params();
  const int32_t project = in.ReadInteger("PRJ_NO", -1);
  // CheckProject refuses a negative number and a project without a row, and touches the project's
  // group before the change below.
  CheckProject(r, project, "PRJ_NO");
  const CategoryText text = ReadCategoryText(in);
  // Stays 0 until AddCategory returns, so a failure inside the change is logged as "Category:0".
  int32_t no = 0;
  if (!RunReported(
          r,
          [&] { return "CMD_PRJ_AddCategory - SQL Fail - " + Numbers(project, no) + " (" + text.name + ")"; },
          [&] {
            no = r.store.Change([&](StoreTx& tx) { return AddCategory(tx, project, Requester(r), text); });
          })) {
    return;
  }
  // The number AddCategory returned goes back under "CNO".
  r.reply.Params().WriteInteger("CNO", no);
  r.reply.Reply();
}

void SubPrjModifyCategory(ProjRequest& r) {
  TStreamData& in = r.Params();
  // These handlers name the category by "PRJ_NO" and "CNO", while the link handlers use "PrjNO"
  // and "CateNO".
  const CategoryRef ref = ReadCategoryRef(in, "PRJ_NO", "CNO");
  const CategoryText text = ReadCategoryText(in);
  if (RunReported(
          r,
          [&] {
            return "CMD_PRJ_ModifyCategory - SQL Fail - " + Numbers(ref.project, ref.no) + " (" + text.name +
                   ")";
          },
          [&] { r.store.Change([&](StoreTx& tx) { UpdateCategory(tx.Db(), ref, text); }); })) {
    r.reply.Reply();
  }
}

void SubPrjDeleteCategory(ProjRequest& r) {
  const CategoryRef ref = ReadCategoryRef(r.Params(), "PRJ_NO", "CNO");
  if (RunReported(
          r, [&] { return "CMD_PRJ_DeleteCategory - SQL Fail - " + Numbers(ref.project, ref.no); },
          [&] { r.store.Change([&](StoreTx& tx) { DeleteCategory(tx.Db(), ref); }); })) {
    r.reply.Reply();
  }
}

void SubPrjCateTasks(ProjRequest& r) {
  const CategoryRef ref = ReadCategoryRef(r.Params(), "PrjNO", "CateNO");
  std::vector<int32_t> containers;
  if (!RunReported(
          r, [&] { return "CMD_PRJ_CategoryTasks - SQL Fail - " + Numbers(ref.project, ref.no); },
          [&] { containers = r.store.Read([&](TDBControl& db) { return ReadCategoryTasks(db, ref); }); })) {
    return;
  }
  TStreamData& out = r.reply.Params();
  // The reply is "CNT" followed by the linked container numbers as unkeyed integers.
  out.WriteInteger("CNT", static_cast<int32_t>(containers.size()));
  for (const int32_t container : containers) out.WriteInteger(container);
  r.reply.Reply();
}

// Links each listed container to the category, all in one change through ChangeLinks.
void SubPrjAddCateTasks(ProjRequest& r) { ChangeLinks(r, "CMD_PRJ_AddCategory", AddCategoryTask); }

void SubPrjRemoveCateTasks(ProjRequest& r) {
  // Removes the listed containers' links in one change through ChangeLinks.
  ChangeLinks(r, "CMD_PRJ_RemoveCategoryTasks", RemoveCategoryTask);
}

void SubPrjClearCateTasks(ProjRequest& r) {
  // Takes no container list: the whole category is cleared in one change.
  const CategoryRef ref = ReadCategoryRef(r.Params(), "PrjNO", "CateNO");
  if (RunReported(
          r, [&] { return "CMD_PRJ_ClearCategoryTasks - SQL Fail - " + Numbers(ref.project, ref.no); },
          [&] { r.store.Change([&](StoreTx& tx) { ClearCategoryTasks(tx.Db(), ref); }); })) {
    r.reply.Reply();
  }
}

}  // namespace ksl
