/*
 * Serves the gateway's per-user project API. It holds a shared session key and caches of project
 * trees and the project list, and it turns each call into project-service requests and JSON text.
 * UserRequests takes at most one pooled connection per service, lazily, through LinkFor. It runs
 * each exchange through WithKey, which drops held connections on any error, repeats once when a
 * reused connection was lost, and renews a refused session key. The destructor gives the held
 * connections back. Downloads and posts use connections of their own, and PostStream streams a new
 * log's attachments before it reads the service's reply.
 */
#include "web/project_api.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <thread>

#include "cli/json.h"
#include "cli/output.h"
#include "client/error.h"
#include "protocol/commands.h"
#include "records/search.h"
#include "shared/fileutil.h"
#include "shared/frame_format.h"
#include "shared/packet.h"
#include "web/errors.h"

namespace ksl::web {
namespace {

using cli::JsonDate;
using cli::JsonWriter;

// `read_mark`: the head came from a list, which computes the user's read
// mark (a single log's header does not carry it).
void WriteHead(JsonWriter& out, const TTaskLogHead& head, bool read_mark) {
  out.Member("no", head.No)
      .Member("title", head.Title)
      .Member("author", head.UserID)
      .Member("created", JsonDate(head.Cdate))
      .Member("updated", JsonDate(head.LastUp))
      .Member("size", head.Size)
      .Member("priority", static_cast<int32_t>(head.Priority))
      .Member("thread", head.ref_num)
      .Member("answer", head.ans_num)
      .Member("step", head.step)
      .Member("manifest", head.Manifest);
  if (read_mark) out.Member("unread", !head.IsRead);
  out.Key("attachments").BeginArray();
  // Each attachment contributes only its name and size.
  for (int i = 0; i < head.Files.Count(); ++i) {
    const TFileInfo& file = head.Files.Get(i);
    out.BeginObject().Member("name", file.FileName).Member("size", file.Size).EndObject();
  }
  out.EndArray();
}

// A date window of the caller's own choosing.
constexpr uint8_t kCustomRange = 8;

// "yyyy-mm-dd" at midnight. Refuses anything else.
DateTime ParseDay(const std::string& text) {
  int year = 0;
  int month = 0;
  int day = 0;
  char rest = 0;
  // sscanf must fill exactly three fields: a character after the day fills `rest` and makes the
  // count 4. So a ten-character text with a one-digit month and a stray letter at the end is
  // refused.
  if (text.size() != 10 || std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &year, &month, &day, &rest) != 3 ||
      year < 1900 || month < 1 || month > 12 || day < 1 || day > 31) {
    Refuse(400, "Dates are written yyyy-mm-dd");
  }
  return DateTime::FromParts(year, month, day);
}

}  // namespace

// ---------------------------------------------------------------- keys

client::SessionKey KeySource::Current() {
  // The key is fetched on first use only, under the mutex, so callers that arrive together share
  // one fetch.
  const std::lock_guard<std::mutex> lock(mutex_);
  if (!key_) key_ = client::FetchSession(main_, timeout_ms_);
  return *key_;
}

client::SessionKey KeySource::Renew(const client::SessionKey& stale) {
  const std::lock_guard<std::mutex> lock(mutex_);
  // A new key is fetched only when the caller's stale key is still the one held; if another thread
  // already renewed it, that newer key is returned without a second fetch.
  if (!key_ || (key_->key == stale.key && key_->id == stale.id))
    key_ = client::FetchSession(main_, timeout_ms_);
  return *key_;
}

// ---------------------------------------------------------------- trees

