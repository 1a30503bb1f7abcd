/*
 * Reads and writes a user's contact groups, contacts, pending contact requests and coordinators on
 * the caller's TDBControl connection with named parameters. Each function builds its statement
 * with SetSQL and AddSQL, binds parameters and runs it. Changes touching several rows run inside
 * DbTransaction or RunTransaction and reach Commit only after every statement has run, and new
 * group and contact numbers come from the current maximum read with for update inside that
 * transaction.
 */
#include "console/core/contacts_store.h"

#include "db/dbcontrol.h"

namespace ksl {

namespace {

void InsertContact(TDBControl& db, const ContactOwner& owner, const ContactRow& contact) {
  // BuddyNo comes from the caller; the owner's number and ID are stored on every row next to the
  // contact's.
  db.SetSQL("insert into tblBuddyUser (BuddyNo,UserNo, UserID, RefNo, RefID, GrpNo, Status)");
  db.AddSQL("values (:BUDDYNO, :USERNO, :USERID, :REFNO, :REFID, :GRPNO, :STATUS)");
  db.SetParam("BUDDYNO", contact.BuddyNo);
  db.SetParam("USERNO", owner.No);
  db.SetParam("USERID", owner.ID);
  db.SetParam("REFNO", contact.RefNo);
  db.SetParam("REFID", contact.RefID);
  db.SetParam("GRPNO", contact.GrpNo);
  db.SetParam("STATUS", static_cast<int32_t>(contact.Status));
  db.ExecSQL();
}

void InsertGroup(TDBControl& db, int32_t owner, const ContactGroupRow& group) {
  db.SetSQL("insert into tblBuddyGroup (UserNo, GrpNo, GrpName) values (:USERNO,:GRPNO, :GRPNAME)");
  db.SetParam("USERNO", owner);
  db.SetParam("GRPNO", group.GrpNo);
  db.SetParam("GRPNAME", group.GrpName);
  db.ExecSQL();
}

// The WAITING guard changes only rows still in the requested state, so a request already decided
// stays as it is.
void SetRequestStatus(TDBControl& db, const ContactRequest& request, int32_t status) {
  db.SetSQL("update tblBuddyUser set Status=:STATUS");
  db.AddSQL("where UserNo=:USERNO and BuddyNo=:BUDDYNO and Status=:WAITING");
  db.SetParam("STATUS", status);
  db.SetParam("USERNO", request.UserNo);
  db.SetParam("BUDDYNO", request.BuddyNo);
  db.SetParam("WAITING", static_cast<int32_t>(kContactRequested));
  db.ExecSQL();
}

}  // namespace

std::vector<ContactGroupRow> ReadContactGroups(TDBControl& db, int32_t owner) {
  // Groups come back ordered by number.
  db.SetSQL("select GrpNo,GrpName from tblBuddyGroup where UserNo = :USERNO order by GrpNo");
  db.SetParam("USERNO", owner);
  std::vector<ContactGroupRow> groups;
  db.ForEachRow([&groups](const DbRow& row) { groups.push_back({row[0].AsInteger(), row[1].AsString()}); });
  return groups;
}

std::vector<ContactRow> ReadContacts(TDBControl& db, int32_t owner) {
  db.SetSQL("select BuddyNo,RefNo,RefID,GrpNo,Status from tblBuddyUser where UserNo = :USERNO");
  // Ordered by group and then contact number, so the contacts of one group arrive together.
  db.AddSQL("order by GrpNo, BuddyNo");
  db.SetParam("USERNO", owner);
  std::vector<ContactRow> contacts;
  db.ForEachRow([&contacts](const DbRow& row) {
    contacts.push_back({row[0].AsInteger(), row[1].AsInteger(), row[2].AsString(), row[3].AsInteger(),
                        static_cast<uint8_t>(row[4].AsInteger())});
  });
  return contacts;
}

int32_t AddContactGroup(TDBControl& db, int32_t owner, const std::string& name) {
  return RunTransaction(db, [&]() -> int32_t {
    // for update locks the rows it reads until the transaction ends; a user with no groups gets
    // NULL, read as 0, so the first group is 1, and with groups up to 4 the new one is 5.
    db.SetSQL("select Max(GrpNo) from tblBuddyGroup where UserNo=:USERNO for update");
    db.SetParam("USERNO", owner);
    const auto no = static_cast<int32_t>(db.ReadInt64().value_or(0) + 1);
    InsertGroup(db, owner, {no, name});
    return no;
  });
}

void RenameContactGroup(TDBControl& db, int32_t owner, const ContactGroupRow& group) {
  db.SetSQL("update tblBuddyGroup set GrpName =:GRPNAME where UserNo=:USERNO and GrpNo=:GRPNO");
  db.SetParam("GRPNAME", group.GrpName);
  db.SetParam("USERNO", owner);
  db.SetParam("GRPNO", group.GrpNo);
  db.ExecSQL();
}

// Takes contacts by value so the numbered copy can be returned; any BuddyNo in the input is
// overwritten.
std::vector<ContactRow> AddContacts(TDBControl& db, const ContactOwner& owner,
                                    std::vector<ContactRow> contacts) {
  return RunTransaction(db, [&]() -> std::vector<ContactRow> {
    db.SetSQL("select Max(BuddyNo) from tblBuddyUser where UserNo=:USERNO for update");
    db.SetParam("USERNO", owner.No);
    // Numbers continue from the owner's highest BuddyNo: with 7 stored and three rows given, they
    // get 8, 9 and 10.
    auto next = static_cast<int32_t>(db.ReadInt64().value_or(0) + 1);
    for (ContactRow& contact : contacts) {
      contact.BuddyNo = next++;
      InsertContact(db, owner, contact);
    }
    return contacts;
  });
}

void SetContactStatus(TDBControl& db, int32_t owner, const std::vector<int32_t>& buddies, uint8_t status) {
  // Commit is reached only after every update has run; an exception from ExecSQL leaves before it.
  DbTransaction tx(db);
  for (const int32_t buddy : buddies) {
    db.SetSQL("update tblBuddyUser set Status=:STATUS where UserNo=:USERNO and BuddyNo=:BUDDYNO");
    db.SetParam("STATUS", static_cast<int32_t>(status));
    db.SetParam("USERNO", owner);
    db.SetParam("BUDDYNO", buddy);
    db.ExecSQL();
  }
  tx.Commit();
}

void MoveContacts(TDBControl& db, int32_t owner, const std::vector<int32_t>& buddies, int32_t grp_no) {
  DbTransaction tx(db);
  for (const int32_t buddy : buddies) {
    db.SetSQL("update tblBuddyUser set GrpNo=:GRPNO where UserNo=:USERNO and BuddyNo=:BUDDYNO");
    db.SetParam("GRPNO", grp_no);
    db.SetParam("USERNO", owner);
    db.SetParam("BUDDYNO", buddy);
    db.ExecSQL();
  }
  tx.Commit();
}

int DeleteContacts(TDBControl& db, int32_t owner, const std::vector<int32_t>& buddies,
                   const std::vector<int32_t>& groups) {
  DbTransaction tx(db);
  for (const int32_t buddy : buddies) {
    // Contacts are deleted first, so each group check below counts what is left.
    db.SetSQL("delete from tblBuddyUser where UserNo=:USERNO and BuddyNo=:BUDDYNO");
    db.SetParam("USERNO", owner);
    db.SetParam("BUDDYNO", buddy);
    db.ExecSQL();
  }
  int kept = 0;
  for (const int32_t group : groups) {
    db.SetSQL("select count(*) from tblBuddyUser where UserNo=:USERNO and GrpNo=:GRPNO for update");
    db.SetParam("USERNO", owner);
    db.SetParam("GRPNO", group);
    // A group still holding contacts is kept and counted; only empty groups are deleted. With
    // groups 2 and 3 given and one contact left in group 2, the result is 1.
    if (db.ReadInt64().value_or(0) > 0) {
      ++kept;
      continue;
    }
    db.SetSQL("delete from tblBuddyGroup where UserNo=:USERNO and GrpNo=:GRPNO");
    db.SetParam("USERNO", owner);
    db.SetParam("GRPNO", group);
    db.ExecSQL();
  }
  tx.Commit();
  return kept;
}

void ReplaceContactList(TDBControl& db, const ContactOwner& owner, const std::vector<ContactGroupRow>& groups,
                        const std::vector<ContactRow>& contacts) {
  DbTransaction tx(db);
  // Groups and contacts are cleared, then the given rows are inserted with their own numbers, all
  // in one transaction; empty vectors leave the owner with nothing.
  db.SetSQL("delete from tblBuddyGroup where UserNo=:USERNO");
  db.SetParam("USERNO", owner.No);
  db.ExecSQL();
  db.SetSQL("delete from tblBuddyUser where (UserNo=:USERNO)");
  db.SetParam("USERNO", owner.No);
  db.ExecSQL();
  for (const ContactGroupRow& group : groups) InsertGroup(db, owner.No, group);
  for (const ContactRow& contact : contacts) InsertContact(db, owner, contact);
  tx.Commit();
}

std::vector<ContactRequest> ReadPendingRequests(TDBControl& db) {
  // Reads waiting requests of every user, not of one owner.
  db.SetSQL("select BuddyNo,UserNo,UserID,RefNo,RefID from tblBuddyUser where Status=:STATUS");
  db.SetParam("STATUS", static_cast<int32_t>(kContactRequested));
  std::vector<ContactRequest> requests;
  db.ForEachRow([&requests](const DbRow& row) {
    requests.push_back(
        {row[0].AsInteger(), row[1].AsInteger(), row[2].AsString(), row[3].AsInteger(), row[4].AsString()});
  });
  return requests;
}

void DecideRequests(TDBControl& db, const std::vector<ContactRequest>& approved,
                    const std::vector<ContactRequest>& refused) {
  DbTransaction tx(db);
  // Approval stores kContactNotApproved and refusal stores kContactBlocked.
  for (const ContactRequest& request : approved) SetRequestStatus(db, request, kContactNotApproved);
  for (const ContactRequest& request : refused) SetRequestStatus(db, request, kContactBlocked);
  tx.Commit();
}

std::vector<int32_t> ReadCoordinators(TDBControl& db, int32_t user) {
  db.SetSQL("Select CoordinatorNo from tblMyCoordinator where (UserNo=:USERNO) order by CoordinatorNo");
  db.SetParam("USERNO", user);
  std::vector<int32_t> coordinators;
  db.ForEachRow([&coordinators](const DbRow& row) { coordinators.push_back(row[0].AsInteger()); });
  return coordinators;
}

std::vector<int32_t> ReadCoordinatorCandidates(TDBControl& db, int32_t user) {
  // YES_FLAG is bound once for both tests; the user himself and deleted users are left out.
  db.SetSQL("Select No from tblUser where ((Admin=:YES_FLAG) or (Coordinator=:YES_FLAG))");
  db.AddSQL("and (No <> :USERNO) and IsDeleted=:NO_FLAG order by No");
  db.SetParam("YES_FLAG", true);
  db.SetParam("NO_FLAG", false);
  db.SetParam("USERNO", user);
  std::vector<int32_t> candidates;
  db.ForEachRow([&candidates](const DbRow& row) { candidates.push_back(row[0].AsInteger()); });
  return candidates;
}

void SaveCoordinators(TDBControl& db, int32_t user, const std::vector<int32_t>& coordinators) {
  DbTransaction tx(db);
  // The stored set is replaced whole, so an empty vector leaves the user with no coordinators.
  db.SetSQL("Delete from tblMyCoordinator where (UserNo=:USERNO)");
  db.SetParam("USERNO", user);
  db.ExecSQL();
  for (const int32_t coordinator : coordinators) {
    // insert ignore skips a row that would duplicate a key, so a number repeated in the vector
    // does not fail the save.
    db.SetSQL("insert ignore tblMyCoordinator (UserNo,CoordinatorNo) values (:USERNO, :COORDNO)");
    db.SetParam("USERNO", user);
    db.SetParam("COORDNO", coordinator);
    db.ExecSQL();
  }
  tx.Commit();
}

}  // namespace ksl
