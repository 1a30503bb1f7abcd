// logs, show, post, reply, get, rm-log, mv-log, cp-log.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "cli/commands.h"
#include "cli/errors.h"
#include "protocol/commands.h"
#include "records/icons.h"
#include "records/search.h"
#include "shared/fileutil.h"

namespace ksl::cli {
namespace {

// The body form the service itself writes, which this client writes too: a
// field stream with "VER" 101 and the text in "DATA".
constexpr int32_t kBodyVersion = 101;
// A body goes inside the request packet, which the service limits (16 MiB by default).
constexpr int64_t kMaxBodyBytes = 8 * 1024 * 1024;

void WriteLogJson(JsonWriter& out, const TTaskLogHead& head) {
  out.Member("no", head.No)
      .Member("title", head.Title)
      .Member("author", head.UserID)
      .Member("author_no", head.UserNo)
      .Member("created", JsonDate(head.Cdate))
      .Member("updated", JsonDate(head.LastUp))
      .Member("size", head.Size)
      .Member("priority", static_cast<int32_t>(head.Priority))
      .Member("priority_name", PriorityName(head.Priority))
      .Member("thread", head.ref_num)
      .Member("answer", head.ans_num)
      .Member("step", head.step)
      .Member("manifest", head.Manifest)
      .Member("unread", !head.IsRead)
      .Member("views", head.View);
  out.Key("attachments").BeginArray();
  for (int i = 0; i < head.Files.Count(); ++i) {
    const TFileInfo& file = head.Files.Get(i);
    const int64_t unix_time = UnpackDosDateTime(static_cast<int32_t>(file.FileDate));
    out.BeginObject()
        .Member("name", file.FileName)
        .Member("size", file.Size)
        .Member("date", unix_time < 0 ? std::string() : JsonDate(DateTime::FromUnix(unix_time)))
        .EndObject();
  }
  out.EndArray();
}

std::string ReadWholeFile(const std::string& path, int64_t limit) {
  std::string bytes;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    Fail(ExitCode::kLocalFile, "Cannot read " + path + ": " + std::strerror(errno));
  }
  if (!S_ISREG(info.st_mode)) Fail(ExitCode::kLocalFile, path + " is not a regular file");
  if (info.st_size > limit) {
    Fail(ExitCode::kLocalFile, path + " is larger than " + FormatBytes(limit) + "; attach it instead");
  }
  if (!ReadFileBytes(path, limit, bytes)) Fail(ExitCode::kLocalFile, "Cannot read " + path);
  return bytes;
}

// The attachments of a new log: bare names, each once, regular files that
// fit the 32-bit sizes of the wire.
TFiles AttachmentList(const std::vector<std::string>& paths) {
  TFiles files;
  std::set<std::string> names;
  for (const std::string& path : paths) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
      Fail(ExitCode::kLocalFile, "Cannot attach " + path + ": " + std::strerror(errno));
    }
    if (!S_ISREG(info.st_mode)) Fail(ExitCode::kLocalFile, "Cannot attach " + path + ": not a regular file");
    if (info.st_size > static_cast<off_t>(UINT32_MAX)) {
      Fail(ExitCode::kLocalFile, "Cannot attach " + path + ": attachments are limited to 4 GiB");
    }
    const std::string name = std::filesystem::path(path).filename().string();
    if (!IsBareFileName(name))
      Fail(ExitCode::kUsage, "Cannot attach " + path + ": its name is not a file name");
    if (!names.insert(name).second) {
      Fail(ExitCode::kUsage, "Two attachments are called \"" + name + "\"; rename one first");
    }
    files.Add(name, static_cast<uint32_t>(info.st_size), static_cast<uint32_t>(FileStamp(path)));
  }
  return files;
}

