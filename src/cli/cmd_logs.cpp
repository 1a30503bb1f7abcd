// logs, show, post, reply, get, rm-log, mv-log, cp-log.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>

#include "cli/commands.h"
#include "cli/errors.h"
#include "records/icons.h"
#include "records/search.h"
#include "shared/fileutil.h"
#include "shared/unique_fd.h"

namespace ksl::cli {
namespace {

using client::kMaxBodyBytes;

// Fills an object the caller has already opened and will close; both `logs` and `show` use it. The
// "unread" member is the inverse of IsRead.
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
    // An attachment whose stamp unpacks to a negative Unix time gets an empty "date" string
    // instead of a formatted date.
    const int64_t unix_time = UnpackDosDateTime(static_cast<int32_t>(file.FileDate));
    out.BeginObject()
        .Member("name", file.FileName)
        .Member("size", file.Size)
        .Member("date", unix_time < 0 ? std::string() : JsonDate(DateTime::FromUnix(unix_time)))
        .EndObject();
  }
  out.EndArray();
}

// Reads a body file for posting. It fails with kLocalFile when the path cannot be stat'ed, is not
// a regular file, or is larger than limit. The size check comes before reading so an oversized
// file is refused with a hint to attach it instead.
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
  // Holds the bare names already taken. insert's second is false on a repeat, so "a/x.txt" and
  // "b/x.txt" both become "x.txt" and the second one is refused.
  std::set<std::string> names;
  for (const std::string& path : paths) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
      Fail(ExitCode::kLocalFile, "Cannot attach " + path + ": " + std::strerror(errno));
    }
    if (!S_ISREG(info.st_mode)) Fail(ExitCode::kLocalFile, "Cannot attach " + path + ": not a regular file");
    // Size and stamp go out as uint32_t. Anything above UINT32_MAX bytes is refused here, so the
    // cast in the Add call cannot drop bits.
    if (info.st_size > static_cast<off_t>(UINT32_MAX)) {
      Fail(ExitCode::kLocalFile, "Cannot attach " + path + ": attachments are limited to 4 GiB");
    }
    // Only the last path component is sent; any directories in the argument are left out of the
    // name.
    const std::string name = std::filesystem::path(path).filename().string();
    if (!IsBareFileName(name))
      Fail(ExitCode::kUsage, "Cannot attach " + path + ": its name is not a file name");
    if (!names.insert(name).second) {
      Fail(ExitCode::kUsage, "Two attachments are called \"" + name + "\"; rename one first");
    }
    // Entries are added in the order of paths, one per path, which Upload relies on to pair entry
    // i with attachments[i].
    files.Add(name, static_cast<uint32_t>(info.st_size), static_cast<uint32_t>(FileStamp(path)));
  }
  return files;
}

// Adds a log (new thread or reply) and streams its attachments from their
// files. Returns the new number and its date.
client::Posted Upload(Context& ctx, const Place& at, const TTaskLogHead& head,
                      const std::vector<std::string>& attachments) {
  // An empty --body value means no body file: body stays an empty optional and Post receives
  // nullopt.
  const std::string body_path = ctx.args.Value("body");
  std::optional<std::string> body;
  if (!body_path.empty()) body = ReadWholeFile(body_path, kMaxBodyBytes);
  // Every attachment is checked before any file is opened or anything is sent. A bad name or a
  // duplicate therefore fails before the upload starts.
  const TFiles list = AttachmentList(attachments);
  std::vector<std::unique_ptr<client::FileSource>> sources;
  std::vector<client::Attachment> files;
  // list and attachments share indices because AttachmentList adds exactly one entry per path, in
  // order.
  for (int i = 0; i < list.Count(); ++i) {
    const std::string& path = attachments[static_cast<size_t>(i)];
    try {
      // Each FileSource is owned by sources while files holds raw pointers to them. sources must
      // stay alive until Post has returned.
      sources.push_back(std::make_unique<client::FileSource>(path));
    } catch (const std::exception& e) {
      Fail(ExitCode::kLocalFile, "Cannot attach " + path + ": " + e.what());
    }
    const TFileInfo& info = list.Get(i);
    files.push_back({info.FileName, info.Size, info.FileDate, sources.back().get()});
  }
  // Makes one progress bar per attachment name. When the bar offers no callback, an empty
  // ProgressFn is returned, so Post sees no progress for that file.
  const auto progress = [&ctx](const std::string& name) -> ProgressFn {
    auto bar = std::make_shared<Progress>(ctx.io.err, ctx.io.err_is_terminal, name);
    ProgressFn draw = bar->Callback();
    if (!draw) return {};
    // The bar lives as long as the callback.
    return [bar, draw](bool& cancel, int64_t done, int64_t total) { draw(cancel, done, total); };
  };
  // New threads and replies both go through this call. They differ only in the thread fields set
  // in head.
  return ctx.Client(at.project).Post(at.project, at.no, head, body, files, progress);
}

