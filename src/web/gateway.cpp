/*
 * Serves the browser interface and its JSON API over HTTP, answering each signed-in user's
 * requests through UserRequests. WebGateway::Impl owns the httplib server, run on its own thread
 * between Start and Stop. It also owns the sessions, sign-in throttle, caches and link pool that
 * all requests share. Counted wraps each route to time it into Metrics and turn thrown errors into
 * JSON answers. Signed adds the cookie session and, for changes, the CSRF check. Before routing,
 * security headers are set and oversized or unmeasured bodies are refused.
 */
#include "web/gateway.h"

#include <httplib.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "cli/json.h"
#include "client/error.h"
#include "db/dbcontrol.h"
#include "db/dbpool.h"
#include "shared/fileutil.h"
#include "shared/log.h"
#include "store/users.h"
#include "web/assets.h"
#include "web/errors.h"
#include "web/project_api.h"
#include "web/service_metrics.h"
#include "web/sessions.h"

namespace ksl::web {
namespace {

using cli::JsonWriter;
using client::ClientError;
using client::ErrorKind;

// The session token travels only in this cookie: SessionCookie sets it and SessionOf reads it
// back.
constexpr const char* kCookieName = "ksl_session";
// Every change must repeat the session's csrf value, handed to the page by SessionJson, in this
// header; SignedIn compares the two.
constexpr const char* kCsrfHeader = "X-CSRF-Token";
constexpr const char* kJson = "application/json; charset=utf-8";
// Scripts and styles only from the gateway's own files: no inline script,
// no other origin, no framing.
constexpr const char* kPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; "
    "form-action 'self'; base-uri 'none'; frame-ancestors 'none'";
// Each service of the server table gets this long to answer /metrics.
constexpr int kMonitorTimeoutMs = 2000;

// Upper bounds of the latency histogram, seconds.
constexpr std::array<double, 8> kBuckets = {0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 1, 5};

// Builds {"error": message} and adds "result" only for a nonzero service result code.
std::string ErrorJson(const std::string& message, int result) {
  JsonWriter out;
  out.BeginObject().Member("error", message);
  if (result != 0) out.Member("result", result);
  out.EndObject();
  return out.Text();
}

// Sets status and JSON body together; the default result of 0 leaves the service's result code out
// of the body.
void SendError(httplib::Response& res, int status, const std::string& message, int result = 0) {
  res.status = status;
  res.set_content(ErrorJson(message, result), kJson);
}

// Maps a project-service failure to an HTTP status. No connection gives 503, a refusal with
// kResultItemMissing gives 404, and every other refusal or error kind gives 502.
int StatusOf(const ClientError& e) {
  switch (e.Kind()) {
    case ErrorKind::kConnect:
      return 503;
    case ErrorKind::kRefused:
      return e.Result() == kResultItemMissing ? 404 : 502;
    default:
      return 502;
  }
}

// The value of one cookie of the Cookie header.
// Who is signed in and the token their changes must carry.
std::string SessionJson(const WebSession& session) {
  // The page takes csrf from this answer, because the cookie is HttpOnly and scripts cannot read
  // it, and sends it back in X-CSRF-Token on each change.
  JsonWriter out;
  out.BeginObject()
      .Member("user", session.user.id)
      .Member("name", session.user.name)
      .Member("csrf", session.csrf)
      .EndObject();
  return out.Text();
}

// Splits the Cookie header at each ';', drops leading spaces and matches the name followed by '='.
// For "a=1; ksl_session=xyz" it returns "xyz". The first match wins; with no such cookie the
// result is empty, which SessionOf treats as no session.
std::string CookieValue(const httplib::Request& req, const std::string& name) {
  const std::string header = req.get_header_value("Cookie");
  size_t at = 0;
  while (at < header.size()) {
    size_t end = header.find(';', at);
    if (end == std::string::npos) end = header.size();
    std::string pair = header.substr(at, end - at);
    pair.erase(0, pair.find_first_not_of(' '));
    if (pair.compare(0, name.size() + 1, name + "=") == 0) return pair.substr(name.size() + 1);
    at = end + 1;
  }
  return {};
}

// A file name safe in a quoted header value: bytes outside a plain set
// become "_"; the exact name goes along percent-encoded as UTF-8.
std::string ContentDisposition(const std::string& name) {
  // plain keeps the raw name's letters, digits, '.', '-', '_' and space; encoded keeps the same
  // set except space, from the UTF-8 form. So "a b.txt" gives filename="a b.txt" and
  // filename*=UTF-8''a%20b.txt.
  std::string plain;
  std::string encoded;
  const std::string utf8 = cli::ToUtf8(name);
  for (const char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '-' || c == '_' || c == ' ';
    plain += ok ? c : '_';
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : utf8) {
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '.' || b == '-' ||
        b == '_') {
      encoded += c;
    } else {
      encoded += '%';
      // Each escaped byte becomes two upper-case hex digits, high nibble first: byte 0x20 gives
      // %20.
      encoded += kHex[b >> 4U];
      encoded += kHex[b & 15U];
    }
  }
  return "attachment; filename=\"" + plain + "\"; filename*=UTF-8''" + encoded;
}

// An absent parameter gives the fallback. A present one must be 1 to 9 digits, which keeps stoi
// under 10^9, and must lie in [low, high]; otherwise the request is refused with 400. For example,
// rows=600 with high 500 is "out of range".
int NumberParam(const httplib::Request& req, const char* name, int fallback, int low, int high) {
  if (!req.has_param(name)) return fallback;
  const std::string text = req.get_param_value(name);
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) {
    Refuse(400, std::string(name) + " must be a number");
  }
  const int value = std::stoi(text);
  if (value < low || value > high) Refuse(400, std::string(name) + " is out of range");
  return value;
}

