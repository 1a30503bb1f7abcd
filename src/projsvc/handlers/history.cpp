// Changes of container properties (rename, bulk owner, colour, icon and coordinator changes, several fields
// at once), the change log and history.
#include "store/history.h"

#include <optional>
#include <string>
#include <vector>

#include "projsvc/handlers/common.h"
#include "projsvc/handlers/handlers.h"
#include "records/history.h"
#include "records/task.h"
#include "shared/log.h"
#include "store/container_changes.h"
#include "store/containers.h"
#include "store/favourites.h"
#include "store/store.h"

namespace ksl {
namespace {

// Formats, for example, project 5 and container 12 as "Prj:5, Task:12". The group is not included.
std::string PrjTask(const ContainerRef& ref) {
  return "Prj:" + std::to_string(ref.project) + ", Task:" + std::to_string(ref.container);
}

// The container's address as the database has it; refuses a container
// without a row. The change log, history and path rewrites take names,
// owners and paths from here, never from the client's copies.
ContainerAddress AddressOf(TDBControl& db, TTaskAddrProc& addresses, const ContainerRef& ref) {
  // `addresses` is passed in so that, inside ChangeEach, every step of one change uses the same
  // TTaskAddrProc.
  std::optional<ContainerAddress> address = addresses.Address(db, ref);
  if (!address) Refuse("Refused: container " + ToString(ref) + " does not exist");
  return *address;
}

// Pairs the names path with the numbers path of the same container.
TreePlace PlaceOf(const ContainerAddress& address) { return {address.address, address.addr_nos}; }

// The owner's id is left empty; only the number and the group flag are taken from the address.
Owner OwnerOf(const ContainerAddress& address) { return {address.owner_no, "", address.group_owner}; }

// The requester's change of the container at `date`, its change-log row
// naming it as `address` at `place` with `owner`.
ContainerChange ChangeBy(ProjRequest& r, const ContainerRef& ref, DateTime date,
                         const ContainerAddress& address, const TreePlace& place, const Owner& owner) {
  ContainerChange change;
  change.ref = ref;
  change.date = date;
  // The user fields always come from the request, so every change row names the requester.
  change.user_no = r.UserNo();
  change.user_id = r.UserID();
  change.as = ChangedAs{address.name, place, owner};
  return change;
}

// The stored paths at and below a container whose place changed: its
// change-log row is written apart, its own favourite links follow too.
void RewritePlacesBelow(TDBControl& db, const ContainerRef& ref, const TreePlace& old_place,
                        const TreePlace& new_place) {
  // An unchanged place, for example a rename to the same name, rewrites nothing.
  if (old_place.address == new_place.address && old_place.addr_nos == new_place.addr_nos) return;
  PlaceChange change;
  change.from = ref;
  change.to = ref;
  change.old_place = old_place;
  change.new_place = new_place;
  // The container's own change-log row is skipped because ContainerChanged writes it. For
  // favourites the flag is cleared, so the container's own links move as well.
  change.skip_self = true;
  MoveChangeLogAddresses(db, change);
  change.skip_self = false;
  MoveFavouriteAddresses(db, change);
}

// A container of the coordination project that gets another owner leaves
// its place for the top level; any other keeps its place.
TreePlace PlaceAfterOwnerChange(StoreTx& tx, const ContainerRef& ref, const ContainerAddress& address) {
  // Only non-project containers of project 0 are detached. DetachContainer returns their new
  // place.
  if (ref.project == 0 && !ref.IsProject()) return DetachContainer(tx, ref, address);
  return PlaceOf(address);
}

// An entry of MULTI_TASK_ICON.
struct IconEntry {
  ContainerRef ref;
  // Passed to UpdateInfoFields for this entry only.
  bool with_formula = false;
};

// These overloads let ChangeEach take a list of plain references or a list of icon entries.
const ContainerRef& RefOf(const ContainerRef& ref) { return ref; }
const ContainerRef& RefOf(const IconEntry& entry) { return entry.ref; }

// Runs the step for every entry of a bulk request in one change: all or
// nothing, except that an entry whose container another user deleted
// meanwhile is skipped (ReportSkipped). A failure other than a refusal
// answers 255 with `what` + " - SQL Fail - Prj:%d, Task:%d" of the entry it
// reached. Returns false then.
template <typename Entry, typename Step>
bool ChangeEach(ProjRequest& r, const std::vector<Entry>& entries, const char* what, Step step) {
  ContainerRef current;
  std::vector<ContainerRef> skipped;
  const auto message = [&] { return std::string(what) + " - SQL Fail - " + PrjTask(current); };
  const bool done = RunReported(r, message, [&] {
    r.store.Change([&](StoreTx& tx) {
      // Cleared at the start of every run of the change lambda, so `skipped` holds only what the
      // last run skipped.
      skipped.clear();
      // One address lookup object per change, shared by every step.
      TTaskAddrProc addresses;
      for (const Entry& entry : entries) {
        current = RefOf(entry);
        // A container that is gone is skipped and listed, not treated as a failure.
        if (!LockExisting(tx, current)) {
          skipped.push_back(current);
          continue;
        }
        step(tx, addresses, entry);
      }
    });
  });
  // Skipped containers are reported only when the change succeeded.
  if (done) ReportSkipped(r, what, skipped);
  return done;
}

}  // namespace

// Renames one container, writes its change-log and history row and rewrites the stored paths below
// it. It replies with "NOW" or, if the container is gone, with kResultItemMissing.
void SubPrjTaskRename(ProjRequest& r) {
  TStreamData& in = r.Params();
  const int32_t project = in.ReadInteger("PRJ_NO", -1);
  const int32_t group = in.ReadInteger("PRJ_PNO", -1);
  const int32_t task = in.ReadInteger("TASK_NO", -1);
  // The owner number and group flag are read and dropped; OwnerOf supplies the stored owner.
  in.ReadInteger("OWNERNO");
  in.ReadBoolean("GRPOWNER");
  in.ReadShortString("OLDNAME");  // the old place comes from the database
  const std::string new_name = in.ReadShortString("NEWNAME");
  const ContainerRef ref = ResolveContainer(r, project, group, task);
  CheckTextSize(new_name, kNameColumnSize, "NEWNAME");

  // One time serves the rename, the change row and the "NOW" reply.
  const DateTime now = ChangeTimeNow();
  bool found = true;
  const auto message = [&] {
    return "CMD_PRJ_RenameTask - SQL Fail - Prj:" + std::to_string(project) +
           ", Parent Prj:" + std::to_string(group) + ", Task:" + std::to_string(task) +
           ", New Name:" + new_name;
  };
  if (!RunReported(r, message, [&] {
        r.store.Change([&](StoreTx& tx) {
          TDBControl& db = tx.Db();
          // Projects themselves are not locked. A missing container row sets `found` and returns
          // without changes, and the reply after the change is kResultItemMissing.
          if (!ref.IsProject() && !LockContainerRow(tx, ref)) {
            found = false;
            return;
          }
          TTaskAddrProc addresses;
          const ContainerAddress address = AddressOf(db, addresses, ref);
          const TreePlace old_place = PlaceOf(address);
          // The parent path plus the new name and a backslash, for example parent "A\B\" and name
          // "C" give "A\B\C\". The numbers path stays the same.
          TreePlace new_place{address.parent_address + new_name + "\\", address.addr_nos};
          RenameContainer(db, ref, new_name, now);
          // A copy carrying the new name, so the change row names the container as renamed while
          // keeping its owner.
          ContainerAddress renamed = address;
          renamed.name = new_name;
          ContainerChange change = ChangeBy(r, ref, now, renamed, new_place, OwnerOf(address));
          change.history = "Name : " + new_name;
          ContainerChanged(tx, change);
          RewritePlacesBelow(db, ref, old_place, new_place);
        });
      })) {
    // RunReported has already answered the failure.
    return;
  }
  if (!found) {
    r.reply.Fail(kResultItemMissing);
    return;
  }
  r.reply.Params().WriteDateTime("NOW", now);
  r.reply.Reply();
}

// Gives every selected container the same owner and removes its queue orders. A container of
// project 0 is also detached to the top level.
void SubPrjMultiTaskOwner(ProjRequest& r) {
  TStreamData& in = r.Params();
  Owner owner;
  owner.id = in.ReadShortString("OWNERID");
  owner.no = in.ReadInteger("OWNERNO");
  owner.group = in.ReadBoolean("GROUPOWNER");
  // Each entry occupies at least its selection boolean, which bounds the count.
  const int32_t count = ReadCount(in, "CNT", kUnkeyedBooleanBytes);
  std::vector<ContainerRef> items;
  for (int32_t i = 0; i < count && !in.AtEnd(); ++i) {
    // An unselected entry carries only the boolean and is not added.
    if (!in.ReadBoolean()) continue;
    const int32_t group = in.ReadInteger();
    const int32_t project = in.ReadInteger();
    const int32_t container = in.ReadInteger();
    in.ReadShortString();  // the name comes from the database
    items.push_back({group, project, container});
  }
  // Every container is resolved before the change, so a refusal leaves nothing changed.
  for (ContainerRef& item : items) item = ResolveContainer(r, item.project, item.group, item.container);
  CheckTextSize(owner.id, kIdColumnSize, "OWNERID");

  if (!ChangeEach(r, items, "CMD_PRJ_ChangeTaskOwner",
                  [&](StoreTx& tx, TTaskAddrProc& addresses, const ContainerRef& item) {
                    TDBControl& db = tx.Db();
                    // Each container gets its own change time, taken inside the step.
                    const DateTime now = ChangeTimeNow();
                    const ContainerAddress address = AddressOf(db, addresses, item);
                    // The place is computed before UpdateOwner, and the detached place becomes the
                    // change row's place.
                    const TreePlace place = PlaceAfterOwnerChange(tx, item, address);
                    UpdateOwner(db, item, owner, now);
                    DeleteQueueOrders(db, item);
                    ContainerChange change = ChangeBy(r, item, now, address, place, owner);
                    change.history = "Owner : " + owner.id;
                    ContainerChanged(tx, change);
                  })) {
    return;
  }
  r.reply.Reply();
}

void SubPrjMultiTaskCoordinator(ProjRequest& r) {
  TStreamData& in = r.Params();
  Owner coordinator;
  coordinator.id = in.ReadShortString("COORDINATORID");
  coordinator.no = in.ReadInteger("COORDINATORNO");
  const int32_t count = ReadCount(in, "CNT", kUnkeyedBooleanBytes);
  std::vector<ContainerRef> items;
  for (int32_t i = 0; i < count && !in.AtEnd(); ++i) {
    if (!in.ReadBoolean()) continue;
    // The sent group is dropped; CheckProject supplies it below.
    in.ReadInteger();
    const int32_t project = in.ReadInteger();
    const int32_t container = in.ReadInteger();
    in.ReadInteger();  // owner, name and paths come from the database
    in.ReadBoolean();
    // A flagged entry carries one short and two long strings, which are read only to skip them.
    if (in.ReadBoolean()) {
      in.ReadShortString();
      in.ReadLongString();
      in.ReadLongString();
    }
    items.push_back({0, project, container});
  }
  for (ContainerRef& item : items) {
    CheckContainerNo(item.container, "container");
    item.group = CheckProject(r, item.project, "project");
  }
  CheckTextSize(coordinator.id, kIdColumnSize, "COORDINATORID");

  if (!ChangeEach(r, items, "CMD_PRJ_ChangeTaskCoordinator",
                  [&](StoreTx& tx, TTaskAddrProc& addresses, const ContainerRef& item) {
                    TDBControl& db = tx.Db();
                    const DateTime now = ChangeTimeNow();
                    const ContainerAddress address = AddressOf(db, addresses, item);
                    UpdateCoordinator(db, item, coordinator, now);
                    ContainerChange change =
                        ChangeBy(r, item, now, address, PlaceOf(address), OwnerOf(address));
                    change.history = "Coordinator : " + coordinator.id;
                    ContainerChanged(tx, change);
                  })) {
    return;
  }
  r.reply.Reply();
}

void SubPrjMultiTaskColor(ProjRequest& r) {
  TStreamData& in = r.Params();
  Colors colors;
  colors.font = in.ReadInteger("COLOR");
  colors.background = in.ReadInteger("BGCOLOR");
  const std::vector<ContainerRef> items = ReadContainerPairs(in, "CNT");
  if (!ChangeEach(r, items, "CMD_PRJ_ModifyTaskColors",
                  [&](StoreTx& tx, TTaskAddrProc&, const ContainerRef& item) {
                    // Only the colours change. ContainerChanged is not called, so no change-log or
                    // history row is written.
                    UpdateColors(tx.Db(), item, colors);
                  })) {
    return;
  }
  r.reply.Reply();
}

void SubPrjMultiTaskIcon(ProjRequest& r) {
  TStreamData& in = r.Params();
  TTaskInfoData values;
  values.ClassID = in.ReadShortString("CLASSID");
  const int32_t status = in.ReadInteger("STATUS");
  const int32_t support = in.ReadInteger("SUPPORT");
  values.VirtualIcon = in.ReadBoolean("VIRTUAL");
  const bool type_changed = in.ReadBoolean("I1");
  const bool status_changed = in.ReadBoolean("I2");
  const bool support_changed = in.ReadBoolean("I3");
  const bool virtual_changed = in.ReadBoolean("I4");
  // "CHANGED" decides whether entries may carry the extra block, whether the log date is set and
  // whether the change is announced.
  const bool changed = in.ReadBoolean("CHANGED");
  const int32_t count = ReadCount(in, "CNT", kUnkeyedIntegerBytes);
  std::vector<IconEntry> entries;
  for (int32_t i = 0; i < count && !in.AtEnd(); ++i) {
    IconEntry entry;
    in.ReadInteger();
    entry.ref.project = in.ReadInteger();
    entry.ref.container = in.ReadInteger();
    entry.with_formula = in.ReadBoolean();
    // The extra block follows only when "CHANGED" is set and the entry's own flag is true.
    if (changed && in.ReadBoolean()) {
      in.ReadInteger();  // owner, name and paths come from the database
      in.ReadBoolean();
      in.ReadShortString();
      in.ReadLongString();
      in.ReadLongString();
    }
    entries.push_back(entry);
  }
  // The range check comes after the whole stream is read and before the casts below, so the cast
  // to uint8_t never truncates.
  if (status < 0 || status > 255 || support < 0 || support > 255) {
    Refuse("Refused: an icon number outside 0..255");
  }
  for (IconEntry& entry : entries) {
    CheckContainerNo(entry.ref.container, "container");
    entry.ref.group = CheckProject(r, entry.ref.project, "project");
  }
  values.StatusIcon = static_cast<uint8_t>(status);
  values.SupportIcon = static_cast<uint8_t>(support);
  // UseClassID is set when either the type or the status changed.
  values.UseClassID = type_changed || status_changed;
  InfoFields fields;
  fields.fields[kChangeClassID] = type_changed;
  fields.fields[kChangeStatusIcon] = status_changed;
  fields.fields[kChangeSupportIcon] = support_changed;
  fields.fields[kChangeVirtualIcon] = virtual_changed;
  fields.set_log_date = changed;

  // One time for all entries, the same one sent back as "NOW".
  const DateTime now = ChangeTimeNow();
  values.LogDate = now;
  if (!ChangeEach(r, entries, "CMD_PRJ_ChangeTaskIcons",
                  [&](StoreTx& tx, TTaskAddrProc& addresses, const IconEntry& entry) {
                    TDBControl& db = tx.Db();
                    const ContainerAddress address = AddressOf(db, addresses, entry.ref);
                    // A per-entry copy of the shared flags, differing only in `with_formula`.
                    InfoFields these = fields;
                    these.with_formula = entry.with_formula;
                    UpdateInfoFields(db, entry.ref, values, these);
                    ContainerChange change =
                        ChangeBy(r, entry.ref, now, address, PlaceOf(address), OwnerOf(address));
                    // The history lines come from the request's flags and values, so they are the
                    // same for every entry.
                    change.history = HistoryLines(fields.fields, values);
                    change.announce = changed;
                    ContainerChanged(tx, change);
                  })) {
    return;
  }
  r.reply.Params().WriteDateTime("NOW", now);
  r.reply.Reply();
}

// Applies one set of container fields to many containers in one change. Name and owner are handled
// per entry, which may detach the container, rewrite paths below it and remove queue orders.
void SubPrjModMultiTasks(ProjRequest& r) {
  TStreamData& in = r.Params();
  ChangeSet requested;
  // One unkeyed boolean per ChangeSet bit, read in bit order at the head of the stream.
  for (size_t bit = 0; bit < requested.size(); ++bit) requested[bit] = in.ReadBoolean();
  TStreamData info;
  in.ReadStream("INFO", info);
  TTaskInfoData values;
  values.ReadFromStream(info);
  // Each entry occupies at least three integers, which bounds the count.
  const int32_t count = ReadCount(in, "CNT", 3 * kUnkeyedIntegerBytes);
  struct Entry {
    ContainerRef ref;
    bool with_formula = false;
    bool name_given = false;
    bool changed = false;
    bool owner_changed = false;
  };
  std::vector<Entry> entries;
  for (int32_t i = 0; i < count && !in.AtEnd(); ++i) {
    Entry entry;
    entry.ref.project = in.ReadInteger();
    entry.ref.group = in.ReadInteger();
    entry.ref.container = in.ReadInteger();
    in.ReadInteger();  // the current owner comes from the database
    in.ReadBoolean();
    entry.with_formula = in.ReadBoolean();
    entry.name_given = in.ReadBoolean();
    // `spare` only counts toward `changed`.
    const bool spare = in.ReadBoolean();
    entry.owner_changed = in.ReadBoolean();
    if (entry.name_given) in.ReadShortString();  // and so does the current name
    // An entry with none of these three flags still gets its info fields updated, but it is not
    // announced and its place stays as stored.
    entry.changed = entry.name_given || spare || entry.owner_changed;
    entries.push_back(entry);
  }
  for (Entry& entry : entries) {
    entry.ref = ResolveContainer(r, entry.ref.project, entry.ref.group, entry.ref.container);
  }
  CheckContainerTexts(values);

  const DateTime now = ChangeTimeNow();
  values.LogDate = now;
  std::vector<ContainerRef> skipped;
  r.store.Change([&](StoreTx& tx) {
    TDBControl& db = tx.Db();
    TTaskAddrProc addresses;
    skipped.clear();
    for (const Entry& entry : entries) {
      if (!LockExisting(tx, entry.ref)) {
        skipped.push_back(entry.ref);
        continue;
      }
      ChangeSet fields = requested;
      // Name and owner are cleared from the requested bits and set again only for an entry that
      // gives a name or really changes its owner.
      fields.reset(kChangeName);
      fields.reset(kChangeOwner);
      const ContainerAddress address = AddressOf(db, addresses, entry.ref);
      ContainerChange change = ChangeBy(r, entry.ref, now, address, PlaceOf(address), OwnerOf(address));
      change.announce = entry.changed;
      if (entry.changed) {
        TreePlace old_place = PlaceOf(address);
        // The owner changes only if the number or the group flag differs from the stored ones.
        // With the same number and flag, the queue orders and the place are kept.
        const bool new_owner = entry.owner_changed && (values.OwnerNo != address.owner_no ||
                                                       values.IsGroupOwner != address.group_owner);
        if (new_owner) {
          change.as->owner = {values.OwnerNo, values.OwnerID, values.IsGroupOwner};
          DeleteQueueOrders(db, entry.ref);
          fields.set(kChangeOwner);
          // For a detached container the name rewrite below starts from the new place.
          old_place = PlaceAfterOwnerChange(tx, entry.ref, address);
        }
        TreePlace new_place = old_place;
        if (entry.name_given) {
          fields.set(kChangeName);
          change.as->name = values.Name;
          // The name is the last segment of the names path.
          new_place.address =
              old_place.address.substr(0, old_place.address.size() - address.name.size() - 1) + values.Name +
              "\\";
        }
        change.as->place = new_place;
        // Rewrites from the old stored place to the final place, which can include both the detach
        // and the rename.
        RewritePlacesBelow(db, entry.ref, old_place, new_place);
      }
      // The fields are, in order, the changed bits, this entry's formula flag and whether the log
      // date is set.
      UpdateInfoFields(db, entry.ref, values, {fields, entry.with_formula, entry.changed});
      change.history = HistoryLines(fields, values);
      ContainerChanged(tx, change);
    }
  });
  // Containers deleted meanwhile are reported after the change.
  ReportSkipped(r, "CMD_PRJ_ModifyMultiTasks", skipped);
  r.reply.Params().WriteDateTime("NOW", now);
  r.reply.Reply();
}

void SubPrjClearChanges(ProjRequest& r) {
  TStreamData& in = r.Params();
  const std::vector<ContainerRef> items = ReadContainerPairs(in, "COUNT");
  r.store.Change([&](StoreTx& tx) {
    // All listed change-log rows are deleted in one change.
    for (const ContainerRef& item : items) DeleteChangeLogRow(tx.Db(), item);
  });
}

void SubPrjLoadTaskHistory(ProjRequest& r) {
  TStreamData& in = r.Params();
  const int32_t project = in.ReadInteger("PRJNO", -1);
  const int32_t task = CheckContainerNo(in.ReadInteger("TASKNO", -1), "TASKNO");
  // The group comes from CheckProject, not from the request.
  const int32_t group = CheckProject(r, project, "PRJNO");
  const std::vector<TTaskHistoryLog> entries = r.store.Read([&](TDBControl& db) {
    return ReadHistory(db, {group, project, task});
  });
  TStreamData& out = r.reply.Params();
  // An integer count, then one history row per entry.
  out.WriteInteger("CNT", static_cast<int32_t>(entries.size()));
  for (const TTaskHistoryLog& entry : entries) entry.WriteToStream(out);
  r.reply.Reply();
}

void SubPrjDelTaskHistory(ProjRequest& r) {
  TStreamData& in = r.Params();
  const int32_t project = in.ReadInteger("PRJNO", -1);
  const int32_t task = CheckContainerNo(in.ReadInteger("TASKNO", -1), "TASKNO");
  // With "ALL" set, no list of history numbers is read.
  const bool all = in.ReadBoolean("ALL");
  std::vector<int32_t> numbers;
  if (!all) {
    const int32_t count = ReadCount(in, "CNT", kUnkeyedIntegerBytes);
    for (int32_t i = 0; i < count && !in.AtEnd(); ++i)
      numbers.push_back(CheckItemNo(in.ReadInteger(), "history"));
  }
  const ContainerRef ref{CheckProject(r, project, "PRJNO"), project, task};
  r.store.Change([&](StoreTx& tx) {
    // "ALL" deletes every history entry of the container; otherwise only the listed numbers are
    // deleted, in one change.
    if (all) {
      DeleteHistory(tx.Db(), ref);
    } else {
      for (const int32_t no : numbers) DeleteHistoryEntry(tx.Db(), ref, no);
    }
  });
  r.reply.Reply();
}

}  // namespace ksl
