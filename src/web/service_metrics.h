// The services of the server table as Prometheus metrics: whether each
// answers, its sessions and its database pool, from the monitoring requests
// every service answers.
#pragma once

#include <string>

namespace ksl {
class TDBPool;
}

namespace ksl::web {

// The metric lines for every server of every type in the table. Asks each
// in turn, waiting at most timeout_ms for each connection and reply; a
// service that does not answer is "up" 0. Throws DbError when the table
// cannot be read.
std::string ServiceMetricsText(TDBPool& pool, int session_no, int timeout_ms);

}  // namespace ksl::web
