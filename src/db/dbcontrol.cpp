/*
 * Wraps one connection of the MySQL/MariaDB C client library as a query object. A statement is set
 * with SetSQL or AddSQL, its :NAME parameters get values through ParamByName, and ExecSQL or
 * OpenRows runs it, as a cached prepared statement or, when the server refuses more of those, as
 * text with escaped literals. Rows are read one at a time into DbField values with Eof, Next and
 * Field until Close. Begin, Commit and Rollback track an open transaction and check after each
 * statement that the server still holds it. ClassifyDbError and PrepareRetry sort failures into
 * conflict, wrong host and lost host; Connect walks the comma-separated host list from the last
 * good entry.
 */
#include "db/dbcontrol.h"

#include <errmsg.h>
#include <mysql.h>
#include <mysqld_error.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include "db/sqltext.h"
#include "shared/config.h"
#include "shared/log.h"

namespace ksl {
namespace {

// First buffer of a text column of streamed rows; longer values are fetched
// whole when they come.
constexpr unsigned long kStreamBufferBytes = 256;

// The client library must be initialised once before threads use it.
void InitClientLibrary() {
  // call_once makes concurrent first constructions wait for one initialisation rather than each
  // running it.
  static std::once_flag once;
  std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
}

// Fractional seconds are dropped: second_part is always 0, so a bound value is sent to the whole
// second.
MYSQL_TIME ToMysqlTime(DateTime value) {
  const DateParts parts = value.Decode();
  MYSQL_TIME t{};
  t.year = static_cast<unsigned>(parts.year);
  t.month = static_cast<unsigned>(parts.month);
  t.day = static_cast<unsigned>(parts.day);
  t.hour = static_cast<unsigned>(parts.hour);
  t.minute = static_cast<unsigned>(parts.minute);
  t.second = static_cast<unsigned>(parts.second);
  t.second_part = 0;
  t.neg = 0;
  t.time_type = MYSQL_TIMESTAMP_DATETIME;
  return t;
}

DateTime FromMysqlTime(const MYSQL_TIME& t) {
  // second_part is in microseconds, so /1000 gives milliseconds; 01:02:03.500000 gives (3600 + 120
  // + 3) * 1000 + 500 = 3723500.
  const int64_t time_of_day_ms =
      (int64_t{t.hour} * 3600 + int64_t{t.minute} * 60 + int64_t{t.second}) * 1000 +
      static_cast<int64_t>(t.second_part / 1000);
  // A TIME column or a zero date ("0000-00-00") has no calendar day.
  if (t.time_type == MYSQL_TIMESTAMP_TIME || t.year == 0 || t.month == 0 || t.day == 0) {
    // A TIME value becomes that time of day on the zero date; a zero date keeps its time out and
    // yields the zero DateTime.
    return t.time_type == MYSQL_TIMESTAMP_TIME ? DateTime{}.AddMillis(time_of_day_ms) : DateTime{};
  }
  return DateTime::FromParts(static_cast<int>(t.year), static_cast<int>(t.month), static_cast<int>(t.day))
      .AddMillis(time_of_day_ms);
}

// Every one of the len characters must be a digit run read by from_chars; a sign, a space or text
// past the end makes it false, so "1a" fails even though "1" parses.
bool ParseInt(std::string_view text, size_t at, size_t len, int& out) {
  if (at + len > text.size()) return false;
  const char* first = text.data() + at;
  const auto [ptr, ec] = std::from_chars(first, first + len, out);
  return ec == std::errc() && ptr == first + len;
}

// "yyyy-mm-dd[ hh:nn:ss]" or "yyyymmdd[hhnnss]"; anything else is the zero date.
DateTime ParseDateText(std::string_view text) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  // Dashed form: exactly 10 characters gives a date at midnight; with 19 or more the time is read
  // from positions 11, 14 and 17; lengths 11 to 18 keep the date and drop the time.
  if (text.size() >= 10 && text[4] == '-' && text[7] == '-') {
    if (!ParseInt(text, 0, 4, y) || !ParseInt(text, 5, 2, mo) || !ParseInt(text, 8, 2, d)) return {};
    if (text.size() >= 19 &&
        (!ParseInt(text, 11, 2, h) || !ParseInt(text, 14, 2, mi) || !ParseInt(text, 17, 2, s))) {
      return {};
    }
  } else if (text.size() == 8 || text.size() == 14) {
    if (!ParseInt(text, 0, 4, y) || !ParseInt(text, 4, 2, mo) || !ParseInt(text, 6, 2, d)) return {};
    if (text.size() == 14 &&
        (!ParseInt(text, 8, 2, h) || !ParseInt(text, 10, 2, mi) || !ParseInt(text, 12, 2, s))) {
      return {};
    }
  } else {
    return {};
  }
  // Ranges only: day 31 passes for any month and year 0 passes here; what FromParts does with such
  // a day is up to it.
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59) return {};
  return DateTime::FromParts(y, mo, d, h, mi, s);
}

}  // namespace

// Only deadlock and lock wait timeout; a duplicate key, although a conflict for ClassifyDbError,
// is not a lock conflict here.
bool IsLockConflict(const DbError& error) {
  return error.Code() == ER_LOCK_DEADLOCK || error.Code() == ER_LOCK_WAIT_TIMEOUT;
}

// kTransactionClosed is raised by CheckTransactionOpen when the server dropped a transaction
// between statements, so it is retried like a lock conflict.
DbFailure ClassifyDbError(const DbError& error) {
  switch (error.Code()) {
    case ER_LOCK_DEADLOCK:
    case ER_LOCK_WAIT_TIMEOUT:
    case ER_DUP_ENTRY:
    case kTransactionClosed:
      return DbFailure::kConflict;
    case ER_UNKNOWN_COM_ERROR:
    case ER_ERROR_DURING_COMMIT:
      return DbFailure::kWrongHost;
    case CR_CONNECTION_ERROR:
    case CR_CONN_HOST_ERROR:
    case CR_SERVER_GONE_ERROR:
    case CR_SERVER_LOST:
      return DbFailure::kHostGone;
    default:
      return DbFailure::kOther;
  }
}

