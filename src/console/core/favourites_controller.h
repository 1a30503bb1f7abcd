// The database work of favourites (a user's own and a public preset's) and
// of the public presets, run through the window's ConsoleDbRunner: each
// operation hands back plain values or the error's text for the page to
// show. Borrows the runner.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "console/core/console_db_runner.h"
#include "console/core/favourites_store.h"

namespace ksl {

class FavouritesController {
 public:
  explicit FavouritesController(ConsoleDbRunner& db) : db_(db) {}

  struct Favourites {
    std::vector<TFavouriteGroup> groups;
    std::vector<TFavouriteLink> links;
  };
  DbValue<Favourites> Read(const FavouriteOwner& owner);
  DbValue<int32_t> AddGroup(const FavouriteOwner& owner, const std::string& name);
  DbOutcome RenameGroup(const FavouriteOwner& owner, const TFavouriteGroup& group);
  // False when links are still in it (nothing deleted).
  DbValue<bool> DeleteGroup(const FavouriteOwner& owner, int32_t no);
  DbValue<int32_t> AddLink(const FavouriteOwner& owner, const TFavouriteLink& link);
  DbOutcome ChangeLink(const FavouriteOwner& owner, const TFavouriteLink& link);
  DbOutcome DeleteLinks(const FavouriteOwner& owner, const std::vector<int32_t>& links);
  DbOutcome Replace(const FavouriteOwner& owner, const Favourites& favourites);
  // See ResolveContainerLink.
  DbValue<std::optional<ResolvedContainer>> Resolve(int32_t main_project, int32_t project, int32_t container);

  DbValue<std::vector<FavouritePreset>> ReadPresets();
  DbValue<int32_t> AddPreset(const std::string& name);
  DbOutcome RenamePreset(const FavouritePreset& preset);
  DbOutcome DeletePreset(int32_t preset);
  // 0 for none.
  DbValue<int32_t> ReadUserPreset(int32_t user);
  DbOutcome SetUserPreset(int32_t user, int32_t preset);

 private:
  ConsoleDbRunner& db_;
};

}  // namespace ksl
