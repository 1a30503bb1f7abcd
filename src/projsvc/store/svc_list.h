// Which projects each project server keeps (tblProject.ProjSvrNo) and
// where their servers are. The server table itself is read by
// db/server_table.h.
//
// Every operation runs on the caller's TDBControl (one thread at a time).
// Statement failures throw DbError. Prepare* leave the statement set with its
// parameters bound and unopened: the caller opens it, reads, closes.
#pragma once

#include <cstdint>
#include <string_view>

namespace ksl {

class TDBControl;

// The projects of a list with their project server's address: columns No,
// PNo, Name, ProjEnabled, Address, Port. The list is client text: it is
// parsed as comma-separated numbers and the "in (...)" clause is rebuilt from
// them. Throws std::invalid_argument, before any statement is set, when the
// text is anything else.
void PrepareProjectAddresses(TDBControl& db, std::string_view project_list);

// "Select No,PNo" of the projects kept by a project server.
void PrepareServerProjects(TDBControl& db, int32_t svr_no);

}  // namespace ksl
