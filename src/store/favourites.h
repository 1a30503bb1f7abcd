// Upkeep of the favourite links (tblFavouriteLink) that point at containers
// the project service changes: links follow a container that moves or gets
// a new name, and go when it is deleted. The console keeps the links
// themselves.
//
// Functions take the connection a ProjStore lends (see store.h); statement
// failures throw DbError.
#pragma once

#include "store/refs.h"

namespace ksl {

class TDBControl;
struct MoveSet;

// A link of LinkType 1 points at a container.
inline constexpr int32_t kContainerLink = 1;

// Deletes every user's and preset's links to the container.
void DeleteContainerLinks(TDBControl& db, const ContainerRef& ref);

// The links to the container and to everything below it (found by its old
// numbers path) get the new paths in place of the old prefix, and the new
// project and main project; with skip_self, the container's own links stay.
void MoveFavouriteAddresses(TDBControl& db, const PlaceChange& change);

// The container's own links get the paths of its place.
void SetContainerLinkPlace(TDBControl& db, const ContainerRef& ref, const TreePlace& place);

// The links to the containers of a move follow them to their new project,
// numbers and paths.
void MoveFavouriteLinks(TDBControl& db, const MoveSet& move);

}  // namespace ksl
