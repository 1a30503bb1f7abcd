#include "web/project_api.h"

#include <algorithm>
#include <set>

#include "cli/errors.h"
#include "cli/json.h"
#include "cli/output.h"
#include "protocol/commands.h"
#include "records/search.h"
#include "shared/fileutil.h"
#include "shared/frame_format.h"
#include "shared/packet.h"

namespace ksl::web {
namespace {

using cli::CliError;
using cli::ExitCode;
using cli::Fail;
using cli::JsonDate;
using cli::JsonWriter;

// The body form the service and the workstations write: "VER" 101 and the
// text in "DATA".
constexpr int32_t kBodyVersion = 101;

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
  for (int i = 0; i < head.Files.Count(); ++i) {
    const TFileInfo& file = head.Files.Get(i);
    out.BeginObject().Member("name", file.FileName).Member("size", file.Size).EndObject();
  }
  out.EndArray();
}

std::string NumberList(const std::vector<int32_t>& numbers) {
  std::string text;
  for (const int32_t n : numbers) text += (text.empty() ? "" : ",") + std::to_string(n);
  return text;
}

}  // namespace

// ---------------------------------------------------------------- keys

cli::SessionKey KeySource::Current() {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (!key_) key_ = cli::FetchSession(main_, timeout_ms_);
  return *key_;
}

cli::SessionKey KeySource::Renew(const cli::SessionKey& stale) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (!key_ || (key_->key == stale.key && key_->id == stale.id)) key_ = cli::FetchSession(main_, timeout_ms_);
  return *key_;
}

// ---------------------------------------------------------------- requests

template <typename Fn>
auto UserRequests::WithKey(Fn&& fn) -> decltype(fn()) {
  try {
    return fn();
  } catch (const CliError& e) {
    if (e.Result() != kResultWrongSession || !key_) throw;
    key_ = keys_.Renew(*key_);
    services_.reset();
    return fn();
  }
}

TCmdPacket UserRequests::Request(uint16_t command, uint16_t sub_command) {
  if (!key_) key_ = keys_.Current();
  if (!services_) {
    cli::Identity identity{session_.user.no, session_.user.id, *key_};
    services_ = std::make_unique<cli::ProjectServices>(identity, timeout_ms_);
  }
  return services_->Request(command, sub_command);
}

std::vector<cli::ProjectEntry> UserRequests::ReadProjects() {
  if (projects_) return *projects_;
  if (session_.projects.empty()) return *(projects_ = std::vector<cli::ProjectEntry>{});
  return WithKey([&] {
    TCmdPacket request = Request(CMD_SEARCH, SUB_SCH_PRJ_LIST);
    request.Params().WriteBoolean("ADMIN", false);
    request.Params().WriteShortString("PRJ_NOS", NumberList(session_.projects));
    TCmdPacket reply = services_->At(project_server_).Ask(request, "list the projects");
    projects_ = cli::DecodeProjectList(reply.Params());
    return *projects_;
  });
}

cli::ProjectEntry UserRequests::Entry(int32_t project) {
  // A project the user may not see answers as one that does not exist.
  if (session_.MaySee(project)) {
    for (const cli::ProjectEntry& entry : ReadProjects()) {
      if (entry.no == project) return entry;
    }
  }
  Fail(ExitCode::kNotFound, "No project " + std::to_string(project));
}

cli::ServiceLink& UserRequests::LinkFor(const cli::ProjectEntry& project) {
  return services_->At(project.server.value_or(project_server_));
}

std::unique_ptr<cli::ServiceLink> UserRequests::NewLink(const cli::ProjectEntry& project) {
  if (!key_) key_ = keys_.Current();
  auto link = std::make_unique<cli::ServiceLink>(project.server.value_or(project_server_), timeout_ms_);
  TSockClient& client = link->Client();
  client.UserNo = session_.user.no;
  client.UserID = session_.user.id;
  client.SessionID = key_->id;
  client.CodedKey = key_->key ^ session_.user.no;
  link->Open();
  return link;
}

