/*
 * Holds the SQL of favourites, presets, user presets and container-link resolution, each function
 * binding its values on the caller's connection. Favourites are keyed by RefNo and IsPublic, so
 * one table pair serves both a user's own list and a public preset's list; DeletePreset clears a
 * preset's favourites with IsPublic true. New numbers come from NextNumber, a Max(No)+1 per owner
 * read inside the transaction that inserts. Keyword lines are joined with CRLF on write and split
 * on read.
 */
#include "console/core/favourites_store.h"

#include "db/dbcontrol.h"
#include "store/containers.h"

namespace ksl {

namespace {

void BindOwner(TDBControl& db, const FavouriteOwner& owner) {
  db.SetParam("REFNO", owner.RefNo);
  db.SetParam("ISPUB", owner.IsPublic);
}

// Keyword lines are kept as one text, a line each.
std::string JoinFilter(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    if (!text.empty()) text += "\r\n";
    text += line;
  }
  return text;
}

// Drops every CR and every empty line, so "a\r\n\r\nb" reads back as "a" and "b". A list written
// by JoinFilter comes back unchanged unless it held empty lines.
std::vector<std::string> SplitFilter(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (const char ch : text) {
    if (ch == '\r') continue;
    if (ch == '\n') {
      if (!line.empty()) lines.push_back(std::move(line));
      line.clear();
    } else {
      line += ch;
    }
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

void BindLinkFields(TDBControl& db, const TFavouriteLink& link) {
  db.SetParam("PRJPNO", link.PrjPNo);
  db.SetParam("PRJNO", link.PrjNo);
  db.SetParam("TASKNO", link.TaskNo);
  db.SetParam("NAME", link.Name);
  db.SetParam("LINKTYPE", static_cast<int32_t>(link.LinkType));
  db.SetParam("HIERARCHY", link.Hierarchy);
  db.SetParam("HIERARCHY_NOS", link.Hierarchy_Nos);
  db.SetParam("CHKNEW", link.CheckNew);
  db.SetParam("CHKSUB", link.CheckSub);
  db.SetParam("FILTER", JoinFilter(link.Filter));
}

// The record number and group come from the link itself, either from NextNumber or from a list
// being replaced.
void InsertLink(TDBControl& db, const FavouriteOwner& owner, const TFavouriteLink& link) {
  db.SetSQL("insert into tblFavouriteLink ");
  db.AddSQL("(No,RefNo,GrpNo,PrjPNo,PrjNo,TaskNo,Name,LinkType");
  db.AddSQL(",Hierarchy,Hierarchy_Nos,CheckNew,CheckSub,Filter,IsPublic)");
  db.AddSQL("values ");
  db.AddSQL("(:NO,:REFNO,:GRPNO,:PRJPNO,:PRJNO,:TASKNO,:NAME,:LINKTYPE");
  db.AddSQL(",:HIERARCHY,:HIERARCHY_NOS,:CHKNEW,:CHKSUB,:FILTER,:ISPUB)");
  db.SetParam("NO", link.No);
  db.SetParam("GRPNO", link.GrpNo);
  BindOwner(db, owner);
  BindLinkFields(db, link);
  db.ExecSQL();
}

void InsertGroup(TDBControl& db, const FavouriteOwner& owner, const TFavouriteGroup& group) {
  db.SetSQL("insert into tblFavouriteGroup (No, RefNo, Name, IsPublic) values (:NO, :REFNO, :NAME, :ISPUB)");
  db.SetParam("NO", group.No);
  db.SetParam("NAME", group.Name);
  BindOwner(db, owner);
  db.ExecSQL();
}

void ClearOwner(TDBControl& db, const FavouriteOwner& owner) {
  for (const char* table : {"tblFavouriteGroup", "tblFavouriteLink"}) {
    db.SetSQL(std::string("delete from ") + table + " where RefNo=:REFNO and IsPublic=:ISPUB");
    BindOwner(db, owner);
    db.ExecSQL();
  }
}

// Returns Max(No)+1 over the owner's rows, or 1 when the owner has none. It selects "for update",
// and each caller runs it inside the transaction that inserts the number.
int32_t NextNumber(TDBControl& db, const char* table, const FavouriteOwner& owner) {
  db.SetSQL(std::string("select Max(No) from ") + table +
            " where RefNo=:REFNO and IsPublic=:ISPUB for update");
  BindOwner(db, owner);
  return static_cast<int32_t>(db.ReadInt64().value_or(0) + 1);
}

}  // namespace

std::vector<TFavouriteGroup> ReadFavouriteGroups(TDBControl& db, const FavouriteOwner& owner) {
  db.SetSQL("select No, Name from tblFavouriteGroup where RefNo=:REFNO and IsPublic=:ISPUB order by No");
  BindOwner(db, owner);
  std::vector<TFavouriteGroup> groups;
  db.ForEachRow([&groups](const DbRow& row) { groups.push_back({row[0].AsInteger(), row[1].AsString()}); });
  return groups;
}

std::vector<TFavouriteLink> ReadFavouriteLinks(TDBControl& db, const FavouriteOwner& owner) {
  db.SetSQL("select No,GrpNo,PrjPNo,PrjNo,TaskNo,Name,LinkType");
  db.AddSQL(",Hierarchy,Hierarchy_Nos,CheckNew,CheckSub,Filter");
  db.AddSQL("from tblFavouriteLink where (RefNo=:REFNO and IsPublic=:ISPUB)");
  db.AddSQL("order by GrpNo, No");
  BindOwner(db, owner);
  std::vector<TFavouriteLink> links;
  db.ForEachRow([&links](const DbRow& row) {
    TFavouriteLink link;
    link.No = row[0].AsInteger();
    link.GrpNo = row[1].AsInteger();
    link.PrjPNo = row[2].AsInteger();
    link.PrjNo = row[3].AsInteger();
    link.TaskNo = row[4].AsInteger();
    link.Name = row[5].AsString();
    link.LinkType = static_cast<uint8_t>(row[6].AsInteger());
    link.Hierarchy = row[7].AsString();
    link.Hierarchy_Nos = row[8].AsString();
    // The flags read back as true only for the text "T".
    link.CheckNew = row[9].AsString() == "T";
    link.CheckSub = row[10].AsString() == "T";
    link.Filter = SplitFilter(row[11].AsString());
    links.push_back(std::move(link));
  });
  return links;
}

int32_t AddFavouriteGroup(TDBControl& db, const FavouriteOwner& owner, const std::string& name) {
  return RunTransaction(db, [&]() -> int32_t {
    const int32_t no = NextNumber(db, "tblFavouriteGroup", owner);
    InsertGroup(db, owner, {no, name});
    return no;
  });
}

void RenameFavouriteGroup(TDBControl& db, const FavouriteOwner& owner, const TFavouriteGroup& group) {
  db.SetSQL("update tblFavouriteGroup set Name =:NAME where RefNo=:REFNO and IsPublic=:ISPUB and No=:NO");
  db.SetParam("NAME", group.Name);
  db.SetParam("NO", group.No);
  BindOwner(db, owner);
  db.ExecSQL();
}

// The group's links are counted "for update" in the same transaction as the delete. When any link
// remains, it returns false before Commit and deletes nothing.
bool DeleteFavouriteGroup(TDBControl& db, const FavouriteOwner& owner, int32_t no) {
  DbTransaction tx(db);
  db.SetSQL("select count(*) from tblFavouriteLink where RefNo=:REFNO and IsPublic=:ISPUB and GrpNo=:NO");
  db.AddSQL("for update");
  db.SetParam("NO", no);
  BindOwner(db, owner);
  if (db.ReadInt64().value_or(0) > 0) return false;
  db.SetSQL("delete from tblFavouriteGroup where RefNo=:REFNO and IsPublic=:ISPUB and No=:NO");
  db.SetParam("NO", no);
  BindOwner(db, owner);
  db.ExecSQL();
  tx.Commit();
  return true;
}

int32_t AddFavouriteLink(TDBControl& db, const FavouriteOwner& owner, const TFavouriteLink& link) {
  return RunTransaction(db, [&]() -> int32_t {
    TFavouriteLink stored = link;
    stored.No = NextNumber(db, "tblFavouriteLink", owner);
    InsertLink(db, owner, stored);
    return stored.No;
  });
}

void ChangeFavouriteLink(TDBControl& db, const FavouriteOwner& owner, const TFavouriteLink& link) {
  db.SetSQL("update tblFavouriteLink set");
  db.AddSQL("PrjPNo=:PRJPNO,PrjNo=:PRJNO,TaskNo=:TASKNO,Name=:NAME,LinkType=:LINKTYPE,");
  db.AddSQL("Hierarchy=:HIERARCHY,Hierarchy_Nos=:HIERARCHY_NOS,");
  db.AddSQL("CheckNew=:CHKNEW,CheckSub=:CHKSUB,Filter=:FILTER");
  db.AddSQL("where RefNo=:REFNO and IsPublic=:ISPUB and No=:NO");
  BindLinkFields(db, link);
  BindOwner(db, owner);
  db.SetParam("NO", link.No);
  db.ExecSQL();
}

void DeleteFavouriteLinks(TDBControl& db, const FavouriteOwner& owner, const std::vector<int32_t>& links) {
  DbTransaction tx(db);
  // Each number gets its own delete; a number the owner does not have deletes nothing.
  for (const int32_t no : links) {
    db.SetSQL("delete from tblFavouriteLink where RefNo=:REFNO and IsPublic=:ISPUB and No=:NO");
    BindOwner(db, owner);
    db.SetParam("NO", no);
    db.ExecSQL();
  }
  tx.Commit();
}

// Everything the owner has is deleted first, then the given groups and links are inserted with
// their numbers unchanged, so the caller supplies matching numbers, as FavouritesToLoad produces.
void ReplaceFavourites(TDBControl& db, const FavouriteOwner& owner,
                       const std::vector<TFavouriteGroup>& groups, const std::vector<TFavouriteLink>& links) {
  DbTransaction tx(db);
  ClearOwner(db, owner);
  for (const TFavouriteGroup& group : groups) InsertGroup(db, owner, group);
  for (const TFavouriteLink& link : links) InsertLink(db, owner, link);
  tx.Commit();
}

std::vector<FavouritePreset> ReadPresets(TDBControl& db) {
  db.SetSQL("select No,Name from tblFavouritePreset order by No");
  std::vector<FavouritePreset> presets;
  db.ForEachRow([&presets](const DbRow& row) { presets.push_back({row[0].AsInteger(), row[1].AsString()}); });
  return presets;
}

// Preset numbers come from Max(No)+1 over the whole table, or 1 when it is empty.
int32_t AddPreset(TDBControl& db, const std::string& name) {
  return RunTransaction(db, [&]() -> int32_t {
    db.SetSQL("select Max(No) from tblFavouritePreset for update");
    const auto no = static_cast<int32_t>(db.ReadInt64().value_or(0) + 1);
    db.SetSQL("insert into tblFavouritePreset (No,Name) values (:NO,:NAME)");
    db.SetParam("NO", no);
    db.SetParam("NAME", name);
    db.ExecSQL();
    return no;
  });
}

void RenamePreset(TDBControl& db, const FavouritePreset& preset) {
  db.SetSQL("update tblFavouritePreset set Name =:Name where No=:NO");
  db.SetParam("NAME", preset.Name);
  db.SetParam("NO", preset.No);
  db.ExecSQL();
}

// Users pointing at the preset are first reset to 0 (none), then its public favourites and finally
// its row are deleted, all in one transaction.
void DeletePreset(TDBControl& db, int32_t preset) {
  DbTransaction tx(db);
  db.SetSQL("update tblUser set FavouritePresetNo=0 where FavouritePresetNo=:NO");
  db.SetParam("NO", preset);
  db.ExecSQL();
  ClearOwner(db, {preset, true});
  db.SetSQL("delete from tblFavouritePreset where No=:NO");
  db.SetParam("NO", preset);
  db.ExecSQL();
  tx.Commit();
}

int32_t ReadUserPreset(TDBControl& db, int32_t user) {
  db.SetSQL("select FavouritePresetNo from tblUser where No=:USERNO");
  db.SetParam("USERNO", user);
  // When no value is read, the result is 0.
  return static_cast<int32_t>(db.ReadInt64().value_or(0));
}

void SetUserPreset(TDBControl& db, int32_t user, int32_t preset) {
  db.SetSQL("update tblUser set FavouritePresetNo=:PRESETNO where No=:USERNO");
  db.SetParam("PRESETNO", preset);
  db.SetParam("USERNO", user);
  db.ExecSQL();
}

// Take container 34, project -1 and main project 12: the project is looked up as the one holding
// task 34 within main project 12. If no row is found, project stays -1 and the result is nullopt.
// A negative container gives nullopt at once.
std::optional<ResolvedContainer> ResolveContainerLink(TDBControl& db, int32_t main_project, int32_t project,
                                                      int32_t container) {
  if (container < 0) return std::nullopt;
  if (project == -1) {
    db.SetSQL("Select p.No from tblProject as p join tblTask as t on p.No = t.PrjNo");
    db.AddSQL("where p.PNo=:MAINPRJNO and t.No=:TASKNO");
    db.SetParam("MAINPRJNO", main_project);
    db.SetParam("TASKNO", container);
    db.ForEachRow([&project](const DbRow& row) { project = row[0].AsInteger(); });
    // A looked-up project of 0 is rejected as well.
    if (project <= 0) return std::nullopt;
  }
  if (project < 0) return std::nullopt;
  // A project named explicitly must belong to the main project's group (the
  // coordination project 0 may have no row of its own).
  const std::optional<int32_t> group = ReadProjectGroup(db, project);
  // When the project has a group row, that group must equal main_project; without a row, only
  // project 0 under main project 0 passes.
  if (group ? *group != main_project : !(project == 0 && main_project == 0)) return std::nullopt;

  TTaskAddrProc addresses;
  const auto address = addresses.Address(db, ContainerRef{main_project, project, container});
  // An address with an empty name counts as unresolved.
  if (!address || address->name.empty()) return std::nullopt;
  return ResolvedContainer{main_project, project, container, address->address, address->addr_nos};
}

}  // namespace ksl
