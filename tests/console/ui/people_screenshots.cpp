// Pictures of the people pages for the documentation, on a database of the
// private test server (scripts/testdb.sh) filled with an engineering firm's
// disciplines, people, groups, contacts, favourites and requests:
// users_list.png, users_general.png, users_favourites.png,
// users_communication.png, users_coordinate.png, public_favourites.png,
// contact_requests.png and user_import.png.
#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QTabWidget>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <cstdio>
#include <map>

#include "console/core/contacts_store.h"
#include "console/core/favourites_store.h"
#include "console/core/groups_store.h"
#include "console/core/password.h"
#include "console/core/users_model.h"
#include "console/ui/contact_request_dialog.h"
#include "console/ui/favourites_dialog.h"
#include "console/ui/user_import_dialog.h"
#include "console/ui/users_dialog.h"
#include "people_test_util.h"
#include "support/seeds.h"

namespace ksl {

// Returns whether the picture of widget was saved as name under dir. Each call's result is and-ed
// into ok, so one failed picture fails the whole run while the later pictures are still taken.
bool SavePicture(QWidget& widget, const QString& dir, const QString& name);

namespace {

// One seeded user. id is the login, the key into Firm::users and the local part of the e-mail.
// unit must be a discipline name already put into Firm::units. state is written unchanged into
// tblUser.State after the insert.
struct Person {
  const char* id;
  const char* name;
  const char* unit;
  int state;
  bool admin;
  bool coordinator;
  char gender;
  const char* tel;
};

// Numbers of what was stored, by ID and by discipline name.
struct Firm {
  // Maps login ID to the user number AddUser returned. It is read through the u lambda with at(),
  // so an ID missing from kPeople throws instead of giving 0.
  std::map<std::string, int32_t> users;
  // Maps discipline name to unit number. The root is 1, the five top-level disciplines have parent
  // 1, and Survey has Site Operations as its parent.
  std::map<std::string, int32_t> units;
};

// Seeds in dependency order. Units come first because users need unit numbers. Users come before
// groups, contacts and coordinators, which refer to user numbers. The project and its containers
// come before the favourite links that carry their task numbers.
void SeedFirm(TDBControl& db) {
  Firm firm;
  ReadUnits(db);
  // The existing unit 1 is renamed to become the firm's root instead of a new unit being added, so
  // every discipline can use 1 as its parent.
  RenameUnit(db, 1, "Northwind Engineering");
  firm.units["Northwind Engineering"] = 1;
  for (const char* unit :
       {"Architecture", "Structural", "MEP Services", "Project Management", "Site Operations"}) {
    firm.units[unit] = AddUnit(db, unit, 1);
  }
  // Survey is added after the loop because its parent's number must already be in the map.
  firm.units["Survey"] = AddUnit(db, "Survey", firm.units["Site Operations"]);
  // Each row becomes one user. Its unit string must match a key put into firm.units above.
  static constexpr Person kPeople[] = {
      {"h.okafor", "Helen Okafor", "Northwind Engineering", 3, true, false, 'F', "+44 20 7946 0101"},
      {"m.brandt", "Marcus Brandt", "Project Management", 3, false, true, 'M', "+44 20 7946 0114"},
      {"s.ivanova", "Sofia Ivanova", "Project Management", 4, false, true, 'F', "+44 20 7946 0117"},
      {"t.nakamura", "Takeshi Nakamura", "Architecture", 3, false, false, 'M', "+44 20 7946 0122"},
      {"l.moreau", "Lucie Moreau", "Architecture", 1, false, false, 'F', "+44 20 7946 0123"},
      {"a.haddad", "Amir Haddad", "Architecture", 5, false, false, 'M', "+44 20 7946 0124"},
      {"j.walsh", "Jonah Walsh", "Structural", 3, false, false, 'M', "+44 20 7946 0131"},
      {"p.sharma", "Priya Sharma", "Structural", 1, false, true, 'F', "+44 20 7946 0132"},
      {"e.lindqvist", "Erik Lindqvist", "Structural", 1, false, false, 'M', "+44 20 7946 0133"},
      {"r.costa", "Rita Costa", "MEP Services", 3, false, false, 'F', "+44 20 7946 0141"},
      {"d.mensah", "Daniel Mensah", "MEP Services", 1, false, false, 'M', "+44 20 7946 0142"},
      {"k.obrien", "Kate O'Brien", "Site Operations", 4, false, false, 'F', "+44 7700 900311"},
      {"w.zhang", "Wei Zhang", "Site Operations", 3, false, false, 'M', "+44 7700 900312"},
      {"g.fischer", "Greta Fischer", "Survey", 1, false, false, 'F', "+44 7700 900321"},
      {"o.adeyemi", "Olu Adeyemi", "Survey", 3, false, false, 'M', "+44 7700 900322"},
  };
  for (const Person& person : kPeople) {
    TUserRec user = test::SeedUserRec(person.id, person.name, firm.units[person.unit]);
    user.Email = std::string(person.id) + "@northwind-eng.example";
    user.Tel = person.tel;
    user.Admin = person.admin;
    user.Coordinator = person.coordinator;
    user.Gender = person.gender;
    // Every user gets the same password, demo, stored as OldPasswordHash's hash.
    const int32_t no = *AddUser(db, user, OldPasswordHash("demo"));
    // The state is set by a separate update on the number AddUser just returned, not through the
    // record.
    db.SetSQL("update tblUser set State=:STATE where No=:NO");
    db.SetParam("STATE", person.state);
    db.SetParam("NO", no);
    db.ExecSQL();
    firm.users[person.id] = no;
  }
  // at() throws std::out_of_range for an unknown ID, so a misspelt name in the lists below stops
  // the seeding instead of silently using user 0.
  const auto u = [&firm](const char* id) { return firm.users.at(id); };
  // These are three top-level role groups. No is kept to parent sub-groups, and GrpNo is kept to
  // add members.
  const RoleGroupRow leads = AddRoleGroup(db, {0, 0, 0, 1, "Project Leads"}, 0);
  const RoleGroupRow review = AddRoleGroup(db, {0, 0, 0, 1, "Design Review"}, 0);
  const RoleGroupRow safety = AddRoleGroup(db, {0, 0, 0, 1, "Site Safety"}, 0);
  // Level-2 rows pass their parent's No in the third field. The next row also passes review.GrpNo,
  // so it carries Design Review's group number beneath Project Leads instead of a new one.
  AddRoleGroup(db, {0, 0, safety.No, 2, "First Aiders"}, 0);
  AddRoleGroup(db, {0, review.GrpNo, leads.No, 2, "Design Review"}, 0);
  // Only the three top-level groups get members here.
  AddGroupMembers(db, leads.GrpNo, {u("h.okafor"), u("m.brandt"), u("s.ivanova")});
  AddGroupMembers(db, review.GrpNo,
                  {u("t.nakamura"), u("l.moreau"), u("j.walsh"), u("p.sharma"), u("r.costa")});
  AddGroupMembers(db, safety.GrpNo, {u("k.obrien"), u("w.zhang"), u("o.adeyemi")});

  // The contacts, contact groups, coordinators and personal favourites below all belong to this
  // owner.
  const ContactOwner marcus{u("m.brandt"), "m.brandt"};
  const int32_t core = AddContactGroup(db, marcus.No, "Core team");
  const int32_t consultants = AddContactGroup(db, marcus.No, "Consultants");
  // The entries cover approved, not approved and blocked contacts across two contact groups. The
  // last entry uses a user number and ID that SeedFirm never added.
  AddContacts(db, marcus,
              {{0, u("s.ivanova"), "s.ivanova", core, kContactApproved},
               {0, u("t.nakamura"), "t.nakamura", core, kContactApproved},
               {0, u("j.walsh"), "j.walsh", core, kContactApproved},
               {0, u("k.obrien"), "k.obrien", core, kContactApproved},
               {0, u("r.costa"), "r.costa", consultants, kContactApproved},
               {0, u("a.haddad"), "a.haddad", consultants, kContactNotApproved},
               {0, u("d.mensah"), "d.mensah", consultants, kContactBlocked},
               {0, 90, "c.pereira", consultants, kContactApproved}});
  // These two users become the owner's coordinators.
  SaveCoordinators(db, marcus.No, {u("s.ivanova"), u("h.okafor")});
  // Each pair adds one pending request from the first user to the second, with contact group 0 and
  // state kContactRequested.
  for (const auto& [from, to] : std::vector<std::pair<const char*, const char*>>{{"w.zhang", "m.brandt"},
                                                                                 {"g.fischer", "o.adeyemi"},
                                                                                 {"e.lindqvist", "p.sharma"},
                                                                                 {"l.moreau", "a.haddad"}}) {
    AddContacts(db, {u(from), from}, {{0, u(to), to, 0, kContactRequested}});
  }

  // Project 3 gets containers with task numbers 10, 12, 14 and 20. Containers 12 and 14 sit under
  // 10, matching the number paths the links below use.
  testdb::SeedProject(db, testdb::ProjectSeed(3, 0, "Harbour Bridge Refit"));
  testdb::SeedContainer(db, testdb::ContainerSeed(3, 10, 0, "Design"));
  testdb::SeedContainer(db, testdb::ContainerSeed(3, 12, 10, "Deck Drawings"));
  testdb::SeedContainer(db, testdb::ContainerSeed(3, 14, 10, "Load Calculations"));
  testdb::SeedContainer(db, testdb::ContainerSeed(3, 20, 0, "Site Diary"));
  // Builds a container link in project 3. Hierarchy is the backslash path ending in a separator,
  // and Hierarchy_Nos lists the task numbers from root 0. For example, Deck Drawings is 0|10|12|,
  // which must agree with the containers seeded above.
  const auto link = [](int32_t group, const char* name, int32_t task, const char* path, const char* nos,
                       bool check, bool sub) {
    TFavouriteLink item;
    item.GrpNo = group;
    item.PrjPNo = 3;
    item.PrjNo = 3;
    item.TaskNo = task;
    item.LinkType = kLinkContainer;
    item.Name = name;
    item.Hierarchy = path;
    item.Hierarchy_Nos = nos;
    item.CheckNew = check;
    item.CheckSub = sub;
    return item;
  };
  // Only the first preset gets groups and links and is given to a user. The second stays empty.
  const int32_t preset = AddPreset(db, "New starters");
  AddPreset(db, "Site staff");
  // Preset favourites are owned by a preset number with the flag true. Personal favourites below
  // use a user number with false.
  const FavouriteOwner shared{preset, true};
  const int32_t handbook = AddFavouriteGroup(db, shared, "Harbour Bridge");
  AddFavouriteLink(
      db, shared,
      link(handbook, "Site Diary", 20, "Harbour Bridge Refit\\Site Diary\\", "0|20|", true, false));
  AddFavouriteLink(db, shared,
                   link(handbook, "Design", 10, "Harbour Bridge Refit\\Design\\", "0|10|", true, true));
  // The repository link is built by hand because the lambda always sets kLinkContainer. It gets no
  // task number and no number path.
  TFavouriteLink repository;
  repository.GrpNo = AddFavouriteGroup(db, shared, "Templates");
  repository.LinkType = kLinkRepository;
  repository.PrjPNo = 3;
  repository.PrjNo = 3;
  repository.Name = "Drawing templates";
  repository.Hierarchy = "Standards\\Drawing Templates\\";
  AddFavouriteLink(db, shared, repository);
  SetUserPreset(db, marcus.No, preset);
  const FavouriteOwner own{marcus.No, false};
  // This is a personal group of two links, one with CheckNew on and one with it off.
  const int32_t mine = AddFavouriteGroup(db, own, "This week");
  AddFavouriteLink(db, own,
                   link(mine, "Deck Drawings", 12, "Harbour Bridge Refit\\Design\\Deck Drawings\\",
                        "0|10|12|", true, false));
  AddFavouriteLink(db, own,
                   link(mine, "Load Calculations", 14, "Harbour Bridge Refit\\Design\\Load Calculations\\",
                        "0|10|14|", false, false));
}

}  // namespace

// Returns false without any pictures if the home cannot be created. Otherwise it returns true only
// if every SavePicture succeeded. Each window lives in its own block, so it is destroyed before
// the next one is built.
bool TakePeoplePictures(const QString& out) {
  std::unique_ptr<test::PeopleHome> home;
  try {
    // A failure to set up the home arrives as an exception. It is reported on stderr and returned
    // as false rather than passed on.
    home = std::make_unique<test::PeopleHome>("console_pictures");
  } catch (const std::exception& error) {
    std::fprintf(stderr, "no pictures of the people pages: %s\n", error.what());
    return false;
  }
  // The database is filled before the first window is constructed.
  SeedFirm(home->Db());
  bool ok = true;
  {
    TfrmUsers users(home->Main());
    // A fixed window size keeps each picture the same size on every run.
    users.resize(1100, 760);
    users.show();
    auto* tree = users.findChild<QTreeWidget*>("tvAll");
    tree->expandAll();
    auto* list = users.findChild<QTreeView*>("lvUser");
    // Only the first six list columns are fitted to their contents.
    for (int column = 0; column < 6; ++column) list->resizeColumnToContents(column);
    auto* groups = users.findChild<QTreeWidget*>("tvGroup");
    groups->setCurrentItem(test::ItemStartingWith(groups, "Design Review"));
    ok &= SavePicture(users, out, "users_list.png");
    // Selecting a person fills the info pages. The first picture shows the page that is current,
    // then tabs 1, 2 and 3 follow in order.
    tree->setCurrentItem(test::ItemStartingWith(tree, "Marcus Brandt"));
    auto* pages = users.findChild<QTabWidget*>("pcUserInfo");
    ok &= SavePicture(users, out, "users_general.png");
    pages->setCurrentIndex(1);
    users.findChild<QTreeWidget*>("tvFavourite")->expandAll();
    ok &= SavePicture(users, out, "users_favourites.png");
    pages->setCurrentIndex(2);
    ok &= SavePicture(users, out, "users_communication.png");
    pages->setCurrentIndex(3);
    ok &= SavePicture(users, out, "users_coordinate.png");

    // The planner gets every seeded user. In the CSV, w.zhang is already a seeded ID, Site Ops is
    // not a seeded discipline name, and the last two rows leave e-mail or password empty.
    std::vector<TUserRec> existing;
    for (const TUserRec& user : ReadAllUsers(home->Db())) existing.push_back(user);
    const UserImportPlan plan = PlanUserImport(
        "ID,Name,Discipline,E-mail,Password\r\n"
        "n.quinn,Nora Quinn,Structural,n.quinn@northwind-eng.example,Welcome-2024\r\n"
        "b.osei,Ben Osei,Site Ops,b.osei@northwind-eng.example,Welcome-2024\r\n"
        "w.zhang,Wei Zhang,Survey,,\r\n"
        "t.ruiz,Tomas Ruiz,MEP Services,t.ruiz@northwind-eng.example,\r\n",
        existing, [&home] {
          // This lambda is invoked at once. It builds the unit tree from the current units and an
          // empty user list, and passes it as PlanUserImport's third argument.
          TMessengerTree units;
          std::vector<TMessengerUser> none;
          units.Build(ReadUnits(home->Db()), none);
          return units;
        }());
    // The dialog is given the plan made above, together with a path that only names the source.
    UserImportDialog dry_run(QStringLiteral("/home/admin/new-starters.csv"), plan, &users);
    dry_run.show();
    ok &= SavePicture(dry_run, out, "user_import.png");
  }
  {
    TfrmPublicFavouritePreset presets(home->Main());
    presets.show();
    presets.SelectPreset(1);
    presets.findChild<QTreeWidget*>("tvFavourite")->expandAll();
    ok &= SavePicture(presets, out, "public_favourites.png");
  }
  {
    TfrmContactRequest requests(home->Main());
    requests.show();
    // Unticks the third request row. This needs at least three rows in lvRequest.
    requests.findChild<QTreeWidget*>("lvRequest")->topLevelItem(2)->setCheckState(0, Qt::Unchecked);
    ok &= SavePicture(requests, out, "contact_requests.png");
  }
  return ok;
}

}  // namespace ksl