std::shared_ptr<const client::ProjectTree> TreeCache::Get(int32_t user, int32_t project, const Fetch& fetch) {
  // Keyed by user and project, so one user's tree is never handed to another.
  const auto key = std::make_pair(user, project);
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto it = kept_.find(key);
    // Freshness counts from the fetch, not from the last use. With a 10 s lifetime, a tree fetched
    // 11 s ago is read again even if it was used 1 s ago; `used` only orders eviction.
    if (it != kept_.end() && Clock::now() - it->second.fetched < lifetime_) {
      it->second.used = Clock::now();
      return it->second.tree;
    }
  }
  // The fetch runs outside the lock, so two requests may read the same tree at once; the one
  // stored later replaces the earlier.
  auto tree = std::make_shared<const client::ProjectTree>(fetch());
  const std::lock_guard<std::mutex> lock(mutex_);
  if (const auto old = kept_.find(key); old != kept_.end()) {
    // size_ is the sum of the container counts of the kept trees, so a replaced tree's count comes
    // off first.
    size_ -= old->second.tree->Count();
    kept_.erase(old);
  }
  const size_t count = tree->Count();
  // Least recently used trees go first. With capacity 150000 and size_ 149000, a 2000-container
  // tree evicts until size_ is at most 148000.
  while (!kept_.empty() && size_ + count > capacity_) {
    const auto oldest = std::min_element(kept_.begin(), kept_.end(), [](const auto& a, const auto& b) {
      return a.second.used < b.second.used;
    });
    size_ -= oldest->second.tree->Count();
    kept_.erase(oldest);
  }
  // A tree larger than the whole capacity empties the cache in the loop above and is then returned
  // without being kept.
  if (count <= capacity_) {
    const auto now = Clock::now();
    kept_[key] = Kept{tree, now, now};
    size_ += count;
  }
  return tree;
}

ProjectListCache::Projects ProjectListCache::Get(const Fetch& fetch) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    // One list is shared by every user; ReadProjects filters it per session.
    if (kept_ && Clock::now() - fetched_ < lifetime_) return kept_;
  }
  // Taken before the fetch, so fetched_ records when the read began.
  const auto now = Clock::now();
  Projects read = std::make_shared<const std::vector<client::ProjectEntry>>(fetch());
  const std::lock_guard<std::mutex> lock(mutex_);
  // Of two requests that read it at once, the one that started later wins.
  if (!kept_ || fetched_ <= now) {
    kept_ = read;
    fetched_ = now;
  }
  return read;
}

void TreeCache::Forget(int32_t user, int32_t project) {
  const std::lock_guard<std::mutex> lock(mutex_);
  const auto it = kept_.find(std::make_pair(user, project));
  if (it == kept_.end()) return;
  // Subtracted so size_ still equals the sum over the kept trees.
  size_ -= it->second.tree->Count();
  kept_.erase(it);
}

// ---------------------------------------------------------------- requests

// A refused key (222) is renewed and the request made again, a few times
// with a growing pause: while the main service changes its key, a project
// service may still hold the former one for a moment.
constexpr int kKeyTries = 4;
constexpr std::chrono::milliseconds kKeyPause{100};

template <typename Fn>
auto UserRequests::WithKey(Fn&& fn) -> decltype(fn()) {
  bool retried_broken = false;
  int refused = 0;
  for (;;) {
    try {
      return fn();
    } catch (const client::ClientError& e) {
      // Whatever the exchange left on the connection is unknown.
      const bool had_kept =
          std::any_of(held_.begin(), held_.end(), [](const auto& h) { return h.second.reused; });
      // had_kept is read first, while held_ still shows which connections came from the pool.
      DropLinks();
      // A kept connection the service closed while it was idle: the
      // request (each one made here only reads or marks) goes again on a
      // new one. A timeout is not repeated.
      if (e.Kind() == client::ErrorKind::kLost && e.IoCode() != kIoTimeout && had_kept && !retried_broken) {
        // A lost connection is read again at most once per WithKey call.
        retried_broken = true;
        continue;
      }
      // Rethrown when the error is not a wrong-session result, when no identity exists yet, or
      // when the tries are used up.
      if (e.Result() != kResultWrongSession || !identity_ || ++refused >= kKeyTries) throw;
      // With 4 tries and a 100 ms pause: the first refusal renews at once, the second waits 100
      // ms, the third 200 ms, and the fourth is rethrown.
      if (refused > 1) std::this_thread::sleep_for(kKeyPause * (1 << (refused - 2)));
      // The next try takes new connections signed through User(), which now carries the renewed
      // key.
      identity_->session = keys_.Renew(identity_->session);
    } catch (...) {
      // Any other failure also drops the held connections, so none in an unknown state goes back
      // to the pool.
      DropLinks();
      throw;
    }
  }
}

UserRequests::~UserRequests() {
  if (!identity_) return;  // no connection was taken
  // Every connection still held goes back; Give drops those no longer connected.
  for (auto& [where, held] : held_) links_.Give(*identity_, std::move(held.link));
}

