// The people of the suite as the console and the main service see them: the
// tree of disciplines (organisation units) with their users, kept in memory
// apart from any widget, and "Users.dat", the file through which the main
// service learns that tree.
//
// Nodes are field-stream records (WriteTo/ReadFrom with numbered keys), so
// the same records serve the users file and the contact presets.
//
// Not thread safe; the Users dialog owns one tree on the window's thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ksl {

class TStreamData;

// Node kinds as the files carry them.
constexpr uint8_t kNodeDiscipline = 1;
constexpr uint8_t kNodeUser = 2;
constexpr uint8_t kNodeContact = 3;

// How users are captioned: by ID, by name (the initial mode) or by name
// followed by " (ID)".
enum class UserCaptionMode { kId = 0, kName = 1, kNameAndId = 3 };

class TMessengerNode {
 public:
  TMessengerNode(uint8_t kind, int32_t no) : Kind(kind), No(no) {}
  virtual ~TMessengerNode() = default;
  TMessengerNode(const TMessengerNode&) = default;
  TMessengerNode& operator=(const TMessengerNode&) = default;

  // No (key 2) and kind (key 1), then the fields of the kind.
  virtual void WriteTo(TStreamData& out) const;
  // The same fields by key; a missing field reads as 0 or empty.
  virtual void ReadFrom(TStreamData& in);

  uint8_t Kind;
  int32_t No;
};

// A discipline, or a group of a user's contact list.
class TMessengerGroup : public TMessengerNode {
 public:
  explicit TMessengerGroup(int32_t no = 0, std::string name = {}, int32_t parent = 0)
      : TMessengerNode(kNodeDiscipline, no), Name(std::move(name)), PNo(parent) {}
  // Adds Name (key 3) and the parent number (key 4).
  void WriteTo(TStreamData& out) const override;
  void ReadFrom(TStreamData& in) override;
  // "Name (online/members)".
  std::string Caption() const;

  std::string Name;
  int32_t PNo;  // parent number; a top-level discipline carries its own
  int member_count = 0;
  int online_count = 0;
};

class TMessengerUser : public TMessengerNode {
 public:
  explicit TMessengerUser(int32_t no = 0) : TMessengerNode(kNodeUser, no) {}
  // Adds ID (key 5), Name (key 3) and UnitNo (key 6).
  void WriteTo(TStreamData& out) const override;
  void ReadFrom(TStreamData& in) override;
  std::string Caption(UserCaptionMode mode) const;
  // States 3, 4 and 5 are the ones of a user who is signed in.
  bool Online() const { return State >= 3 && State <= 5; }

  std::string ID;
  std::string Name;
  int32_t UnitNo = 0;
  int32_t State = 1;
};

// The picture of a user of this state (-1: none).
int UserImageIndex(int32_t state);

// Sorting among siblings: by the captions in the file manager's order.
bool CaptionLess(std::string_view a, std::string_view b);

// The discipline tree with its users. Disciplines and users are owned here
// and addressed by number; a discipline's parent and a user's discipline
// are those of the tree (a user whose discipline is missing sits in the
// first discipline).
class TMessengerTree {
 public:
  struct UnitRow {
    int32_t No = 0;
    std::string Name;
    int32_t PUnitNo = 0;
  };

  // Builds the tree: every discipline at the top, then each whose parent
  // number differs from its own under that parent when it exists (and the
  // move makes no cycle); every user under its discipline, or under the
  // first top-level discipline when that is missing.
  void Build(const std::vector<UnitRow>& units, const std::vector<TMessengerUser>& users);
  void Clear();

  const TMessengerGroup* Group(int32_t no) const;
  const TMessengerUser* User(int32_t no) const;
  int GroupCount() const { return static_cast<int>(groups_.size()); }
  int UserCount() const { return static_cast<int>(users_.size()); }

  // The discipline the tree shows the node under (0 at the top).
  int32_t ParentOf(int32_t discipline) const;
  // Depth of a discipline, 0 at the top.
  int Depth(int32_t discipline) const;
  // True when `discipline` is `ancestor` or lies below it.
  bool IsInside(int32_t discipline, int32_t ancestor) const;
  // The first top-level discipline (lowest number); 0 when there is none.
  int32_t FirstDiscipline() const;

  // Children in display order: disciplines by name, users by caption.
  std::vector<int32_t> TopDisciplines() const;
  std::vector<int32_t> ChildDisciplines(int32_t discipline) const;
  std::vector<int32_t> UsersOf(int32_t discipline, UserCaptionMode mode) const;
  bool HasChildren(int32_t discipline) const;
  // Every user, for lists.
  std::vector<const TMessengerUser*> AllUsers() const;

  // Changes, mirrored from the database by the caller. Each keeps the
  // counts; none checks the database.
  void AddDiscipline(int32_t no, const std::string& name, int32_t parent);
  void RenameDiscipline(int32_t no, const std::string& name);
  // False (and nothing changes) when the move would put the discipline
  // inside itself.
  bool MoveDiscipline(int32_t no, int32_t parent);
  // The discipline must be empty.
  void RemoveDiscipline(int32_t no);
  void AddUser(const TMessengerUser& user);
  void UpdateUser(int32_t no, const std::string& name);
  void MoveUser(int32_t no, int32_t discipline);
  void RemoveUser(int32_t no);

  // Users.dat as the main service reads it: "VER" 1, "CNT" nodes, then one
  // embedded stream per node in one canonical pre-order (disciplines by
  // name, then each discipline's users by name), whatever the display mode.
  std::string UsersFileBytes() const;

 private:
  struct Place {
    int32_t parent = 0;  // 0: top level
    std::vector<int32_t> child_groups;
    std::vector<int32_t> users;
  };
  void Attach(int32_t discipline, int32_t parent);
  void Detach(int32_t discipline);
  void CountUser(const TMessengerUser& user, int delta);
  void WriteNode(TStreamData& out, int depth, const TMessengerNode& node) const;
  void WriteSubtree(TStreamData& out, int32_t discipline, int depth) const;

  std::map<int32_t, std::unique_ptr<TMessengerGroup>> groups_;
  std::map<int32_t, Place> places_;
  std::vector<int32_t> top_;
  std::map<int32_t, std::unique_ptr<TMessengerUser>> users_;
};

}  // namespace ksl
