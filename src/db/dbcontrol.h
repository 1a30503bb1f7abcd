// One database connection with one reusable query: the single-connection
// class of the suite and the entry type of TDBPool.
//
// Statements are SQL text with ":NAME" parameters (names compare
// case-insensitively; the same name may appear several times). They run as
// server-side prepared statements with every value bound, so a value never
// becomes statement text. Only when the server's limit of prepared
// statements (max_prepared_stmt_count, shared by every connection) leaves
// none for a connection that holds none of its own does a statement run
// unprepared: each value is then written into the text as a literal the
// client library escapes for the connection (numbers in decimal, dates
// quoted), and the rows come back as text and are read into the same
// fields. Text travels as latin1 bytes, unchanged.
//
// Thread safety: a TDBControl is used by one thread at a time (the pool hands
// an entry to one holder). Only the pool-entry state (Busy, TimeTaken,
// SessionNo, LastConnected) may be read from other threads.
//
// Failures of the connection or of a statement throw DbError with the
// server's message. Messages never contain the password.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "shared/datetime.h"

struct st_mysql;
struct st_mysql_stmt;

namespace ksl {

class TServerConfig;

class DbError : public std::runtime_error {
 public:
  explicit DbError(const std::string& message, unsigned code = 0)
      : std::runtime_error(message), code_(code) {}
  // The client library's or server's error number; 0 for errors found by
  // this layer itself (a parameter without a value, no result set, ...).
  unsigned Code() const { return code_; }

 private:
  unsigned code_;
};

// True for the errors after which a transaction may simply be run again from
// its start: a deadlock (1213) or a lock-wait time-out (1205). A clustered
// server reports a conflicting write on another node as a deadlock too.
bool IsLockConflict(const DbError& error);

// The code of the DbError a statement raises when the server had already
// ended its transaction (a cluster aborts one for a conflicting write on
// another node): the statement ran on its own, outside the transaction.
inline constexpr unsigned kTransactionClosed = 90001;

// What a failed change can do next.
enum class DbFailure {
  kOther,      // report it
  kConflict,   // run the change again from its start: a lock conflict, a
               // closed transaction, or a duplicate key (a number another
               // change took at the same moment)
  kWrongHost,  // the server refuses work (1047: a cluster node not ready;
               // 1180: its commit failed): run it again on another host
  kHostGone,   // the connection is lost (2002, 2003, 2006, 2013): another host
               // for the following requests
};
DbFailure ClassifyDbError(const DbError& error);

// Where and as whom to connect.
struct DbSettings {
  // "host", "host:port", "[v6-address]:port", or a unix socket path starting
  // with "/"; "localhost" means the default local socket ("localhost:port"
  // means TCP to the loopback). Several hosts (the nodes of a cluster) are
  // separated by commas: a connection goes to the first that answers, and
  // after losing one, starts looking at the next.
  std::string host = "localhost";
  std::string database;
  std::string user;
  std::string password;  // never logged, never part of an error message
  // Seconds: connecting, and each wait for the server's answer or for room
  // to send, so a frozen or vanished server fails a statement instead of
  // hanging its thread.
  unsigned connect_timeout_s = 30;
  unsigned read_timeout_s = 30;
  unsigned write_timeout_s = 30;

  static DbSettings FromConfig(const TServerConfig& config);
};

// The parts of a "DBH" text. Port 0 means the client library's default.
struct DbAddress {
  std::string host;  // empty for a socket path
  unsigned port = 0;
  std::string socket;  // set only for a socket path
  bool operator==(const DbAddress&) const = default;
};
// Throws DbError for an empty text or a port that is not 1..65535.
DbAddress ParseDbHost(std::string_view dbh);
// A comma-separated list of ParseDbHost forms (one entry is a list too).
// Throws DbError for an empty entry or one ParseDbHost refuses.
std::vector<DbAddress> ParseDbHosts(std::string_view dbh);

// A parameter value. An unset parameter makes the statement fail; SetNull
// binds SQL NULL.
class DbParam {
 public:
  enum class Kind { kUnset, kNull, kInteger, kInt64, kFloat, kString, kDateTime };

  void SetInteger(int32_t value);
  void SetInt64(int64_t value);
  void SetFloat(double value);
  // Bytes unchanged (NUL bytes included); also used for long texts (memos).
  void SetString(std::string_view value);
  // Whole seconds: milliseconds are dropped, as in the 14-digit form.
  void SetDateTime(DateTime value);
  // A flag as the database keeps it: "T" or "F".
  void SetBoolean(bool value) { SetString(value ? "T" : "F"); }
  void SetNull();