cli::ProjectTree UserRequests::Tree(const cli::ProjectEntry& project) {
  return WithKey([&] {
    TCmdPacket request = Request(CMD_PRJ, SUB_PRJ_GET_INFO);
    request.Params().WriteInteger("PRJNO", project.no);
    request.Params().WriteInteger("PARENT", project.parent);
    request.Params().WriteDateTime("DEL_DATE", DateTime());
    TCmdPacket reply =
        LinkFor(project).Ask(request, "read the tree of project " + std::to_string(project.no));
    return cli::ProjectTree::Decode(reply.Params());
  });
}

std::optional<TTaskLogHead> UserRequests::Head(const cli::ProjectEntry& project, int32_t container,
                                               int32_t log) {
  return WithKey([&]() -> std::optional<TTaskLogHead> {
    TCmdPacket request = Request(CMD_PRJ, SUB_PRJ_CHK_LOG_CHANGE);
    TStreamData& p = request.Params();
    p.WriteInteger("PRJNO", project.no);
    p.WriteInteger("PARENT", project.parent);
    p.WriteInteger("TASKNO", container);
    p.WriteInteger("LOGNO", log);
    p.WriteBoolean("MANIFEST", false);
    TCmdPacket reply = LinkFor(project).Ask(request, "read log " + std::to_string(log), {kResultItemMissing});
    if (reply.Result == kResultItemMissing) return std::nullopt;
    reply.Params().Rewind();
    reply.Params().ReadInteger("SUBLOGCNT", 0);
    TTaskLogHead head;
    head.ReadFromStream(reply.Params());
    return head;
  });
}