// Reads capture group index of the route's pattern. The patterns allow at most 9 digits, so the
// value fits int32_t.
int32_t PathNumber(const httplib::Request& req, size_t index) {
  return static_cast<int32_t>(std::stol(req.matches[static_cast<int>(index)].str()));
}

}  // namespace

// ---------------------------------------------------------------- metrics

class Metrics {
 public:
  // Counts the request under its route and status, then adds it to every bucket whose bound it
  // does not exceed, so buckets are cumulative. A request of 0.03 s raises the 0.05, 0.1, 0.25, 1
  // and 5 buckets, not the first three.
  void Record(const std::string& route, int status, double seconds) {
    const std::lock_guard<std::mutex> lock(mutex_);
    ++counts_[{route, status}];
    Histogram& h = latency_[route];
    for (size_t i = 0; i < kBuckets.size(); ++i) {
      if (seconds <= kBuckets[i]) ++h.buckets[i];
    }
    ++h.count;
    h.sum += seconds;
  }

  // Writes the Prometheus text format: one counter line per route and status, then per route the
  // cumulative buckets, a +Inf bucket equal to count, the sum and the count. The lock is held for
  // the whole walk, so counters and histograms agree.
  std::string Text() {
    std::string out;
    const std::lock_guard<std::mutex> lock(mutex_);
    out += "# HELP kestrweb_requests_total HTTP requests served by the gateway.\n";
    out += "# TYPE kestrweb_requests_total counter\n";
    for (const auto& [key, count] : counts_) {
      out += "kestrweb_requests_total{route=\"" + key.first + "\",status=\"" + std::to_string(key.second) +
             "\"} " + std::to_string(count) + "\n";
    }
    out += "# HELP kestrweb_request_seconds Time to answer a request.\n";
    out += "# TYPE kestrweb_request_seconds histogram\n";
    for (const auto& [route, h] : latency_) {
      for (size_t i = 0; i < kBuckets.size(); ++i) {
        char le[32];
        // %g prints the bounds without trailing zeros: 0.005 as "0.005" and 1 as "1".
        std::snprintf(le, sizeof le, "%g", kBuckets[i]);
        out += "kestrweb_request_seconds_bucket{route=\"" + route + "\",le=\"" + le + "\"} " +
               std::to_string(h.buckets[i]) + "\n";
      }
      out += "kestrweb_request_seconds_bucket{route=\"" + route + "\",le=\"+Inf\"} " +
             std::to_string(h.count) + "\n";
      char sum[32];
      std::snprintf(sum, sizeof sum, "%.6f", h.sum);
      out += "kestrweb_request_seconds_sum{route=\"" + route + "\"} " + sum + "\n";
      out += "kestrweb_request_seconds_count{route=\"" + route + "\"} " + std::to_string(h.count) + "\n";
    }
    return out;
  }

 private:
  // buckets[i] counts requests taking at most kBuckets[i]. count and sum cover all requests,
  // including those over the last bound.
  struct Histogram {
    std::array<uint64_t, kBuckets.size()> buckets{};
    uint64_t count = 0;
    double sum = 0;
  };
  std::mutex mutex_;  // guards both maps
  // Keyed by route and status, so a route has one counter for each status it has answered.
  std::map<std::pair<std::string, int>, uint64_t> counts_;
  std::map<std::string, Histogram> latency_;
};

