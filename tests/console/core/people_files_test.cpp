// The people pages' logic without a database: the files the console hands
// to the main service and the preset files, checked byte for byte against
// hand-built expectations; the refusal of damaged presets; the rules of the
// discipline and group trees; link addresses; IDs, passwords and the CSV
// import plan.
#include <QTest>
#include <initializer_list>

#include "console/core/contacts_model.h"
#include "console/core/favourites_model.h"
#include "console/core/groups_model.h"
#include "console/core/messenger_tree.h"
#include "console/core/notices.h"
#include "console/core/password.h"
#include "console/core/users_model.h"
#include "shared/frame_format.h"
#include "shared/streamdata.h"
#include "support/temp_dir.h"

namespace ksl {

namespace {

// Builders for expected bytes, written out by hand from the file layouts.
std::string U8(int value) { return std::string(1, static_cast<char>(value)); }
// Two bytes, low byte first.
std::string U16(int value) { return U8(value & 0xFF) + U8((value >> 8) & 0xFF); }
// Four bytes, low byte first. The unsigned cast makes the shifts well defined for negative values,
// so I32(-1) gives four 0xFF bytes.
std::string I32(int32_t value) {
  const auto bits = static_cast<uint32_t>(value);
  return U8(bits & 0xFF) + U8((bits >> 8) & 0xFF) + U8((bits >> 16) & 0xFF) + U8(bits >> 24);
}
// A flag byte of 0x20 OR'd with the kind, a one-byte name length, then the name. For example,
// Named(3, "VER") is 23 03 56 45 52.
std::string Named(int kind, const std::string& name) {
  return U8(0x20 | kind) + U8(static_cast<int>(name.size())) + name;
}
// A flag byte of 0x40 OR'd with the kind, followed by a one-byte numeric key.
std::string Numbered(int kind, int key) { return U8(0x40 | kind) + U8(key); }
std::string Unkeyed(int kind) { return U8(kind); }
// A one-byte length then the text, so the length wraps for texts over 255 bytes.
std::string Short(const std::string& text) { return U8(static_cast<int>(text.size())) + text; }
std::string Long(const std::string& text) { return I32(static_cast<int32_t>(text.size())) + text; }
// Kind 17 with no key, carrying its payload with a four-byte length in front.
std::string Stream(const std::string& payload) { return Unkeyed(17) + Long(payload); }

// A user in discipline "unit" with state 1 unless another is given.
TMessengerUser MakeUser(int32_t no, const std::string& id, const std::string& name, int32_t unit,
                        int32_t state = 1) {
  TMessengerUser user(no);
  user.ID = id;
  user.Name = name;
  user.UnitNo = unit;
  user.State = state;
  return user;
}

// Comparing spaced hex makes a failed check show the bytes where the files differ.
QByteArray Hex(const std::string& bytes) { return QByteArray::fromStdString(bytes).toHex(' '); }

}  // namespace

// Each test builds its trees, lists or files in memory, apart from a temporary folder for the
// files written to disk.
class PeopleFilesTest : public QObject {
  Q_OBJECT

