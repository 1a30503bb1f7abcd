// The gateway's requests to the project service, made as the signed-in user
// and answered as JSON texts. One UserRequests serves one HTTP request on one
// thread; KeySource, TreeCache, ProjectListCache and LinkPool are shared by
// all of them. The
// connections a request uses come from the pool and go back to it when the
// request ends, unless an exchange on them failed.
//
// Failures throw client::ClientError (the service's refusal with its result
// code, or a broken exchange) or WebError (what the gateway itself refuses),
// which the routes answer as JSON errors.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "client/link.h"
#include "client/project_client.h"
#include "records/log.h"
#include "web/link_pool.h"
#include "web/sessions.h"

namespace ksl::web {

// The session key in force, fetched from the main service when first needed
// and again when a project service no longer accepts it. Thread safe.
class KeySource {
 public:
  KeySource(client::Endpoint main, int timeout_ms) : main_(std::move(main)), timeout_ms_(timeout_ms) {}
  client::SessionKey Current();
  // The key `stale` was refused: fetch a new one unless another thread
  // already did.
  client::SessionKey Renew(const client::SessionKey& stale);

 private:
  const client::Endpoint main_;
  const int timeout_ms_;
  std::mutex mutex_;  // guards key_; held while fetching, so one thread fetches
  std::optional<client::SessionKey> key_;
};

// Project trees recently read for a user, so that expanding node after
// node of a large project asks the service once. A tree is kept for
// `lifetime` (what others change shows after that at the latest) and is
// dropped at once when the user changes the project through the gateway;
// the least recently used trees go first when more than `capacity`
// containers are kept. Who may see a project is still decided per request.
// Thread safe; a tree is fetched outside the lock.
class TreeCache {
 public:
  TreeCache(std::chrono::milliseconds lifetime, size_t capacity) : lifetime_(lifetime), capacity_(capacity) {}

  using Fetch = std::function<client::ProjectTree()>;
  // The user's tree of the project: the kept one while it is fresh, else
  // the one `fetch` reads (its failures pass through).
  std::shared_ptr<const client::ProjectTree> Get(int32_t user, int32_t project, const Fetch& fetch);
  void Forget(int32_t user, int32_t project);

 private:
  using Clock = std::chrono::steady_clock;
  struct Kept {
    std::shared_ptr<const client::ProjectTree> tree;
    Clock::time_point fetched;
    Clock::time_point used;
  };
  const std::chrono::milliseconds lifetime_;
  const size_t capacity_;
  std::mutex mutex_;  // guards kept_ and size_
  std::map<std::pair<int32_t, int32_t>, Kept> kept_;
  size_t size_ = 0;  // containers of the kept trees
};

// The service's list of every project, kept for the trees' lifetime: each
// API request needs it (and filters it by the user's own rights), while it
// changes only when an administrator adds, renames or moves a project.
class ProjectListCache {
 public:
  using Projects = std::shared_ptr<const std::vector<client::ProjectEntry>>;
  using Fetch = std::function<std::vector<client::ProjectEntry>()>;
  explicit ProjectListCache(std::chrono::milliseconds lifetime) : lifetime_(lifetime) {}
  // The kept list while it is fresh, else the one `fetch` reads (its
  // failures pass through and keep nothing).
  Projects Get(const Fetch& fetch);

 private:
  using Clock = std::chrono::steady_clock;
  const std::chrono::milliseconds lifetime_;
  std::mutex mutex_;  // guards kept_ and fetched_
  Projects kept_;
  Clock::time_point fetched_;
};

// A new log's header as a browser sends it.
struct NewLog {
  std::string title;
  std::string body;
  int32_t reply_to = 0;                                // 0: a new thread
  std::vector<std::pair<std::string, int64_t>> files;  // bare names and sizes, in sending order
};

// A log being posted: the request is sent by Begin, each attachment's bytes
// go out as they arrive (gathered into pieces of up to 256 KiB, as the
// browser's arrive in small ones), and Finish reads the service's answer.
class PostStream {
 public:
  // Bytes of the current attachment; false when the connection broke.
  bool Write(const char* data, size_t size);
  // Starts the next attachment's frame (with its declared size).
  bool StartFile(int64_t size);
  // The new log's number (after every declared byte was sent).
  int32_t Finish();