  Kind GetKind() const { return kind_; }

 private:
  friend class TDBControl;
  Kind kind_ = Kind::kUnset;
  int32_t int32_ = 0;
  int64_t int64_ = 0;
  double float_ = 0;
  std::string string_;
  DateTime date_;
};

// One column of the current row. Conversions never throw: NULL reads as 0,
// "", false or the zero date; text that is not a number reads as 0.
class DbField {
 public:
  const std::string& Name() const { return name_; }
  bool IsNull() const { return is_null_; }
  int32_t AsInteger() const { return static_cast<int32_t>(AsInt64()); }
  int64_t AsInt64() const;
  double AsFloat() const;
  // Numbers in decimal, dates as "yyyy-mm-dd hh:nn:ss", text as stored.
  std::string AsString() const;
  // Dates as stored (a zero date reads as the zero date); text in the forms
  // "yyyy-mm-dd[ hh:nn:ss]" or "yyyymmdd[hhnnss]".
  DateTime AsDateTime() const;
  // "T" (any case) or a number other than 0.
  bool AsBoolean() const;

 private:
  friend class TDBControl;
  enum class Kind { kInteger, kUnsigned, kFloat, kString, kDateTime };
  std::string name_;
  Kind kind_ = Kind::kString;
  bool is_null_ = true;
  int64_t int_ = 0;
  double float_ = 0;
  std::string string_;
  DateTime date_;
};

class TDBControl;

// The current row of an open query, as handed to ForEachRow and the other
// scoped readers. Valid only inside the callback.
class DbRow {
 public:
  explicit DbRow(const TDBControl& query) : query_(query) {}
  // Throws DbError for an index out of range.
  const DbField& operator[](int index) const;
  int Size() const;

 private:
  const TDBControl& query_;
};

class TDBControl {
 public:
  // An unconnected control for the configuration's "DBD", "DBH", "DBU" and
  // "DBP". With connect_now the constructor connects; a failure is logged
  // at level 3 ("DB Pool : Can not Connect Database") and leaves the control
  // unconnected (see IsConnected) instead of throwing.
  explicit TDBControl(const TServerConfig& config, bool connect_now = false);
  explicit TDBControl(DbSettings settings, bool connect_now = false);
  ~TDBControl();
  TDBControl(const TDBControl&) = delete;
  TDBControl& operator=(const TDBControl&) = delete;

  // --- connection
  // Opens the connection (latin1, found-rows counting); no-op when open.
  // Throws DbError when the server cannot be reached or refuses the login.
  void Connect();
  // Closes the query and the connection. Never throws.
  void Disconnect();
  void Reconnect();
  // Closes the connection and makes the next Connect start with the host
  // after the current one: this one failed or refused work.
  void LeaveHost();
  // The address (as in the host list) of the open connection; empty when
  // unconnected.
  std::string ConnectedHost() const;
  // Whether a connection is open on this side; says nothing about the
  // server (use Ping).
  bool IsConnected() const { return conn_ != nullptr; }
  // True when the server answers; false when unconnected or lost. Never
  // throws and never reconnects.
  bool Ping();
  const DbSettings& Settings() const { return settings_; }

  // --- query text and parameters
  // Replaces the statement text and forgets every parameter value.
  void SetSQL(std::string_view sql);
  void ClearSQL() { SetSQL({}); }
  // Appends one line to the statement text; values already set are kept.
  void AddSQL(std::string_view line);
  const std::string& SQL() const { return sql_; }
  // The parameter of that name in the current text. Throws DbError when the
  // text has no such parameter.
  DbParam& ParamByName(std::string_view name);
  void SetParam(std::string_view name, int32_t value) { ParamByName(name).SetInteger(value); }
  void SetParam(std::string_view name, int64_t value) { ParamByName(name).SetInt64(value); }
  void SetParam(std::string_view name, double value) { ParamByName(name).SetFloat(value); }
  void SetParam(std::string_view name, std::string_view value) { ParamByName(name).SetString(value); }
  void SetParam(std::string_view name, const std::string& value) { ParamByName(name).SetString(value); }
  void SetParam(std::string_view name, const char* value) { ParamByName(name).SetString(value); }
  void SetParam(std::string_view name, DateTime value) { ParamByName(name).SetDateTime(value); }
  void SetParam(std::string_view name, bool value) { ParamByName(name).SetBoolean(value); }
  void SetParam(std::string_view name, std::nullptr_t) { ParamByName(name).SetNull(); }