// ---------------------------------------------------------------- gateway

class WebGateway::Impl {
 public:
  // Every member is built from options_, which is declared first and so is initialised before the
  // others. The pool is borrowed and must outlive the gateway.
  Impl(GatewayOptions options, TDBPool& pool)
      : options_(std::move(options)),
        pool_(pool),
        sessions_(options_.session_lifetime),
        throttle_(options_.signin_tries, options_.signin_window),
        keys_(options_.main, options_.timeout_ms),
        trees_(options_.tree_lifetime, options_.tree_capacity),
        project_list_(options_.tree_lifetime),
        links_(options_.links, options_.timeout_ms) {}

  bool Start(std::string* error);
  void Stop();
  int Port() const { return port_; }

 private:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
  using SessionHandler = std::function<void(const httplib::Request&, httplib::Response&, const WebSession&)>;

  void Routes();
  // Wraps a handler: counts and times it, and turns failures into JSON errors.
  Handler Counted(const std::string& route, Handler handler);
  // As Counted, and only for a signed-in user; `changes` asks for the CSRF token too.
  Handler Signed(const std::string& route, bool changes, SessionHandler handler);
  httplib::Server::HandlerResponse BeforeRouting(const httplib::Request& req, httplib::Response& res);

  void SignIn(const httplib::Request& req, httplib::Response& res);
  void Post(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader);
  void Download(const httplib::Request& req, httplib::Response& res, const WebSession& session);
  std::optional<WebSession> SessionOf(const httplib::Request& req);
  // The request's session; refuses with 401 without one and, for a change
  // (`changes`), with 403 without its CSRF token.
  WebSession SignedIn(const httplib::Request& req, bool changes);
  // Makes a new UserRequests on each call, over the shared key source, caches and link pool,
  // acting for the given session's user.
  UserRequests Requests(const WebSession& session) {
    return UserRequests(options_.project, keys_, trees_, project_list_, links_, session);
  }
  // HttpOnly keeps scripts from reading the token; SameSite=Strict keeps requests started by other
  // sites from carrying it. Secure is added only when configured. An empty value with max_age 0
  // makes the browser drop the cookie, as sign-out does.
  std::string SessionCookie(const std::string& value, int64_t max_age) const {
    return std::string(kCookieName) + "=" + value +
           "; Path=/; HttpOnly; SameSite=Strict; Max-Age=" + std::to_string(max_age) +
           (options_.secure_cookie ? "; Secure" : "");
  }

  const GatewayOptions options_;
  TDBPool& pool_;
  SessionTable sessions_;
  SignInThrottle throttle_;
  KeySource keys_;
  TreeCache trees_;
  ProjectListCache project_list_;
  LinkPool links_;
  Metrics metrics_;
  // Starts at 1. Each fetch_add returns the old value, and negating it gives -1, -2 and so on: a
  // distinct session number for each pool use by sign-in and /metrics.
  std::atomic<int> db_sessions_{1};
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  socket_t listen_fd_ = -1;  // the server's listening socket, owned by server_
};

// Every route passes through here, so each request is timed and counted once, and any failure is
// answered as JSON. WebError keeps its own status. ClientError is mapped by StatusOf and keeps the
// service's result code. Any other exception is logged and answered 500 without its text.
WebGateway::Impl::Handler WebGateway::Impl::Counted(const std::string& route, Handler handler) {
  return [this, route, handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
    const auto start = Clock::now();
    try {
      handler(req, res);
    } catch (const WebError& e) {
      SendError(res, e.Status(), e.what());
    } catch (const ClientError& e) {
      SendError(res, StatusOf(e), e.what(), e.Result());
    } catch (const std::exception& e) {
      WriteLogNoThrow("KestrWeb : " + route + " failed : " + e.what(), kLogError);
      SendError(res, 500, "The gateway could not do it; its log says why");
    }
    // Set after the handler runs, so error answers are kept out of caches too.
    res.set_header("Cache-Control", "no-store");
    // A handler that sets no status leaves -1; the metric records 200, the status the server
    // sends.
    if (res.status == -1) res.status = 200;  // what the server sends for a handled request
    metrics_.Record(route, res.status, std::chrono::duration<double>(Clock::now() - start).count());
  };
}

// The session check runs inside Counted, so a 401 or 403 from SignedIn is timed, counted and
// answered as JSON like any other failure.
WebGateway::Impl::Handler WebGateway::Impl::Signed(const std::string& route, bool changes,
                                                   SessionHandler handler) {
  return Counted(route, [this, changes, handler = std::move(handler)](const httplib::Request& req,
                                                                      httplib::Response& res) {
    handler(req, res, SignedIn(req, changes));
  });
}