namespace db_detail {
bool PrepareRetry(TDBControl& db, const DbError& error, int attempt) {
  const DbFailure failure = ClassifyDbError(error);
  // Both host failures drop the connection and move to the next host in the list, so the next
  // Connect starts there.
  if (failure == DbFailure::kWrongHost || failure == DbFailure::kHostGone) db.LeaveHost();
  // A lost host is not retried here; only conflicts and wrong hosts are, up to kConflictRetries
  // attempts.
  if ((failure != DbFailure::kConflict && failure != DbFailure::kWrongHost) || attempt >= kConflictRetries) {
    return false;
  }
  // Linear back-off: attempt 0 waits 20 ms, attempt 1 waits 40 ms, attempt 2 waits 60 ms.
  std::this_thread::sleep_for(std::chrono::milliseconds(20 * (attempt + 1)));
  return true;
}
}  // namespace db_detail

// ------------------------------------------------------------------ settings

DbSettings DbSettings::FromConfig(const TServerConfig& config) {
  DbSettings settings;
  settings.host = config.db_host;
  settings.database = config.db_name;
  settings.user = config.db_user;
  settings.password = config.db_password;
  // A zero or negative timeout in the configuration becomes 1 second, so the client library never
  // gets 0.
  settings.connect_timeout_s = static_cast<unsigned>(std::max(config.db_connect_sec, 1));
  settings.read_timeout_s = static_cast<unsigned>(std::max(config.db_read_sec, 1));
  settings.write_timeout_s = static_cast<unsigned>(std::max(config.db_write_sec, 1));
  return settings;
}

namespace {
// Splits on every comma and keeps empty pieces: "a,,b" gives "a", "", "b", and an empty text gives
// one empty entry, so the list is never empty.
std::vector<std::string_view> SplitHostList(std::string_view dbh) {
  std::vector<std::string_view> entries;
  for (;;) {
    const size_t comma = dbh.find(',');
    entries.push_back(dbh.substr(0, comma));
    if (comma == std::string_view::npos) return entries;
    dbh.remove_prefix(comma + 1);
  }
}
}  // namespace

std::vector<DbAddress> ParseDbHosts(std::string_view dbh) {
  std::vector<DbAddress> addresses;
  for (const std::string_view entry : SplitHostList(dbh)) {
    // Catches a stray or doubled comma, and an empty setting, before any connection attempt.
    if (entry.empty()) throw DbError("Empty entry in the database host list: " + std::string(dbh));
    addresses.push_back(ParseDbHost(entry));
  }
  return addresses;
}

DbAddress ParseDbHost(std::string_view dbh) {
  if (dbh.empty()) throw DbError("The database host setting is empty");
  DbAddress address;
  // A leading slash means a Unix socket path; the whole entry is the path and no port is read.
  if (dbh.front() == '/') {
    address.socket = std::string(dbh);
    return address;
  }
  std::string_view host = dbh;
  std::string_view port;
  // Bracketed IPv6: "[::1]:3307" gives host "::1" and port 3307; "[::1]" gives the host alone;
  // "[::1]x" and "[::1]:" are rejected.
  if (dbh.front() == '[') {
    const size_t close = dbh.find(']');
    if (close == std::string_view::npos) throw DbError("Bad database host: " + std::string(dbh));
    host = dbh.substr(1, close - 1);
    std::string_view rest = dbh.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') throw DbError("Bad database host: " + std::string(dbh));
      port = rest.substr(1);
      if (port.empty()) throw DbError("Bad database port in: " + std::string(dbh));
    }
  } else if (const size_t colon = dbh.find(':');
             colon != std::string_view::npos && dbh.find(':', colon + 1) == std::string_view::npos) {
    host = dbh.substr(0, colon);
    port = dbh.substr(colon + 1);
    if (port.empty()) throw DbError("Bad database port in: " + std::string(dbh));
  }
  // More than one colon without brackets: a bare IPv6 address.
  if (host.empty()) throw DbError("Bad database host: " + std::string(dbh));
  // An entry such as "fe80::1" reaches here whole as the host with no port.
  address.host = std::string(host);
  if (!port.empty()) {
    int value = 0;
    // The port must be all digits in 1..65535; "0", "70000" and "33a" are rejected, and a
    // rejection names the whole entry.
    if (!ParseInt(port, 0, port.size(), value) || value < 1 || value > 65535) {
      throw DbError("Bad database port in: " + std::string(dbh));
    }
    address.port = static_cast<unsigned>(value);
  }
  return address;
}

// -------------------------------------------------------------------- params

void DbParam::SetInteger(int32_t value) {
  // Each setter switches kind_, which Execute and Literal read to pick the stored member; the
  // other members keep stale values.
  kind_ = Kind::kInteger;
  int32_ = value;
}

void DbParam::SetInt64(int64_t value) {
  kind_ = Kind::kInt64;
  int64_ = value;
}

void DbParam::SetFloat(double value) {
  kind_ = Kind::kFloat;
  float_ = value;
}

void DbParam::SetString(std::string_view value) {
  kind_ = Kind::kString;
  string_.assign(value);
}

void DbParam::SetDateTime(DateTime value) {
  kind_ = Kind::kDateTime;
  date_ = value;
}

// A parameter must be set, even to NULL, before Execute: kUnset is refused there.
void DbParam::SetNull() { kind_ = Kind::kNull; }

// -------------------------------------------------------------------- fields

int64_t DbField::AsInt64() const {
  // NULL reads as 0 in every numeric accessor, so callers that must tell NULL from zero check
  // IsNull first.
  if (is_null_) return 0;
  switch (kind_) {
    case Kind::kInteger:
    case Kind::kUnsigned:
      return int_;
    case Kind::kFloat:
      // The cast truncates toward zero: 2.9 gives 2 and -2.9 gives -2.
      return static_cast<int64_t>(float_);
    case Kind::kDateTime:
      return 0;
    case Kind::kString:
      // strtoll reads a leading number and stops: "12abc" gives 12 and text with no leading digits
      // gives 0.
      return std::strtoll(string_.c_str(), nullptr, 10);
  }
  return 0;
}

