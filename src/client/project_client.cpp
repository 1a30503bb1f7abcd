/*
 * Builds each request the project service understands, sends it over one ServiceLink and decodes
 * the reply into the client's own types. Each method starts from Request with a command and
 * sub-command, writes keyed and unkeyed parameters in a fixed order, and calls Ask. It then
 * rewinds the reply parameters before reading them. Refusals a caller can expect, such as a
 * missing log or a container with children, are passed in Ask's accepted list and turned into
 * empty or false returns; other refusals throw ClientError. Posting and downloading span more than
 * one packet: file frames travel on the same connection between the request and its reply.
 */
#include "client/project_client.h"

#include "protocol/commands.h"

namespace ksl::client {
namespace {

// The body form the service itself writes, which clients write too.
constexpr int32_t kBodyVersion = 101;

// For example, container 3 and log 7 give "log 7 of container 3".
std::string LogName(int32_t container, int32_t log) {
  return "log " + std::to_string(log) + " of container " + std::to_string(container);
}

// The start of a move or copy: the service that keeps the target, and the
// target container.
void WriteCarryTarget(TStreamData& p, const Endpoint& to, const ProjectEntry& project, int32_t target) {
  // The target's host and port go into the parameters, so the target may be at another address
  // than the link's own.
  p.WriteShortString("SVRADDR", to.host);
  p.WriteInteger("SVRPORT", to.port);
  p.WriteInteger("TAR_PRJNO", project.no);
  p.WriteInteger("TAR_PARENT", project.parent);
  p.WriteInteger("TAR_TASKNO", target);
}

// The source container and a list of one entry, which the caller writes next.
void WriteCarrySource(TStreamData& p, const ProjectEntry& project, int32_t container) {
  // REORDER is false and the count is fixed at one, so each call carries one log. The caller
  // writes that entry right after these fields.
  p.WriteBoolean("REORDER", false);
  p.WriteInteger("SRC_PRJNO", project.no);
  p.WriteInteger("SRC_PARENT", project.parent);
  p.WriteInteger("SRC_TASKNO", container);
  p.WriteInteger("SRC_LOG_CNT", 1);
}

}  // namespace

TStreamData TextBody(const std::string& text) {
  TStreamData body;
  // The body is VER 101 followed by the text as the DATA stream. ReadLogContent reads the text
  // back only when VER matches this value.
  body.WriteInteger("VER", kBodyVersion);
  TStreamData data(text);
  body.WriteStream("DATA", data);
  return body;
}

TCmdPacket MakeRequest(const Identity& user, uint16_t command, uint16_t sub_command) {
  // Builds the same packet as ProjectServices::Request, for callers that hold only an Identity.
  // The coded key is the session key XOR the user number.
  return TCmdPacket(command, user.session.id, user.session.key ^ user.user_no, user.user_id, user.user_no,
                    sub_command);
}

std::optional<std::vector<ProjectEntry>> ProjectClient::Projects() {
  TCmdPacket request = Request(CMD_SEARCH, SUB_SCH_PRJ_LIST);
  // ADMIN true with an empty PRJ_NOS is the same request that IdentifyService sends as its project
  // probe.
  request.Params().WriteBoolean("ADMIN", true);
  request.Params().WriteShortString("PRJ_NOS", "");
  // kResultFailed is accepted so that a refused list gives nullopt instead of an exception. Other
  // refusals still throw.
  TCmdPacket reply = link_.Ask(request, "list the projects", {kResultFailed});
  if (reply.Result != kResultOk) return std::nullopt;
  return DecodeProjectList(reply.Params());
}

ProjectTree ProjectClient::Tree(const ProjectEntry& project) {
  // Sends a default DateTime as DEL_DATE and decodes only the tree; the deletion data in the reply
  // is not read.
  TCmdPacket reply = AskTree(project, DateTime());
  return ProjectTree::Decode(reply.Params());
}

TCmdPacket ProjectClient::AskTree(const ProjectEntry& project, DateTime since) {
  TCmdPacket request = Request(CMD_PRJ, SUB_PRJ_GET_INFO);
  request.Params().WriteInteger("PRJNO", project.no);
  request.Params().WriteInteger("PARENT", project.parent);
  request.Params().WriteDateTime("DEL_DATE", since);
  return link_.Ask(request, "read the tree of project " + std::to_string(project.no));
}

TreeChanges ProjectClient::TreeSince(const ProjectEntry& project, DateTime since) {
  TCmdPacket reply = AskTree(project, since);
  // Decoding the tree reads from the parameters first. The rewind below lets NOW and DELETED be
  // found by key from the start.
  TreeChanges changes{ProjectTree::Decode(reply.Params()), {}, {}, {}};
  TStreamData& in = reply.Params();
  in.Rewind();
  changes.now = in.ReadDateTime("NOW");
  TStreamData deleted;
  // DELETED is required here, though Tree never reads it. A reply without it is treated as bad.
  if (!in.ReadStream("DELETED", deleted)) {
    throw ClientError(ErrorKind::kBadReply, "The tree reply holds no \"DELETED\"");
  }
  deleted.Rewind();
  changes.deleted_until = deleted.ReadDateTime("DEL_DATE");
  const int32_t count = deleted.ReadInteger("CNT", 0);
  // The loop also stops at the end of the stream. So CNT 5 with only three numbers present gives
  // three entries.
  for (int32_t i = 0; i < count && !deleted.AtEnd(); ++i) changes.deleted.push_back(deleted.ReadInteger());
  return changes;
}

int32_t ProjectClient::AddContainer(const ProjectEntry& project, const ProjectTree& tree, int32_t parent,
                                    const std::string& name) {
  TTaskInfoData task;
  task.Name = name;
  task.TreeParent = parent;
  task.OwnerNo = user_.user_no;
  task.OwnerID = user_.user_id;
  TCmdPacket request = Request(CMD_PRJ, SUB_PRJ_ADD_TASK);
  TStreamData& p = request.Params();
  p.WriteWord("TASKPOS", 2);  // after the last sub-container
  p.WriteInteger("PRJNO", project.no);
  p.WriteInteger("PARENT", project.parent);
  TStreamData info;
  task.WriteToStream(info);
  p.WriteStream("INFO", info);
  p.WriteBoolean("PRJ_VIEW", true);
  // The parent's name path and number path come from the caller's tree, so a stale tree sends
  // stale paths.
  p.WriteLongString("ADDR", tree.NamesPath(parent));
  p.WriteLongString("ADDR_NO", tree.NumbersPath(parent));
  TCmdPacket reply = link_.Ask(request, "add \"" + name + "\" under " + tree.Address(parent));
  reply.Params().Rewind();
  // The new container's number, or 0 when the reply holds no NO.
  return reply.Params().ReadInteger("NO", 0);
}

void ProjectClient::RenameContainer(const ProjectEntry& project, const ProjectTree& tree, int32_t no,
                                    const std::string& name) {
  // The number must be in the tree, because Find's result is dereferenced directly.
  const TTaskInfoData& task = *tree.Find(no);
  TCmdPacket request = Request(CMD_PRJ, SUB_PRJ_TASK_RENAME);
  TStreamData& p = request.Params();
  p.WriteInteger("PRJ_NO", project.no);
  p.WriteInteger("PRJ_PNO", project.parent);
  p.WriteInteger("TASK_NO", no);
  // The owner, the group-owner flag and the old name come from the cached tree entry, not from the
  // service.
  p.WriteInteger("OWNERNO", task.OwnerNo);
  p.WriteBoolean("GRPOWNER", task.IsGroupOwner);
  p.WriteShortString("OLDNAME", task.Name);
  p.WriteShortString("NEWNAME", name);
  link_.Ask(request, "rename " + tree.Address(no));
}

bool ProjectClient::DeleteContainer(const ProjectEntry& project, int32_t no) {
  TCmdPacket request = Request(CMD_PRJ, SUB_PRJ_DEL_TASK);
  request.Params().WriteInteger("PRJNO", project.no);
  request.Params().WriteInteger("PARENT", project.parent);
  request.Params().WriteInteger("TASKNO", no);
  // A container that still has sub-containers gives false instead of an exception. Any other
  // refusal throws.
  const TCmdPacket reply = link_.Ask(request, "remove container " + std::to_string(no), {kResultHasChildren});
  return reply.Result == kResultOk;
}

void ProjectClient::MoveContainers(const ProjectEntry& from, const std::vector<TTaskAddrInfo>& sources,
                                   const ProjectEntry& to, const TTaskAddrInfo& target, int32_t order) {
  TCmdPacket request = Request(CMD_PRJ, SUB_PRJ_MOV_TASK);
  TStreamData& p = request.Params();
  p.WriteInteger("SRC_PNO", from.parent);
  p.WriteInteger("SRC_PRJ", from.no);
  p.WriteInteger("TARGET_PNO", to.parent);
  p.WriteInteger("TARGET_PRJ", to.no);
  p.WriteBoolean("NEW_OWNER", false);
  p.WriteInteger("Tar_Order", order);
  // The target's address record is written unkeyed into the parameters. CNT and each source record
  // follow in order.
  target.WriteToStream(p);
  p.WriteInteger("CNT", static_cast<int32_t>(sources.size()));
  for (const TTaskAddrInfo& source : sources) source.WriteToStream(p);
  link_.Ask(request, "move to " + target.Address);
}

LogPage ProjectClient::ListLogs(const ProjectEntry& project, int32_t container, const LogQuery& query) {
  TCmdPacket request = Request(CMD_PRJ, SUB_PRJ_GET_LOG_LIST);
  TStreamData& p = request.Params();
  p.WriteInteger("PRJNO", project.no);
  p.WriteInteger("PARENT", project.parent);
  p.WriteInteger("TASKNO", container);
  p.WriteBoolean("MR", true);
  p.WriteBoolean("IR", !query.mine);
  p.WriteInteger("PAGE", query.page);
  // ROWS is a 16-bit word, so a row count above 65535 wraps.
  p.WriteWord("ROWS", static_cast<uint16_t>(query.rows));
  TSearchLogOption search(user_.user_id);
  TStreamData search_stream;
  search.WriteToStream(search_stream);
  p.WriteStream("SEARCH", search_stream);
  p.WriteDateTime("DEL_DATE", DateTime());
  TCmdPacket reply = link_.Ask(request, "list the logs of container " + std::to_string(container));
  TStreamData& in = reply.Params();
  in.Rewind();
  LogPage page;
  // Missing totals read as 0, but a missing ROWS count throws kBadReply through
  // ReadCountedStreams.
  page.log_total = in.ReadInteger("LOG_TOTAL", 0);
  page.list_total = in.ReadInteger("LIST_TOTAL", 0);
  for (TStreamData& one : ReadCountedStreams(in, "ROWS", "log list")) {
    TTaskLogHead head;
    head.ReadFromStream(one);
    page.logs.push_back(std::move(head));
  }
  return page;
}

std::optional<LogInfo> ProjectClient::ReadLogInfo(const ProjectEntry& project, int32_t container,
                                                  int32_t log) {
  TCmdPacket request = Request(CMD_PRJ, SUB_PRJ_CHK_LOG_CHANGE);
  TStreamData& p = request.Params();
  p.WriteInteger("PRJNO", project.no);
  p.WriteInteger("PARENT", project.parent);
  p.WriteInteger("TASKNO", container);
  p.WriteInteger("LOGNO", log);
  p.WriteBoolean("MANIFEST", false);
  // A log that no longer exists gives nullopt instead of a refusal.
  TCmdPacket reply = link_.Ask(request, "read log " + std::to_string(log), {kResultItemMissing});
  if (reply.Result == kResultItemMissing) return std::nullopt;
  LogInfo info;
  TStreamData& params = reply.Params();
  params.Rewind();
  // SUBLOGCNT is read by key first. The head is then read from wherever the stream stands.
  info.replies = params.ReadInteger("SUBLOGCNT", 0);
  info.head.ReadFromStream(params);
  return info;
}

LogContent ProjectClient::ReadLogContent(const ProjectEntry& project, int32_t container, int32_t log,
                                         bool count_view) {
  TCmdPacket request = Request(CMD_PRJ, SUB_PRJ_GET_LOG_CONTENT);
  TStreamData& p = request.Params();
  p.WriteInteger("PRJNO", project.no);
  p.WriteInteger("PARENT", project.parent);
  p.WriteInteger("TASKNO", container);
  p.WriteInteger("LOGNO", log);
  // The service's flag is "already read": true leaves the counts alone.
  p.WriteBoolean("ISREAD", !count_view);
  p.WriteBoolean("ISDOWN", false);
  TCmdPacket reply = link_.Ask(request, "read " + LogName(container, log));
  LogContent content;
  reply.Params().Rewind();
  // If there is no BODY, the body stays empty, VER reads 0 and text stays empty.
  reply.Params().ReadStream("BODY", content.body);
  content.body.Rewind();
  // Only the version-101 form is decoded. Any other form comes back as the raw body with empty
  // text.
  if (content.body.ReadInteger("VER", 0) == kBodyVersion) {
    TStreamData data;
    if (content.body.ReadStream("DATA", data)) content.text = data.Bytes();
  }
  return content;
}

Posted ProjectClient::Post(const ProjectEntry& project, int32_t container, TTaskLogHead head,
                           const std::optional<std::string>& body, const std::vector<Attachment>& files,
                           const ProgressFor& progress) {
  // The head's file list is rebuilt from files, so it matches what streams after the go-ahead. The
  // author fields are overwritten with the signed-in user.
  head.Files.Clear();
  for (const Attachment& file : files) head.Files.Add(file.name, file.size, file.stamp);
  head.UserID = user_.user_id;
  head.UserNo = user_.user_no;

  TCmdPacket request = Request(CMD_PRJ, SUB_PRJ_ADD_TASK_LOG);
  TStreamData& p = request.Params();
  p.WriteInteger("PRJNO", project.no);
  p.WriteInteger("PARENT", project.parent);
  p.WriteInteger("TASK_NO", container);
  TStreamData head_stream;
  head.WriteToStream(head_stream);
  p.WriteStream("HEAD", head_stream);
  // With no body, BODY and TEXT are both empty streams. With one, BODY holds the versioned form
  // and TEXT the raw text.
  p.WriteStream("BODY", body ? TextBody(*body) : TStreamData());
  p.WriteStream("TEXT", TStreamData(body.value_or(std::string())));

  const std::string what = "post to container " + std::to_string(container);
  // The first answer is the go-ahead for the files, or the refusal.
  link_.Ask(request, what);
  // Files are sent in list order, each as one frame of exactly file.size bytes on the raw
  // connection, with no packet between them.
  for (const Attachment& file : files) {
    int code = kIoOk;
    try {
      // A progress callback is made for each file from its name. Without a factory, an empty
      // ProgressFn is passed.
      code = SendFrameFrom(*file.source, file.size, *link_.Client().Conn(),
                           progress ? progress(file.name) : ProgressFn());
    } catch (const std::exception& e) {
      // The frame is unfinished: only a new connection is in step again.
      link_.Client().Disconnect();
      throw ClientError(ErrorKind::kLocalData, "Cannot send \"" + file.name + "\": " + e.what());
    }
    // A transport failure drops the link and throws kLost, naming the file.
    if (code != kIoOk) link_.Lost(code, "send \"" + file.name + "\"");
  }
  // The final reply comes only after every file has been sent. It holds the new log's number and
  // update time, which read as 0 and a default time when missing.
  TCmdPacket reply = link_.Receive(what);
  reply.Params().Rewind();
  Posted posted;
  posted.no = reply.Params().ReadInteger("NO", 0);
  posted.updated = reply.Params().ReadDateTime("LASTUP");
  return posted;
}

int32_t ProjectClient::Download(const ProjectEntry& project, int32_t container, int32_t log,
                                const std::string& name, ByteSink& sink, const ProgressFn& progress) {
  TCmdPacket request = Request(CMD_PRJ, SUB_PRJ_GET_LOG_FILE);
  TStreamData& p = request.Params();
  p.WriteInteger("PRJNO", project.no);
  p.WriteInteger("PARENT", project.parent);
  p.WriteInteger("TASKNO", container);
  p.WriteInteger("LOGNO", log);
  p.WriteShortString("FILE", name);
  TCmdPacket reply = link_.Ask(request, "get \"" + name + "\" of " + LogName(container, log));
  reply.Params().Rewind();
  // AGE comes in the first reply. The file then follows on the connection as one frame, written
  // straight into the sink.
  const int32_t age = reply.Params().ReadInteger("AGE", 0);
  const int code = RecvFrameTo(sink, *link_.Client().Conn(), progress);
  // kIoFileError means the sink failed, not the transport, so it becomes kLocalData. The
  // connection is still dropped because the frame may not have been read to its end.
  if (code == kIoFileError) {
    link_.Client().Disconnect();
    throw ClientError(ErrorKind::kLocalData, "Cannot write \"" + name + "\"");
  }
  if (code != kIoOk) link_.Lost(code, "get \"" + name + "\"");
  // The age is returned only after the whole file has arrived.
  return age;
}

void ProjectClient::DeleteLogs(const ProjectEntry& project, int32_t container,
                               const std::vector<int32_t>& logs) {
  TCmdPacket request = Request(CMD_PRJ, SUB_PRJ_DEL_LOG);
  TStreamData& p = request.Params();
  p.WriteInteger("PRJNO", project.no);
  p.WriteInteger("PARENT", project.parent);
  p.WriteInteger("TASKNO", container);
  // This CNT is a 16-bit word, unlike the 32-bit counts elsewhere. The log numbers follow it
  // unkeyed.
  p.WriteWord("CNT", static_cast<uint16_t>(logs.size()));
  for (const int32_t log : logs) p.WriteInteger(log);
  link_.Ask(request, "remove logs of container " + std::to_string(container));
}

CarryResult ProjectClient::MoveThread(const ProjectEntry& project, int32_t container, const TTaskLogHead& log,
                                      const Endpoint& to, const ProjectEntry& target_project,
                                      int32_t target) {
  TCmdPacket request = Request(CMD_PRJ, SUB_PRJ_MOV_TASK_LOG);
  TStreamData& p = request.Params();
  WriteCarryTarget(p, to, target_project, target);
  WriteCarrySource(p, project, container);
  p.WriteInteger(log.ref_num);  // the whole thread moves
  // The manifest flag follows the thread's reference number, also unkeyed.
  p.WriteBoolean(log.Manifest);
  TCmdPacket reply = link_.Ask(request, "move " + LogName(container, log.No));
  TStreamData& in = reply.Params();
  in.Rewind();
  CarryResult result;
  // A move reads both the source and the target counts and dates. CopyLog reads only the target
  // pair.
  result.source_count = in.ReadInteger("SRC_COUNT", 0);
  result.source_date = in.ReadDateTime("SRC_DATE");
  result.target_count = in.ReadInteger("TAR_COUNT", 0);
  result.target_date = in.ReadDateTime("TAR_DATE");
  return result;
}

CarryResult ProjectClient::CopyLog(const ProjectEntry& project, int32_t container, const TTaskLogHead& log,
                                   const Endpoint& to, const ProjectEntry& target_project, int32_t target,
                                   bool with_attachments) {
  TCmdPacket request = Request(CMD_PRJ, SUB_PRJ_COPY_TASK_LOG);
  TStreamData& p = request.Params();
  WriteCarryTarget(p, to, target_project, target);
  // Unlike a move, a copy says whether attachments go too, and sends the log's own number and its
  // full head instead of the thread reference.
  p.WriteBoolean("ATTACH", with_attachments);
  WriteCarrySource(p, project, container);
  p.WriteInteger(log.No);
  TStreamData head;
  log.WriteToStream(head);
  p.WriteStream(head);
  TCmdPacket reply = link_.Ask(request, "copy " + LogName(container, log.No));
  TStreamData& in = reply.Params();
  in.Rewind();
  CarryResult result;
  result.target_count = in.ReadInteger("TAR_COUNT", 0);
  result.target_date = in.ReadDateTime("TAR_DATE");
  return result;
}

void ProjectClient::MarkContainers(const std::vector<ReadMark>& marks, bool read) {
  TCmdPacket request = Request(CMD_PRJ, SUB_PRJ_MARK_TASK_AS_READ);
  TStreamData& p = request.Params();
  p.WriteBoolean("READ", read);
  // CNT is followed by one unkeyed triple per mark: the project, the container and the date read
  // up to.
  p.WriteInteger("CNT", static_cast<int32_t>(marks.size()));
  for (const ReadMark& mark : marks) {
    p.WriteInteger(mark.project);
    p.WriteInteger(mark.container);
    p.WriteDateTime(mark.up_to);
  }
  link_.Ask(request, std::string("mark containers as ") + (read ? "read" : "unread"));
}

void ProjectClient::MarkLogsRead(const ProjectEntry& project, int32_t container,
                                 const std::vector<std::pair<int32_t, DateTime>>& logs) {
  TCmdPacket request = Request(CMD_PRJ, SUB_PRJ_MARK_LOG_AS_READ);
  TStreamData& p = request.Params();
  p.WriteInteger("PRJNO", project.no);
  // Unlike most requests here, no PARENT is sent.
  p.WriteInteger("TASKNO", container);
  p.WriteInteger("CNT", static_cast<int32_t>(logs.size()));
  for (const auto& [no, up_to] : logs) {
    p.WriteInteger(no);
    p.WriteDateTime(up_to);
  }
  link_.Ask(request, "mark logs of container " + std::to_string(container) + " as read");
}

std::vector<TCategory> ProjectClient::Categories(const ProjectEntry& project) {
  TCmdPacket request = Request(CMD_PRJ, SUB_PRJ_CATE_LIST);
  // The category requests use the key PrjNO, spelled unlike the PRJNO and PRJ_NO of other
  // requests.
  request.Params().WriteInteger("PrjNO", project.no);
  TCmdPacket reply = link_.Ask(request, "list the categories of project " + std::to_string(project.no));
  TStreamData& in = reply.Params();
  in.Rewind();
  std::vector<TCategory> categories;
  for (TStreamData& one : ReadCountedStreams(in, "CNT", "category list")) {
    TCategory category;
    category.ReadFromStream(one);
    categories.push_back(category);
  }
  return categories;
}

std::vector<int32_t> ProjectClient::CategoryContainers(const ProjectEntry& project, int32_t category) {
  TCmdPacket request = Request(CMD_PRJ, SUB_PRJ_CATE_TASKS);
  request.Params().WriteInteger("PrjNO", project.no);
  request.Params().WriteInteger("CateNO", category);
  TCmdPacket reply = link_.Ask(request, "list the containers of category " + std::to_string(category));
  TStreamData& in = reply.Params();
  in.Rewind();
  const int32_t n = in.ReadInteger("CNT", 0);
  std::vector<int32_t> numbers;
  // The loop stops at the count or at the end of the stream, whichever comes first.
  for (int32_t i = 0; i < n && !in.AtEnd(); ++i) numbers.push_back(in.ReadInteger());
  return numbers;
}

int32_t ProjectClient::AddCategory(const ProjectEntry& project, const std::string& name, bool is_private) {
  TCmdPacket request = Request(CMD_PRJ, SUB_PRJ_ADD_CATEGORY);
  TStreamData& p = request.Params();
  p.WriteInteger("PRJ_NO", project.no);
  // CKIND is 1 for a private category and 0 otherwise.
  p.WriteWord("CKIND", is_private ? 1 : 0);
  p.WriteShortString("CNAME", name);
  TCmdPacket reply = link_.Ask(request, "add category \"" + name + "\"");
  reply.Params().Rewind();
  return reply.Params().ReadInteger("CNO", 0);
}

void ProjectClient::RenameCategory(const ProjectEntry& project, const TCategory& category,
                                   const std::string& name) {
  TCmdPacket request = Request(CMD_PRJ, SUB_PRJ_MODIFY_CATEGORY);
  TStreamData& p = request.Params();
  p.WriteInteger("PRJ_NO", project.no);
  p.WriteInteger("CNO", category.No);
  // The kind is sent back as the caller's copy has it, so only the name changes.
  p.WriteWord("CKIND", category.Kind);
  p.WriteShortString("CNAME", name);
  link_.Ask(request, "rename category " + std::to_string(category.No));
}

void ProjectClient::DeleteCategory(const ProjectEntry& project, int32_t category) {
  TCmdPacket request = Request(CMD_PRJ, SUB_PRJ_DELETE_CATEGORY);
  request.Params().WriteInteger("PRJ_NO", project.no);
  request.Params().WriteInteger("CNO", category);
  link_.Ask(request, "delete category " + std::to_string(category));
}

void ProjectClient::LinkCategory(const ProjectEntry& project, int32_t category,
                                 const std::vector<int32_t>& containers, bool link) {
  // One method covers both directions. Only the sub-command tells linking from unlinking.
  TCmdPacket request = Request(CMD_PRJ, link ? SUB_PRJ_ADD_CATE_TASKS : SUB_PRJ_REMOVE_CATE_TASKS);
  TStreamData& p = request.Params();
  p.WriteInteger("PrjNO", project.no);
  p.WriteInteger("CateNO", category);
  p.WriteInteger("CNT", static_cast<int32_t>(containers.size()));
  for (const int32_t no : containers) p.WriteInteger(no);
  link_.Ask(request, std::string(link ? "link containers to" : "unlink containers from") + " category " +
                         std::to_string(category));
}

SearchReply ProjectClient::Search(const SearchQuery& query) {
  TCmdPacket request = Request(CMD_SEARCH, SUB_SCH_GET_RESULT);
  TStreamData& p = request.Params();
  // The team filters are sent empty. The project numbers go as a stream holding a count and then
  // the numbers.
  p.WriteLongString("TEAM_GRPNOS", "");
  p.WriteLongString("TEAM_USERNOS", "");
  p.WriteBoolean("TASK", query.containers);
  // LOG says whether log options follow, and LOG_OPT is written only when they do.
  p.WriteBoolean("LOG", query.logs.has_value());
  TStreamData numbers;
  numbers.WriteInteger(static_cast<int32_t>(query.projects.size()));
  for (const int32_t no : query.projects) numbers.WriteInteger(no);
  p.WriteStream("PROJ", numbers);
  if (query.logs) {
    TStreamData opt;
    query.logs->WriteToStream(opt);
    p.WriteStream("LOG_OPT", opt);
  }
  TCmdPacket reply = link_.Ask(request, "search");
  TStreamData& in = reply.Params();
  in.Rewind();
  // NOW is read only to move past it. Its value is not used.
  in.ReadDateTime("NOW");
  SearchReply result;
  const int32_t pairs = in.ReadInteger("TASK_CNT", 0);
  for (int32_t i = 0; i < pairs && !in.AtEnd(); ++i) {
    const int32_t project = in.ReadInteger();
    // Each pair is a project number and the number read right after it, inserted together.
    result.with_logs.insert({project, in.ReadInteger()});
  }
  // Each project's tree comes with the reply, for the caller to match names in.
  const int32_t blocks = in.ReadInteger("PRJ_CNT", 0);
  for (int32_t i = 0; i < blocks && !in.AtEnd(); ++i) {
    const int32_t no = in.ReadInteger();
    TStreamData block;
    in.ReadStream(block);
    // A block numbered 0 is still read before it is skipped, so the stream stays aligned for the
    // next block.
    if (no == 0) continue;
    TStreamData wrapped;
    // The block is wrapped under TASKS so the same decoder as a tree reply can read it.
    wrapped.WriteStream("TASKS", block);
    result.trees.emplace(no, ProjectTree::Decode(wrapped));
  }
  return result;
}

}  // namespace ksl::client