// Reading routes pass changes as false and need only the cookie; a change must also carry the
// exact csrf value. Returns a copy, so the handler keeps the session even if the table drops it
// meanwhile.
WebSession WebGateway::Impl::SignedIn(const httplib::Request& req, bool changes) {
  const std::optional<WebSession> session = SessionOf(req);
  if (!session) Refuse(401, "Sign in first");
  if (changes && req.get_header_value(kCsrfHeader) != session->csrf) {
    Refuse(403, "The request lacks its CSRF token; reload the page");
  }
  return *session;
}

// A missing or empty cookie means no session without asking the table; otherwise the table looks
// the token up at the current time.
std::optional<WebSession> WebGateway::Impl::SessionOf(const httplib::Request& req) {
  const std::string token = CookieValue(req, kCookieName);
  if (token.empty()) return std::nullopt;
  return sessions_.Find(token, Clock::now());
}

httplib::Server::HandlerResponse WebGateway::Impl::BeforeRouting(const httplib::Request& req,
                                                                 httplib::Response& res) {
  // Set before any handler runs, so these headers go on every answer, refusals included.
  res.set_header("Content-Security-Policy", kPolicy);
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("Referrer-Policy", "no-referrer");
  res.set_header("X-Frame-Options", "DENY");
  // Bodies are limited before they are read: only a post with attachments
  // may be large, and it is streamed on.
  const bool upload =
      req.method == "POST" && req.path.find("/logs", req.path.size() - 5) != std::string::npos;
  // Only a POST whose path ends in "/logs" counts as an upload. The find starts at size()-5, so it
  // can match only the last five characters; for a shorter path the start wraps past the end and
  // gives npos.
  const int64_t limit = upload ? options_.max_upload_bytes : options_.max_request_bytes;
  // Content-Length may have at most 18 digits, which keeps stoll from overflowing, and must not
  // exceed the limit. A larger body is refused with 413 before it is read.
  if (req.has_header("Content-Length")) {
    const std::string text = req.get_header_value("Content-Length");
    if (text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos ||
        std::stoll(text) > limit) {
      SendError(res, 413, "The request is larger than the gateway accepts");
      return httplib::Server::HandlerResponse::Handled;
    }
  } else if (req.has_header("Transfer-Encoding")) {
    SendError(res, 411, "Send the request with its length");
    return httplib::Server::HandlerResponse::Handled;
  }
  // Unhandled lets routing continue to the matched handler.
  return httplib::Server::HandlerResponse::Unhandled;
}

void WebGateway::Impl::SignIn(const httplib::Request& req, httplib::Response& res) {
  // Empty values, or values over 255 characters, are refused with 400 before the throttle or the
  // database is involved.
  const std::string user = req.get_param_value("user");
  const std::string password = req.get_param_value("password");
  if (user.empty() || password.empty() || user.size() > 255 || password.size() > 255) {
    return SendError(res, 400, "Give user and password");
  }
  const std::string& address = req.remote_addr;
  // The throttle is asked, by user and address, before any password check. While it refuses, its
  // wait goes back in Retry-After as seconds and the database is not asked.
  if (const auto wait = throttle_.Refused(user, address, Clock::now())) {
    res.set_header("Retry-After", std::to_string(wait->count()));
    WriteLogNoThrow("KestrWeb : sign-in of " + user + " from " + address + " refused: too many failures",
                    kLogHigh);
    return SendError(res, 429,
                     "Too many failed sign-ins; try again in " + std::to_string(wait->count()) + " s");
  }
  // Each sign-in uses the pool with its own negative session number from db_sessions_.
  const int session_no = -db_sessions_.fetch_add(1);
  TDBControl* db = pool_.Acquire(session_no);
  std::optional<SignedInUser> signed_in;
  std::vector<int32_t> projects;
  // The connection always goes back to the pool: on an exception it is released and the exception
  // rethrown, otherwise it is released once below.
  try {
    signed_in = CheckUserPassword(*db, user, password);
    if (signed_in) projects = VisibleProjects(*db, *signed_in);
  } catch (...) {
    pool_.Release(db);
    throw;
  }
  pool_.Release(db);
  // A failure is recorded with the throttle and answered only after failed_signin_delay, which
  // holds this worker thread. The same 401 text covers an unknown user and a wrong password.
  if (!signed_in) {
    throttle_.Failed(user, address, Clock::now());
    WriteLogNoThrow("KestrWeb : sign-in of " + user + " from " + address + " failed", kLogHigh);
    std::this_thread::sleep_for(options_.failed_signin_delay);
    return SendError(res, 401, "Wrong user or password");
  }
  // The success is reported to the throttle. The projects read above are fixed into the new
  // session.
  throttle_.Succeeded(user);
  const WebSession session = sessions_.Create(*signed_in, projects, Clock::now());
  WriteLogNoThrow("KestrWeb : " + user + " signed in from " + address, kLogMid);
  // The cookie's Max-Age is the same session_lifetime the session table was built with.
  res.set_header("Set-Cookie", SessionCookie(session.token, options_.session_lifetime.count()));
  res.set_content(SessionJson(session), kJson);
}