double DbField::AsFloat() const {
  if (is_null_) return 0;
  switch (kind_) {
    case Kind::kInteger:
      return static_cast<double>(int_);
    case Kind::kUnsigned:
      // Unsigned columns keep their bits in the signed int_, so the cast back through uint64_t
      // restores values above INT64_MAX.
      return static_cast<double>(static_cast<uint64_t>(int_));
    case Kind::kFloat:
      return float_;
    case Kind::kDateTime:
      return 0;
    case Kind::kString:
      return std::strtod(string_.c_str(), nullptr);
  }
  return 0;
}

std::string DbField::AsString() const {
  if (is_null_) return {};
  char buf[64];
  switch (kind_) {
    case Kind::kInteger:
      return std::to_string(int_);
    case Kind::kUnsigned:
      return std::to_string(static_cast<uint64_t>(int_));
    case Kind::kFloat:
      // %.15g gives up to 15 significant digits, so 0.1 prints as "0.1" rather than its full
      // binary expansion.
      std::snprintf(buf, sizeof buf, "%.15g", float_);
      return buf;
    case Kind::kDateTime:
      return date_.Format("yyyy-mm-dd hh:nn:ss");
    case Kind::kString:
      return string_;
  }
  return {};
}

DateTime DbField::AsDateTime() const {
  if (is_null_) return {};
  switch (kind_) {
    case Kind::kDateTime:
      return date_;
    case Kind::kString:
      // A string column read as a date goes through ParseDateText, so only its two accepted
      // layouts give a non-zero date.
      return ParseDateText(string_);
    default:
      return {};
  }
}

bool DbField::AsBoolean() const {
  if (is_null_) return false;
  // A string is true only for "T" or "t"; "1", "true" and "Y" are false, while numeric kinds are
  // true when non-zero.
  if (kind_ == Kind::kString) return string_ == "T" || string_ == "t";
  return AsInt64() != 0;
}

// ---------------------------------------------------------------- result set

// Bind buffers of an open result; the client library writes each fetched row
// into them, and FetchRow copies them into the fields.
struct TDBControl::ResultSet {
  // meta frees itself in the destructor; the other vectors are the bind targets, and must not be
  // resized while the binding points into them.
  MYSQL_RES* meta = nullptr;
  std::vector<MYSQL_BIND> binds;
  std::vector<std::string> buffers;  // text columns
  std::vector<int64_t> ints;
  std::vector<double> floats;
  std::vector<MYSQL_TIME> times;
  std::vector<unsigned long> lengths;
  std::vector<my_bool> nulls;
  std::vector<my_bool> errors;
  std::vector<DbField> fields;
  // In text mode the bind vectors stay empty and rows come from meta through mysql_fetch_row.
  bool text = false;  // rows of a statement run unprepared (meta holds them)

  ~ResultSet() {
    if (meta != nullptr) mysql_free_result(meta);
  }
};

// Custom deleters let unique_ptr own the library handles so that reset and clear close them.
void TDBControl::ConnCloser::operator()(st_mysql* conn) const { mysql_close(conn); }
void TDBControl::StmtCloser::operator()(st_mysql_stmt* stmt) const { mysql_stmt_close(stmt); }
void TDBControl::ResultSetDeleter::operator()(ResultSet* result) const {
  // ResultSet is defined only in this file, so its deletion is done here where the type is
  // complete.
  std::default_delete<ResultSet>{}(result);
}

// ------------------------------------------------------------------- control

TDBControl::TDBControl(const TServerConfig& config, bool connect_now)
    : TDBControl(DbSettings::FromConfig(config), connect_now) {}

// Both constructors come here; the client library is initialised before any handle is created.
TDBControl::TDBControl(DbSettings settings, bool connect_now) : settings_(std::move(settings)) {
  InitClientLibrary();
  // A failed connection leaves the object unconnected rather than throwing; later calls then fail
  // with "Not connected" until Connect succeeds.
  if (connect_now) {
    try {
      Connect();
    } catch (const std::exception&) {
      // A log that cannot be written must not turn into a failed construction.
      WriteLogNoThrow("DB Pool : Can not Connect Database", kLogError);
    }
  }
}

TDBControl::~TDBControl() { Disconnect(); }

// Uses the library's message and code for the connection; context is the message only when the
// library has none.
void TDBControl::ThrowConnError(const std::string& context) const {
  const unsigned code = mysql_errno(conn_.get());
  std::string message = mysql_error(conn_.get());
  if (message.empty()) message = context;
  throw DbError(message, code);
}

void TDBControl::ThrowStmtError() const {
  const unsigned code = mysql_stmt_errno(stmt_);
  std::string message = mysql_stmt_error(stmt_);
  if (message.empty()) message = "The statement failed";
  throw DbError(message, code);
}

void TDBControl::Connect() {
  // Already connected: the host list is not read again, so settings changes take effect only after
  // Disconnect.
  if (conn_) return;
  // texts and addresses come from the same split, so index i names the same entry in both.
  const std::vector<std::string_view> texts = SplitHostList(settings_.host);
  const std::vector<DbAddress> addresses = ParseDbHosts(settings_.host);
  // The pool switches hosts itself rather than leaving it to the client
  // library: it must know which host failed to start after it next time.
  std::optional<DbError> failure;
  for (size_t i = 0; i < addresses.size(); ++i) {
    // Rotation from the last good host: with 3 hosts and host_index_ 1, the order is 1, 2, 0.
    const size_t index = (host_index_ + i) % addresses.size();
    try {
      ConnectTo(addresses[index]);
      host_index_ = index;
      connected_host_ = std::string(texts[index]);
      return;
    } catch (const DbError& e) {
      failure = e;
    }
  }
  // At least one entry exists, so failure is set here and the last host's error is the one thrown.
  throw *failure;
}