// Adds a log (new thread or reply) and sends its attachments. Returns the
// new number and its date.
std::pair<int32_t, DateTime> Upload(Context& ctx, const Place& at, TTaskLogHead head,
                                    const std::vector<std::string>& attachments) {
  const std::string body_path = ctx.args.Value("body");
  const std::string text = body_path.empty() ? std::string() : ReadWholeFile(body_path, kMaxBodyBytes);
  head.Files = AttachmentList(attachments);
  head.UserID = ctx.Services().User().user_id;
  head.UserNo = ctx.Services().User().user_no;

  TCmdPacket request = ctx.Request(CMD_PRJ, SUB_PRJ_ADD_TASK_LOG);
  TStreamData& p = request.Params();
  p.WriteInteger("PRJNO", at.project.no);
  p.WriteInteger("PARENT", at.project.parent);
  p.WriteInteger("TASK_NO", at.no);
  TStreamData head_stream;
  head.WriteToStream(head_stream);
  p.WriteStream("HEAD", head_stream);
  TStreamData body;
  if (!body_path.empty()) {
    body.WriteInteger("VER", kBodyVersion);
    TStreamData data(text);
    body.WriteStream("DATA", data);
  }
  p.WriteStream("BODY", body);
  p.WriteStream("TEXT", TStreamData(text));

  ServiceLink& link = ctx.LinkFor(at.project);
  const std::string what = "post to " + at.Address();
  // The first answer is the go-ahead for the files, or the refusal.
  link.Ask(request, what);
  for (size_t i = 0; i < attachments.size(); ++i) {
    Progress progress(ctx.io.err, ctx.io.err_is_terminal, head.Files.Get(static_cast<int>(i)).FileName);
    int code = kIoFileError;
    try {
      code = SendFile(attachments[i], *link.Client().Conn(), progress.Callback());
    } catch (const std::exception& e) {
      link.Client().Disconnect();
      Fail(ExitCode::kLocalFile, "Cannot read " + attachments[i] + " while sending it: " + e.what());
    }
    if (code != kIoOk) link.Lost(code, "send " + attachments[i]);
  }
  TCmdPacket reply = link.Receive(what);
  reply.Params().Rewind();
  const int32_t no = reply.Params().ReadInteger("NO", 0);
  return {no, reply.Params().ReadDateTime("LASTUP")};
}

void ReportPosted(Context& ctx, const Place& at, int32_t no, DateTime updated) {
  ctx.out.Key("log")
      .BeginObject()
      .Member("project", at.project.no)
      .Member("container", at.no)
      .Member("no", no)
      .Member("address", at.Address() + ":" + std::to_string(no))
      .Member("updated", JsonDate(updated))
      .EndObject();
  if (!ctx.json) ctx.io.out << "Posted " << at.Address() << ":" << no << '\n';
}

int PriorityOption(const Context& ctx, int fallback) {
  return ctx.args.Number("priority", fallback, 0, static_cast<int>(kStatusNone));
}

// The service that keeps the target: from the project list, --to-server, or
// the service the client asks.
Endpoint TargetServer(Context& ctx, const Place& target) {
  if (ctx.args.Has("to-server")) {
    const std::optional<Endpoint> where = ParseEndpoint(ctx.args.Value("to-server"));
    if (!where) Fail(ExitCode::kUsage, "--to-server wants HOST:PORT");
    return *where;
  }
  return ctx.ServerOf(target.project);
}

// The start of a move or copy: the service that keeps the target, and the
// target container.
void WriteCarryTarget(TStreamData& p, const Endpoint& to, const Place& target) {
  p.WriteShortString("SVRADDR", to.host);
  p.WriteInteger("SVRPORT", to.port);
  p.WriteInteger("TAR_PRJNO", target.project.no);
  p.WriteInteger("TAR_PARENT", target.project.parent);
  p.WriteInteger("TAR_TASKNO", target.no);
}

// The source container and a list of one entry, which the caller writes next.
void WriteCarrySource(TStreamData& p, const LogPlace& log) {
  p.WriteBoolean("REORDER", false);
  p.WriteInteger("SRC_PRJNO", log.at.project.no);
  p.WriteInteger("SRC_PARENT", log.at.project.parent);
  p.WriteInteger("SRC_TASKNO", log.at.no);
  p.WriteInteger("SRC_LOG_CNT", 1);
}

struct CarryResult {
  int32_t source_count = 0;
  DateTime source_date;
  int32_t target_count = 0;
  DateTime target_date;
};

