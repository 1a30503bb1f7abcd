// The statements of favourites: the groups and links of a user's own
// favourites or of a public preset (tblFavouriteGroup, tblFavouriteLink),
// the presets themselves (tblFavouritePreset), a user's chosen preset, and
// the look-ups that turn a container address into its stored paths.
//
// Plain functions over the caller's connection; every value bound (number
// lists included); a change of several statements runs in one transaction.
// Statement failures throw DbError.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ksl {

class TDBControl;

// Whose favourites: a user's own (RefNo = user number) or a public
// preset's (RefNo = preset number).
struct FavouriteOwner {
  int32_t RefNo = 0;
  bool IsPublic = false;
  bool operator==(const FavouriteOwner&) const = default;
};

struct TFavouriteGroup {
  int32_t No = 0;
  std::string Name;
  bool operator==(const TFavouriteGroup&) const = default;
};

// Link types.
constexpr uint8_t kLinkNone = 0;
constexpr uint8_t kLinkContainer = 1;
constexpr uint8_t kLinkRepository = 2;

struct TFavouriteLink {
  int32_t No = 0;
  int32_t GrpNo = 0;
  int32_t PrjPNo = 0;  // main project of the linked project
  int32_t PrjNo = 0;
  int32_t TaskNo = 0;  // 0: the project itself
  uint8_t LinkType = kLinkNone;
  std::string Name;
  std::string Hierarchy;      // names path, or the repository folder path
  std::string Hierarchy_Nos;  // numbers path; empty for repository links
  bool CheckNew = false;
  bool CheckSub = false;
  std::vector<std::string> Filter;  // keyword lines, "+word" or "-word"
  bool operator==(const TFavouriteLink&) const = default;
};

std::vector<TFavouriteGroup> ReadFavouriteGroups(TDBControl& db, const FavouriteOwner& owner);
// By group.
std::vector<TFavouriteLink> ReadFavouriteLinks(TDBControl& db, const FavouriteOwner& owner);
// With the owner's next group number; returns it.
int32_t AddFavouriteGroup(TDBControl& db, const FavouriteOwner& owner, const std::string& name);
void RenameFavouriteGroup(TDBControl& db, const FavouriteOwner& owner, const TFavouriteGroup& group);
// Deletes the group when no link is in it; false otherwise.
bool DeleteFavouriteGroup(TDBControl& db, const FavouriteOwner& owner, int32_t no);
// With the owner's next link number; returns it.
int32_t AddFavouriteLink(TDBControl& db, const FavouriteOwner& owner, const TFavouriteLink& link);
// Stores everything of the link but its number and group.
void ChangeFavouriteLink(TDBControl& db, const FavouriteOwner& owner, const TFavouriteLink& link);
void DeleteFavouriteLinks(TDBControl& db, const FavouriteOwner& owner, const std::vector<int32_t>& links);
// Replaces all of the owner's groups and links (with their numbers), in one
// transaction.
void ReplaceFavourites(TDBControl& db, const FavouriteOwner& owner,
                       const std::vector<TFavouriteGroup>& groups, const std::vector<TFavouriteLink>& links);

struct FavouritePreset {
  int32_t No = 0;
  std::string Name;
  bool operator==(const FavouritePreset&) const = default;
};
std::vector<FavouritePreset> ReadPresets(TDBControl& db);
int32_t AddPreset(TDBControl& db, const std::string& name);
void RenamePreset(TDBControl& db, const FavouritePreset& preset);
// Deletes the preset with its favourites, and every user who had chosen it
// gets none, in one transaction.
void DeletePreset(TDBControl& db, int32_t preset);
// The user's preset; 0 for none.
int32_t ReadUserPreset(TDBControl& db, int32_t user);
void SetUserPreset(TDBControl& db, int32_t user, int32_t preset);

// Where a container address leads, as stored in a link.
struct ResolvedContainer {
  int32_t PrjPNo = 0;
  int32_t PrjNo = 0;
  int32_t TaskNo = 0;
  std::string Hierarchy;
  std::string Hierarchy_Nos;
};
// Resolves main project M, project P (-1: the project of M's group that
// holds container T) and container T (0: the project itself). nullopt when
// no project is found, the project is not in M's group, or the container
// (or project) has no name.
std::optional<ResolvedContainer> ResolveContainerLink(TDBControl& db, int32_t main_project, int32_t project,
                                                      int32_t container);

}  // namespace ksl