void TDBControl::ConnectTo(const DbAddress& address) {
  // The handle is owned locally and moved into conn_ only after a successful connect, so a failure
  // leaves conn_ empty.
  std::unique_ptr<st_mysql, ConnCloser> conn(mysql_init(nullptr));
  if (!conn) throw DbError("Out of memory for a database connection");
  // The character set also decides how Literal escapes strings on this connection.
  mysql_options(conn.get(), MYSQL_SET_CHARSET_NAME, "latin1");
  mysql_options(conn.get(), MYSQL_OPT_CONNECT_TIMEOUT, &settings_.connect_timeout_s);
  mysql_options(conn.get(), MYSQL_OPT_READ_TIMEOUT, &settings_.read_timeout_s);
  mysql_options(conn.get(), MYSQL_OPT_WRITE_TIMEOUT, &settings_.write_timeout_s);
  unsigned protocol = MYSQL_PROTOCOL_DEFAULT;
  if (!address.socket.empty()) {
    protocol = MYSQL_PROTOCOL_SOCKET;
  } else if (address.host != "localhost" || address.port != 0) {
    // The client library would read "localhost" as its socket even with a
    // port; a port given means TCP.
    protocol = MYSQL_PROTOCOL_TCP;
  }
  // The library reads the protocol option through this pointer while connecting, so the local
  // stays alive until mysql_real_connect returns.
  mysql_options(conn.get(), MYSQL_OPT_PROTOCOL, &protocol);
  // Empty host, socket or database are passed as null so the library uses its own defaults for
  // them.
  const char* host = address.host.empty() ? nullptr : address.host.c_str();
  const char* socket = address.socket.empty() ? nullptr : address.socket.c_str();
  const char* database = settings_.database.empty() ? nullptr : settings_.database.c_str();
  // CLIENT_FOUND_ROWS makes an UPDATE report the rows it matched rather than the rows it changed,
  // which is what ExecSQL then returns.
  if (mysql_real_connect(conn.get(), host, settings_.user.c_str(), settings_.password.c_str(), database,
                         address.port, socket, CLIENT_FOUND_ROWS) == nullptr) {
    const unsigned code = mysql_errno(conn.get());
    std::string message = mysql_error(conn.get());
    if (message.empty()) message = "Cannot connect to the database server " + settings_.host;
    throw DbError(message, code);
  }
  conn_ = std::move(conn);
  last_connected_ = true;
}

void TDBControl::LeaveHost() {
  Disconnect();
  // Moves to the next entry, wrapping: with 3 hosts, index 2 becomes 0.
  host_index_ = (host_index_ + 1) % SplitHostList(settings_.host).size();
}

// Empty while unconnected, so a caller can use it to see whether a connection exists.
std::string TDBControl::ConnectedHost() const { return conn_ ? connected_host_ : std::string(); }

bool TDBControl::ServerInTransaction() const {
  if (!conn_) return false;
  unsigned int status = 0;
  // If the status cannot be read it counts as not in a transaction, which makes
  // CheckTransactionOpen throw while one is open.
  if (mariadb_get_infov(conn_.get(), MARIADB_CONNECTION_SERVER_STATUS, &status) != 0) return false;
  return (status & SERVER_STATUS_IN_TRANS) != 0;
}

void TDBControl::CheckTransactionOpen() {
  // A cluster may abort a transaction between two statements; the next one
  // then runs, and commits, on its own. Going on would commit half a change.
  if (in_transaction_ && !ServerInTransaction()) {
    throw DbError("The database server ended the transaction under the change", kTransactionClosed);
  }
}

void TDBControl::Disconnect() {
  Close();
  // Cleared before the handles go, so a later Commit fails with "No transaction is open" instead
  // of committing on a new connection.
  in_transaction_ = false;  // the server rolls back what the connection left open
  // The statements before the connection: closing one tells the server.
  stmt_ = nullptr;
  // Drops every cached prepared statement; stmt_ is cleared first because it points into this
  // cache.
  statements_.clear();
  conn_.reset();
  last_connected_ = false;
}

void TDBControl::Reconnect() {
  Disconnect();
  Connect();
}

bool TDBControl::Ping() {
  if (!conn_) return false;
  // mysql_ping returns 0 when the server answers; an unconnected object answers false without a
  // network call.
  return mysql_ping(conn_.get()) == 0;
}

// --------------------------------------------------------------------- query

void TDBControl::SetSQL(std::string_view sql) {
  // Any open rows are closed first because they belong to the statement being replaced.
  Close();
  sql_.assign(sql);
  // Parameter values are cleared only here, so AddSQL keeps values already set for the statement
  // being built.
  params_.clear();
  // The parsed text, names and marks are rebuilt lazily by EnsureParsed on the next use.
  parsed_valid_ = false;
}

void TDBControl::AddSQL(std::string_view line) {
  Close();
  if (!sql_.empty()) sql_ += '\n';
  sql_.append(line);
  parsed_valid_ = false;
}

void TDBControl::EnsureParsed() {
  if (parsed_valid_) return;
  // Produces the text sent to the server, the parameter names in order of appearance, and the
  // offset of each placeholder.
  ParsedSql parsed = ParseSqlParams(sql_);
  parsed_text_ = std::move(parsed.text);
  parsed_names_ = std::move(parsed.names);
  parsed_marks_ = std::move(parsed.marks);
  parsed_valid_ = true;
}

DbParam& TDBControl::ParamByName(std::string_view name) {
  EnsureParsed();
  // Lookup is by the normalised name, so the spelling used here need not match the statement's
  // exactly.
  std::string key = NormalizeParamName(name);
  bool found = false;
  for (const std::string& n : parsed_names_) {
    if (n == key) {
      found = true;
      break;
    }
  }
  if (!found) throw DbError("Parameter '" + std::string(name) + "' not found in the statement");
  // operator[] creates the entry on first access; it stays unset, and Execute refuses it, until a
  // setter is called.
  return params_[key];
}

