// The server table (tblSvrConf): one row per service instance of the suite
// with its number, type, address and port. How the services find each other:
// the project service its main service and the other project servers, the
// main service stand-in the peers that may have a session key. The one
// reading of the table; every reader calls these.
//
// Every function runs its statement on the caller's TDBControl (one thread
// at a time), reads every row and closes the statement before it returns.
// A failing statement throws DbError.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shared/services.h"

namespace ksl {

class TDBControl;
struct DbSettings;

struct ServerAddress {
  std::string host;
  int port = 0;
  bool operator==(const ServerAddress&) const = default;
};

// The main service's address: the first row of type kSvrMain the database
// returns (the statement has no order, as the main service reads it too).
// Nothing when there is no such row.
std::optional<ServerAddress> ReadServerAddress(TDBControl& db);

// Every address listed in the table, any type, in number order.
std::vector<std::string> ReadServerAddresses(TDBControl& db);
// The same on a connection of its own to the database of `settings`, closed
// again before it returns. Throws DbError when it cannot connect.
std::vector<std::string> ReadServerAddresses(const DbSettings& settings);

struct TSvcListItem {
  int32_t No = 0;
  std::string Address;
  int32_t Port = 0;
};

// The servers of one type, read once when the list is made. A plain value
// owned by one request.
class TSvcList {
 public:
  // Stores the type and loads the list (see LoadServers).
  TSvcList(SvrType svr_type, TDBControl& db);

  // Clears the list; when the connection is open, reads the servers of the
  // type in ascending number. An unconnected control gives an empty list and
  // no error; a failing statement throws.
  void LoadServers(TDBControl& db);
  // The entry with that number, or null. Valid until the next LoadServers.
  const TSvcListItem* FindServer(int32_t no) const;

  SvrType Type() const { return type_; }
  const std::vector<TSvcListItem>& Items() const { return items_; }

 private:
  SvrType type_;
  std::vector<TSvcListItem> items_;  // ascending No
};

}  // namespace ksl