  // --- running
  // Statements that return rows are read with the scoped readers below.
  // Runs any other statement; returns the rows it matched (an update that
  // finds a row but changes nothing still counts it).
  int64_t ExecSQL();
  // Frees the rows; the text and parameters stay. Never throws.
  void Close();
  bool Active() const { return result_ != nullptr; }

  // --- scoped reading: each runs the statement set with SetSQL/SetParam and
  // closes the query before it returns, also when fn throws.
  // Calls fn(const DbRow&) for every row; returns the number of rows.
  template <typename Fn>
  int64_t ForEachRow(Fn&& fn);
  // Calls fn(const DbRow&) for the first row only; false when there is none.
  template <typename Fn>
  bool ReadFirstRow(Fn&& fn);
  // The first column of the first row as an integer; nullopt when there is
  // no row or the value is NULL (the max() of no rows).
  std::optional<int64_t> ReadInt64();
  // As ForEachRow, but rows come from the server one at a time instead of
  // being read into memory first, for results too large to hold at once.
  // fn must not run statements on this control while rows are streaming.
  template <typename Fn>
  int64_t StreamRows(Fn&& fn);

  // --- transactions
  // Begins a transaction on the connection; throws DbError when one is open
  // already or the server refuses.
  void Begin();
  void Commit();
  // Rolls back an open transaction; nothing when none is open. Never throws.
  void Rollback() noexcept;
  bool InTransaction() const { return in_transaction_; }
  // Whether the server's last answer said a transaction is open on this
  // connection.
  bool ServerInTransaction() const;

  // --- prepared statements: each text is prepared once per connection and
  // kept, up to kStatementCacheSize texts (the least recently used is closed
  // first). Losing the connection drops them all. A text with values spliced
  // in is a statement of its own: bind values instead.
  static constexpr size_t kStatementCacheSize = 32;
  size_t CachedStatements() const { return statements_.size(); }
  // How many statements this control has prepared so far.
  int64_t Prepares() const { return prepares_; }
  // How many statements ran unprepared, for want of room on the server.
  int64_t UnpreparedRuns() const { return unprepared_runs_; }

  // The AUTO_INCREMENT value made by the last statement (0 when none).
  int64_t LastInsertId() const;

  // --- pool-entry state, readable from any thread
  bool Busy() const { return state_.load() == kTaken; }
  DateTime TimeTaken() const { return DateTime::FromMillis(time_taken_ms_.load()); }
  int SessionNo() const { return session_no_.load(); }
  // The result of the last check of the connection made for the monitor.
  bool LastConnected() const { return last_connected_.load(); }

 private:
  friend class TDBPool;
  friend class DbRow;
  struct ConnCloser {
    void operator()(st_mysql* conn) const;
  };
  struct StmtCloser {
    void operator()(st_mysql_stmt* stmt) const;
  };
  struct ResultSet;
  struct ResultSetDeleter {
    void operator()(ResultSet* result) const;
  };

  // Pool-entry states: taken by a holder, or borrowed for a moment by the
  // monitor to ping it. Only a free entry changes hands.
  enum : uint8_t { kFree = 0, kTaken = 1, kProbing = 2 };

  // The cursor under the scoped readers, kept here so that no caller leaves
  // a query open or reads past its rows.
  bool Eof() const;
  void Next();
  int FieldCount() const;
  // Throws DbError when no query is open or the index is out of range.
  const DbField& Field(int index) const;

  void EnsureParsed();
  // Opens conn_ to one host of the list; throws DbError when it fails.
  void ConnectTo(const DbAddress& address);
  // Runs a statement that returns rows and positions on the first row (Eof
  // when there is none), with the rows either read into memory (buffered)
  // or left on the server and fetched one at a time.
  void OpenRows(bool buffered);
  // Runs one statement text without parameters (transaction control).
  void RunControlStatement(const char* text);
  // Prepares (or reuses) the statement, binds the parameters and executes.
  void Execute();
  // Makes stmt_ the statement of that text, from the cache or prepared now
  // (the least recently used one then closed when the cache is full).
  void UseStatement(const std::string& text);
  // Prepares a statement and puts it first in the cache; throws DbError.
  // nullptr when the server's limit is reached and this connection holds no
  // statement to give back: the statement then runs unprepared.
  st_mysql_stmt* Prepare(const std::string& text);
  // Runs the parsed text with the values written in as escaped literals.
  void ExecuteText();
  std::string Literal(const DbParam& param) const;
  // OpenRows for a statement run by ExecuteText.
  void OpenTextRows(bool buffered);
  void FetchRow();
  // Throws DbError kTransactionClosed when a transaction was begun here but
  // the server's last answer says none is open.
  void CheckTransactionOpen();
  [[noreturn]] void ThrowConnError(const std::string& context) const;
  [[noreturn]] void ThrowStmtError() const;