st_mysql_stmt* TDBControl::Prepare(const std::string& text) {
  std::unique_ptr<st_mysql_stmt, StmtCloser> stmt(mysql_stmt_init(conn_.get()));
  if (!stmt) ThrowConnError("Out of memory for a statement");
  if (mysql_stmt_prepare(stmt.get(), text.data(), text.size()) != 0) {
    const unsigned code = mysql_stmt_errno(stmt.get());
    // Only the prepared-statement limit is handled; any other prepare error is thrown with its
    // code.
    if (code == ER_MAX_PREPARED_STMT_COUNT_REACHED) {
      stmt.reset();
      // The server's limit counts the statements of every connection: give
      // back this one's and try once more; with none to give back, the
      // statement runs unprepared.
      if (statements_.empty()) return nullptr;
      statements_.clear();
      // The recursion runs at most twice: after clear, a second refusal finds the cache empty and
      // returns null.
      return Prepare(text);
    }
    throw DbError(mysql_stmt_error(stmt.get()), code);
  }
  const my_bool update_max_length = 1;
  // With this attribute the library fills max_length after a stored result, which OpenRows uses to
  // size text buffers.
  mysql_stmt_attr_set(stmt.get(), STMT_ATTR_UPDATE_MAX_LENGTH, &update_max_length);
  ++prepares_;
  // New statements go to the front; the cache is ordered from most to least recently used.
  statements_.push_front({text, std::move(stmt)});
  return statements_.front().stmt.get();
}

void TDBControl::UseStatement(const std::string& text) {
  // Cleared first so that an unprepared run leaves stmt_ null, which Execute, Close and
  // LastInsertId read.
  stmt_ = nullptr;
  const auto found = std::find_if(statements_.begin(), statements_.end(),
                                  [&text](const CachedStatement& cached) { return cached.text == text; });
  if (found != statements_.end()) {
    statements_.splice(statements_.begin(), statements_, found);  // now the most recently used
    stmt_ = statements_.front().stmt.get();
    return;
  }
  stmt_ = Prepare(text);
  // Trims the least recently used statement after a new one is added; a cache hit never grows the
  // list.
  if (stmt_ != nullptr && statements_.size() > kStatementCacheSize) statements_.pop_back();
}

void TDBControl::Execute() {
  if (!conn_) throw DbError("Not connected to the database");
  EnsureParsed();
  // Rejects text that is empty or only whitespace before anything is sent.
  if (parsed_text_.find_first_not_of(" \t\r\n") == std::string::npos) {
    throw DbError("The statement text is empty");
  }
  const size_t count = parsed_names_.size();
  // Every parameter is checked before a statement is prepared, so a missing value costs no
  // prepare.
  for (const std::string& name : parsed_names_) {
    const auto it = params_.find(name);
    if (it == params_.end() || it->second.kind_ == DbParam::Kind::kUnset) {
      throw DbError("Parameter '" + name + "' has no value");
    }
  }
  UseStatement(parsed_text_);
  // Null means the server refused to prepare it; the same parameters are then written into the
  // text as literals.
  if (stmt_ == nullptr) {
    ExecuteText();
    return;
  }
  // A placeholder written as a literal "?" in the text would be counted by the server but not by
  // the parser; the counts must match.
  if (mysql_stmt_param_count(stmt_) != count) {
    throw DbError("The statement has " + std::to_string(mysql_stmt_param_count(stmt_)) +
                  " placeholders but " + std::to_string(count) +
                  " named parameters; write values as :NAME parameters");
  }
  // These locals hold the lengths and converted dates that the binds point to; they live until
  // mysql_stmt_execute below inside this call.
  std::vector<MYSQL_BIND> binds(count);
  std::vector<MYSQL_TIME> times(count);
  std::vector<unsigned long> lengths(count);
  for (size_t i = 0; i < count; ++i) {
    const std::string& name = parsed_names_[i];
    const auto it = params_.find(name);
    if (it == params_.end() || it->second.kind_ == DbParam::Kind::kUnset) {
      throw DbError("Parameter '" + name + "' has no value");
    }
    DbParam& param = it->second;
    MYSQL_BIND& bind = binds[i];
    bind = MYSQL_BIND{};
    switch (param.kind_) {
      case DbParam::Kind::kUnset:
      case DbParam::Kind::kNull:
        bind.buffer_type = MYSQL_TYPE_NULL;
        break;
      case DbParam::Kind::kInteger:
        bind.buffer_type = MYSQL_TYPE_LONG;
        // Binds point into the DbParam itself, so params_ must not change between here and the
        // execute.
        bind.buffer = &param.int32_;
        break;
      case DbParam::Kind::kInt64:
        bind.buffer_type = MYSQL_TYPE_LONGLONG;
        bind.buffer = &param.int64_;
        break;
      case DbParam::Kind::kFloat:
        bind.buffer_type = MYSQL_TYPE_DOUBLE;
        bind.buffer = &param.float_;
        break;
      case DbParam::Kind::kString:
        bind.buffer_type = MYSQL_TYPE_STRING;
        bind.buffer = param.string_.data();
        bind.buffer_length = param.string_.size();
        lengths[i] = param.string_.size();
        bind.length = &lengths[i];
        break;
      case DbParam::Kind::kDateTime:
        times[i] = ToMysqlTime(param.date_);
        bind.buffer_type = MYSQL_TYPE_DATETIME;
        bind.buffer = &times[i];
        break;
    }
  }
  // A statement with no placeholders is executed without binding.
  if (count > 0 && mysql_stmt_bind_param(stmt_, binds.data()) != 0) ThrowStmtError();
  if (mysql_stmt_execute(stmt_) != 0) ThrowStmtError();
}