// Reports the new log as JSON and, in text mode, one confirmation line. The address is the
// container's address plus ":" and the number; for example, number 12 appends ":12".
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
  // --priority must lie between 0 and kStatusNone; fallback is used when the option is absent.
  return ctx.args.Number("priority", fallback, 0, static_cast<int>(kStatusNone));
}

// The service that keeps the target: from the project list, --to-server, or
// the service the client asks.
Endpoint TargetServer(Context& ctx, const Place& target) {
  // An explicit --to-server wins over the project's own service. Its value must parse as
  // HOST:PORT, or the command stops with a usage error.
  if (ctx.args.Has("to-server")) {
    const std::optional<Endpoint> where = ParseEndpoint(ctx.args.Value("to-server"));
    if (!where) Fail(ExitCode::kUsage, "--to-server wants HOST:PORT");
    return *where;
  }
  return ctx.ServerOf(target.project);
}

using client::CarryResult;

// Writes a "source" and a "target" object. with_source adds the source container's log count and
// date; move asks for them, copy does not.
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

// Lists one page of a container's logs. page runs from 1 to 1000000 and rows from 1 to 65535, with
// a default of 50 rows. --mine is passed on as query.mine.
void CmdLogs(Context& ctx) {
  const Place at = ctx.Container(ctx.args.positional.at(0));
  const int page = ctx.args.Number("page", 1, 1, 1000000);
  const int rows = ctx.args.Number("rows", 50, 1, 65535);
  client::LogQuery query;
  query.page = page;
  query.rows = rows;
  query.mine = ctx.args.Has("mine");
  client::LogPage listed = ctx.Client(at.project).ListLogs(at.project, at.no, query);
  const int32_t log_total = listed.log_total;
  const int32_t list_total = listed.list_total;
  const std::vector<TTaskLogHead>& heads = listed.logs;

  ctx.out.Key("container");
  WriteContainerRef(ctx.out, at);
  ctx.out.Member("page", page)
      .Member("rows", rows)
      .Member("list_total", list_total)
      .Member("log_total", log_total);
  // Each head is written to JSON and added to the table in the same pass, so both outputs keep the
  // service's order.
  ctx.out.Key("logs").BeginArray();
  Table table({"Log", "Title", "Author", "Updated", "Size", "Files", "New"});
  for (const TTaskLogHead& head : heads) {
    ctx.out.BeginObject();
    WriteLogJson(ctx.out, head);
    ctx.out.EndObject();
    // Indents titles by thread depth, two spaces per level, with step clamped to 0..20. A reply at
    // depth 3 gets six spaces, and any depth past 20 stops at forty.
    const std::string indent(static_cast<size_t>(std::clamp(head.step, 0, 20)) * 2, ' ');
    table.AddRow({std::to_string(head.No) + (head.Manifest ? " M" : ""), indent + head.Title, head.UserID,
                  FormatDate(head.LastUp), FormatBytes(head.Size), std::to_string(head.Files.Count()),
                  head.IsRead ? "" : "*"});
  }
  ctx.out.EndArray();
  if (!ctx.json) {
    table.Print(ctx.io.out);
    // Ceiling division over list_total. For example, 101 logs at 50 rows gives (101 + 49) / 50 = 3
    // pages, and an empty list still reports page 1 of 1.
    const int pages = list_total == 0 ? 1 : (list_total + rows - 1) / rows;
    ctx.io.out << "Page " << page << " of " << pages << " (" << list_total
               << " logs; M = manifest, * = new)\n";
  }
}