 private slots:
  void UsersFileBytes();
  void UsersFileOrderIgnoresViewMode();
  void DisciplineTreeRules();
  void GroupsFileBytes();
  void GroupTreeDrops_data();
  void GroupTreeDrops();
  void GroupMovesRewriteTheSubtreeDepths();
  void GroupNumberMarkOnlyRises();
  void ContactListFileBytesAndRoundTrip();
  void ContactLinkingAndCaptions();
  void ContactPresetLoadDropsOwnerAndRetired();
  void CoordinatorFileBytesAndRoundTrip();
  void DamagedPresetsAreRefused_data();
  void DamagedPresetsAreRefused();
  void FavouriteFileBytesAndRoundTrip();
  void AddressHeads_data();
  void AddressHeads();
  void LinkAddressesAndRepositoryPaths();
  void FilterLines();
  void LoginIds_data();
  void LoginIds();
  void GeneralPageChecks();
  void PasswordRules();
  void ContactsApprovedPacket();
  void CsvRoundTripAndPlan();
  void CsvPlanProblems_data();
  void CsvPlanProblems();
};

void PeopleFilesTest::UsersFileBytes() {
  TMessengerTree tree;
  tree.Build({{1, "Acme", 1}, {2, "Lab", 1}},
             {MakeUser(7, "ann", "Ann", 2, 3), MakeUser(5, "bo", "Bo", 1), MakeUser(9, "cy", "Cy", 4)});
  // Key 0 holds the depth, 2 the number, 1 a kind byte (1 for a discipline, 2 for a user), 3 the
  // name and 4 the parent discipline.
  const auto discipline = [](int depth, int no, const std::string& name, int parent) {
    return Stream(Numbered(4, 0) + I32(depth) + Numbered(4, 2) + I32(no) + Numbered(2, 1) + U8(1) +
                  Numbered(6, 3) + Short(name) + Numbered(4, 4) + I32(parent));
  };
  const auto user = [](int depth, int no, const std::string& id, const std::string& name, int unit) {
    return Stream(Numbered(4, 0) + I32(depth) + Numbered(4, 2) + I32(no) + Numbered(2, 1) + U8(2) +
                  Numbered(6, 5) + Short(id) + Numbered(6, 3) + Short(name) + Numbered(4, 6) + I32(unit));
  };
  // Sub-disciplines first, then the users by name; Cy's discipline 4 does
  // not exist, so Cy is in the first discipline.
  const std::string expected = Named(3, "VER") + U16(1) + Named(4, "CNT") + I32(5) +
                               discipline(0, 1, "Acme", 1) + discipline(1, 2, "Lab", 1) +
                               user(2, 7, "ann", "Ann", 2) + user(1, 5, "bo", "Bo", 1) +
                               user(1, 9, "cy", "Cy", 1);
  QCOMPARE(Hex(tree.UsersFileBytes()), Hex(expected));

  // Written beside the old file and renamed over it.
  test::TempDir dir;
  const std::string path = dir.path() + "Users.dat";
  QVERIFY(DistributeUsers(tree, path));
  QCOMPARE(Hex(test::ReadFileText(path)), Hex(expected));
  // Writing fails, with false, when the folder does not exist.
  QVERIFY(!DistributeUsers(tree, dir.path() + "missing/Users.dat"));
}

void PeopleFilesTest::UsersFileOrderIgnoresViewMode() {
  TMessengerTree tree;
  // By ID the order would be a, b; by name it is Zed (a) after Amy (b).
  tree.Build({{1, "Acme", 1}}, {MakeUser(1, "a", "Zed", 1), MakeUser(2, "b", "Amy", 1)});
  // The on-screen order follows the view mode, by ID or by name.
  QCOMPARE(tree.UsersOf(1, UserCaptionMode::kId), (std::vector<int32_t>{1, 2}));
  QCOMPARE(tree.UsersOf(1, UserCaptionMode::kName), (std::vector<int32_t>{2, 1}));
  TStreamData file(tree.UsersFileBytes());
  // Three records: the one discipline and its two users.
  QCOMPARE(file.ReadInteger("CNT"), 3);
  TStreamData record;
  std::vector<int32_t> order;
  while (file.ReadStream(record)) order.push_back(record.ReadInteger(2));
  // Key 2 of each record gives discipline 1, then Amy (2) and Zed (1): the file stays sorted by
  // name whatever the view mode.
  QCOMPARE(order, (std::vector<int32_t>{1, 2, 1}));
}

void PeopleFilesTest::DisciplineTreeRules() {
  TMessengerTree tree;
  // 3 and 4 name each other as parents: both stay visible instead of
  // dropping out of the tree.
  tree.Build({{1, "Root", 1}, {2, "Dev 10", 1}, {3, "Loop A", 4}, {4, "Loop B", 3}, {5, "Dev 9", 1}},
             {MakeUser(1, "u1", "U1", 2, 4), MakeUser(2, "u2", "U2", 2, 1)});
  QCOMPARE(tree.ParentOf(2), 1);
  QVERIFY(tree.ParentOf(3) == 0 || tree.ParentOf(4) == 0);
  // Numbers in names sort by value.
  QCOMPARE(tree.ChildDisciplines(1), (std::vector<int32_t>{5, 2}));
  // Both users are in discipline 2. u1, with state 4, counts in the first number and u2, with
  // state 1, only in the second; moving u1 away below turns this into 0/1.
  QCOMPARE(tree.Group(2)->Caption(), std::string("Dev 10 (1/2)"));
  QCOMPARE(tree.Depth(2), 1);

  // Discipline 2 lies under discipline 1, so this move is refused.
  QVERIFY(!tree.MoveDiscipline(1, 2));  // into its own subtree
  QVERIFY(tree.MoveDiscipline(2, 5));
  QCOMPARE(tree.Depth(2), 2);
  QCOMPARE(tree.Group(2)->PNo, 5);
  tree.MoveUser(1, 5);
  QCOMPARE(tree.Group(2)->Caption(), std::string("Dev 10 (0/1)"));
  QCOMPARE(tree.Group(5)->Caption(), std::string("Dev 9 (1/1)"));
  tree.RemoveUser(1);
  QCOMPARE(tree.Group(5)->Caption(), std::string("Dev 9 (0/0)"));
  // It has no users left but still has a child discipline.
  QVERIFY(tree.HasChildren(5));  // discipline 2 is in it
  // Moving to 0 puts the discipline at the top, where its PNo equals its own number, as with Root
  // built with parent 1.
  QVERIFY(tree.MoveDiscipline(2, 0));
  QCOMPARE(tree.Group(2)->PNo, 2);
  QCOMPARE(UserImageIndex(0), 2);
  QCOMPARE(UserImageIndex(5), 5);
  QCOMPARE(UserImageIndex(7), -1);
}

void PeopleFilesTest::GroupsFileBytes() {
  TRoleGroupTree tree;
  // Sales (2) with a link (4) of Audit (3) in it; Audit's members are listed
  // under its main row only.
  tree.Build({{2, 2, 0, 1, "Sales"}, {3, 3, 0, 1, "Audit"}, {4, 3, 2, 2, "Audit"}});
  const auto node = [](int depth, int no, int grp, int parent, const std::string& name,
                       std::initializer_list<int32_t> members) {
    std::string payload = Unkeyed(4) + I32(depth) + Unkeyed(4) + I32(no) + Unkeyed(4) + I32(grp) +
                          Unkeyed(4) + I32(parent) + Unkeyed(8) + Long(name) + Unkeyed(4) +
                          I32(static_cast<int32_t>(members.size()));
    for (int32_t member : members) payload += Unkeyed(4) + I32(member);
    return Stream(payload);
  };
  // CNT 5: the three built rows plus the root row 0 and the Everyone row 1, which the tree adds
  // itself. At depth 1, Audit is written before Sales, so rows sort by name. From the pairs given
  // to GroupsFileBytes, Audit lists users 7 and 9 and Sales lists 7, while the link row 4 lists no
  // members.
  const std::string expected = Named(3, "VER") + U16(1) + Named(4, "CNT") + I32(5) +
                               node(0, 0, 0, 0, "Permission Groups", {}) + node(1, 1, 1, 0, "Everyone", {}) +
                               node(1, 3, 3, 0, "Audit", {7, 9}) + node(1, 2, 2, 0, "Sales", {7}) +
                               node(2, 4, 3, 2, "Audit", {});
  QCOMPARE(Hex(tree.GroupsFileBytes({{2, 7}, {3, 7}, {3, 9}})), Hex(expected));

  test::TempDir dir;
  QVERIFY(DistributeGroups(tree, {{2, 7}, {3, 7}, {3, 9}}, dir.path() + "Groups.dat"));
  QCOMPARE(Hex(test::ReadFileText(dir.path() + "Groups.dat")), Hex(expected));
}

void PeopleFilesTest::GroupTreeDrops_data() {
  QTest::addColumn<int>("dragged");
  QTest::addColumn<int>("target");
  QTest::addColumn<int>("action");
  QTest::addColumn<QString>("message");
  const int refused = static_cast<int>(GroupDrop::kRefused);
  const int move = static_cast<int>(GroupDrop::kMove);
  const int ask = static_cast<int>(GroupDrop::kAsk);
  // Tree: root / Everyone, A(2) / B(3) / C(4); D(5) with a link of A (6); E(7).
  QTest::newRow("onto own parent") << 3 << 2 << refused << "Cannot move.";
  QTest::newRow("into own subtree") << 2 << 4 << refused << "Cannot move.";
  QTest::newRow("onto itself") << 3 << 3 << refused << "Cannot move.";
  QTest::newRow("Everyone dragged") << 1 << 5 << refused << "Cannot move or add";
  QTest::newRow("onto Everyone") << 4 << 1 << refused << "Cannot move or add";
  QTest::newRow("onto a link") << 4 << 6 << refused << "Cannot move or add";
  // D holds a link of A and C lies under A, so putting D into C would make A contain itself. The
  // message names the target C.
  QTest::newRow("cycle through a link")
      << 5 << 4 << refused << "Cannot add Group (A Group already exists in C Group or Parents)";
  QTest::newRow("to the top") << 4 << 0 << move << "";
  // A link row may be moved to another ordinary group.
  QTest::newRow("a link moves") << 6 << 7 << move << "";
  // A plain group dropped on another ordinary group, with no rule broken, leaves the choice
  // between moving and linking to the user.
  QTest::newRow("ask move or link") << 4 << 5 << ask << "";
}

void PeopleFilesTest::GroupTreeDrops() {
  QFETCH(int, dragged);
  QFETCH(int, target);
  QFETCH(int, action);
  QFETCH(QString, message);
  TRoleGroupTree tree;
  // Rows are given as number, group number, parent row, depth and name, matching the tree sketched
  // in the data slot.
  tree.Build({{2, 2, 0, 1, "A"},
              {3, 3, 2, 2, "B"},
              {4, 4, 3, 3, "C"},
              {5, 5, 0, 1, "D"},
              {6, 2, 5, 2, "A"},
              {7, 7, 0, 1, "E"}});
  // message is empty whenever the action is not a refusal.
  const GroupDropCheck check = tree.CheckDrop(dragged, target);
  QCOMPARE(static_cast<int>(check.action), action);
  QCOMPARE(QString::fromStdString(check.message), message);
}

void PeopleFilesTest::GroupMovesRewriteTheSubtreeDepths() {
  TRoleGroupTree tree;
  // C (4) is stored before its parent B (3) and still finds it.
  tree.Build({{4, 4, 3, 3, "C"}, {2, 2, 0, 1, "A"}, {3, 3, 2, 2, "B"}, {5, 5, 0, 1, "D"}});
  QCOMPARE(tree.ParentOf(4), 3);
  QCOMPARE(tree.Depth(4), 3);
  // Moving B to the top changes the depths of B (to 1) and C (to 2), and these are the only steps
  // returned, in that order. The tree itself changes only with Move.
  const std::vector<RoleGroupStep> steps = tree.StepsAfterMove(3, 0);
  QCOMPARE(steps.size(), size_t{2});
  QCOMPARE(steps[0].No, 3);
  QCOMPARE(steps[0].Step, 1);
  QCOMPARE(steps[1].No, 4);
  QCOMPARE(steps[1].Step, 2);
  tree.Move(3, 0);
  QCOMPARE(tree.Depth(4), 2);
  // Neither Everyone nor the root may hold users or sub-groups, and both give the same message.
  QCOMPARE(tree.AddGroupProblem(*tree.Node(kEveryoneGroupNo)),
           std::string("Cannot have any user or sub Group"));
  QCOMPARE(tree.AddMembersProblem(kRootGroupNo), std::string("Cannot have any user or sub Group"));
  QVERIFY(tree.AddMembersProblem(3).empty());
  // Deleting a main row takes its links with it.
  tree.AddRow({6, 3, 5, 2, "B"});
  QCOMPARE(tree.RowsOfGroup(3), (std::vector<int32_t>{3, 6}));
  // Renaming group 3 renames its link row too.
  tree.Rename(3, "Bee");
  QCOMPARE(tree.Node(6)->Name, std::string("Bee"));
  // Removing the link leaves the main row.
  QVERIFY(tree.Remove(6));
  QCOMPARE(tree.RowsOfGroup(3), (std::vector<int32_t>{3}));
  tree.AddRow({6, 3, 5, 2, "Bee"});
  QVERIFY(!tree.Remove(3));  // C is below it
  QVERIFY(tree.Remove(4));
  // With C gone, removing main row 3 also removes its link 6, as the two null checks show.
  QVERIFY(tree.Remove(3));
  QVERIFY(tree.Node(6) == nullptr);
  QVERIFY(tree.Node(3) == nullptr);
}

void PeopleFilesTest::GroupNumberMarkOnlyRises() {
  test::TempDir dir;
  QCOMPARE(ReadGroupNumberMark(dir.path()), 0);
  // Both calls return true, but the lower value 5 leaves the stored mark at 7; an empty folder
  // reads as 0.
  QVERIFY(RaiseGroupNumberMark(dir.path(), 7));
  QVERIFY(RaiseGroupNumberMark(dir.path(), 5));
  QCOMPARE(ReadGroupNumberMark(dir.path()), 7);
}

void PeopleFilesTest::ContactListFileBytesAndRoundTrip() {
  ContactList list;
  list.groups.emplace_back(3, "Team", 0);
  TMyBuddy contact({2, 41, "zoe", 3, kContactBlocked});
  list.contacts.push_back(contact);
  // A group count and group records come first, then a contact count and contact records. The
  // group records carry kind byte 1 and the contact records kind byte 3.
  const std::string expected =
      Named(3, "VER") + U16(1) + Named(4, "GRP_CNT") + I32(1) +
      Stream(Numbered(4, 2) + I32(3) + Numbered(2, 1) + U8(1) + Numbered(6, 3) + Short("Team") +
             Numbered(4, 4) + I32(0)) +
      Named(4, "USR_CNT") + I32(1) +
      Stream(Numbered(4, 2) + I32(2) + Numbered(2, 1) + U8(3) + Numbered(4, 9) + I32(41) + Numbered(6, 5) +
             Short("zoe") + Numbered(4, 4) + I32(3) + Numbered(2, 10) + U8(4));
  QCOMPARE(Hex(ContactListFileBytes(list)), Hex(expected));

  const ContactFile read = ParseContactListFile(expected);
  QVERIFY2(read.value.has_value(), read.problem.c_str());
  QCOMPARE(read.value->groups.size(), size_t{1});
  QCOMPARE(read.value->groups[0].Name, std::string("Team"));
  QCOMPARE(read.value->contacts.size(), size_t{1});
  // Row() comparison checks every stored field of the contact after reading it back.
  QVERIFY(read.value->contacts[0].Row() == contact.Row());
}

void PeopleFilesTest::ContactLinkingAndCaptions() {
  TMessengerTree users;
  users.Build({{1, "Acme", 1}}, {MakeUser(2, "ann", "Ann", 1, 3), MakeUser(3, "bo", "Bo", 1, 5),
                                 MakeUser(4, "cy", "Cy", 1, 1)});
  // Each contact row holds a number, the user's number, the stored ID, the group and the status.
  // Rows 3 and 4 point at a user whose ID changed and at one who does not exist.
  ContactList list = MakeContactList({{1, "Friends"}},
                                     {{1, 2, "ann", 1, kContactApproved},
                                      {2, 3, "bo", 1, kContactApproved},
                                      {3, 4, "cy-old", 1, kContactApproved},
                                      {4, 9, "gone", 1, kContactApproved},
                                      {5, 4, "cy", 0, kContactRequested},
                                      {6, 4, "cy", 7, kContactBlocked}},
                                     users);
  const auto caption = [&](int i) {
    return QString::fromStdString(ContactCaption(list.contacts[i], users, UserCaptionMode::kName));
  };
  // A linked contact shows the user's name in kName mode, while a retired one keeps its stored ID.
  QCOMPARE(caption(0), QStringLiteral("Ann"));
  QCOMPARE(caption(1), QStringLiteral("Bo - Away"));
  // A changed ID or a deleted user retires the contact.
  QCOMPARE(caption(2), QStringLiteral("cy-old - Retired"));
  QCOMPARE(caption(3), QStringLiteral("gone - Retired"));
  QCOMPARE(caption(4), QStringLiteral("Cy - Not Approved"));
  QCOMPARE(caption(5), QStringLiteral("Cy - Blocked"));
  QCOMPARE(ContactImageIndex(list.contacts[0], users), 4);
  QCOMPARE(ContactImageIndex(list.contacts[2], users), 6);
  QCOMPARE(ContactImageIndex(list.contacts[4], users), 2);
  // Only linked contacts count; two of them are online.
  QCOMPARE(list.groups[0].Caption(), std::string("Friends (2/2)"));
  list.contacts[0].unread = 3;
  // An unread count is added in parentheses.
  QCOMPARE(caption(0), QStringLiteral("Ann (3)"));

  // Adding: not the owner, not someone already in the list.
  const std::vector<ContactRow> added =
      NewContacts(list, 3, 1, {users.User(2), users.User(3), users.User(4), users.User(2)});
  QCOMPARE(added.size(), size_t{0});
  ContactList empty;
  // With an empty list, user 3 (the owner passed as the second argument) and the second copy of
  // user 2 are dropped, which leaves one approved row for ann.
  const std::vector<ContactRow> fresh =
      NewContacts(empty, 3, 1, {users.User(2), users.User(3), users.User(2)});
  QCOMPARE(fresh.size(), size_t{1});
  QCOMPARE(fresh[0].RefID, std::string("ann"));
  QCOMPARE(fresh[0].Status, kContactApproved);
}

void PeopleFilesTest::ContactPresetLoadDropsOwnerAndRetired() {
  TMessengerTree users;
  users.Build({{1, "Acme", 1}}, {MakeUser(2, "ann", "Ann", 1), MakeUser(3, "bo", "Bo", 1)});
  ContactList file;
  file.groups.emplace_back(1, "A", 0);
  file.contacts.emplace_back(ContactRow{1, 2, "ann", 1, kContactApproved});
  file.contacts.emplace_back(ContactRow{2, 3, "bo", 1, kContactApproved});   // the owner
  file.contacts.emplace_back(ContactRow{3, 8, "old", 1, kContactApproved});  // no such user
  // Bo (3) is the owner and user 8 does not exist, so only ann remains, and the group's member
  // count is recounted to 1.
  const ContactList load = ContactsToLoad(file, 3, users);
  QCOMPARE(load.contacts.size(), size_t{1});
  QCOMPARE(load.contacts[0].RefNo, 2);
  QCOMPARE(load.groups.size(), size_t{1});
  QCOMPARE(load.groups[0].member_count, 1);
}

void PeopleFilesTest::CoordinatorFileBytesAndRoundTrip() {
  // A count followed by one unkeyed int32 for each user number.
  const std::string expected = Named(4, "CNT") + I32(2) + Unkeyed(4) + I32(5) + Unkeyed(4) + I32(12);
  QCOMPARE(Hex(CoordinatorFileBytes({5, 12})), Hex(expected));
  const CoordinatorFile read = ParseCoordinatorFile(expected);
  QVERIFY(read.value.has_value());
  QCOMPARE(*read.value, (std::vector<int32_t>{5, 12}));
  // A count of 0 with no numbers is a valid file.
  QVERIFY(ParseCoordinatorFile(Named(4, "CNT") + I32(0)).value.has_value());
}

void PeopleFilesTest::DamagedPresetsAreRefused_data() {
  QTest::addColumn<QString>("kind");
  QTest::addColumn<QByteArray>("bytes");
  ContactList list;
  list.groups.emplace_back(1, "A", 0);
  list.contacts.emplace_back(ContactRow{1, 2, "ann", 1, kContactApproved});
  const std::string contacts = ContactListFileBytes(list);
  const std::string coordinators = CoordinatorFileBytes({4, 5});
  FavouriteSet set;
  set.groups.push_back({1, "G"});
  TFavouriteLink link;
  link.No = 1;
  link.GrpNo = 1;
  link.LinkType = kLinkContainer;
  link.Filter = {"+a"};
  set.links.push_back(link);
  const std::string favourites = FavouriteFileBytes(set);
  const auto bytes = [](const std::string& text) { return QByteArray::fromStdString(text); };
  // Every cut of a sound file is refused.
  for (const auto& [kind, whole] :
       {std::pair<QString, std::string>{"usr", contacts}, {"coord", coordinators}, {"fav", favourites}}) {
    for (size_t cut = 0; cut < whole.size(); ++cut) {
      QTest::addRow("%s cut at %zu", qPrintable(kind), cut) << kind << bytes(whole.substr(0, cut));
    }
    QTest::addRow("%s with a byte more", qPrintable(kind)) << kind << bytes(whole + U8(0));
  }
  // The first 7 bytes are the VER field (5 bytes) and its two-byte value, so substr(7) keeps
  // everything after the version.
  QTest::newRow("usr version 2") << "usr" << bytes(Named(3, "VER") + U16(2) + contacts.substr(7));
  QTest::newRow("usr group count too high")
      << "usr" << bytes(Named(3, "VER") + U16(1) + Named(4, "GRP_CNT") + I32(1000000) + contacts.substr(20));
  ContactList doubled = list;
  doubled.contacts.push_back(doubled.contacts.front());
  QTest::newRow("usr contact twice") << "usr" << bytes(ContactListFileBytes(doubled));
  ContactList wrong_kind = list;
  // A contact whose kind is not the contact kind is refused.
  wrong_kind.contacts.front().Kind = kNodeUser;
  QTest::newRow("usr contact of another kind") << "usr" << bytes(ContactListFileBytes(wrong_kind));
  QTest::newRow("coord negative count") << "coord" << bytes(Named(4, "CNT") + I32(-1));
  // A user number of 0 is refused.
  QTest::newRow("coord user 0") << "coord" << bytes(CoordinatorFileBytes({4, 0}));
  QTest::newRow("coord is a contact list") << "coord" << bytes(contacts);
  // The VERSION field and its value take 13 bytes, so substr(13) keeps the rest of the file after
  // version 1 replaces version 2.
  QTest::newRow("fav version 1") << "fav" << bytes(Named(4, "VERSION") + I32(1) + favourites.substr(13));
  FavouriteSet bad_type = set;
  // 7 is not a known link type.
  bad_type.links.front().LinkType = 7;
  QTest::newRow("fav link type 7") << "fav" << bytes(FavouriteFileBytes(bad_type));
  FavouriteSet same_group = set;
  // Two groups with number 1.
  same_group.groups.push_back({1, "again"});
  QTest::newRow("fav group twice") << "fav" << bytes(FavouriteFileBytes(same_group));
  QTest::newRow("fav is a coordinator file") << "fav" << bytes(coordinators);
}

void PeopleFilesTest::DamagedPresetsAreRefused() {
  QFETCH(QString, kind);
  QFETCH(QByteArray, bytes);
  const std::string text = bytes.toStdString();
  std::string problem;
  if (kind == "usr") {
    const ContactFile read = ParseContactListFile(text);
    QVERIFY(!read.value.has_value());
    problem = read.problem;
  } else if (kind == "coord") {
    const CoordinatorFile read = ParseCoordinatorFile(text);
    QVERIFY(!read.value.has_value());
    problem = read.problem;
  } else {
    const FavouriteFile read = ParseFavouriteFile(text);
    QVERIFY(!read.value.has_value());
    problem = read.problem;
  }
  // Each refusal must carry a problem text, not only an empty value.
  QVERIFY(!problem.empty());
}

void PeopleFilesTest::FavouriteFileBytesAndRoundTrip() {
  FavouriteSet set;
  set.groups.push_back({4, "Work"});
  TFavouriteLink link;
  link.No = 9;
  link.GrpNo = 4;
  link.PrjPNo = 3;
  link.PrjNo = 5;
  link.TaskNo = 12;
  link.LinkType = kLinkContainer;
  link.Name = "Plan";
  link.Hierarchy = "Beta\\Plan\\";
  link.Hierarchy_Nos = "0|12|";
  link.CheckNew = true;
  link.CheckSub = false;
  link.Filter = {"+play", "-master"};
  set.links.push_back(link);
  // VERSION is an int32 with the value 2. Groups follow with number and short name, then FAV_CNT
  // links with their fields unkeyed in a fixed order. The two flags are single bytes, and the
  // filter count comes before each filter as a long string.
  const std::string expected =
      Named(4, "VERSION") + I32(2) + Named(4, "GRP_CNT") + I32(1) + Unkeyed(4) + I32(4) + Unkeyed(6) +
      Short("Work") + Named(4, "FAV_CNT") + I32(1) + Unkeyed(4) + I32(9) + Unkeyed(4) + I32(4) + Unkeyed(4) +
      I32(3) + Unkeyed(4) + I32(5) + Unkeyed(4) + I32(12) + Unkeyed(2) + U8(1) + Unkeyed(8) + Long("Plan") +
      Unkeyed(8) + Long("Beta\\Plan\\") + Unkeyed(8) + Long("0|12|") + Unkeyed(5) + U8(1) + Unkeyed(5) +
      U8(0) + Unkeyed(4) + I32(2) + Unkeyed(8) + Long("+play") + Unkeyed(8) + Long("-master");
  QCOMPARE(Hex(FavouriteFileBytes(set)), Hex(expected));
  const FavouriteFile read = ParseFavouriteFile(expected);
  QVERIFY2(read.value.has_value(), read.problem.c_str());
  QCOMPARE(read.value->groups, set.groups);
  QCOMPARE(read.value->links, set.links);

  // Loading keeps the groups' numbers, drops links without a group and
  // numbers the others afresh.
  FavouriteSet file = set;
  TFavouriteLink orphan = link;
  orphan.GrpNo = 8;
  file.links.insert(file.links.begin(), orphan);
  const FavouriteSet load = FavouritesToLoad(file);
  QCOMPARE(load.groups, set.groups);
  QCOMPARE(load.links.size(), size_t{1});
  QCOMPARE(load.links[0].No, 1);
  QCOMPARE(load.links[0].GrpNo, 4);
}

void PeopleFilesTest::AddressHeads_data() {
  QTest::addColumn<QString>("address");
  QTest::addColumn<bool>("valid");
  QTest::addColumn<int>("main");
  QTest::addColumn<int>("project");
  QTest::addColumn<int>("container");
  // Without "P", the second piece is the container and project is -1. A main project of 0 sets
  // project to 0. A "P" piece is a project level with container 0. The scheme ignores letter case,
  // and a path after the next backslash does not change the numbers.
  QTest::newRow("container") << "ccn:\\3.12" << true << 3 << -1 << 12;
  QTest::newRow("coordination container") << "ccn:\\0.15" << true << 0 << 0 << 15;
  QTest::newRow("project level") << "CCN:\\3.P5" << true << 3 << 5 << 0;
  QTest::newRow("repository with path") << "crp:\\3.P5\\docs" << true << 3 << 5 << 0;
  // A single piece is valid but leaves all three numbers at -1.
  QTest::newRow("one piece") << "ccn:\\3" << true << -1 << -1 << -1;
  QTest::newRow("not a number") << "ccn:\\x.12" << false << -1 << -1 << -1;
  QTest::newRow("project not a number") << "ccn:\\3.Pz" << false << 3 << -1 << -1;
}

void PeopleFilesTest::AddressHeads() {
  QFETCH(QString, address);
  QFETCH(bool, valid);
  QFETCH(int, main);
  QFETCH(int, project);
  QFETCH(int, container);
  const AddressHead head = ParseAddressHead(address.toStdString());
  QCOMPARE(head.valid, valid);
  // For invalid addresses the numbers are not checked.
  if (!valid) return;
  QCOMPARE(head.main_project, main);
  QCOMPARE(head.project, project);
  QCOMPARE(head.container, container);
}

void PeopleFilesTest::LinkAddressesAndRepositoryPaths() {
  // The scheme is matched whatever its letter case, and anything else is kLinkNone.
  QCOMPARE(LinkTypeOf("CcN:\\1.2"), kLinkContainer);
  QCOMPARE(LinkTypeOf("crp:\\1.P2\\a"), kLinkRepository);
  QCOMPARE(LinkTypeOf("http://x"), kLinkNone);
  TFavouriteLink link;
  link.LinkType = kLinkContainer;
  link.PrjPNo = 3;
  link.PrjNo = 5;
  link.TaskNo = 12;
  // With a TaskNo the address is "ccn:\PrjPNo.TaskNo"; with TaskNo 0 it falls back to the project
  // form with PrjNo.
  QCOMPARE(LinkAddress(link), std::string("ccn:\\3.12"));
  link.TaskNo = 0;
  QCOMPARE(LinkAddress(link), std::string("ccn:\\3.P5"));

  // A folder path with a space carries "%20" in its address.
  const auto resolved = ResolveRepositoryAddress("crp:\\3.P5\\My Docs\\drawings");
  QVERIFY(resolved.has_value());
  // The path gets a trailing backslash and Hierarchy_Nos stays empty.
  QCOMPARE(resolved->Hierarchy, std::string("My Docs\\drawings\\"));
  QCOMPARE(resolved->PrjNo, 5);
  QCOMPARE(resolved->Hierarchy_Nos, std::string());
  QCOMPARE(LinkAddress(*resolved), std::string("crp:\\3.P5\\My%20Docs\\drawings"));
  // A repository address needs a non-empty path after the project piece and a numeric main
  // project.
  QVERIFY(!ResolveRepositoryAddress("crp:\\3.P5").has_value());
  QVERIFY(!ResolveRepositoryAddress("crp:\\3.P5\\").has_value());
  QVERIFY(!ResolveRepositoryAddress("crp:\\a.P5\\x").has_value());

  TFavouriteLink icons;
  icons.LinkType = kLinkContainer;
  // For a container, CheckNew and CheckSub each raise the image; a repository link gives 6 even
  // with both flags set.
  QCOMPARE(FavouriteLinkImage(icons), 3);
  icons.CheckNew = true;
  QCOMPARE(FavouriteLinkImage(icons), 4);
  icons.CheckSub = true;
  QCOMPARE(FavouriteLinkImage(icons), 5);
  icons.LinkType = kLinkRepository;
  QCOMPARE(FavouriteLinkImage(icons), 6);
}

void PeopleFilesTest::FilterLines() {
  // Each non-blank line is trimmed and lowercased, and lines without a sign get "+". Blank lines
  // and CRs are dropped.
  QCOMPARE(NormalizeFilter("Play\n  -Master \r\n\n+${ME}\n"),
           (std::vector<std::string>{"+play", "-master", "+${me}"}));
  QVERIFY(NormalizeFilter(" \n\n").empty());
}

void PeopleFilesTest::LoginIds_data() {
  QTest::addColumn<QString>("id");
  QTest::addColumn<QString>("problem");
  QTest::newRow("plain") << "ann.lee"
                         << "";
  QTest::newRow("empty") << ""
                         << "Please Insert ID";
  // The reserved ID is refused whatever its letter case.
  QTest::newRow("unassigned") << "UnAssigned"
                              << "Cannot use this ID. please use other ID";
  QTest::newRow("slash") << "a/b"
                         << "Cannot use control characters, \"/\" or \"\\\" in an ID";
  QTest::newRow("backslash") << "a\\b"
                             << "Cannot use control characters, \"/\" or \"\\\" in an ID";
  QTest::newRow("tab") << "a\tb"
                       << "Cannot use control characters, \"/\" or \"\\\" in an ID";
  // The limit counts bytes: 255 passes and 256 is refused.
  QTest::newRow("256 bytes") << QString(256, 'x') << "The ID is too long (at most 255 bytes)";
  QTest::newRow("255 bytes") << QString(255, 'x') << "";
}

void PeopleFilesTest::LoginIds() {
  QFETCH(QString, id);
  QFETCH(QString, problem);
  QCOMPARE(QString::fromStdString(LoginIdProblem(id.toStdString())), problem);
  // Leading and trailing blanks, tabs included, are removed.
  QCOMPARE(TrimmedId("  ann \t"), std::string("ann"));
}

void PeopleFilesTest::GeneralPageChecks() {
  TUserRec user;
  user.ID = "ann";
  user.Name = "Ann";
  // An empty password pair passes, as do two equal passwords.
  QVERIFY(UserInfoProblem(user, "", "").Ok());
  QVERIFY(UserInfoProblem(user, "secret", "secret").Ok());
  const UserProblem differ = UserInfoProblem(user, "secret", "secreT");
  QCOMPARE(differ.field, UserField::kPasswordAgain);
  QCOMPARE(differ.message, std::string("Check Password, There are not same"));
  QCOMPARE(UserInfoProblem(user, "a b", "a b").message, std::string("Cannot use space for password!"));
  user.Name = " ";
  QCOMPARE(UserInfoProblem(user, "", "").field, UserField::kName);
  // The name is still blank, yet the ID is reported, so the ID is checked before the name.
  user.ID = "unassigned";
  QCOMPARE(UserInfoProblem(user, "", "").field, UserField::kId);
}

void PeopleFilesTest::PasswordRules() {
  // The second argument makes an empty password an error; without it, empty passes.
  QCOMPARE(PasswordProblem("", true), std::string("Please Insert Password"));
  QVERIFY(PasswordProblem("", false).empty());
  QCOMPARE(PasswordProblem(std::string(21, 'a'), false),
           std::string("The password is longer than 20 characters"));
  QVERIFY(PasswordProblem(std::string(20, 'a'), true).empty());
  QCOMPARE(OldPasswordHash("").size(), size_t{0});
  // The hash is empty for an empty password and 16 bytes otherwise.
  QCOMPARE(OldPasswordHash("secret").size(), size_t{16});
  // Blanks do not count in the hash.
  QCOMPARE(OldPasswordHash("se cret"), OldPasswordHash("secret"));
  const std::string generated = GeneratePassword();
  // Twelve characters that pass the rules themselves; two calls must differ.
  QCOMPARE(generated.size(), size_t{12});
  QVERIFY(PasswordProblem(generated, true).empty());
  QVERIFY(generated != GeneratePassword());
}

void PeopleFilesTest::ContactsApprovedPacket() {
  TCmdPacket packet = MakeContactsApprovedPacket({7, 3, 7});
  QCOMPARE(packet.Command, CMD_SERVER);
  QCOMPARE(packet.SubCommand, SUB_SVR_CONTACTS_APPROVED);
  // The repeated 7 is dropped, which gives a count of 2 with 7 and 3 in the order first seen.
  QCOMPARE(Hex(packet.Params().Bytes()),
           Hex(Named(4, "CNT") + I32(2) + Unkeyed(4) + I32(7) + Unkeyed(4) + I32(3)));
  QCOMPARE(Hex(MakeContactsApprovedPacket({}).Params().Bytes()), Hex(Named(4, "CNT") + I32(0)));
}

void PeopleFilesTest::CsvRoundTripAndPlan() {
  TMessengerTree tree;
  tree.Build({{1, "Acme", 1}, {2, "Lab, North", 1}}, {});
  TUserRec ann;
  ann.No = 4;
  ann.ID = "ann";
  ann.Name = "Ann \"A\" Lee";
  ann.UnitNo = 2;
  ann.Admin = true;
  ann.Gender = 'F';
  ann.Email = "ann@example.com";
  ann.Birthday = DateTime::FromParts(1990, 2, 28);
  ann.Address = "1 Road\r\nTown";
  const std::string csv = UsersCsv({ann}, tree);
  QVERIFY(csv.find("Password") == std::string::npos);
  // The export starts with this fixed header and has no Password column.
  QVERIFY(csv.rfind(
              "ID,Name,Discipline,Admin,Coordinator,CanArrange,E-mail,Tel,Mobile,Gender,Birthday,Address\r\n",
              0) == 0);
  // Quotes inside a field are doubled. Fields holding a comma, a quote or a CRLF are quoted. Flags
  // are written as T or F, empty phone fields stay empty, the birthday is yyyy-mm-dd and the
  // discipline appears by name.
  QVERIFY(csv.find("ann,\"Ann \"\"A\"\" Lee\",\"Lab, North\",T,F,F,ann@example.com,,,F,1990-02-28,\"1 "
                   "Road\r\nTown\"") != std::string::npos);

  // Importing the export changes nothing but asks for nothing either.
  const UserImportPlan same = PlanUserImport(csv, {ann}, tree);
  QVERIFY2(same.Ok(), same.file_problem.c_str());
  QCOMPARE(same.rows.size(), size_t{1});
  QVERIFY(same.rows[0].update);
  QVERIFY(same.changes[0].user == ann);
  QVERIFY(!same.changes[0].password_hash.has_value());

  // A new user with a password, an update by ID in another letter case.
  const UserImportPlan plan =
      PlanUserImport("id,password,name,discipline\r\nbo,pw1,Bo,Acme\r\nANN,,Ann Lee,\r\n", {ann}, tree);
  QVERIFY(plan.Ok());
  QVERIFY(!plan.rows[0].update);
  QCOMPARE(plan.changes[0].user.No, 0);
  QCOMPARE(plan.changes[0].user.UnitNo, 1);
  QCOMPARE(*plan.changes[0].password_hash, OldPasswordHash("pw1"));
  QVERIFY(plan.rows[1].update);
  QCOMPARE(plan.changes[1].user.Name, std::string("Ann Lee"));
  QCOMPARE(plan.changes[1].user.UnitNo, 2);
}

void PeopleFilesTest::CsvPlanProblems_data() {
  QTest::addColumn<QString>("csv");
  QTest::addColumn<QString>("problem");
  QTest::addColumn<int>("line");
  QTest::newRow("no ID column") << "Name\r\nx\r\n"
                                << "The first line must name the columns, with an \"ID\" column" << 0;
  QTest::newRow("unknown column") << "ID,Shoe\r\nx,1\r\n"
                                  << "Unknown column \"Shoe\" in the first line" << 0;
  QTest::newRow("open quote") << "ID\r\n\"x\r\n"
                              << "A quoted field is not closed" << 0;
  QTest::newRow("new without password") << "ID\r\nnew\r\n"
                                        << "A new user needs a \"Password\"" << 2;
  QTest::newRow("password with space") << "ID,Password\r\nnew,a b\r\n"
                                       << "Cannot use space for password!" << 2;
  QTest::newRow("same ID twice") << "ID,Password\r\nnew,p\r\nNEW,p\r\n"
                                 << "The ID is also on line 2" << 3;
  QTest::newRow("bad flag") << "ID,Admin\r\nann,maybe\r\n"
                            << "\"Admin\" must be T or F, not \"maybe\"" << 2;
  // 2023 is not a leap year, so 29 February is refused.
  QTest::newRow("bad date") << "ID,Birthday\r\nann,2023-02-29\r\n"
                            << "\"Birthday\" must be a date as yyyy-mm-dd, not \"2023-02-29\"" << 2;
  QTest::newRow("unknown discipline") << "ID,Discipline\r\nann,Moon\r\n"
                                      << "No discipline is named \"Moon\"" << 2;
  // The tree built in CsvPlanProblems has two disciplines named "Twin".
  QTest::newRow("ambiguous discipline") << "ID,Discipline\r\nann,Twin\r\n"
                                        << "Several disciplines are named \"Twin\"" << 2;
  QTest::newRow("bad ID") << "ID,Password\r\nunassigned,p\r\n"
                          << "Cannot use this ID. please use other ID" << 2;
}

void PeopleFilesTest::CsvPlanProblems() {
  QFETCH(QString, csv);
  QFETCH(QString, problem);
  QFETCH(int, line);
  TMessengerTree tree;
  tree.Build({{1, "Acme", 1}, {2, "Twin", 1}, {3, "Twin", 1}}, {});
  TUserRec ann;
  ann.No = 4;
  ann.ID = "ann";
  ann.UnitNo = 1;
  const UserImportPlan plan = PlanUserImport(csv.toStdString(), {ann}, tree);
  QVERIFY(!plan.Ok());
  if (line == 0) {
    QCOMPARE(QString::fromStdString(plan.file_problem), problem);
    return;
  }
  bool found = false;
  // Passes if any row report for the expected line carries the expected text.
  for (const ImportRowReport& row : plan.rows) {
    for (const std::string& text : row.problems)
      found |= row.line == line && QString::fromStdString(text) == problem;
  }
  QVERIFY2(found, qPrintable(problem));
}

}  // namespace ksl

QTEST_GUILESS_MAIN(ksl::PeopleFilesTest)
#include "people_files_test.moc"