std::string TDBControl::Literal(const DbParam& param) const {
  char buf[64];
  switch (param.kind_) {
    case DbParam::Kind::kUnset:
    case DbParam::Kind::kNull:
      return "NULL";
    case DbParam::Kind::kInteger:
      return std::to_string(param.int32_);
    case DbParam::Kind::kInt64:
      return std::to_string(param.int64_);
    case DbParam::Kind::kFloat:
      // %.17g keeps enough digits for the literal to read back as the same double.
      std::snprintf(buf, sizeof buf, "%.17g", param.float_);
      return buf;
    case DbParam::Kind::kDateTime:
      // Dates are sent as text literals in the server's "yyyy-mm-dd hh:nn:ss" layout.
      return "'" + param.date_.Format("yyyy-mm-dd hh:nn:ss") + "'";
    case DbParam::Kind::kString: {
      // Escaped by the client library for the connection's character set
      // and SQL mode, as the bound value would be read.
      std::string escaped(param.string_.size() * 2 + 1, '\0');
      const unsigned long length =
          mysql_real_escape_string(conn_.get(), escaped.data(), param.string_.data(), param.string_.size());
      escaped.resize(length);
      return "'" + escaped + "'";
    }
  }
  return "NULL";
}

void TDBControl::ExecuteText() {
  std::string text;
  text.reserve(parsed_text_.size() + 16 * parsed_marks_.size());
  size_t from = 0;
  for (size_t i = 0; i < parsed_marks_.size(); ++i) {
    // Each mark is a one-character placeholder: the text before it is copied, the literal replaces
    // it and copying resumes one past it.
    text.append(parsed_text_, from, parsed_marks_[i] - from);
    // at() is checked: Execute has already verified each name has a set value, so the lookup finds
    // it.
    text += Literal(params_.at(parsed_names_[i]));
    from = parsed_marks_[i] + 1;
  }
  text.append(parsed_text_, from, std::string::npos);
  // Counts runs that fell back to text.
  ++unprepared_runs_;
  if (mysql_real_query(conn_.get(), text.data(), text.size()) != 0) ThrowConnError("The statement failed");
}

void TDBControl::OpenTextRows(bool buffered) {
  // The statement has already run; a statement without a result set is refused for row reading.
  if (mysql_field_count(conn_.get()) == 0)
    throw DbError("The statement returns no rows; run it with ExecSQL");
  auto result = std::unique_ptr<ResultSet, ResultSetDeleter>(new ResultSet);
  result->text = true;
  // Buffered reads every row to the client now; streamed reads them as Next is called and keeps
  // the connection busy until Close.
  result->meta = buffered ? mysql_store_result(conn_.get()) : mysql_use_result(conn_.get());
  if (result->meta == nullptr) ThrowConnError("Cannot read the rows of the statement");
  // Only buffered rows have all arrived, so only then is the server's transaction status current.
  if (buffered) CheckTransactionOpen();
  const unsigned columns = mysql_num_fields(result->meta);
  const MYSQL_FIELD* meta_fields = mysql_fetch_fields(result->meta);
  result->fields.resize(columns);
  for (unsigned i = 0; i < columns; ++i) {
    const MYSQL_FIELD& meta = meta_fields[i];
    DbField& field = result->fields[i];
    field.name_.assign(meta.name, meta.name_length);
    // Text rows arrive as strings; the kind chosen here decides how FetchRow converts them. A TIME
    // column stays a string here.
    switch (meta.type) {
      case MYSQL_TYPE_TINY:
      case MYSQL_TYPE_SHORT:
      case MYSQL_TYPE_LONG:
      case MYSQL_TYPE_INT24:
      case MYSQL_TYPE_LONGLONG:
      case MYSQL_TYPE_YEAR:
        field.kind_ = (meta.flags & UNSIGNED_FLAG) != 0 ? DbField::Kind::kUnsigned : DbField::Kind::kInteger;
        break;
      case MYSQL_TYPE_FLOAT:
      case MYSQL_TYPE_DOUBLE:
        field.kind_ = DbField::Kind::kFloat;
        break;
      case MYSQL_TYPE_DATE:
      case MYSQL_TYPE_NEWDATE:
      case MYSQL_TYPE_DATETIME:
      case MYSQL_TYPE_TIMESTAMP:
        field.kind_ = DbField::Kind::kDateTime;
        break;
      default:
        field.kind_ = DbField::Kind::kString;
        break;
    }
  }
  result_ = std::move(result);
  eof_ = false;
  try {
    // Reads the first row now so Eof is true at once for an empty result; a failure closes the
    // result before rethrowing.
    FetchRow();
  } catch (...) {
    Close();
    throw;
  }
}