void ReportCarried(Context& ctx, const char* verb, const LogPlace& log, const Place& target,
                   const CarryResult& r, bool with_source) {
  ctx.out.Key("source")
      .BeginObject()
      .Member("project", log.at.project.no)
      .Member("container", log.at.no)
      .Member("address", log.at.Address())
      .Member("log", log.head.No)
      .Member("thread", log.head.ref_num);
  if (with_source) ctx.out.Member("log_count", r.source_count).Member("log_date", JsonDate(r.source_date));
  ctx.out.EndObject();
  ctx.out.Key("target")
      .BeginObject()
      .Member("project", target.project.no)
      .Member("container", target.no)
      .Member("address", target.Address())
      .Member("log_count", r.target_count)
      .Member("log_date", JsonDate(r.target_date))
      .EndObject();
  if (!ctx.json) {
    ctx.io.out << verb << " " << log.Address() << " to " << target.Address() << " (now " << r.target_count
               << " logs there)\n";
  }
}

}  // namespace

void CmdLogs(Context& ctx) {
  const Place at = ctx.Container(ctx.args.positional.at(0));
  const int page = ctx.args.Number("page", 1, 1, 1000000);
  const int rows = ctx.args.Number("rows", 50, 1, 65535);
  TCmdPacket request = ctx.Request(CMD_PRJ, SUB_PRJ_GET_LOG_LIST);
  TStreamData& p = request.Params();
  p.WriteInteger("PRJNO", at.project.no);
  p.WriteInteger("PARENT", at.project.parent);
  p.WriteInteger("TASKNO", at.no);
  p.WriteBoolean("MR", true);
  p.WriteBoolean("IR", !ctx.args.Has("mine"));
  p.WriteInteger("PAGE", page);
  p.WriteWord("ROWS", static_cast<uint16_t>(rows));
  TSearchLogOption search(ctx.Services().User().user_id);
  TStreamData search_stream;
  search.WriteToStream(search_stream);
  p.WriteStream("SEARCH", search_stream);
  p.WriteDateTime("DEL_DATE", DateTime());
  TCmdPacket reply = ctx.LinkFor(at.project).Ask(request, "list the logs of " + at.Address());

  TStreamData& in = reply.Params();
  in.Rewind();
  const int32_t log_total = in.ReadInteger("LOG_TOTAL", 0);
  const int32_t list_total = in.ReadInteger("LIST_TOTAL", 0);
  std::vector<TTaskLogHead> heads;
  for (TStreamData& one : ReadCountedStreams(in, "ROWS", "log list")) {
    TTaskLogHead head;
    head.ReadFromStream(one);
    heads.push_back(std::move(head));
  }

  ctx.out.Key("container");
  WriteContainerRef(ctx.out, at);
  ctx.out.Member("page", page)
      .Member("rows", rows)
      .Member("list_total", list_total)
      .Member("log_total", log_total);
  ctx.out.Key("logs").BeginArray();
  Table table({"Log", "Title", "Author", "Updated", "Size", "Files", "New"});
  for (const TTaskLogHead& head : heads) {
    ctx.out.BeginObject();
    WriteLogJson(ctx.out, head);
    ctx.out.EndObject();
    const std::string indent(static_cast<size_t>(std::clamp(head.step, 0, 20)) * 2, ' ');
    table.AddRow({std::to_string(head.No) + (head.Manifest ? " M" : ""), indent + head.Title, head.UserID,
                  FormatDate(head.LastUp), FormatBytes(head.Size), std::to_string(head.Files.Count()),
                  head.IsRead ? "" : "*"});
  }
  ctx.out.EndArray();
  if (!ctx.json) {
    table.Print(ctx.io.out);
    const int pages = list_total == 0 ? 1 : (list_total + rows - 1) / rows;
    ctx.io.out << "Page " << page << " of " << pages << " (" << list_total
               << " logs; M = manifest, * = new)\n";
  }
}