void WebGateway::Impl::Download(const httplib::Request& req, httplib::Response& res,
                                const WebSession& session) {
  // Path groups are 1 project, 2 container, 3 log and 4 file name. A name that is not bare is
  // refused before any number is read.
  const std::string name = req.matches[4].str();
  if (!IsBareFileName(name)) return SendError(res, 400, "Not a file name");
  const int32_t project = PathNumber(req, 1);
  const int32_t container = PathNumber(req, 2);
  const int32_t log = PathNumber(req, 3);
  // The size is asked for first and becomes the response length. A failure here is still answered
  // as JSON by Counted, because nothing has been sent yet.
  const int64_t size = Requests(session).AttachmentSize(project, container, log, name);
  res.set_header("Content-Disposition", ContentDisposition(name));
  // The bytes pass from the project service's file frame to the browser as
  // they arrive; the provider is asked once and writes them all.
  res.set_content_provider(
      static_cast<size_t>(size), "application/octet-stream",
      [this, session, project, container, log, name](size_t, size_t, httplib::DataSink& sink) {
        // Adapts the server's DataSink to the client's ByteSink. A failed write throws, which ends
        // Download and lands in the catch below.
        class Sink final : public client::ByteSink {
         public:
          explicit Sink(httplib::DataSink& out) : out_(out) {}
          void Write(const char* data, size_t n) override {
            if (!out_.write(data, n)) throw std::runtime_error("the browser went away");
          }

         private:
          httplib::DataSink& out_;
        } to_browser(sink);
        // The provider runs after this handler has returned, so it captures the session, numbers
        // and name by value. Once headers are out, no JSON error can follow: a failure is logged,
        // and false cuts the response short.
        try {
          Requests(session).Download(project, container, log, name, to_browser);
        } catch (const std::exception& e) {
          WriteLogNoThrow(
              "KestrWeb : download of \"" + name + "\" by " + session.user.id + " broke off : " + e.what(),
              kLogHigh);
          return false;
        }
        return true;
      });
}