void TDBControl::OpenRows(bool buffered) {
  // Any previous result is freed so the statement's rows and the new ones cannot overlap.
  Close();
  Execute();
  if (stmt_ == nullptr) {
    OpenTextRows(buffered);
    return;
  }
  if (mysql_stmt_field_count(stmt_) == 0) {
    throw DbError("The statement returns no rows; run it with ExecSQL");
  }
  if (buffered) {
    // Stores every row on the client, which also sets the max_length of each column used below.
    if (mysql_stmt_store_result(stmt_) != 0) ThrowStmtError();
    // The status of the rows' last packet; streamed rows are checked by the
    // next statement.
    CheckTransactionOpen();
  }

  auto result = std::unique_ptr<ResultSet, ResultSetDeleter>(new ResultSet);
  result->meta = mysql_stmt_result_metadata(stmt_);
  // Frees the stored rows before throwing so the statement can be run again.
  if (result->meta == nullptr) {
    mysql_stmt_free_result(stmt_);
    ThrowStmtError();
  }
  const unsigned columns = mysql_num_fields(result->meta);
  const MYSQL_FIELD* meta_fields = mysql_fetch_fields(result->meta);
  result->binds.assign(columns, MYSQL_BIND{});
  result->buffers.assign(columns, std::string());
  result->ints.assign(columns, 0);
  result->floats.assign(columns, 0);
  result->times.assign(columns, MYSQL_TIME{});
  result->lengths.assign(columns, 0);
  result->nulls.assign(columns, 0);
  result->errors.assign(columns, 0);
  result->fields.resize(columns);
  for (unsigned i = 0; i < columns; ++i) {
    const MYSQL_FIELD& meta = meta_fields[i];
    MYSQL_BIND& bind = result->binds[i];
    DbField& field = result->fields[i];
    field.name_.assign(meta.name, meta.name_length);
    bind.is_null = &result->nulls[i];
    bind.length = &result->lengths[i];
    bind.error = &result->errors[i];
    switch (meta.type) {
      case MYSQL_TYPE_TINY:
      case MYSQL_TYPE_SHORT:
      case MYSQL_TYPE_LONG:
      case MYSQL_TYPE_INT24:
      case MYSQL_TYPE_LONGLONG:
      case MYSQL_TYPE_YEAR:
        // All integer widths go into one int64 buffer; the unsigned flag keeps values above
        // INT64_MAX by bit pattern.
        bind.buffer_type = MYSQL_TYPE_LONGLONG;
        bind.buffer = &result->ints[i];
        bind.is_unsigned = (meta.flags & UNSIGNED_FLAG) != 0;
        field.kind_ = bind.is_unsigned ? DbField::Kind::kUnsigned : DbField::Kind::kInteger;
        break;
      case MYSQL_TYPE_FLOAT:
      case MYSQL_TYPE_DOUBLE:
        bind.buffer_type = MYSQL_TYPE_DOUBLE;
        bind.buffer = &result->floats[i];
        field.kind_ = DbField::Kind::kFloat;
        break;
      case MYSQL_TYPE_DATE:
      case MYSQL_TYPE_NEWDATE:
      case MYSQL_TYPE_TIME:
      case MYSQL_TYPE_DATETIME:
      case MYSQL_TYPE_TIMESTAMP:
        // TIME keeps its own type so FromMysqlTime can give a time of day; the date types are read
        // as DATETIME.
        bind.buffer_type = meta.type == MYSQL_TYPE_TIME ? MYSQL_TYPE_TIME : MYSQL_TYPE_DATETIME;
        bind.buffer = &result->times[i];
        field.kind_ = DbField::Kind::kDateTime;
        break;
      default:
        // Text, blobs, decimals, bits: the bytes as the server sends them.
        // Streamed rows have no announced maximum: start small, FetchRow
        // fetches a longer value whole.
        result->buffers[i].resize(buffered ? std::max<unsigned long>(meta.max_length, 1)
                                           : std::clamp<unsigned long>(meta.length, 1, kStreamBufferBytes));
        bind.buffer_type = MYSQL_TYPE_STRING;
        bind.buffer = result->buffers[i].data();
        bind.buffer_length = result->buffers[i].size();
        field.kind_ = DbField::Kind::kString;
        break;
    }
  }
  // The binds point into result's vectors, which are not resized after this, so the pointers stay
  // valid until Close.
  if (mysql_stmt_bind_result(stmt_, result->binds.data()) != 0) {
    mysql_stmt_free_result(stmt_);
    ThrowStmtError();
  }
  // result_ is set before the first fetch because FetchRow reads it.
  result_ = std::move(result);
  eof_ = false;
  try {
    FetchRow();
  } catch (...) {
    Close();
    throw;
  }
}

void TDBControl::FetchRow() {
  ResultSet& result = *result_;
  if (result.text) {
    const MYSQL_ROW row = mysql_fetch_row(result.meta);
    if (row == nullptr) {
      // A null row is either the end or a read error; only the error number tells which.
      if (mysql_errno(conn_.get()) != 0) ThrowConnError("Cannot read a row of the statement");
      eof_ = true;
      return;
    }
    const unsigned long* lengths = mysql_fetch_lengths(result.meta);
    for (size_t i = 0; i < result.fields.size(); ++i) {
      DbField& field = result.fields[i];
      field.is_null_ = row[i] == nullptr;
      if (field.is_null_) continue;
      // The length is used rather than a terminator so values with zero bytes are kept whole.
      field.string_.assign(row[i], lengths[i]);
      switch (field.kind_) {
        case DbField::Kind::kInteger:
          field.int_ = std::strtoll(field.string_.c_str(), nullptr, 10);
          break;
        case DbField::Kind::kUnsigned:
          field.int_ = static_cast<int64_t>(std::strtoull(field.string_.c_str(), nullptr, 10));
          break;
        case DbField::Kind::kFloat:
          field.float_ = std::strtod(field.string_.c_str(), nullptr);
          break;
        case DbField::Kind::kDateTime:
          field.date_ = ParseDateText(field.string_);
          break;
        case DbField::Kind::kString:
          break;
      }
    }
    return;
  }
  // Each fetch overwrites the bind buffers in place; the values are copied out into the fields
  // below.
  const int rc = mysql_stmt_fetch(stmt_);
  if (rc == MYSQL_NO_DATA) {
    eof_ = true;
    return;
  }
  // 1 is an error; MYSQL_DATA_TRUNCATED is not, and falls through so a string too long for its
  // buffer is fetched again whole below.
  if (rc == 1) ThrowStmtError();
  for (size_t i = 0; i < result.fields.size(); ++i) {
    DbField& field = result.fields[i];
    field.is_null_ = result.nulls[i] != 0;
    if (field.is_null_) continue;
    switch (field.kind_) {
      case DbField::Kind::kInteger:
      case DbField::Kind::kUnsigned:
        field.int_ = result.ints[i];
        break;
      case DbField::Kind::kFloat:
        field.float_ = result.floats[i];
        break;
      case DbField::Kind::kDateTime:
        field.date_ = FromMysqlTime(result.times[i]);
        break;
      case DbField::Kind::kString: {
        // lengths holds the value's full length even when the buffer took only its start.
        const unsigned long length = result.lengths[i];
        std::string& buffer = result.buffers[i];
        if (length > buffer.size()) {
          // Longer than the longest value the server announced: fetch it whole.
          buffer.resize(length);
          // A copy of the row's bind with the new buffer; mysql_stmt_fetch_column writes the whole
          // value into it from offset 0.
          MYSQL_BIND bind = result.binds[i];
          bind.buffer = buffer.data();
          bind.buffer_length = buffer.size();
          if (mysql_stmt_fetch_column(stmt_, &bind, static_cast<unsigned>(i), 0) != 0) {
            ThrowStmtError();
          }
          // The row's binding still points at the old buffer.
          result.binds[i].buffer = buffer.data();
          result.binds[i].buffer_length = buffer.size();
          // Rebinding makes later rows write into the larger buffer, so the same column is not
          // fetched twice again.
          if (mysql_stmt_bind_result(stmt_, result.binds.data()) != 0) ThrowStmtError();
        }
        field.string_.assign(buffer.data(), length);
        break;
      }
    }
  }
}