const client::Identity& UserRequests::User() {
  // Built once per UserRequests from the shared current key; WithKey replaces its session when the
  // key is refused.
  if (!identity_) identity_ = client::Identity{session_.user.no, session_.user.id, keys_.Current()};
  return *identity_;
}

client::ServiceLink& UserRequests::LinkFor(const client::ProjectEntry& project) {
  const client::Endpoint where = project.server.value_or(project_server_);
  // One held connection per service text, shared by every ClientFor call in this request.
  Held& held = held_[where.Text()];
  if (!held.link) held.link = links_.Take(where, User(), &held.reused);
  held.link->Open();
  return *held.link;
}

client::ProjectClient UserRequests::ClientFor(const client::ProjectEntry& project) {
  return client::ProjectClient(LinkFor(project), User());
}

std::unique_ptr<client::ServiceLink> UserRequests::OwnLink(const client::ProjectEntry& project) {
  // Kept out of held_, so neither the destructor nor DropLinks sees it; its taker must give it
  // back.
  auto link = links_.Take(project.server.value_or(project_server_), User());
  link->Open();
  return link;
}

std::vector<client::ProjectEntry> UserRequests::ReadProjects() {
  if (projects_) return *projects_;
  // A session with no projects never asks the service; the empty result is kept in projects_ for
  // the rest of the request.
  if (session_.projects.empty()) return *(projects_ = std::vector<client::ProjectEntry>{});
  // The full list is read at most once per cache lifetime for all users, and then narrowed by
  // session_.MaySee.
  const ProjectListCache::Projects all = project_list_.Get([&] {
    return WithKey([&] {
      client::ProjectEntry asked;  // no server: the one the settings name
      std::optional<std::vector<client::ProjectEntry>> listed = ClientFor(asked).Projects();
      if (!listed) Refuse(502, "The project service lists no projects");
      return std::move(*listed);
    });
  });
  std::vector<client::ProjectEntry> visible;
  for (const client::ProjectEntry& p : *all) {
    if (session_.MaySee(p.no)) visible.push_back(p);
  }
  return *(projects_ = std::move(visible));
}

client::ProjectEntry UserRequests::Entry(int32_t project) {
  // A project the user may not see answers as one that does not exist.
  if (session_.MaySee(project)) {
    for (const client::ProjectEntry& entry : ReadProjects()) {
      if (entry.no == project) return entry;
    }
  }
  // Also reached for a visible number that the service's list lacks.
  Refuse(404, "No project " + std::to_string(project));
}

std::shared_ptr<const client::ProjectTree> UserRequests::Tree(const client::ProjectEntry& project) {
  // WithKey runs inside the cache's fetch, so a refused key is renewed before the cache sees a
  // failure.
  return trees_.Get(session_.user.no, project.no,
                    [&] { return WithKey([&] { return ClientFor(project).Tree(project); }); });
}

std::optional<TTaskLogHead> UserRequests::Head(const client::ProjectEntry& project, int32_t container,
                                               int32_t log) {
  return WithKey([&]() -> std::optional<TTaskLogHead> {
    // An absent log gives nullopt, which the callers answer with 404.
    std::optional<client::LogInfo> info = ClientFor(project).ReadLogInfo(project, container, log);
    if (!info) return std::nullopt;
    return info->head;
  });
}

std::string UserRequests::Projects() {
  JsonWriter out;
  out.BeginObject().Key("projects").BeginArray();
  for (const client::ProjectEntry& p : ReadProjects()) {
    out.BeginObject()
        .Member("no", p.no)
        .Member("group", p.parent)
        .Member("name", p.name)
        .Member("enabled", p.enabled)
        .EndObject();
  }
  out.EndArray().EndObject();
  return out.Text();
}