// A post arrives as multipart form data: the text fields "title", "body",
// "reply_to" and a "name" and a "size" per attachment, then the "file" parts
// in the same order. The service needs every name and size in the log's
// header before the first file; each file's bytes then go on to it as they
// come, never held whole.
void WebGateway::Impl::Post(const httplib::Request& req, httplib::Response& res,
                            const httplib::ContentReader& reader) {
  // The session and CSRF token are checked here rather than by Signed, because this route takes
  // the content reader. A refusal still reaches the Counted wrapper around the call.
  const WebSession session = SignedIn(req, true);
  if (!req.is_multipart_form_data()) return SendError(res, 400, "Send the log as multipart/form-data");
  const int32_t project = PathNumber(req, 1);
  const int32_t container = PathNumber(req, 2);
  UserRequests requests = Requests(session);

  std::map<std::string, std::string> fields;
  std::vector<std::string> names;
  std::vector<int64_t> sizes;
  std::optional<PostStream> post;
  std::string part;        // the part being read
  std::string text;        // its bytes, for a text field
  int64_t text_bytes = 0;  // of every text field together
  size_t files = 0;        // file parts begun
  int64_t file_left = 0;   // bytes the current file still owes
  // The reader's callbacks can only return false to stop, so the reason is kept here and rethrown
  // once the reader returns.
  std::exception_ptr failure;
  const auto refuse = [&](const std::string& why) {
    failure = std::make_exception_ptr(WebError(400, why));
    return false;
  };
  // Closes the part being read. A file must have received exactly its announced size, and a size
  // must be 1 to 12 digits. A name is queued, and any other named part becomes a text field, where
  // a repeated field keeps its last value.
  const auto close_part = [&]() {
    if (part == "file" && file_left != 0) return refuse("An attachment is not the size announced for it");
    if (part == "size") {
      if (text.empty() || text.size() > 12 || text.find_first_not_of("0123456789") != std::string::npos) {
        return refuse("A size is not a number");
      }
      sizes.push_back(std::stoll(text));
    } else if (part == "name") {
      names.push_back(text);
    } else if (part != "file" && !part.empty()) {
      fields[part] = text;
    }
    part.clear();
    text.clear();
    return true;
  };
  // Runs once: at the first file part, or after the reader when no file came. So the title, body,
  // reply_to and every name and size must come before the first file. It checks them and opens the
  // post with the service.
  const auto begin = [&]() {
    NewLog log;
    log.title = fields["title"];
    log.body = fields["body"];
    const std::string& reply = fields["reply_to"];
    if (!reply.empty()) {
      if (reply.size() > 9 || reply.find_first_not_of("0123456789") != std::string::npos) {
        Refuse(400, "reply_to must be a log number");
      }
      log.reply_to = std::stoi(reply);
    }
    if (log.title.empty()) Refuse(400, "A log needs a title");
    if (names.size() != sizes.size()) Refuse(400, "Each attachment needs a name and a size");
    for (size_t i = 0; i < names.size(); ++i) log.files.emplace_back(names[i], sizes[i]);
    post = requests.BeginPost(project, container, log);
  };
  reader(
      [&](const httplib::MultipartFormData& header) {
        if (!close_part()) return false;
        part = header.name;
        if (part != "file") return true;
        try {
          if (!post) begin();
          if (files >= sizes.size()) return refuse("More attachments came than were announced");
          // Each file part takes the next announced size in order. StartFile's answer decides
          // whether reading goes on.
          file_left = sizes[files++];
          return post->StartFile(file_left);
        } catch (...) {
          failure = std::current_exception();
          return false;
        }
      },
      [&](const char* data, size_t size) {
        if (part == "file") {
          // Data beyond a file's announced size stops the read; a shortfall is caught when the
          // part closes.
          if (static_cast<int64_t>(size) > file_left) return refuse("An attachment is larger than announced");
          file_left -= static_cast<int64_t>(size);
          if (post->Write(data, size)) return true;
          failure = std::make_exception_ptr(
              WebError(502, "The project service broke off while receiving an attachment"));
          return false;
        }
        // All text parts share one budget of max_request_bytes, so many small fields cannot add up
        // past it.
        text_bytes += static_cast<int64_t>(size);
        if (text_bytes > options_.max_request_bytes) return refuse("The text of the log is too long");
        text.append(data, size);
        return true;
      });
  // A failure kept by a callback is thrown first, so its own status and message reach Counted.
  if (failure) std::rethrow_exception(failure);
  // No further header arrives to close the last part, so it is closed here.
  if (!close_part()) std::rethrow_exception(failure);
  // A log without attachments is begun only now, once all its text fields are in.
  if (!post) begin();
  // If fewer file parts came than sizes were announced, the post is refused before Finish.
  if (files != sizes.size()) Refuse(400, "An announced attachment did not come");
  const int32_t no = post->Finish();
  trees_.Forget(session.user.no, project);  // the container's log count and date changed
  JsonWriter out;
  out.BeginObject().Member("project", project).Member("container", container).Member("no", no).EndObject();
  // 201 with the new log's project, container and number.
  res.status = 201;
  res.set_content(out.Text(), kJson);
}