int64_t TDBControl::ExecSQL() {
  Close();
  Execute();
  if (stmt_ == nullptr) {
    // Text mode: a statement that returns rows has them read and dropped, and their count is
    // returned.
    if (mysql_field_count(conn_.get()) > 0) {
      MYSQL_RES* rows = mysql_store_result(conn_.get());
      if (rows == nullptr) ThrowConnError("Cannot read the rows of the statement");
      const auto count = static_cast<int64_t>(mysql_num_rows(rows));
      mysql_free_result(rows);
      CheckTransactionOpen();
      return count;
    }
    CheckTransactionOpen();
    const my_ulonglong affected = mysql_affected_rows(conn_.get());
    // The library returns (my_ulonglong)-1 on error; that is reported as 0 rows.
    return affected == static_cast<my_ulonglong>(-1) ? 0 : static_cast<int64_t>(affected);
  }
  // Prepared mode: the same rule, row count for a statement that returns rows and affected rows
  // otherwise.
  if (mysql_stmt_field_count(stmt_) > 0) {
    // A statement that returns rows: read and drop them so the connection is free.
    if (mysql_stmt_store_result(stmt_) != 0) ThrowStmtError();
    const auto rows = static_cast<int64_t>(mysql_stmt_num_rows(stmt_));
    mysql_stmt_free_result(stmt_);
    // Checked after the rows are read so the status is that of the statement just run.
    CheckTransactionOpen();
    return rows;
  }
  CheckTransactionOpen();
  const my_ulonglong affected = mysql_stmt_affected_rows(stmt_);
  return affected == static_cast<my_ulonglong>(-1) ? 0 : static_cast<int64_t>(affected);
}

void TDBControl::Close() {
  if (result_) {
    // Only a prepared statement's rows are freed on the statement; text rows are freed by
    // ResultSet's destructor.
    if (stmt_ && !result_->text) mysql_stmt_free_result(stmt_);
    result_.reset();
  }
  // Eof is true after Close, so a loop over Next ends.
  eof_ = true;
}

bool TDBControl::Eof() const { return !result_ || eof_; }

void TDBControl::Next() {
  if (Eof()) return;
  FetchRow();
}

int TDBControl::FieldCount() const { return result_ ? static_cast<int>(result_->fields.size()) : 0; }

const DbField& TDBControl::Field(int index) const {
  if (!result_) throw DbError("No open query to read a field from");
  // Index out of range throws with the field count, rather than reading past the vector.
  if (index < 0 || static_cast<size_t>(index) >= result_->fields.size()) {
    throw DbError("Field index " + std::to_string(index) + " out of range (" +
                  std::to_string(result_->fields.size()) + " fields)");
  }
  return result_->fields[static_cast<size_t>(index)];
}

std::optional<int64_t> TDBControl::ReadInt64() {
  std::optional<int64_t> value;
  ReadFirstRow([&value](const DbRow& row) {
    // The optional stays empty when the first value is NULL or when no row is passed to the
    // callback.
    if (!row[0].IsNull()) value = row[0].AsInt64();
  });
  return value;
}

void TDBControl::RunControlStatement(const char* text) {
  if (!conn_) throw DbError("Not connected to the database");
  // Control statements run as text, not prepared, and close any open rows first.
  Close();
  if (mysql_real_query(conn_.get(), text, std::strlen(text)) != 0) ThrowConnError(text);
}

void TDBControl::Begin() {
  // Nested transactions are refused; the flag is set only after START TRANSACTION succeeded.
  if (in_transaction_) throw DbError("A transaction is already open on this connection");
  RunControlStatement("START TRANSACTION");
  in_transaction_ = true;
}

void TDBControl::Commit() {
  if (!in_transaction_) throw DbError("No transaction is open on this connection");
  // If the server has already ended the transaction this throws and the flag stays set, so the
  // caller's Rollback still runs.
  CheckTransactionOpen();
  // Whatever the outcome, the transaction is over: a failed commit has rolled back.
  in_transaction_ = false;
  // If COMMIT fails the flag is already clear, so Rollback does nothing afterwards.
  RunControlStatement("COMMIT");
}

void TDBControl::Rollback() noexcept {
  // Nothing open: returns without touching the connection, so it can be called on every failure
  // path.
  if (!in_transaction_) return;
  in_transaction_ = false;
  // Open rows are closed first so the rollback is not refused because the connection is busy.
  Close();
  if (conn_ && mysql_rollback(conn_.get()) != 0) {
    // The connection is in doubt: drop it, so the server ends the transaction
    // and the next user reconnects.
    Disconnect();
  }
}

const DbField& DbRow::operator[](int index) const { return query_.Field(index); }

int DbRow::Size() const { return query_.FieldCount(); }

int64_t TDBControl::LastInsertId() const {
  // stmt_ is null after an unprepared run, so the id then comes from the connection.
  if (stmt_) return static_cast<int64_t>(mysql_stmt_insert_id(stmt_));
  if (conn_) return static_cast<int64_t>(mysql_insert_id(conn_.get()));
  return 0;
}

}  // namespace ksl
