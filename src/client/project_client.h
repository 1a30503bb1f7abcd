// The project service's requests as typed calls over one signed-in
// connection: projects and trees, containers, logs with their attachments,
// read marks, categories and search. Each call writes the request's keys,
// asks, and reads the reply into records. Failures are ClientError values.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "client/file_frames.h"
#include "client/link.h"
#include "client/project_tree.h"
#include "records/log.h"
#include "records/project.h"
#include "records/search.h"
#include "records/task.h"

namespace ksl::client {

// A log body travels inside the request packet, which the service limits
// (16 MiB by default); bodies stay well below that.
constexpr int64_t kMaxBodyBytes = 8 * 1024 * 1024;

// One page of a container's logs.
struct LogQuery {
  int32_t page = 1;
  int32_t rows = 50;
  bool mine = false;  // only the requester's own logs
};
struct LogPage {
  int32_t log_total = 0;   // logs in the container
  int32_t list_total = 0;  // logs the query lists, over all pages
  std::vector<TTaskLogHead> logs;
};

// A project's tree and what changed since the last visit: the containers
// deleted since then (newest first, one page of them) and the dates to send
// next time.
struct TreeChanges {
  ProjectTree tree;
  DateTime now;                  // the service's time of the reply
  DateTime deleted_until;        // the next visit's `since`
  std::vector<int32_t> deleted;  // numbers of containers deleted since `since`
};

// A log's header as the service has it, with the number of answers in its thread.
struct LogInfo {
  TTaskLogHead head;
  int32_t replies = 0;
};

// A log's body: the stored stream, and its text when it is in the form this
// suite writes ("VER" 101, the text in "DATA").
struct LogContent {
  TStreamData body;
  std::optional<std::string> text;
};

// An attachment of a new log: its bare name, size, packed file date and the
// source its bytes stream from (borrowed for the call).
struct Attachment {
  std::string name;
  uint32_t size = 0;
  uint32_t stamp = 0;
  ByteSource* source = nullptr;
};
// A progress callback for the named attachment, or none.
using ProgressFor = std::function<ProgressFn(const std::string& name)>;

struct Posted {
  int32_t no = 0;
  DateTime updated;
};

// Where a log's thread went: the counts and dates of source and target.
struct CarryResult {
  int32_t source_count = 0;
  DateTime source_date;
  int32_t target_count = 0;
  DateTime target_date;
};

// A container to mark, read up to its last change.
struct ReadMark {
  int32_t project = 0;
  int32_t container = 0;
  DateTime up_to;
};

// What a search asks: containers (their names are matched by the caller in
// the trees that come back) and, with a log option, logs.
struct SearchQuery {
  std::vector<int32_t> projects;
  bool containers = false;
  std::optional<TSearchLogOption> logs;
};
struct SearchReply {
  std::set<std::pair<int32_t, int32_t>> with_logs;  // (project, container) holding a matching log
  std::map<int32_t, ProjectTree> trees;             // by project number
};

// The body a new log carries: the suite's own form of a text.
TStreamData TextBody(const std::string& text);

// A request packet of the user.
TCmdPacket MakeRequest(const Identity& user, uint16_t command, uint16_t sub_command);

// Not thread safe; borrows the link and the identity.
class ProjectClient {
 public:
  ProjectClient(ServiceLink& link, const Identity& user) : link_(link), user_(user) {}

  ServiceLink& Link() { return link_; }

  // The projects the service lists; nothing when it does not list projects
  // (it answers 255).
  std::optional<std::vector<ProjectEntry>> Projects();
  ProjectTree Tree(const ProjectEntry& project);
  // The tree and the containers deleted since `since` (a zero date: none,
  // and `deleted_until` is the service's time), as a workstation refreshes
  // its view.
  TreeChanges TreeSince(const ProjectEntry& project, DateTime since);

  // Adds `name` as the last sub-container of `parent` (0: the project) and
  // returns its number; the requester becomes its owner.
  int32_t AddContainer(const ProjectEntry& project, const ProjectTree& tree, int32_t parent,
                       const std::string& name);
  void RenameContainer(const ProjectEntry& project, const ProjectTree& tree, int32_t no,
                       const std::string& name);
  // False when the container still has sub-containers (result 214).
  bool DeleteContainer(const ProjectEntry& project, int32_t no);
  // Moves the containers of `from` below `target` of `to`, at `order` among its sub-containers.
  void MoveContainers(const ProjectEntry& from, const std::vector<TTaskAddrInfo>& sources,
                      const ProjectEntry& to, const TTaskAddrInfo& target, int32_t order);

  LogPage ListLogs(const ProjectEntry& project, int32_t container, const LogQuery& query);
  // Nothing when the log does not exist.
  std::optional<LogInfo> ReadLogInfo(const ProjectEntry& project, int32_t container, int32_t log);
  // `count_view`: counts a view and marks the log read, as opening it does.
  LogContent ReadLogContent(const ProjectEntry& project, int32_t container, int32_t log, bool count_view);
  // Adds a log (a new thread, or an answer when `head` places it in one)
  // with the body and the attachments, streamed from their sources in turn.
  // The author is the requester.
  Posted Post(const ProjectEntry& project, int32_t container, TTaskLogHead head,
              const std::optional<std::string>& body, const std::vector<Attachment>& files,
              const ProgressFor& progress = {});
  // Streams one attachment into the sink; returns its packed file date.
  int32_t Download(const ProjectEntry& project, int32_t container, int32_t log, const std::string& name,
                   ByteSink& sink, const ProgressFn& progress = {});
  void DeleteLogs(const ProjectEntry& project, int32_t container, const std::vector<int32_t>& logs);
  // Moves the log's whole thread, or copies the log, into `target` of
  // `target_project`, kept by the service at `to`.
  CarryResult MoveThread(const ProjectEntry& project, int32_t container, const TTaskLogHead& log,
                         const Endpoint& to, const ProjectEntry& target_project, int32_t target);
  CarryResult CopyLog(const ProjectEntry& project, int32_t container, const TTaskLogHead& log,
                      const Endpoint& to, const ProjectEntry& target_project, int32_t target,
                      bool with_attachments);

  void MarkContainers(const std::vector<ReadMark>& marks, bool read);
  // Marks logs of one container read, each up to its last change.
  void MarkLogsRead(const ProjectEntry& project, int32_t container,
                    const std::vector<std::pair<int32_t, DateTime>>& logs);

  std::vector<TCategory> Categories(const ProjectEntry& project);
  std::vector<int32_t> CategoryContainers(const ProjectEntry& project, int32_t category);
  // A new category, shared by the project or private to the requester; returns its number.
  int32_t AddCategory(const ProjectEntry& project, const std::string& name, bool is_private);
  // Renames the category, keeping its kind.
  void RenameCategory(const ProjectEntry& project, const TCategory& category, const std::string& name);
  void DeleteCategory(const ProjectEntry& project, int32_t category);
  // Puts the containers into the category, or takes them out, all or none.
  void LinkCategory(const ProjectEntry& project, int32_t category, const std::vector<int32_t>& containers,
                    bool link);

  SearchReply Search(const SearchQuery& query);

 private:
  TCmdPacket Request(uint16_t command, uint16_t sub_command) const {
    return MakeRequest(user_, command, sub_command);
  }
  // SUB_PRJ_GET_INFO with the deletions since `since`.
  TCmdPacket AskTree(const ProjectEntry& project, DateTime since);

  ServiceLink& link_;
  const Identity& user_;
};

}  // namespace ksl::client