void CmdShow(Context& ctx) {
  const LogPlace log = ctx.Log(ctx.args.positional.at(0));
  TCmdPacket request = ctx.Request(CMD_PRJ, SUB_PRJ_GET_LOG_CONTENT);
  TStreamData& p = request.Params();
  p.WriteInteger("PRJNO", log.at.project.no);
  p.WriteInteger("PARENT", log.at.project.parent);
  p.WriteInteger("TASKNO", log.at.no);
  p.WriteInteger("LOGNO", log.head.No);
  p.WriteBoolean("ISREAD", ctx.args.Has("peek"));
  p.WriteBoolean("ISDOWN", false);
  TCmdPacket reply = ctx.LinkFor(log.at.project).Ask(request, "read " + log.Address());
  TStreamData body;
  reply.Params().Rewind();
  reply.Params().ReadStream("BODY", body);
  body.Rewind();
  std::optional<std::string> text;
  if (body.ReadInteger("VER", 0) == kBodyVersion) {
    TStreamData data;
    if (body.ReadStream("DATA", data)) text = data.Bytes();
  }

  ctx.out.Key("log").BeginObject();
  WriteLogJson(ctx.out, log.head);
  ctx.out.Member("replies", log.replies).Member("body_size", static_cast<int64_t>(body.Size())).Key("body");
  if (text) {
    ctx.out.String(*text);
  } else {
    ctx.out.Null();
  }
  ctx.out.EndObject();
  ctx.out.Key("container");
  WriteContainerRef(ctx.out, log.at);
  if (ctx.json) return;
  std::ostream& out = ctx.io.out;
  const TTaskLogHead& h = log.head;
  out << "Log:       " << Printable(log.Address()) << (h.Manifest ? " (manifest)" : "") << '\n'
      << "Title:     " << Printable(h.Title) << '\n'
      << "Author:    " << Printable(h.UserID) << " (" << h.UserNo << ")\n"
      << "Created:   " << FormatDate(h.Cdate) << '\n'
      << "Updated:   " << FormatDate(h.LastUp) << '\n'
      << "Priority:  " << PriorityName(h.Priority) << '\n'
      << "Thread:    " << h.ref_num << " (position " << h.ans_num << ", depth " << h.step << ")\n"
      << "Answers:   " << log.replies << " in the thread\n";
  if (h.Files.Count() > 0) {
    out << "Attachments:\n";
    Table files({"  Name", "Size"});
    for (int i = 0; i < h.Files.Count(); ++i) {
      files.AddRow({"  " + h.Files.Get(i).FileName, FormatBytes(h.Files.Get(i).Size)});
    }
    files.Print(out);
  }
  out << '\n';
  if (text) {
    out << Printable(*text, true);
    if (!text->empty() && text->back() != '\n') out << '\n';
  } else if (body.Size() > 0) {
    out << "(the body, " << FormatBytes(static_cast<int64_t>(body.Size()))
        << ", is in a workstation's own format and is not shown)\n";
  }
}

void CmdPost(Context& ctx) {
  if (!ctx.args.Has("title")) Fail(ExitCode::kUsage, "A log needs --title TEXT");
  const Place at = ctx.Container(ctx.args.positional.at(0));
  TTaskLogHead head;
  head.Title = ctx.args.Value("title");
  head.Priority = static_cast<int8_t>(PriorityOption(ctx, 1));
  head.Manifest = ctx.args.Has("manifest");
  const auto [no, updated] = Upload(ctx, at, head, ctx.args.Values("attach"));
  ReportPosted(ctx, at, no, updated);
}

void CmdReply(Context& ctx) {
  const LogPlace parent = ctx.Log(ctx.args.positional.at(0));
  TTaskLogHead head;
  head.Title = ctx.args.Value("title", "Re: " + parent.head.Title);
  head.Priority = parent.head.Priority;  // the thread's priority; the service keeps it so
  head.Manifest = parent.head.Manifest;
  // Directly below the log it answers; the service moves later answers down.
  head.ref_num = parent.head.ref_num;
  head.ans_num = parent.head.ans_num + 1;
  head.step = parent.head.step + 1;
  const auto [no, updated] = Upload(ctx, parent.at, head, ctx.args.Values("attach"));
  ReportPosted(ctx, parent.at, no, updated);
}

