/*
 * Wraps each favourites and preset store function in a closure that is handed to the borrowed
 * ConsoleDbRunner. Call is used where the store returns a value and Do where it returns nothing,
 * so the page receives a DbValue or a DbOutcome. The closures capture their arguments by value, so
 * they hold no reference to the caller's objects. The controller keeps no state of its own beyond
 * the runner.
 */
#include "console/core/favourites_controller.h"

namespace ksl {

DbValue<FavouritesController::Favourites> FavouritesController::Read(const FavouriteOwner& owner) {
  // Groups and links are read inside one closure, so both come from the same runner call.
  return db_.Call<Favourites>([owner](TDBControl& db) {
    Favourites favourites;
    favourites.groups = ReadFavouriteGroups(db, owner);
    favourites.links = ReadFavouriteLinks(db, owner);
    return favourites;
  });
}

DbValue<int32_t> FavouritesController::AddGroup(const FavouriteOwner& owner, const std::string& name) {
  return db_.Call<int32_t>([owner, name](TDBControl& db) { return AddFavouriteGroup(db, owner, name); });
}

DbOutcome FavouritesController::RenameGroup(const FavouriteOwner& owner, const TFavouriteGroup& group) {
  return db_.Do([owner, group](TDBControl& db) { RenameFavouriteGroup(db, owner, group); });
}

DbValue<bool> FavouritesController::DeleteGroup(const FavouriteOwner& owner, int32_t no) {
  // The bool is the store's answer: false when links remain in the group and nothing was deleted.
  return db_.Call<bool>([owner, no](TDBControl& db) { return DeleteFavouriteGroup(db, owner, no); });
}

DbValue<int32_t> FavouritesController::AddLink(const FavouriteOwner& owner, const TFavouriteLink& link) {
  return db_.Call<int32_t>([owner, link](TDBControl& db) { return AddFavouriteLink(db, owner, link); });
}

DbOutcome FavouritesController::ChangeLink(const FavouriteOwner& owner, const TFavouriteLink& link) {
  return db_.Do([owner, link](TDBControl& db) { ChangeFavouriteLink(db, owner, link); });
}

DbOutcome FavouritesController::DeleteLinks(const FavouriteOwner& owner, const std::vector<int32_t>& links) {
  return db_.Do([owner, links](TDBControl& db) { DeleteFavouriteLinks(db, owner, links); });
}

// The whole set is copied into the closure; the store then replaces groups and links in one
// transaction.
DbOutcome FavouritesController::Replace(const FavouriteOwner& owner, const Favourites& favourites) {
  return db_.Do([owner, favourites](TDBControl& db) {
    ReplaceFavourites(db, owner, favourites.groups, favourites.links);
  });
}

DbValue<std::optional<ResolvedContainer>> FavouritesController::Resolve(int32_t main_project, int32_t project,
                                                                        int32_t container) {
  return db_.Call<std::optional<ResolvedContainer>>([main_project, project, container](TDBControl& db) {
    return ResolveContainerLink(db, main_project, project, container);
  });
}

DbValue<std::vector<FavouritePreset>> FavouritesController::ReadPresets() {
  // The ::ksl:: qualification is needed because, inside a member function, the unqualified name
  // would find this class's ReadPresets, which takes no connection. The same holds for the preset
  // calls below.
  return db_.Call<std::vector<FavouritePreset>>([](TDBControl& db) { return ::ksl::ReadPresets(db); });
}

DbValue<int32_t> FavouritesController::AddPreset(const std::string& name) {
  return db_.Call<int32_t>([name](TDBControl& db) { return ::ksl::AddPreset(db, name); });
}

DbOutcome FavouritesController::RenamePreset(const FavouritePreset& preset) {
  return db_.Do([preset](TDBControl& db) { ::ksl::RenamePreset(db, preset); });
}

DbOutcome FavouritesController::DeletePreset(int32_t preset) {
  return db_.Do([preset](TDBControl& db) { ::ksl::DeletePreset(db, preset); });
}

DbValue<int32_t> FavouritesController::ReadUserPreset(int32_t user) {
  return db_.Call<int32_t>([user](TDBControl& db) { return ::ksl::ReadUserPreset(db, user); });
}

DbOutcome FavouritesController::SetUserPreset(int32_t user, int32_t preset) {
  return db_.Do([user, preset](TDBControl& db) { ::ksl::SetUserPreset(db, user, preset); });
}

}  // namespace ksl