 private:
  friend class UserRequests;
  bool Flush();

  LinkPool* pool_ = nullptr;  // the connection goes back there after a clean finish
  client::Identity user_;
  std::unique_ptr<client::ServiceLink> link_;
  std::string what_;
  std::string pending_;  // bytes not yet sent
};

class UserRequests {
 public:
  UserRequests(client::Endpoint project_server, KeySource& keys, TreeCache& trees,
               ProjectListCache& project_list, LinkPool& links, const WebSession& session)
      : project_server_(std::move(project_server)),
        keys_(keys),
        trees_(trees),
        project_list_(project_list),
        links_(links),
        session_(session) {}
  // Gives the connections used back to the pool.
  ~UserRequests();
  UserRequests(const UserRequests&) = delete;
  UserRequests& operator=(const UserRequests&) = delete;

  std::string Projects();
  // The sub-containers of `parent` (0: the top level) with their unread
  // marks and whether they have sub-containers of their own.
  std::string Children(int32_t project, int32_t parent);
  std::string Logs(int32_t project, int32_t container, int page, int rows);
  // Header, body text and attachments; does not mark it read.
  std::string Log(int32_t project, int32_t container, int32_t log);
  void MarkRead(int32_t project, int32_t container, int32_t log);
  std::string Categories(int32_t project);
  // The containers put into the category, with their names and addresses.
  std::string CategoryContainers(int32_t project, int32_t category);
  // Containers with logs that match every condition given: a text in title
  // or body, an author, a window of last changes (dates "yyyy-mm-dd", both
  // days included; either may be empty).
  std::string Search(const std::string& text, const std::string& author, const std::string& from,
                     const std::string& to);

  // The size of the attachment, once the log is found to list it. Refuses
  // with 404 when it does not.
  int64_t AttachmentSize(int32_t project, int32_t container, int32_t log, const std::string& name);
  // Streams the attachment into the sink, over a connection of its own
  // while it lasts.
  void Download(int32_t project, int32_t container, int32_t log, const std::string& name,
                client::ByteSink& sink);

  // Sends the request of a new log; the attachments follow through the stream.
  PostStream BeginPost(int32_t project, int32_t container, const NewLog& log);

 private:
  client::ProjectEntry Entry(int32_t project);
  std::vector<client::ProjectEntry> ReadProjects();
  std::shared_ptr<const client::ProjectTree> Tree(const client::ProjectEntry& project);
  std::optional<TTaskLogHead> Head(const client::ProjectEntry& project, int32_t container, int32_t log);
  client::ServiceLink& LinkFor(const client::ProjectEntry& project);
  // A connection for one long exchange (a download, a post), not shared
  // with the request's other exchanges.
  std::unique_ptr<client::ServiceLink> OwnLink(const client::ProjectEntry& project);
  // Closes the connections held (after a failed exchange on one of them).
  void DropLinks() { held_.clear(); }
  client::ProjectClient ClientFor(const client::ProjectEntry& project);
  const client::Identity& User();
  // Runs fn, and again with a new key when the key was refused (a few
  // times), or once more on a new connection when a kept one broke.
  template <typename Fn>
  auto WithKey(Fn&& fn) -> decltype(fn());

  const client::Endpoint project_server_;
  KeySource& keys_;
  TreeCache& trees_;
  ProjectListCache& project_list_;
  LinkPool& links_;
  const WebSession& session_;
  std::optional<client::Identity> identity_;
  struct Held {
    std::unique_ptr<client::ServiceLink> link;
    bool reused = false;  // it came from the pool
  };
  std::map<std::string, Held> held_;  // by service address
  std::optional<std::vector<client::ProjectEntry>> projects_;
};

}  // namespace ksl::web