void CmdGet(Context& ctx) {
  const LogPlace log = ctx.Log(ctx.args.positional.at(0));
  const std::vector<std::string> wanted(ctx.args.positional.begin() + 1, ctx.args.positional.end());
  const bool all = ctx.args.Has("all");
  if (all == !wanted.empty()) Fail(ExitCode::kUsage, "Name the attachments to get, or give --all");
  const std::string dir = ctx.args.Value("output", ".");
  struct stat info {};
  if (::stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    Fail(ExitCode::kLocalFile, "\"" + dir + "\" is not a folder; make it first or choose another with -o");
  }
  std::vector<TFileInfo> files;
  for (int i = 0; i < log.head.Files.Count(); ++i) {
    const TFileInfo& file = log.head.Files.Get(i);
    if (all || std::find(wanted.begin(), wanted.end(), file.FileName) != wanted.end()) files.push_back(file);
  }
  for (const std::string& name : wanted) {
    if (std::none_of(files.begin(), files.end(), [&](const TFileInfo& f) { return f.FileName == name; })) {
      Fail(ExitCode::kNotFound, log.Address() + " has no attachment \"" + name + "\"; \"kestrel show " +
                                    log.Address() + "\" lists them");
    }
  }
  ServiceLink& link = ctx.LinkFor(log.at.project);
  ctx.out.Key("files").BeginArray();
  for (const TFileInfo& file : files) {
    // The name comes from the service and becomes a local path.
    if (!IsBareFileName(file.FileName)) {
      Fail(ExitCode::kFailed, "The service lists an attachment whose name is not a file name; not saved");
    }
    const std::string target = (std::filesystem::path(dir) / file.FileName).string();
    TCmdPacket request = ctx.Request(CMD_PRJ, SUB_PRJ_GET_LOG_FILE);
    TStreamData& p = request.Params();
    p.WriteInteger("PRJNO", log.at.project.no);
    p.WriteInteger("PARENT", log.at.project.parent);
    p.WriteInteger("TASKNO", log.at.no);
    p.WriteInteger("LOGNO", log.head.No);
    p.WriteShortString("FILE", file.FileName);
    std::string temp;
    try {
      temp = TempFileIn(dir, ".kestrel-");
    } catch (const std::exception&) {
      Fail(ExitCode::kLocalFile, "Cannot write into \"" + dir + "\"");
    }
    int code = kIoOk;
    int32_t age = 0;
    try {
      TCmdPacket reply = link.Ask(request, "get \"" + file.FileName + "\" of " + log.Address());
      reply.Params().Rewind();
      age = reply.Params().ReadInteger("AGE", 0);
      Progress progress(ctx.io.err, ctx.io.err_is_terminal, file.FileName);
      code = RecvFile(temp, *link.Client().Conn(), progress.Callback());
    } catch (...) {
      std::remove(temp.c_str());
      throw;
    }
    if (code == kIoFileError) {
      std::remove(temp.c_str());
      link.Client().Disconnect();
      Fail(ExitCode::kLocalFile, "Cannot write " + target);
    }
    if (code != kIoOk) {
      std::remove(temp.c_str());
      link.Lost(code, "get \"" + file.FileName + "\"");
    }
    // The temporary file was made private; the saved one gets the usual mode.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::chmod(temp.c_str(), 0666 & ~mask);
    SetFileStamp(temp, age);
    // Whole files only: the name appears once every byte is there.
    if (std::rename(temp.c_str(), target.c_str()) != 0) {
      std::string message = "Cannot place " + target + ": ";
      message += std::strerror(errno);
      std::remove(temp.c_str());
      Fail(ExitCode::kLocalFile, message);
    }
    const int64_t bytes = static_cast<int64_t>(std::filesystem::file_size(target));
    ctx.out.BeginObject()
        .Member("name", file.FileName)
        .Member("path", target)
        .Member("bytes", bytes)
        .EndObject();
    if (!ctx.json) ctx.io.out << "Saved " << target << " (" << FormatBytes(bytes) << ")\n";
  }
  ctx.out.EndArray();
}