std::string UserRequests::Children(int32_t project, int32_t parent) {
  const client::ProjectEntry entry = Entry(project);
  const std::shared_ptr<const client::ProjectTree> kept = Tree(entry);
  const client::ProjectTree& tree = *kept;
  // Container 0 stands for the project root: it is never looked up, and it adds the project's name
  // and read mark.
  if (parent != 0 && tree.Find(parent) == nullptr) Refuse(404, "No container " + std::to_string(parent));
  JsonWriter out;
  out.BeginObject().Member("project", project).Member("parent", parent);
  if (parent == 0) out.Member("name", tree.Project().Name).Member("unread", !tree.Project().IsRead);
  out.Key("containers").BeginArray();
  // has_children looks up each child's own children in the same tree, so the browser can draw a
  // node as expandable without another request.
  for (const int32_t no : tree.Children(parent)) {
    const TTaskInfoData& task = *tree.Find(no);
    out.BeginObject()
        .Member("no", no)
        .Member("name", task.Name)
        .Member("owner", task.OwnerID)
        .Member("log_count", task.LogCount)
        .Member("log_date", JsonDate(task.LogDate))
        .Member("unread", !task.IsRead)
        .Member("has_children", !tree.Children(no).empty())
        .EndObject();
  }
  out.EndArray().EndObject();
  return out.Text();
}

std::string UserRequests::Logs(int32_t project, int32_t container, int page, int rows) {
  const client::ProjectEntry entry = Entry(project);
  const client::LogPage logs = WithKey([&] {
    return ClientFor(entry).ListLogs(entry, container, client::LogQuery{page, rows, false});
  });
  JsonWriter out;
  out.BeginObject()
      .Member("project", project)
      .Member("container", container)
      .Member("page", page)
      .Member("rows", rows)
      .Member("list_total", logs.list_total)
      .Member("log_total", logs.log_total);
  out.Key("logs").BeginArray();
  for (const TTaskLogHead& head : logs.logs) {
    out.BeginObject();
    WriteHead(out, head, true);
    out.EndObject();
  }
  out.EndArray().EndObject();
  return out.Text();
}

std::string UserRequests::Log(int32_t project, int32_t container, int32_t log) {
  const client::ProjectEntry entry = Entry(project);
  // The header is read first, so a missing log answers 404 before the body is asked for.
  const std::optional<TTaskLogHead> head = Head(entry, container, log);
  if (!head) Refuse(404, "No log " + std::to_string(log));
  // Reading is not marking: the browser marks on purpose.
  const client::LogContent content =
      WithKey([&] { return ClientFor(entry).ReadLogContent(entry, container, log, false); });
  JsonWriter out;
  out.BeginObject().Member("project", project).Member("container", container);
  WriteHead(out, *head, false);
  out.Key("body");
  if (content.text) {
    out.String(*content.text);
  } else {
    out.Null();  // no body, or one in a workstation's own format
  }
  out.EndObject();
  return out.Text();
}

void UserRequests::MarkRead(int32_t project, int32_t container, int32_t log) {
  const client::ProjectEntry entry = Entry(project);
  const std::optional<TTaskLogHead> head = Head(entry, container, log);
  if (!head) Refuse(404, "No log " + std::to_string(log));
  // Marks the log by its number and last update time, both taken from the header just read.
  WithKey([&] { ClientFor(entry).MarkLogsRead(entry, container, {{head->No, head->LastUp}}); });
}

std::string UserRequests::Categories(int32_t project) {
  const client::ProjectEntry entry = Entry(project);
  const std::vector<TCategory> categories = WithKey([&] { return ClientFor(entry).Categories(entry); });
  JsonWriter out;
  out.BeginObject().Member("project", project).Key("categories").BeginArray();
  for (const TCategory& category : categories) {
    out.BeginObject()
        .Member("no", category.No)
        .Member("name", category.Name)
        .Member("shared", category.Kind == 0)
        .EndObject();
  }
  out.EndArray().EndObject();
  return out.Text();
}

std::string UserRequests::CategoryContainers(int32_t project, int32_t category) {
  const client::ProjectEntry entry = Entry(project);
  const std::vector<int32_t> numbers =
      WithKey([&] { return ClientFor(entry).CategoryContainers(entry, category); });
  const std::shared_ptr<const client::ProjectTree> tree = Tree(entry);
  JsonWriter out;
  out.BeginObject().Member("project", project).Member("category", category).Key("containers").BeginArray();
  for (const int32_t no : numbers) {
    const TTaskInfoData* task = tree->Find(no);
    if (task == nullptr || no == 0) continue;  // removed since it was put there
    out.BeginObject()
        .Member("no", no)
        .Member("name", task->Name)
        .Member("address", tree->Address(no))
        .EndObject();
  }
  out.EndArray().EndObject();
  return out.Text();
}

