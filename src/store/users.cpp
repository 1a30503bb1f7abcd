#include "store/users.h"

#include "db/dbcontrol.h"
#include "shared/password_hash.h"

namespace ksl {
namespace {

// Compares every byte whatever the first difference, so the time taken says
// nothing about how much of a guess was right.
bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

std::optional<SignedInUser> CheckUserPassword(TDBControl& db, std::string_view id,
                                              std::string_view password) {
  if (id.empty() || password.empty()) return std::nullopt;
  db.SetSQL("select No, ID, PW, Name, Admin from tblUser where ID=:ID and IsDeleted<>'T'");
  db.SetParam("ID", std::string(id));
  std::optional<SignedInUser> found;
  std::string stored;
  db.ForEachRow([&](const DbRow& row) {
    // IDs compare without regard to case in the database: take only the
    // exact one.
    if (found || row[1].AsString() != id) return;
    found = SignedInUser{row[0].AsInteger(), row[1].AsString(), row[3].AsString(), row[4].AsBoolean()};
    stored = row[2].AsString();
  });
  if (!found || stored.empty() || !SameText(OldPasswordHash(password), stored)) return std::nullopt;
  return found;
}

std::vector<int32_t> VisibleProjects(TDBControl& db, const SignedInUser& user) {
  if (user.admin) {
    db.SetSQL("select No from tblProject where No<>0 order by No");
  } else {
    db.SetSQL("select No from tblProject where No<>0 and OwnerNo=:USERNO");
    db.AddSQL("union select distinct PrjNo from tblPrjUsers where UserNo=:USERNO and PrjNo<>0");
    db.AddSQL("order by 1");
    db.SetParam("USERNO", user.no);
  }
  std::vector<int32_t> projects;
  db.ForEachRow([&](const DbRow& row) { projects.push_back(row[0].AsInteger()); });
  return projects;
}

}  // namespace ksl