void CmdRemoveLog(Context& ctx) {
  // One request per container, logs in the order given.
  std::vector<std::pair<Place, std::vector<int32_t>>> groups;
  for (const std::string& text : ctx.args.positional) {
    const LogAddress address = SplitLogAddress(text);
    const Place at = ctx.Container(address.container);
    auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) {
      return g.first.project.no == at.project.no && g.first.no == at.no;
    });
    if (it == groups.end()) {
      groups.push_back({at, {}});
      it = groups.end() - 1;
    }
    if (!ctx.ReadLog(at, address.log)) {
      Fail(ExitCode::kNotFound, "No log " + std::to_string(address.log) + " in " + at.Address());
    }
    it->second.push_back(address.log);
  }
  ctx.out.Key("removed").BeginArray();
  for (const auto& [at, logs] : groups) {
    TCmdPacket request = ctx.Request(CMD_PRJ, SUB_PRJ_DEL_LOG);
    TStreamData& p = request.Params();
    p.WriteInteger("PRJNO", at.project.no);
    p.WriteInteger("PARENT", at.project.parent);
    p.WriteInteger("TASKNO", at.no);
    p.WriteWord("CNT", static_cast<uint16_t>(logs.size()));
    for (const int32_t log : logs) p.WriteInteger(log);
    ctx.LinkFor(at.project).Ask(request, "remove logs of " + at.Address());
    for (const int32_t log : logs) {
      const std::string address = at.Address() + ":" + std::to_string(log);
      ctx.out.BeginObject()
          .Member("project", at.project.no)
          .Member("container", at.no)
          .Member("log", log)
          .Member("address", address)
          .EndObject();
      if (!ctx.json) ctx.io.out << "Removed " << address << '\n';
    }
  }
  ctx.out.EndArray();
}

void CmdMoveLog(Context& ctx) {
  const LogPlace log = ctx.Log(ctx.args.positional.at(0));
  const Place target = ctx.Container(ctx.args.positional.at(1));
  const Endpoint to = TargetServer(ctx, target);
  TCmdPacket request = ctx.Request(CMD_PRJ, SUB_PRJ_MOV_TASK_LOG);
  TStreamData& p = request.Params();
  WriteCarryTarget(p, to, target);
  WriteCarrySource(p, log);
  p.WriteInteger(log.head.ref_num);  // the whole thread moves
  p.WriteBoolean(log.head.Manifest);
  TCmdPacket reply =
      ctx.LinkFor(log.at.project).Ask(request, "move " + log.Address() + " to " + target.Address());
  TStreamData& in = reply.Params();
  in.Rewind();
  CarryResult result;
  result.source_count = in.ReadInteger("SRC_COUNT", 0);
  result.source_date = in.ReadDateTime("SRC_DATE");
  result.target_count = in.ReadInteger("TAR_COUNT", 0);
  result.target_date = in.ReadDateTime("TAR_DATE");
  ReportCarried(ctx, "Moved the thread of", log, target, result, true);
}

void CmdCopyLog(Context& ctx) {
  const LogPlace log = ctx.Log(ctx.args.positional.at(0));
  const Place target = ctx.Container(ctx.args.positional.at(1));
  const Endpoint to = TargetServer(ctx, target);
  TCmdPacket request = ctx.Request(CMD_PRJ, SUB_PRJ_COPY_TASK_LOG);
  TStreamData& p = request.Params();
  WriteCarryTarget(p, to, target);
  p.WriteBoolean("ATTACH", !ctx.args.Has("no-attachments"));
  WriteCarrySource(p, log);
  p.WriteInteger(log.head.No);
  TStreamData head;
  log.head.WriteToStream(head);
  p.WriteStream(head);
  TCmdPacket reply =
      ctx.LinkFor(log.at.project).Ask(request, "copy " + log.Address() + " to " + target.Address());
  TStreamData& in = reply.Params();
  in.Rewind();
  CarryResult result;
  result.target_count = in.ReadInteger("TAR_COUNT", 0);
  result.target_date = in.ReadDateTime("TAR_DATE");
  ReportCarried(ctx, "Copied", log, target, result, false);
}

}  // namespace ksl::cli