std::string UserRequests::Search(const std::string& text, const std::string& author, const std::string& from,
                                 const std::string& to) {
  TSearchLogOption option(session_.user.id);
  if (!text.empty()) option.Keywords.push_back(text);
  if (!author.empty()) option.UserIDs.push_back(author);
  if (!from.empty() || !to.empty()) {
    // A type beyond the fixed windows: the service keeps the dates sent.
    option.DateRangeType = kCustomRange;
    // Open ends run from year 1900 and to the last second of year 9999. A given `to` day runs to
    // its next midnight minus 1 ms, so that whole day counts.
    option.From = from.empty() ? DateTime::FromParts(1900, 1, 1) : ParseDay(from);
    option.To =
        to.empty() ? DateTime::FromParts(9999, 12, 31, 23, 59, 59) : ParseDay(to).AddDays(1).AddMillis(-1);
  }
  option.Active = !option.Keywords.empty() || !option.UserIDs.empty() || option.DateRangeType != kRangeNone;
  if (!option.Active) Refuse(400, "Say what to look for: text, author or dates");
  // One request per project service.
  std::map<std::string, std::vector<client::ProjectEntry>> by_server;
  // Projects are grouped by service text, falling back to the configured project service, so each
  // service is asked once.
  for (const client::ProjectEntry& p : ReadProjects()) {
    by_server[p.server.value_or(project_server_).Text()].push_back(p);
  }
  JsonWriter out;
  out.BeginObject().Key("containers").BeginArray();
  for (const auto& server : by_server) {
    const std::vector<client::ProjectEntry>& group = server.second;
    client::SearchQuery query;
    for (const client::ProjectEntry& p : group) query.projects.push_back(p.no);
    query.logs = option;
    // Sent on the first entry's service, which is every entry's service in this group.
    const client::SearchReply reply = WithKey([&] { return ClientFor(group.front()).Search(query); });
    for (const auto& [project, container] : reply.with_logs) {
      const auto tree = reply.trees.find(project);
      // Results for projects the user may not see, or whose tree the reply lacks, are skipped.
      if (!session_.MaySee(project) || tree == reply.trees.end()) continue;
      const TTaskInfoData* task = tree->second.Find(container);
      out.BeginObject()
          .Member("project", project)
          .Member("container", container)
          .Member("address", tree->second.Address(container))
          .Member("name", task != nullptr ? task->Name : tree->second.Project().Name)
          .EndObject();
    }
  }
  out.EndArray().EndObject();
  return out.Text();
}

// ---------------------------------------------------------------- files

int64_t UserRequests::AttachmentSize(int32_t project, int32_t container, int32_t log,
                                     const std::string& name) {
  const client::ProjectEntry entry = Entry(project);
  const std::optional<TTaskLogHead> head = Head(entry, container, log);
  // With no header the loop never runs, and the request ends in 404.
  for (int i = 0; head && i < head->Files.Count(); ++i) {
    if (head->Files.Get(i).FileName == name) return head->Files.Get(i).Size;
  }
  Refuse(404, "No attachment \"" + name + "\"");
}

void UserRequests::Download(int32_t project, int32_t container, int32_t log, const std::string& name,
                            client::ByteSink& sink) {
  const client::ProjectEntry entry = Entry(project);
  // Its own connection: a download may outlast the request that asked for
  // it. A refused key is answered before the first byte, so trying again
  // never repeats bytes.
  WithKey([&] {
    // Taken inside the retried function, so a retry after a refused key starts on a new
    // connection.
    std::unique_ptr<client::ServiceLink> link = OwnLink(entry);
    client::ProjectClient(*link, User()).Download(entry, container, log, name, sink);
    // Given back only after Download returns; if it throws, `link` is destroyed instead.
    links_.Give(User(), std::move(link));
  });
}