// Registers every route, each wrapped by Counted or Signed. The route names given are the labels
// the metrics use.
void WebGateway::Impl::Routes() {
  // Whatever the server refuses by itself (no route, a bad request) is
  // answered as JSON too.
  server_.set_error_handler(
      httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
        // An answer that already has a body, such as a handler's JSON error, is left alone; only
        // the server's own bare refusals get one here.
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        SendError(res, res.status, res.status == 404 ? "No such address" : "The request was refused");
        return httplib::Server::HandlerResponse::Handled;
      }));
  server_.set_pre_routing_handler(
      [this](const httplib::Request& req, httplib::Response& res) { return BeforeRouting(req, res); });

  server_.Get("/", Counted("page", [](const httplib::Request&, httplib::Response& res) {
                const Asset* page = FindAsset("/index.html");
                res.set_content(page->bytes.data(), page->bytes.size(), page->content_type);
              }));
  // The pattern admits only lower-case letters, digits, '_', '.' and '-', so no '/' reaches
  // FindAsset, which looks only among the built-in files.
  server_.Get(R"(/static/([a-z0-9_.-]+))",
              Counted("static", [](const httplib::Request& req, httplib::Response& res) {
                const Asset* asset = FindAsset("/" + req.matches[1].str());
                if (asset == nullptr) return SendError(res, 404, "No such file");
                res.set_content(asset->bytes.data(), asset->bytes.size(), asset->content_type);
              }));
  server_.Get("/api/v1/openapi.json", Counted("openapi", [](const httplib::Request&, httplib::Response& res) {
                const Asset* openapi = FindAsset("/openapi.json");
                res.set_content(openapi->bytes.data(), openapi->bytes.size(), openapi->content_type);
              }));
  // Combines the session gauge, the gateway's own counters and the services' figures. The services
  // are asked through the pool with a fresh negative session number.
  server_.Get("/metrics", Counted("metrics", [this](const httplib::Request&, httplib::Response& res) {
                std::string text =
                    "# HELP kestrweb_sessions Signed-in browser sessions.\n# TYPE kestrweb_sessions gauge\n";
                text += "kestrweb_sessions " + std::to_string(sessions_.Count(Clock::now())) + "\n";
                text += metrics_.Text();
                text += ServiceMetricsText(pool_, -db_sessions_.fetch_add(1), kMonitorTimeoutMs);
                res.set_content(text, "text/plain; version=0.0.4");
              }));

  server_.Post("/api/v1/session", Counted("signin", [this](const httplib::Request& req,
                                                           httplib::Response& res) { SignIn(req, res); }));
  // Lets a reloaded page learn who is signed in, and its csrf token, without signing in again.
  server_.Get("/api/v1/session", Signed("session", false, [](const auto&, auto& res, const WebSession& s) {
                res.set_content(SessionJson(s), kJson);
              }));
  // Signing out is a change, so it needs the CSRF token. The session is removed from the table and
  // the cookie cleared with Max-Age 0.
  server_.Delete("/api/v1/session",
                 Signed("signout", true, [this](const auto&, auto& res, const WebSession& s) {
                   sessions_.Remove(s.token);
                   WriteLogNoThrow("KestrWeb : " + s.user.id + " signed out", kLogMid);
                   res.set_header("Set-Cookie", SessionCookie("", 0));
                   res.set_content("{}", kJson);
                 }));

  server_.Get("/api/v1/projects",
              Signed("projects", false, [this](const auto&, auto& res, const WebSession& s) {
                res.set_content(Requests(s).Projects(), kJson);
              }));
  server_.Get(R"(/api/v1/projects/(\d{1,9})/containers)",
              Signed("containers", false, [this](const auto& req, auto& res, const WebSession& s) {
                // parent defaults to 0, so a request without it lists the project's top level.
                const int parent = NumberParam(req, "parent", 0, 0, 999999999);
                res.set_content(Requests(s).Children(PathNumber(req, 1), parent), kJson);
              }));
  server_.Get(R"(/api/v1/projects/(\d{1,9})/categories)",
              Signed("categories", false, [this](const auto& req, auto& res, const WebSession& s) {
                res.set_content(Requests(s).Categories(PathNumber(req, 1)), kJson);
              }));
  server_.Get(R"(/api/v1/projects/(\d{1,9})/categories/(\d{1,9})/containers)",
              Signed("category", false, [this](const auto& req, auto& res, const WebSession& s) {
                res.set_content(Requests(s).CategoryContainers(PathNumber(req, 1), PathNumber(req, 2)),
                                kJson);
              }));
  server_.Get(R"(/api/v1/projects/(\d{1,9})/containers/(\d{1,9})/logs)",
              Signed("logs", false, [this](const auto& req, auto& res, const WebSession& s) {
                // page starts at 1; rows runs from 1 to 500 and defaults to 50. Anything else is
                // refused with 400.
                const int page = NumberParam(req, "page", 1, 1, 1000000);
                const int rows = NumberParam(req, "rows", 50, 1, 500);
                res.set_content(Requests(s).Logs(PathNumber(req, 1), PathNumber(req, 2), page, rows), kJson);
              }));
  server_.Get(R"(/api/v1/projects/(\d{1,9})/containers/(\d{1,9})/logs/(\d{1,9}))",
              Signed("log", false, [this](const auto& req, auto& res, const WebSession& s) {
                res.set_content(Requests(s).Log(PathNumber(req, 1), PathNumber(req, 2), PathNumber(req, 3)),
                                kJson);
              }));
  // Marking a log read changes state, so it goes by POST and needs the CSRF token.
  server_.Post(R"(/api/v1/projects/(\d{1,9})/containers/(\d{1,9})/logs/(\d{1,9})/read)",
               Signed("read", true, [this](const auto& req, auto& res, const WebSession& s) {
                 Requests(s).MarkRead(PathNumber(req, 1), PathNumber(req, 2), PathNumber(req, 3));
                 res.set_content("{}", kJson);
               }));
  // A download is a GET without the CSRF token, so a plain link can fetch it with the cookie
  // alone.
  server_.Get(R"(/api/v1/projects/(\d{1,9})/containers/(\d{1,9})/logs/(\d{1,9})/files/([^/]+))",
              Signed("download", false,
                     [this](const auto& req, auto& res, const WebSession& s) { Download(req, res, s); }));
  server_.Get("/api/v1/search",
              Signed("search", false, [this](const auto& req, auto& res, const WebSession& s) {
                // The search terms pass on as given; a missing parameter arrives as an empty
                // string.
                res.set_content(Requests(s).Search(req.get_param_value("text"), req.get_param_value("author"),
                                                   req.get_param_value("from"), req.get_param_value("to")),
                                kJson);
              }));
  // This route takes the content reader, which Counted's Handler type has no place for. So each
  // request builds a Counted wrapper around a lambda holding the reader by reference and calls it
  // at once.
  server_.Post(
      R"(/api/v1/projects/(\d{1,9})/containers/(\d{1,9})/logs)",
      [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
        Counted("post", [&](const httplib::Request& r, httplib::Response& s) { Post(r, s, reader); })(req,
                                                                                                      res);
      });
}