void CmdShow(Context& ctx) {
  const LogPlace log = ctx.Log(ctx.args.positional.at(0));
  // The last argument is true unless --peek is given.
  const client::LogContent content =
      ctx.Client(log.at.project)
          .ReadLogContent(log.at.project, log.at.no, log.head.No, !ctx.args.Has("peek"));
  const TStreamData& body = content.body;
  const std::optional<std::string>& text = content.text;

  ctx.out.Key("log").BeginObject();
  WriteLogJson(ctx.out, log.head);
  // When text is absent, "body" is null while body_size still gives the raw byte count.
  ctx.out.Member("replies", log.replies).Member("body_size", static_cast<int64_t>(body.Size())).Key("body");
  if (text) {
    ctx.out.String(*text);
  } else {
    ctx.out.Null();
  }
  ctx.out.EndObject();
  ctx.out.Key("container");
  WriteContainerRef(ctx.out, log.at);
  // JSON mode stops here. The rest is text output, with service-supplied strings passed through
  // Printable.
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
    // Adds a final newline only when the text is non-empty and lacks one.
    if (!text->empty() && text->back() != '\n') out << '\n';
  } else if (body.Size() > 0) {
    out << "(the body, " << FormatBytes(static_cast<int64_t>(body.Size()))
        << ", is in a workstation's own format and is not shown)\n";
  }
}

// A new thread needs --title. Priority defaults to 1, and the log is posted at the container
// itself.
void CmdPost(Context& ctx) {
  if (!ctx.args.Has("title")) Fail(ExitCode::kUsage, "A log needs --title TEXT");
  const Place at = ctx.Container(ctx.args.positional.at(0));
  TTaskLogHead head;
  head.Title = ctx.args.Value("title");
  head.Priority = static_cast<int8_t>(PriorityOption(ctx, 1));
  head.Manifest = ctx.args.Has("manifest");
  const client::Posted posted = Upload(ctx, at, head, ctx.args.Values("attach"));
  ReportPosted(ctx, at, posted.no, posted.updated);
}

void CmdReply(Context& ctx) {
  const LogPlace parent = ctx.Log(ctx.args.positional.at(0));
  TTaskLogHead head;
  // Without --title, the reply is titled "Re: " followed by the parent's title.
  head.Title = ctx.args.Value("title", "Re: " + parent.head.Title);
  head.Priority = parent.head.Priority;  // the thread's priority; the service keeps it so
  head.Manifest = parent.head.Manifest;
  // Directly below the log it answers; the service moves later answers down.
  head.ref_num = parent.head.ref_num;
  // For example, a parent at position 2 and depth 1 gives a reply at position 3 and depth 2 in the
  // same thread.
  head.ans_num = parent.head.ans_num + 1;
  head.step = parent.head.step + 1;
  const client::Posted posted = Upload(ctx, parent.at, head, ctx.args.Values("attach"));
  ReportPosted(ctx, parent.at, posted.no, posted.updated);
}

