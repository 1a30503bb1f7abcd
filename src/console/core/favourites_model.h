// Favourites apart from their widgets: link addresses ("ccn:\" container
// links and "crp:\" repository links), the keyword filter, captions and
// pictures, and favourite preset files (".fav").
//
// A preset file is read whole and checked before anything is changed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/core/favourites_store.h"
#include "console/core/preset_file.h"

namespace ksl {

// The link type of an address, from its first five characters (letter case
// ignored): "ccn:\" container, "crp:\" repository, otherwise none.
uint8_t LinkTypeOf(std::string_view address);

// The first part "A.B" of an address (after the prefix, up to the next "\"):
// main project, project (-1: to be looked up) and container.
struct AddressHead {
  bool valid = false;  // false when a piece is not a number
  int32_t main_project = -1;
  int32_t project = -1;
  int32_t container = -1;
};
AddressHead ParseAddressHead(std::string_view address);

// The address a link shows: "ccn:\M.T" (or "ccn:\M.PP" at project level),
// "crp:\M.PP\" + the percent-encoded folder path.
std::string LinkAddress(const TFavouriteLink& link);

// A repository address resolved without the database: main project,
// project, container and the folder path (decoded, ending with "\").
// nullopt when it has fewer than two parts after the prefix or a bad head.
std::optional<TFavouriteLink> ResolveRepositoryAddress(std::string_view address);

// The memo's lines as the filter keeps them: trimmed, lower case, empty
// lines dropped, "+" put before a line that starts with neither "+" nor "-".
std::vector<std::string> NormalizeFilter(std::string_view memo);

// Pictures of the favourite tree.
constexpr int kFavouriteRootImage = 0;
int FavouriteGroupImage(bool expanded);
int FavouriteLinkImage(const TFavouriteLink& link);

// --- favourite preset files (".fav")
struct FavouriteSet {
  std::vector<TFavouriteGroup> groups;
  std::vector<TFavouriteLink> links;
};
std::string FavouriteFileBytes(const FavouriteSet& set);
using FavouriteFile = PresetFile<FavouriteSet>;
// Reads and checks a whole file: "VERSION" 2, counts the file can hold,
// positive and unique group numbers, known link types, nothing after the
// last link.
FavouriteFile ParseFavouriteFile(std::string_view bytes);
// What loading a file stores: its groups with their numbers, and the links
// whose group is among them, numbered 1, 2, ... in file order.
FavouriteSet FavouritesToLoad(FavouriteSet file_set);

}  // namespace ksl
