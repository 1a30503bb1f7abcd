// CMD_SERVER packets between the suite's own programs besides the log
// transfers: the session key the main service hands out
// (SUB_SVR_GET_SESSION, read by the project service, the console and
// KestrAdmin) and the notices the console sends the main service
// (SUB_SVR_BROADCAST_MSG, SUB_SVR_PROJECT_DISABLED,
// SUB_SVR_CONTACTS_APPROVED), which it answers with nothing. Writer and
// reader use these definitions only.
//
// Readers look each named field up from the start of the block, so the
// fields may come in any order; an absent field reads as its default.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "shared/datetime.h"
#include "shared/streamdata.h"

namespace ksl {

// The reply to SUB_SVR_GET_SESSION (whose request has no parameters): the
// current session key and its number.
struct SessionKeyReply {
  int32_t key = 0;
  int32_t id = 0;

  void Write(TStreamData& p) const {
    p.WriteInteger("KEY", key);
    p.WriteInteger("ID", id);
  }
  void Read(TStreamData& p) {
    p.Rewind();
    key = p.ReadInteger("KEY", 0);
    p.Rewind();
    id = p.ReadInteger("ID", 0);
  }
};

// SUB_SVR_BROADCAST_MSG: a message for every signed-in user.
struct BroadcastNotice {
  std::string message;  // at most 255 bytes: the writer cuts it
  DateTime date;

  void Write(TStreamData& p) const {
    p.WriteShortString("MSG", message);
    p.WriteDateTime("DATE", date);
  }
  void Read(TStreamData& p) {
    p.Rewind();
    message = p.ReadShortString("MSG");
    p.Rewind();
    date = p.ReadDateTime("DATE");
  }
};

// SUB_SVR_PROJECT_DISABLED: a project was switched off.
struct ProjectDisabledNotice {
  int32_t project = 0;
  DateTime date;

  void Write(TStreamData& p) const {
    p.WriteInteger("PRJNO", project);
    p.WriteDateTime("DATE", date);
  }
  void Read(TStreamData& p) {
    p.Rewind();
    project = p.ReadInteger("PRJNO");
    p.Rewind();
    date = p.ReadDateTime("DATE");
  }
};

// SUB_SVR_CONTACTS_APPROVED: users whose contacts were approved, as "CNT"
// and then that many unnamed integers.
struct ContactsApprovedNotice {
  std::vector<int32_t> users;

  void Write(TStreamData& p) const {
    p.WriteInteger("CNT", static_cast<int32_t>(users.size()));
    for (const int32_t user : users) p.WriteInteger(user);
  }
  // Returns the count the packet announces; users holds the entries that
  // are there, which may be fewer.
  int32_t Read(TStreamData& p) {
    p.Rewind();
    const int32_t count = p.ReadInteger("CNT");
    users.clear();
    for (int32_t i = 0; i < count && !p.AtEnd(); ++i) users.push_back(p.ReadInteger());
    return count;
  }
};

}  // namespace ksl