void CmdGet(Context& ctx) {
  const LogPlace log = ctx.Log(ctx.args.positional.at(0));
  const std::vector<std::string> wanted(ctx.args.positional.begin() + 1, ctx.args.positional.end());
  const bool all = ctx.args.Has("all");
  // Exactly one of named attachments or --all is required. The equality is true both when both are
  // given and when neither is.
  if (all == !wanted.empty()) Fail(ExitCode::kUsage, "Name the attachments to get, or give --all");
  const std::string dir = ctx.args.Value("output", ".");
  struct stat info {};
  // The output folder defaults to "." and must already exist as a directory; it is never created
  // here.
  if (::stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    Fail(ExitCode::kLocalFile, "\"" + dir + "\" is not a folder; make it first or choose another with -o");
  }
  std::vector<TFileInfo> files;
  // files keeps the log's attachment order, not the order in which names were given.
  for (int i = 0; i < log.head.Files.Count(); ++i) {
    const TFileInfo& file = log.head.Files.Get(i);
    if (all || std::find(wanted.begin(), wanted.end(), file.FileName) != wanted.end()) files.push_back(file);
  }
  // Every requested name must match an attachment. This is checked before any download, so a typo
  // fails with nothing written.
  for (const std::string& name : wanted) {
    if (std::none_of(files.begin(), files.end(), [&](const TFileInfo& f) { return f.FileName == name; })) {
      Fail(ExitCode::kNotFound, log.Address() + " has no attachment \"" + name + "\"; \"kestrel show " +
                                    log.Address() + "\" lists them");
    }
  }
  ProjectClient service = ctx.Client(log.at.project);
  ctx.out.Key("files").BeginArray();
  for (const TFileInfo& file : files) {
    // The name comes from the service and becomes a local path.
    if (!IsBareFileName(file.FileName)) {
      Fail(ExitCode::kFailed, "The service lists an attachment whose name is not a file name; not saved");
    }
    const std::string target = (std::filesystem::path(dir) / file.FileName).string();
    std::string temp;
    try {
      // The download lands in a temporary file inside dir itself, so the final rename never has to
      // cross a filesystem.
      temp = TempFileIn(dir, ".kestrel-");
    } catch (const std::exception&) {
      Fail(ExitCode::kLocalFile, "Cannot write into \"" + dir + "\"");
    }
    int32_t age = 0;
    try {
      UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CLOEXEC));
      if (fd.Get() < 0) Fail(ExitCode::kLocalFile, "Cannot write " + target);
      client::FdSink sink(fd.Get());
      Progress progress(ctx.io.err, ctx.io.err_is_terminal, file.FileName);
      age =
          service.Download(log.at.project, log.at.no, log.head.No, file.FileName, sink, progress.Callback());
      // Close is checked because write errors can surface only when the descriptor is closed.
      if (!fd.Close()) Fail(ExitCode::kLocalFile, "Cannot write " + target);
    } catch (const client::ClientError& e) {
      std::remove(temp.c_str());
      if (e.Kind() == client::ErrorKind::kLocalData) Fail(ExitCode::kLocalFile, "Cannot write " + target);
      throw;
    } catch (...) {
      std::remove(temp.c_str());
      throw;
    }
    // The temporary file was made private; the saved one gets the usual mode.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::chmod(temp.c_str(), 0666 & ~mask);
    // The time returned by Download becomes the saved file's stamp.
    SetFileStamp(temp, age);
    // Whole files only: the name appears once every byte is there.
    if (std::rename(temp.c_str(), target.c_str()) != 0) {
      std::string message = "Cannot place " + target + ": ";
      message += std::strerror(errno);
      std::remove(temp.c_str());
      Fail(ExitCode::kLocalFile, message);
    }
    // The reported size is taken from the placed file on disk.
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

// Removes logs given as addresses. Every address is checked with ReadLog before anything is
// deleted, so one missing log stops the command with nothing removed.
void CmdRemoveLog(Context& ctx) {
  // One request per container, logs in the order given.
  std::vector<std::pair<Place, std::vector<int32_t>>> groups;
  for (const std::string& text : ctx.args.positional) {
    const LogAddress address = SplitLogAddress(text);
    const Place at = ctx.Container(address.container);
    // Groups keep the order in which their containers first appear; matching is on both project
    // number and container number.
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
    // One DeleteLogs call per container, carrying its log numbers in the order given.
    ctx.Client(at.project).DeleteLogs(at.project, at.no, logs);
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
  // Resolved before the move so a malformed --to-server fails before any request.
  const Endpoint to = TargetServer(ctx, target);
  // The whole thread of the named log is moved, not only that log.
  const CarryResult result =
      ctx.Client(log.at.project)
          .MoveThread(log.at.project, log.at.no, log.head, to, target.project, target.no);
  ReportCarried(ctx, "Moved the thread of", log, target, result, true);
}

void CmdCopyLog(Context& ctx) {
  const LogPlace log = ctx.Log(ctx.args.positional.at(0));
  const Place target = ctx.Container(ctx.args.positional.at(1));
  const Endpoint to = TargetServer(ctx, target);
  // Copies the single log. --no-attachments makes the last argument false.
  const CarryResult result = ctx.Client(log.at.project)
                                 .CopyLog(log.at.project, log.at.no, log.head, to, target.project, target.no,
                                          !ctx.args.Has("no-attachments"));
  ReportCarried(ctx, "Copied", log, target, result, false);
}

}  // namespace ksl::cli