// Options and routes are set before binding, the listen queue is raised after the bind, and the
// serving thread starts last. A failed bind starts no thread.
bool WebGateway::Impl::Start(std::string* error) {
  // At least two worker threads, whatever threads says.
  server_.new_task_queue = [threads = options_.threads] {
    return new httplib::ThreadPool(static_cast<size_t>(std::max(threads, 2)));
  };
  // The library listens with a queue of 5, so that browsers connecting at
  // once were turned away; the queue is raised once the socket listens.
  server_.set_socket_options([this](socket_t sock) {
    httplib::default_socket_options(sock);
    listen_fd_ = sock;
  });
  // An answer goes out as its headers and then its body: with Nagle's
  // algorithm the body would wait for the browser's delayed acknowledgement
  // of the headers (40 ms a request).
  server_.set_tcp_nodelay(true);
  // The server's own payload limit is the upload bound; BeforeRouting applies max_request_bytes to
  // every request that is not a post of logs.
  server_.set_payload_max_length(static_cast<size_t>(options_.max_upload_bytes));
  // The timeouts are whole seconds: timeout_ms 30000 gives 30 s, and any fraction of a second is
  // dropped.
  server_.set_read_timeout(options_.timeout_ms / 1000, 0);
  server_.set_write_timeout(options_.timeout_ms / 1000, 0);
  Routes();
  // Port 0 asks the system for a free port, which bind_to_any_port returns. Otherwise the
  // configured port is used, and -1 marks a failed bind.
  if (options_.port == 0) {
    port_ = server_.bind_to_any_port(options_.bind);
  } else {
    port_ = server_.bind_to_port(options_.bind, options_.port) ? options_.port : -1;
  }
  if (port_ <= 0) {
    if (error) *error = "Cannot listen on " + options_.bind + ":" + std::to_string(options_.port);
    return false;
  }
  // listen_fd_ is set only if the socket callback ran during the bind; calling listen again raises
  // the queue to SOMAXCONN.
  if (listen_fd_ >= 0) ::listen(listen_fd_, SOMAXCONN);
  // listen_after_bind blocks, serving requests until stop, so it runs on its own thread and Start
  // returns at once.
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  return true;
}

// stop makes listen_after_bind return, then the thread is joined. Without a joinable thread the
// join is skipped, so Stop may run again from the destructor.
void WebGateway::Impl::Stop() {
  server_.stop();
  if (thread_.joinable()) thread_.join();
}

WebGateway::WebGateway(GatewayOptions options, TDBPool& pool)
    : impl_(std::make_unique<Impl>(std::move(options), pool)) {}
// Stopping here ends the serving thread, which uses impl_, before impl_ is destroyed.
WebGateway::~WebGateway() { Stop(); }
bool WebGateway::Start(std::string* error) { return impl_->Start(error); }
int WebGateway::Port() const { return impl_->Port(); }
void WebGateway::Stop() { impl_->Stop(); }

}  // namespace ksl::web