std::string UserRequests::Projects() {
  JsonWriter out;
  out.BeginObject().Key("projects").BeginArray();
  for (const cli::ProjectEntry& p : ReadProjects()) {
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
  const cli::ProjectEntry entry = Entry(project);
  const cli::ProjectTree tree = Tree(entry);
  if (parent != 0 && tree.Find(parent) == nullptr)
    Fail(ExitCode::kNotFound, "No container " + std::to_string(parent));
  JsonWriter out;
  out.BeginObject().Member("project", project).Member("parent", parent);
  if (parent == 0) {
    out.Member("name", tree.Project().Name).Member("unread", !tree.Project().IsRead);
  }
  out.Key("containers").BeginArray();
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
  const cli::ProjectEntry entry = Entry(project);
  return WithKey([&] {
    TCmdPacket request = Request(CMD_PRJ, SUB_PRJ_GET_LOG_LIST);
    TStreamData& p = request.Params();
    p.WriteInteger("PRJNO", entry.no);
    p.WriteInteger("PARENT", entry.parent);
    p.WriteInteger("TASKNO", container);
    p.WriteBoolean("MR", true);
    p.WriteBoolean("IR", true);
    p.WriteInteger("PAGE", page);
    p.WriteWord("ROWS", static_cast<uint16_t>(rows));
    TSearchLogOption search(session_.user.id);
    TStreamData search_stream;
    search.WriteToStream(search_stream);
    p.WriteStream("SEARCH", search_stream);
    p.WriteDateTime("DEL_DATE", DateTime());
    TCmdPacket reply = LinkFor(entry).Ask(request, "list the logs", {kResultItemMissing});
    if (reply.Result == kResultItemMissing)
      Fail(ExitCode::kNotFound, "No container " + std::to_string(container));
    TStreamData& in = reply.Params();
    in.Rewind();
    const int32_t log_total = in.ReadInteger("LOG_TOTAL", 0);
    const int32_t list_total = in.ReadInteger("LIST_TOTAL", 0);
    JsonWriter out;
    out.BeginObject()
        .Member("project", project)
        .Member("container", container)
        .Member("page", page)
        .Member("rows", rows)
        .Member("list_total", list_total)
        .Member("log_total", log_total);
    out.Key("logs").BeginArray();
    for (TStreamData& one : cli::ReadCountedStreams(in, "ROWS", "log list")) {
      TTaskLogHead head;
      head.ReadFromStream(one);
      out.BeginObject();
      WriteHead(out, head, true);
      out.EndObject();
    }
    out.EndArray().EndObject();
    return out.Text();
  });
}

std::string UserRequests::Log(int32_t project, int32_t container, int32_t log) {
  const cli::ProjectEntry entry = Entry(project);
  const std::optional<TTaskLogHead> head = Head(entry, container, log);
  if (!head) Fail(ExitCode::kNotFound, "No log " + std::to_string(log));
  return WithKey([&] {
    TCmdPacket request = Request(CMD_PRJ, SUB_PRJ_GET_LOG_CONTENT);
    TStreamData& p = request.Params();
    p.WriteInteger("PRJNO", entry.no);
    p.WriteInteger("PARENT", entry.parent);
    p.WriteInteger("TASKNO", container);
    p.WriteInteger("LOGNO", log);
    p.WriteBoolean("ISREAD", true);  // reading is not marking: the browser marks on purpose
    p.WriteBoolean("ISDOWN", false);
    TCmdPacket reply = LinkFor(entry).Ask(request, "read log " + std::to_string(log));
    TStreamData body;
    reply.Params().Rewind();
    reply.Params().ReadStream("BODY", body);
    body.Rewind();
    JsonWriter out;
    out.BeginObject().Member("project", project).Member("container", container);
    WriteHead(out, *head, false);
    out.Key("body");
    TStreamData data;
    if (body.ReadInteger("VER", 0) == kBodyVersion && body.ReadStream("DATA", data)) {
      out.String(data.Bytes());
    } else {
      out.Null();  // no body, or one in a workstation's own format
    }
    out.EndObject();
    return out.Text();
  });
}

void UserRequests::MarkRead(int32_t project, int32_t container, int32_t log) {
  const cli::ProjectEntry entry = Entry(project);
  const std::optional<TTaskLogHead> head = Head(entry, container, log);
  if (!head) Fail(ExitCode::kNotFound, "No log " + std::to_string(log));
  WithKey([&] {
    TCmdPacket request = Request(CMD_PRJ, SUB_PRJ_MARK_LOG_AS_READ);
    TStreamData& p = request.Params();
    p.WriteInteger("PRJNO", entry.no);
    p.WriteInteger("TASKNO", container);
    p.WriteInteger("CNT", 1);
    p.WriteInteger(head->No);
    p.WriteDateTime(head->LastUp);
    LinkFor(entry).Ask(request, "mark log " + std::to_string(log) + " as read");
  });
}

std::string UserRequests::Categories(int32_t project) {
  const cli::ProjectEntry entry = Entry(project);
  return WithKey([&] {
    TCmdPacket request = Request(CMD_PRJ, SUB_PRJ_CATE_LIST);
    request.Params().WriteInteger("PrjNO", entry.no);
    TCmdPacket reply = LinkFor(entry).Ask(request, "list the categories");
    TStreamData& in = reply.Params();
    in.Rewind();
    JsonWriter out;
    out.BeginObject().Member("project", project).Key("categories").BeginArray();
    for (TStreamData& one : cli::ReadCountedStreams(in, "CNT", "category list")) {
      TCategory category;
      category.ReadFromStream(one);
      out.BeginObject()
          .Member("no", category.No)
          .Member("name", category.Name)
          .Member("shared", category.Kind == 0)
          .EndObject();
    }
    out.EndArray().EndObject();
    return out.Text();
  });
}

std::string UserRequests::Search(const std::string& text, const std::string& author) {
  TSearchLogOption option(session_.user.id);
  if (!text.empty()) option.Keywords.push_back(text);
  if (!author.empty()) option.UserIDs.push_back(author);
  option.Active = !option.Keywords.empty() || !option.UserIDs.empty();
  if (!option.Active) Fail(ExitCode::kUsage, "Say what to look for: text or author");
  const std::vector<cli::ProjectEntry> projects = ReadProjects();
  // One request per project service.
  std::map<std::string, std::vector<cli::ProjectEntry>> by_server;
  for (const cli::ProjectEntry& p : projects)
    by_server[p.server.value_or(project_server_).Text()].push_back(p);
  JsonWriter out;
  out.BeginObject().Key("containers").BeginArray();
  for (const auto& [server, group] : by_server) {
    WithKey([&] {
      TCmdPacket request = Request(CMD_SEARCH, SUB_SCH_GET_RESULT);
      TStreamData& p = request.Params();
      p.WriteLongString("TEAM_GRPNOS", "");
      p.WriteLongString("TEAM_USERNOS", "");
      p.WriteBoolean("TASK", false);
      p.WriteBoolean("LOG", true);
      TStreamData numbers;
      numbers.WriteInteger(static_cast<int32_t>(group.size()));
      for (const cli::ProjectEntry& project : group) numbers.WriteInteger(project.no);
      p.WriteStream("PROJ", numbers);
      TStreamData opt;
      option.WriteToStream(opt);
      p.WriteStream("LOG_OPT", opt);
      TCmdPacket reply = LinkFor(group.front()).Ask(request, "search");
      TStreamData& in = reply.Params();
      in.Rewind();
      in.ReadDateTime("NOW");
      std::set<std::pair<int32_t, int32_t>> with_logs;
      const int32_t pairs = in.ReadInteger("TASK_CNT", 0);
      for (int32_t i = 0; i < pairs && !in.AtEnd(); ++i) {
        const int32_t project = in.ReadInteger();
        with_logs.insert({project, in.ReadInteger()});
      }
      const int32_t blocks = in.ReadInteger("PRJ_CNT", 0);
      for (int32_t i = 0; i < blocks && !in.AtEnd(); ++i) {
        const int32_t no = in.ReadInteger();
        TStreamData block;
        in.ReadStream(block);
        if (!session_.MaySee(no)) continue;
        TStreamData wrapped;
        wrapped.WriteStream("TASKS", block);
        const cli::ProjectTree tree = cli::ProjectTree::Decode(wrapped);
        for (const auto& [project, container] : with_logs) {
          if (project != no) continue;
          const TTaskInfoData* task = tree.Find(container);
          out.BeginObject()
              .Member("project", no)
              .Member("container", container)
              .Member("address", tree.Address(container))
              .Member("name", task != nullptr ? task->Name : tree.Project().Name)
              .EndObject();
        }
      }
    });
  }
  out.EndArray().EndObject();
  return out.Text();
}

// ---------------------------------------------------------------- files

UserRequests::Download UserRequests::OpenDownload(int32_t project, int32_t container, int32_t log,
                                                  const std::string& name) {
  const cli::ProjectEntry entry = Entry(project);
  const std::optional<TTaskLogHead> head = Head(entry, container, log);
  bool listed = false;
  for (int i = 0; head && i < head->Files.Count(); ++i)
    listed = listed || head->Files.Get(i).FileName == name;
  if (!listed) Fail(ExitCode::kNotFound, "No attachment \"" + name + "\"");
  // Its own connection: it stays with the response until the last byte.
  auto link = std::shared_ptr<cli::ServiceLink>(NewLink(entry));
  TSockClient& client = link->Client();
  TCmdPacket request = Request(CMD_PRJ, SUB_PRJ_GET_LOG_FILE);
  TStreamData& p = request.Params();
  p.WriteInteger("PRJNO", entry.no);
  p.WriteInteger("PARENT", entry.parent);
  p.WriteInteger("TASKNO", container);
  p.WriteInteger("LOGNO", log);
  p.WriteShortString("FILE", name);
  link->Ask(request, "get \"" + name + "\"");
  uint8_t raw[kFrameHeaderSize];
  if (client.Conn()->ReadExact(raw, sizeof raw) != IoStatus::kOk)
    link->Lost(kIoRecvError, "get \"" + name + "\"");
  const FrameHeader header = DecodeFrameHeader(raw);
  if (header.magic != kFrameMagic || header.check != FrameCheck(header.size) || header.compressed ||
      header.size < 0) {
    link->Lost(kIoBadMagic, "get \"" + name + "\"");
  }
  return Download{header.size, std::move(link)};
}

bool UserRequests::Download::Read(std::string& out, size_t max) {
  out.resize(max);
  return link->Client().Conn()->ReadExact(out.data(), max) == IoStatus::kOk;
}

PostStream UserRequests::BeginPost(int32_t project, int32_t container, const NewLog& log) {
  const cli::ProjectEntry entry = Entry(project);
  TTaskLogHead head;
  head.Title = log.title;
  head.UserID = session_.user.id;
  head.UserNo = session_.user.no;
  if (log.reply_to != 0) {
    const std::optional<TTaskLogHead> parent = Head(entry, container, log.reply_to);
    if (!parent) Fail(ExitCode::kNotFound, "No log " + std::to_string(log.reply_to));
    head.Priority = parent->Priority;
    head.Manifest = parent->Manifest;
    // Directly below the log it answers; the service moves later answers down.
    head.ref_num = parent->ref_num;
    head.ans_num = parent->ans_num + 1;
    head.step = parent->step + 1;
  }
  std::set<std::string> names;
  for (const auto& [name, size] : log.files) {
    if (!IsBareFileName(name)) Fail(ExitCode::kUsage, "An attachment's name must be a plain file name");
    if (!names.insert(name).second) Fail(ExitCode::kUsage, "Two attachments are called \"" + name + "\"");
    if (size < 0 || size > static_cast<int64_t>(UINT32_MAX)) {
      Fail(ExitCode::kUsage, "Attachments are limited to 4 GiB");
    }
    head.Files.Add(name, static_cast<uint32_t>(size),
                   static_cast<uint32_t>(PackDosDateTime(std::time(nullptr))));
  }
  PostStream post;
  post.what_ = "post to container " + std::to_string(container);
  TCmdPacket request = Request(CMD_PRJ, SUB_PRJ_ADD_TASK_LOG);
  TStreamData& p = request.Params();
  p.WriteInteger("PRJNO", entry.no);
  p.WriteInteger("PARENT", entry.parent);
  p.WriteInteger("TASK_NO", container);
  TStreamData head_stream;
  head.WriteToStream(head_stream);
  p.WriteStream("HEAD", head_stream);
  TStreamData body;
  if (!log.body.empty()) {
    body.WriteInteger("VER", kBodyVersion);
    TStreamData data(log.body);
    body.WriteStream("DATA", data);
  }
  p.WriteStream("BODY", body);
  p.WriteStream("TEXT", TStreamData(log.body));
  post.link_ = NewLink(entry);
  // The first answer is the go-ahead for the files, or the refusal.
  post.link_->Ask(request, post.what_);
  return post;
}

bool PostStream::StartFile(int64_t size) {
  FrameHeader header;
  header.size = size;
  header.check = FrameCheck(size);
  header.packet = false;
  header.compressed = false;
  uint8_t raw[kFrameHeaderSize];
  EncodeFrameHeader(header, raw);
  return link_->Client().Conn()->Write(raw, sizeof raw) == IoStatus::kOk;
}

bool PostStream::Write(const char* data, size_t size) {
  return link_->Client().Conn()->Write(data, size) == IoStatus::kOk;
}

int32_t PostStream::Finish() {
  TCmdPacket reply = link_->Receive(what_);
  reply.Params().Rewind();
  return reply.Params().ReadInteger("NO", 0);
}

}  // namespace ksl::web