  DbSettings settings_;
  std::unique_ptr<st_mysql, ConnCloser> conn_;
  // The connection's prepared statements by text, most recently used first;
  // a statement run again skips the server's parsing and a round trip.
  struct CachedStatement {
    std::string text;
    std::unique_ptr<st_mysql_stmt, StmtCloser> stmt;
  };
  std::list<CachedStatement> statements_;
  st_mysql_stmt* stmt_ = nullptr;  // the one last run, in statements_
  int64_t prepares_ = 0;

  std::string sql_;
  bool parsed_valid_ = false;
  std::string parsed_text_;
  std::vector<std::string> parsed_names_;
  std::vector<size_t> parsed_marks_;
  int64_t unprepared_runs_ = 0;
  std::unordered_map<std::string, DbParam> params_;  // by upper-case name

  std::unique_ptr<ResultSet, ResultSetDeleter> result_;
  bool eof_ = true;
  bool in_transaction_ = false;
  size_t host_index_ = 0;  // in the host list: where the next Connect starts
  std::string connected_host_;

  std::atomic<uint8_t> state_{kFree};
  std::atomic<int64_t> time_taken_ms_{0};
  std::atomic<int> session_no_{0};
  std::atomic<bool> last_connected_{false};
};

// Begins a transaction on construction and rolls it back on destruction
// unless Commit() was called: a change of several statements either happens
// whole or not at all, whatever leaves the scope.
class DbTransaction {
 public:
  explicit DbTransaction(TDBControl& db) : db_(db) { db_.Begin(); }
  ~DbTransaction() {
    if (!committed_) db_.Rollback();
  }
  DbTransaction(const DbTransaction&) = delete;
  DbTransaction& operator=(const DbTransaction&) = delete;
  void Commit() {
    db_.Commit();
    committed_ = true;
  }

 private:
  TDBControl& db_;
  bool committed_ = false;
};

// Runs fn() as one transaction on db and returns what it returns. A conflict
// (see DbFailure) runs it again from its start, a few times; a host that
// refuses work is left for the next one first. For changes with nothing
// outside the database to undo.
template <typename Fn>
auto RunTransaction(TDBControl& db, Fn&& fn) -> std::invoke_result_t<Fn&>;

// ---------------------------------------------------------------- templates

namespace db_detail {
// Closes the control's query when it leaves the scope.
class CloseGuard {
 public:
  explicit CloseGuard(TDBControl& db) : db_(db) {}
  ~CloseGuard() { db_.Close(); }
  CloseGuard(const CloseGuard&) = delete;
  CloseGuard& operator=(const CloseGuard&) = delete;

 private:
  TDBControl& db_;
};
// How often a transaction that met a conflict runs again.
inline constexpr int kConflictRetries = 4;
// Whether the failed attempt may run again; leaves a host that refused work
// and waits a little for the other side of a conflict to finish.
bool PrepareRetry(TDBControl& db, const DbError& error, int attempt);
}  // namespace db_detail

template <typename Fn>
auto RunTransaction(TDBControl& db, Fn&& fn) -> std::invoke_result_t<Fn&> {
  for (int attempt = 0;; ++attempt) {
    try {
      db.Connect();  // again, after a host refused the last attempt
      DbTransaction tx(db);
      if constexpr (std::is_void_v<std::invoke_result_t<Fn&>>) {
        fn();
        tx.Commit();
        return;
      } else {
        auto result = fn();
        tx.Commit();
        return result;
      }
    } catch (const DbError& e) {
      if (!db_detail::PrepareRetry(db, e, attempt)) throw;
    }
  }
}

template <typename Fn>
int64_t TDBControl::ForEachRow(Fn&& fn) {
  db_detail::CloseGuard guard(*this);
  OpenRows(true);
  int64_t rows = 0;
  const DbRow row(*this);
  for (; !Eof(); Next(), ++rows) fn(row);
  return rows;
}

template <typename Fn>
bool TDBControl::ReadFirstRow(Fn&& fn) {
  db_detail::CloseGuard guard(*this);
  OpenRows(true);
  if (Eof()) return false;
  fn(DbRow(*this));
  return true;
}

template <typename Fn>
int64_t TDBControl::StreamRows(Fn&& fn) {
  db_detail::CloseGuard guard(*this);
  OpenRows(false);
  int64_t rows = 0;
  const DbRow row(*this);
  for (; !Eof(); Next(), ++rows) fn(row);
  return rows;
}

}  // namespace ksl
