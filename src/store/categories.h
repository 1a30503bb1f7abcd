// Categories of a project (tblCategory) and their containers
// (tblCategoryTask). A category of kind 0 is shared by every user of its
// project; any other kind is private to the user who made it. Category
// numbers count per project. A container is linked to a category at most
// once: the key keeps it so, and adding a link that is there changes nothing.
//
// Functions take the connection a ProjStore lends (see store.h), or its
// transaction where they must run inside one; statement failures throw
// DbError.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "records/project.h"
#include "store/refs.h"

namespace ksl {

class StoreTx;
class TDBControl;
struct MoveSet;

// The kind of a category every user of the project sees.
inline constexpr uint16_t kSharedCategory = 0;
// Bytes a category name column holds (sql/schema.sql).
inline constexpr size_t kCategoryNameSize = 1024;

// A category of a project.
struct CategoryRef {
  int32_t project = 0;
  int32_t no = 0;  // 1 or above
};

// What a new or changed category says of itself.
struct CategoryText {
  uint16_t kind = kSharedCategory;
  std::string name;
};

// The project's shared categories and the user's private ones, by number.
std::vector<TCategory> ReadCategories(TDBControl& db, int32_t project, const Owner& user);

// Adds a category made by `user` and returns its number: one above every
// category number the project's categories and links use.
// Locks the project's row until the change ends, so two additions in any
// process never take one number. Throws DbError when the project has no row.
int32_t AddCategory(StoreTx& tx, int32_t project, const Owner& user, const CategoryText& text);

// Sets kind and name; false when the category has no row.
bool UpdateCategory(TDBControl& db, const CategoryRef& ref, const CategoryText& text);

// Deletes the category with its links. Returns the category rows gone.
int64_t DeleteCategory(TDBControl& db, const CategoryRef& ref);

// The containers linked to the category, ascending.
std::vector<int32_t> ReadCategoryTasks(TDBControl& db, const CategoryRef& ref);

// Links the container to the category (nothing when it is linked already).
void AddCategoryTask(TDBControl& db, const CategoryRef& ref, int32_t container);
// Unlinks the container from the category.
void RemoveCategoryTask(TDBControl& db, const CategoryRef& ref, int32_t container);
// Unlinks every container of the category. Returns the links gone.
int64_t ClearCategoryTasks(TDBControl& db, const CategoryRef& ref);

// Takes the container out of every category of its project.
void DeleteCategoryTaskRows(TDBControl& db, const ContainerRef& ref);

// Takes the containers of a move out of every category of the project they
// leave (categories belong to one project).
void DeleteMovedCategoryLinks(TDBControl& db, const MoveSet& move);

}  // namespace ksl
