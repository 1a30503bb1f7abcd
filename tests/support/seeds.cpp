/*
 * Writes test rows straight into the tables with named parameters through TDBControl, one insert
 * per call. SeedContainer first reads the parent's TreeParentNos, so parents must be seeded before
 * their children. SeedTwoProjectServices combines SeedServer and SeedProject into a small
 * installation.
 */
#include "support/seeds.h"

#include "db/dbcontrol.h"
#include "shared/password_hash.h"

namespace ksl::testdb {

int32_t SeedProject(TDBControl& db, const ProjectSeed& seed) {
  // A group of 0 means the project is its own group: ProjectSeed(3) and ProjectSeed(3, 3) both
  // give PNo 3, which is returned.
  const int32_t group = seed.group != 0 ? seed.group : seed.no;
  db.SetSQL("insert into tblProject (No, PNo, Name, OwnerNo, OwnerID, ProjSvrNo, LogDate)");
  db.AddSQL("values (:NO, :PNO, :NAME, :OWNERNO, :OWNERID, :SVRNO, now())");
  db.SetParam("NO", seed.no);
  db.SetParam("PNO", group);
  db.SetParam("NAME", seed.name);
  db.SetParam("OWNERNO", seed.owner_no);
  db.SetParam("OWNERID", seed.owner_id);
  db.SetParam("SVRNO", seed.server_no);
  db.ExecSQL();
  return group;
}

std::string SeedContainer(TDBControl& db, const ContainerSeed& seed) {
  // A top-level container's path is "0|". A child's path is its parent's TreeParentNos plus the
  // parent's number and "|". For example, 10 under the root gets "0|", 11 under 10 gets "0|10|",
  // and 12 under 11 gets "0|10|11|".
  std::string parent_path = "0|";
  if (seed.parent != 0) {
    db.SetSQL("select TreeParentNos from tblTask where PrjNo=:PRJNO and No=:NO");
    db.SetParam("PRJNO", seed.project);
    db.SetParam("NO", seed.parent);
    db.ReadFirstRow([&](const DbRow& row) { parent_path = row[0].AsString(); });
    parent_path += std::to_string(seed.parent) + "|";
  }
  db.SetSQL(
      "insert into tblTask (PrjNo, No, Name, OwnerNo, IsGroupOwner, TreeParent, TreeOrder, TreeParentNos,");
  db.AddSQL("LogDate, FormulaFields) values (:PRJNO, :NO, :NAME, :OWNERNO, :GRPOWNER, :PARENT, :ORD, :PATH,");
  db.AddSQL(":LOGDATE, '')");
  db.SetParam("PRJNO", seed.project);
  db.SetParam("NO", seed.no);
  db.SetParam("NAME", seed.name);
  db.SetParam("OWNERNO", seed.owner_no);
  db.SetParam("GRPOWNER", seed.group_owner);
  db.SetParam("PARENT", seed.parent);
  db.SetParam("ORD", seed.order);
  db.SetParam("PATH", parent_path);
  // A zero log date is stored as NULL rather than as a date.
  if (seed.log_date.IsZero()) {
    db.SetParam("LOGDATE", nullptr);
  } else {
    db.SetParam("LOGDATE", seed.log_date);
  }
  db.ExecSQL();
  // The returned path includes the container's own number, for example "0|10|11|12|" for 12.
  return parent_path + std::to_string(seed.no) + "|";
}

void SeedLog(TDBControl& db, const LogSeed& seed) {
  // A zero date becomes now, and the single :CDATE parameter fills both Cdate and LastUp.
  const DateTime date = seed.date.IsZero() ? DateTime::Now() : seed.date;
  db.SetSQL(
      "insert into tblTaskLog (PrjNo, TaskNo, No, UserNo, UserID, Title, Cdate, LastUp, ref_num, ans_num,");
  db.AddSQL(
      "step, Content, Manifest) values (:PRJNO, :TASKNO, :NO, :USERNO, :USERID, :TITLE, :CDATE, :CDATE,");
  db.AddSQL(":REF, :ANS, :STEP, :CONTENT, :MANIFEST)");
  db.SetParam("PRJNO", seed.project);
  db.SetParam("TASKNO", seed.container);
  db.SetParam("NO", seed.no);
  db.SetParam("USERNO", seed.user_no);
  db.SetParam("USERID", seed.user_id);
  db.SetParam("TITLE", seed.title);
  db.SetParam("CDATE", date);
  db.SetParam("REF", seed.ref_num);
  db.SetParam("ANS", seed.ans_num);
  db.SetParam("STEP", seed.step);
  db.SetParam("CONTENT", seed.content);
  // The flag is stored as the integer 1 or 0.
  db.SetParam("MANIFEST", int32_t{seed.manifest ? 1 : 0});
  db.ExecSQL();
}

void SeedUser(TDBControl& db, const UserSeed& seed) {
  db.SetSQL("insert into tblUser (No, ID, PW, Name, Admin, IsDeleted)");
  db.AddSQL("values (:NO, :ID, :PW, :NAME, :ADMIN, :DELETED)");
  db.SetParam("NO", seed.no);
  db.SetParam("ID", seed.id);
  // The password is stored through OldPasswordHash, the form a sign-in check must match. The name
  // is derived from the ID so tests can predict it.
  db.SetParam("PW", OldPasswordHash(seed.password));
  db.SetParam("NAME", "Name of " + seed.id);
  db.SetParam("ADMIN", seed.admin);
  db.SetParam("DELETED", seed.deleted);
  db.ExecSQL();
}

void SeedProjectUser(TDBControl& db, int32_t project, int32_t user) {
  // RefNo and UserNo are both bound from :USERNO, and RefType and Type are fixed at 1.
  db.SetSQL(
      "insert into tblPrjUsers (PrjNo, RefNo, RefType, UserNo, Type) values (:PRJNO, :USERNO, 1, :USERNO, "
      "1)");
  db.SetParam("PRJNO", project);
  db.SetParam("USERNO", user);
  db.ExecSQL();
}

void SeedServer(TDBControl& db, int32_t no, int32_t type, const std::string& address, int32_t port) {
  db.SetSQL("insert into tblSvrConf (No, SvrType, Address, Port, RegistDate)");
  db.AddSQL("values (:NO, :TYPE, :ADDRESS, :PORT, now())");
  db.SetParam("NO", no);
  db.SetParam("TYPE", type);
  db.SetParam("ADDRESS", address);
  db.SetParam("PORT", port);
  db.ExecSQL();
}

// Server 1 gets type 0 and servers 2 and 3 get type 1. Each project is its own group, with Alpha
// on server 2 and Gamma on server 3.
void SeedTwoProjectServices(TDBControl& db, const ServicePorts& ports) {
  SeedServer(db, 1, 0, "127.0.0.1", ports.main);
  SeedServer(db, 2, 1, "127.0.0.1", ports.a);
  SeedServer(db, 3, 1, "127.0.0.1", ports.b);
  ProjectSeed alpha(3, 3, "Alpha");
  alpha.server_no = 2;
  SeedProject(db, alpha);
  ProjectSeed gamma(7, 7, "Gamma");
  gamma.server_no = 3;
  SeedProject(db, gamma);
}

}  // namespace ksl::testdb