PostStream UserRequests::BeginPost(int32_t project, int32_t container, const NewLog& log) {
  const client::ProjectEntry entry = Entry(project);
  TTaskLogHead head;
  head.Title = log.title;
  head.UserID = session_.user.id;
  head.UserNo = session_.user.no;
  if (log.reply_to != 0) {
    const std::optional<TTaskLogHead> parent = Head(entry, container, log.reply_to);
    if (!parent) Refuse(404, "No log " + std::to_string(log.reply_to));
    // An answer copies its priority and manifest from the log it answers.
    head.Priority = parent->Priority;
    head.Manifest = parent->Manifest;
    // Directly below the log it answers; the service moves later answers down.
    head.ref_num = parent->ref_num;
    head.ans_num = parent->ans_num + 1;
    head.step = parent->step + 1;
  }
  std::set<std::string> names;
  for (const auto& [name, size] : log.files) {
    if (!IsBareFileName(name)) Refuse(400, "An attachment's name must be a plain file name");
    if (!names.insert(name).second) Refuse(400, "Two attachments are called \"" + name + "\"");
    // The header stores sizes as 32 bits: exactly 4 GiB, 4294967296 bytes, is one over UINT32_MAX
    // and is refused.
    if (size < 0 || size > static_cast<int64_t>(UINT32_MAX)) Refuse(400, "Attachments are limited to 4 GiB");
    // Each file is stamped with the current time in the packed DOS form.
    head.Files.Add(name, static_cast<uint32_t>(size),
                   static_cast<uint32_t>(PackDosDateTime(std::time(nullptr))));
  }
  PostStream post;
  post.pool_ = &links_;
  post.user_ = User();
  post.what_ = "post to container " + std::to_string(container);
  TStreamData head_stream;
  // The header is written once; each try rebuilds the request with the current User() key.
  head.WriteToStream(head_stream);
  WithKey([&] {
    TCmdPacket request = client::MakeRequest(User(), CMD_PRJ, SUB_PRJ_ADD_TASK_LOG);
    TStreamData& p = request.Params();
    p.WriteInteger("PRJNO", entry.no);
    p.WriteInteger("PARENT", entry.parent);
    p.WriteInteger("TASK_NO", container);
    p.WriteStream("HEAD", head_stream);
    p.WriteStream("BODY", log.body.empty() ? TStreamData() : client::TextBody(log.body));
    p.WriteStream("TEXT", TStreamData(log.body));
    // Taken inside the lambda so each try has a new connection; assigning it destroys the one a
    // failed try left behind.
    post.link_ = OwnLink(entry);
    // The first answer is the go-ahead for the files, or the refusal.
    post.link_->Ask(request, post.what_);
  });
  // Returned with the connection still open. The caller then sends the files through StartFile and
  // Write, and ends with Finish.
  return post;
}

// What the gateway gathers before writing to the service.
constexpr size_t kPostPiece = 256 * 1024;

bool PostStream::StartFile(int64_t size) {
  FrameHeader header;
  header.size = size;
  header.check = FrameCheck(size);
  header.packet = false;
  header.compressed = false;
  uint8_t raw[kFrameHeaderSize];
  EncodeFrameHeader(header, raw);
  // Only queued: the header leaves with the file's first bytes when pending_ is flushed.
  pending_.append(reinterpret_cast<const char*>(raw), sizeof raw);
  return true;
}

bool PostStream::Write(const char* data, size_t size) {
  pending_.append(data, size);
  // Bytes are gathered and written in one call once 256 KiB is reached: 100 KiB pending plus a 200
  // KiB write sends all 300 KiB at once.
  return pending_.size() < kPostPiece || Flush();
}

bool PostStream::Flush() {
  if (pending_.empty()) return true;
  // pending_ is cleared even when the write fails; the false result is what reports the failure.
  const bool sent = link_->Client().Conn()->Write(pending_.data(), pending_.size()) == IoStatus::kOk;
  pending_.clear();
  return sent;
}

int32_t PostStream::Finish() {
  // A failed final write is handed to Lost as a send error before any reply is awaited.
  if (!Flush()) link_->Lost(kIoSendError, what_);
  TCmdPacket reply = link_->Receive(what_);
  reply.Params().Rewind();
  // The service's reply names the new log in "NO"; 0 is returned when the reply carries no number.
  const int32_t no = reply.Params().ReadInteger("NO", 0);
  // Given back only after the reply is read, so a connection returns to the pool only after a
  // complete exchange.
  pool_->Give(user_, std::move(link_));
  return no;
}

}  // namespace ksl::web
