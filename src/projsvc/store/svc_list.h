// The server list: how the services of the suite find each other through
// tblSvrConf (one row per service instance: number, type, address, port),
// and which projects each project server keeps (tblProject.ProjSvrNo).
//
// Every operation runs on the caller's TDBControl (one thread at a time).
// Statement failures throw DbError. Prepare* leave the statement set with its
// parameters bound and unopened: the caller opens it, reads, closes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ksl {

class TDBControl;

// SvrType values of tblSvrConf.
enum TSvrType : int32_t {
  kSvrMain = 0,
  kSvrProject = 1,
  kSvrRepository = 2,
  kSvrMessenger = 3,
  kSvrUpgrade = 4,
};

// The main service's address: the first row of type 0 the database returns.
// False (host and port untouched) when there is none.
bool ReadServerAddress(TDBControl& db, std::string& host, int& port);

// "select No, Address, Port" of one server type, by number.
void PrepareServerList(TDBControl& db, int32_t svr_type);

// The projects of a list with their project server's address: columns No,
// PNo, Name, ProjEnabled, Address, Port. The list is client text: it is
// parsed as comma-separated numbers and the "in (...)" clause is rebuilt from
// them. Throws std::invalid_argument, before any statement is set, when the
// text is anything else.
void PrepareProjectAddresses(TDBControl& db, std::string_view project_list);

// "Select No,PNo" of the projects kept by a project server.
void PrepareServerProjects(TDBControl& db, int32_t svr_no);

// Every address listed in tblSvrConf, any type, in number order.
std::vector<std::string> ReadServerAddresses(TDBControl& db);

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
  TSvcList(int32_t svr_type, TDBControl& db);

  // Clears the list; when the connection is open, reads the servers of the
  // type in ascending number. An unconnected control gives an empty list and
  // no error; a failing statement throws.
  void LoadServers(TDBControl& db);
  // The entry with that number, or null. Valid until the next LoadServers.
  const TSvcListItem* FindServer(int32_t no) const;

  int32_t Type() const { return type_; }
  const std::vector<TSvcListItem>& Items() const { return items_; }

 private:
  int32_t type_;
  std::vector<TSvcListItem> items_;  // ascending No
};

}  // namespace ksl
